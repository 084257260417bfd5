#include "ProductInfo.h"

#include <QUrlQuery>

const QString ProductWebSite = QStringLiteral("https://vconv.example.org");
const QString ProductHelpPage = QStringLiteral("https://vconv.example.org/help");
const QString SupportMailAddress = QStringLiteral("support@vconv.example.org");

QUrl SupportMailUrl() {
  QUrl url(QStringLiteral("mailto:") + SupportMailAddress);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), QStringLiteral("改进意见"));
  url.setQuery(query);
  return url;
}
