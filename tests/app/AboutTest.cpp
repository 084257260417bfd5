// The about box: the caption line from Config.ini, the product's links
// opened through the desktop services.
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

#include "AppSettings.h"
#include "AppTestSupport.h"
#include "ProductInfo.h"
#include "U_About.h"

namespace {

// Clicks the label's link: what a user's click raises.
void ClickLink(QLabel& label) {
  const QRegularExpressionMatch anchor = QRegularExpression("href=\"([^\"]*)\"").match(label.text());
  QVERIFY(anchor.hasMatch());
  emit label.linkActivated(anchor.captured(1));
}

}  // namespace

class AboutTest : public QObject {
  Q_OBJECT
private slots:
  // The bold line shows what the main window shows as its caption.
  void showsNameAndVersion_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("caption");
    QTest::newRow("both") << QByteArray("[CONFIG]\nAPPNAME=X\nAppVer=1\n") << "X 1";
    QTest::newRow("neither") << QByteArray("[Config]\nDir=/tmp/\n") << " ";
  }
  void showsNameAndVersion() {
    QFETCH(QByteArray, file);
    QFETCH(QString, caption);
    TProgramFolders folders;
    folders.WriteProgramCopy(file);
    TRecordingServices services;
    TAppSettings settings(folders.Program(), folders.User());
    TFrm_about about(folders.Context(services), settings);
    about.show();
    QLabel& app = ChildNamed<QLabel>(about, "lbl_app");
    QCOMPARE(app.text(), caption);
    QCOMPARE(app.text(), settings.ApplicationCaption());
    QVERIFY(app.font().bold());
    // The product's own icon, drawn from the built-in picture.
    QVERIFY(!ChildNamed<QLabel>(about, "imgIcon").pixmap().isNull());
    QCOMPARE(about.windowTitle(), QStringLiteral("关于..."));
    QCOMPARE(ChildNamed<QPushButton>(about, "btnOK").text(), QStringLiteral("&OK"));
    const QList<QLabel*> labels = about.findChildren<QLabel*>();
    const auto shows = [&](const QString& text) {
      return std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) { return l->text() == text; });
    };
    QVERIFY(shows("官方网站:"));
    QVERIFY(shows("E-mail:"));
    QVERIFY(ChildNamed<QLabel>(about, "lblLicense").text().contains("GPL-3.0-or-later"));
    ChildNamed<QPushButton>(about, "btnOK").click();
    QVERIFY(!about.isVisible());
  }

  // A click on an address opens it through the desktop services: the web
  // site, or a mail to support with the subject filled in.
  void opensItsLinks_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QUrl>("opened");
    QTest::newRow("web site") << "lblWebSite" << ProductWebSite << QUrl(ProductWebSite);
    QTest::newRow("mail") << "lblMail" << SupportMailAddress << SupportMailUrl();
  }
  void opensItsLinks() {
    QFETCH(QString, label);
    QFETCH(QString, shown);
    QFETCH(QUrl, opened);
    TProgramFolders folders;
    TRecordingServices services;
    TAppSettings settings(folders.Program(), folders.User());
    TFrm_about about(folders.Context(services), settings);
    QLabel& link = ChildNamed<QLabel>(about, label.toUtf8().constData());
    QVERIFY(link.text().contains(shown));
    ClickLink(link);
    QCOMPARE(services.OpenedUrls.size(), size_t(1));
    QCOMPARE(services.OpenedUrls[0], opened);
  }

  // What the mail program receives: the support address, the subject in
  // UTF-8, percent-encoded.
  void theMailCarriesItsSubject() {
    const QUrl mail = SupportMailUrl();
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    QCOMPARE(mail.path(), SupportMailAddress);
    QCOMPARE(QUrlQuery(mail).queryItemValue("subject"), QStringLiteral("改进意见"));
    QVERIFY(mail.toEncoded().endsWith("?subject=%E6%94%B9%E8%BF%9B%E6%84%8F%E8%A7%81"));
  }
};

QTEST_MAIN(AboutTest)
#include "AboutTest.moc"
