#include "ProductInfo.h"

#include <QUrlQuery>

// Names under .localhost, which never leave the machine: the product has no
// site or mailbox of its own on the network.
const QString ProductWebSite = QStringLiteral("http://vconv.localhost/");
const QString SupportMailAddress = QStringLiteral("vconv@vconv.localhost");
const QString ProductLicense = QStringLiteral(
    "本程序是自由软件，按 GNU 通用公共许可证第 3 版或（由您选择）任何更新的版本（GPL-3.0-or-later）发布，"
    "不提供任何担保。");
const QString SupportMailSubject = QStringLiteral("改进意见");
const QString HelpPageFile = QStringLiteral("help/index.html");

QUrl SupportMailUrl() {
  QUrl url(QStringLiteral("mailto:") + SupportMailAddress);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), SupportMailSubject);
  url.setQuery(query);
  return url;
}
