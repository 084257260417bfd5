#include "ProductInfo.h"

#include <QUrlQuery>

const QString ProductWebSite = QStringLiteral("https://vconv.example.org");
const QString SupportMailAddress = QStringLiteral("support@vconv.example.org");
const QString SupportMailSubject = QStringLiteral("改进意见");
const QString HelpPageFile = QStringLiteral("help/index.html");

QUrl SupportMailUrl() {
  QUrl url(QStringLiteral("mailto:") + SupportMailAddress);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), SupportMailSubject);
  url.setQuery(query);
  return url;
}
