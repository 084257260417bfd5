// The file information window on real files: the values of the decoder's
// own description text under the window's captions.
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "AppTestSupport.h"
#include "FFDecode.h"
#include "FFLoad.h"
#include "MakeFixtures.h"
#include "TestSupport.h"
#include "U_FileInformation.h"

namespace {

// The window's caption and value labels, row by row as shown.
struct TShownRow {
  QString Heading;
  QString Caption;
  QString Value;
};

std::vector<TShownRow> ShownRows(TfrmFileInformation& window) {
  std::vector<TShownRow> rows;
  for (QGroupBox* box : window.findChildren<QGroupBox*>()) {
    auto* form = qobject_cast<QFormLayout*>(box->layout());
    if (!form) continue;
    for (int row = 0; row < form->rowCount(); ++row) {
      auto* caption = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
      auto* value = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
      rows.push_back({box->title(), caption ? caption->text() : QString(), value ? value->text() : QString()});
    }
  }
  return rows;
}

QString ValueOf(TfrmFileInformation& window, const char* name) { return ChildNamed<QLabel>(window, name).text(); }

const char* const VideoValueNames[] = {"lblVideoCodec", "lblVideoBitRate", "lblVideoSize", "lblFrameRate",
                                       "lblAspect"};

}  // namespace

class FileInformationTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    TFFLoader& loader = FFLoader();
    loader.SetLibraryPath(std::string());
    QVERIFY2(loader.LoadLibs(AllLibraries), loader.LastError().c_str());
  }

  // Captions and headings in the window's order, the button, the title.
  void showsEveryCaptionUnderItsHeading() {
    TFFDecoder decoder;
    TfrmFileInformation window(ReadFileInformation(decoder, QString::fromStdString(FixturePath(FixtureMp4))));
    QCOMPARE(window.windowTitle(), QStringLiteral("文件信息"));
    QCOMPARE(ChildNamed<QPushButton>(window, "btnOK").text(), QStringLiteral("确定"));
    const std::vector<TShownRow> rows = ShownRows(window);
    const QStringList expected = {
        "源文件属性 文件名：", "源文件属性 格式：",   "源文件属性 文件长度：", "源文件属性 比特率：",
        "源文件属性 文件大小：", "视频 视频编码器：", "视频 比特率：",         "视频 视频尺寸：",
        "视频 帧率：",         "视频 宽高比：",     "视频 去黑边后尺寸：",   "音频 音频编码器：",     "音频 比特率：",
        "音频 采样率：",       "音频 声道："};
    QStringList shown;
    for (const TShownRow& row : rows) shown << row.Heading + ' ' + row.Caption;
    QCOMPARE(shown, expected);
  }

  // The H.264 and AAC fixture: what its description says about it.
  void describesTheVideoFixture() {
    TFFDecoder decoder;
    const QString path = QString::fromStdString(FixturePath(FixtureMp4));
    TfrmFileInformation window(ReadFileInformation(decoder, path));
    // The file stays loaded for whoever uses the decoder next.
    QCOMPARE(QString::fromStdString(decoder.FileName()), path);
    const struct {
      const char* Name;
      const char* Pattern;
    } cases[] = {
        {"lblFileName", "^testsrc\\.mp4$"},
        {"lblFormat", "^mp4$"},
        {"lblDuration", "^00:00:02\\.0\\d\\d$"},
        {"lblBitRate", "^\\d+ kbps$"},
        {"lblFileSize", "^\\d+\\.\\d\\d (KB|MB)$"},
        {"lblVideoCodec", "^h264$"},
        {"lblVideoBitRate", "^\\d+ kb/s$"},
        {"lblVideoSize", "^320x240$"},
        {"lblFrameRate", "^25 fps$"},
        {"lblAspect", "^(未知|\\d+:\\d+)$"},
        {"lblAudioCodec", "^aac$"},
        {"lblAudioBitRate", "^\\d+ kb/s"},
        {"lblSampleRate", "^44100 Hz$"},
        {"lblChannels", "^双声道$"},
        {"lblKeptSize", "^320x240（无黑边）$"},
    };
    for (const auto& c : cases) {
      const QString value = ValueOf(window, c.Name);
      QVERIFY2(QRegularExpression(c.Pattern).match(value).hasMatch(), qPrintable(QString(c.Name) + ": " + value));
    }
  }

  // Sound alone: every video value is empty, the aspect too.
  void audioOnlyLeavesTheVideoValuesEmpty() {
    TFFDecoder decoder;
    TfrmFileInformation window(ReadFileInformation(decoder, QString::fromStdString(FixturePath(FixtureWav))));
    for (const char* name : VideoValueNames) QCOMPARE(ValueOf(window, name), QString());
    QCOMPARE(ValueOf(window, "lblAudioCodec"), QStringLiteral("pcm_s16le"));
    QCOMPARE(ValueOf(window, "lblSampleRate"), QStringLiteral("44100 Hz"));
  }

  // A file that does not load: only the unit of the file bit rate is left.
  void aFailedLoadLeavesOnlyTheUnit() {
    TFFDecoder decoder;
    TfrmFileInformation window(ReadFileInformation(decoder, QString::fromStdString(FixturePath("missing.mp4"))));
    const std::vector<TShownRow> rows = ShownRows(window);
    QCOMPARE(rows.size(), size_t(15));
    for (size_t i = 0; i < rows.size(); ++i)
      QCOMPARE(rows[i].Value, i == 3 ? QStringLiteral(" kbps") : i == 10 ? QStringLiteral("-") : QString());
  }

  // Today's codecs by their names, and the turn a phone recorded, which the
  // size above it does not show.
  void namesTodaysCodecsAndTheTurn() {
    const struct {
      const char* Fixture;
      const char* Codec;
      const char* Rotation;  // nullptr: no row
    } cases[] = {
        {FixtureHevcMkv, "^hevc", nullptr},
        {FixtureAv1Mkv, "^av1", nullptr},
        {FixturePortraitMp4, "^h264$", "顺时针 90°（转换时摆正）"},
    };
    for (const auto& c : cases) {
      TFFDecoder decoder;
      TfrmFileInformation window(ReadFileInformation(decoder, QString::fromStdString(FixturePath(c.Fixture))));
      const QString codec = ValueOf(window, "lblVideoCodec");
      QVERIFY2(QRegularExpression(c.Codec).match(codec).hasMatch(), qPrintable(QString(c.Fixture) + ": " + codec));
      auto* rotation = window.findChild<QLabel*>("lblRotation");
      QCOMPARE(rotation != nullptr, c.Rotation != nullptr);
      if (rotation) QCOMPARE(rotation->text(), QString::fromUtf8(c.Rotation));
    }
  }

  // The size the black-bar scan keeps, and what it cuts from each side.
  void showsTheSizeLeftWithoutBars() {
    TFFDecoder decoder;
    TfrmFileInformation window(ReadFileInformation(decoder, QString::fromStdString(FixturePath(FixtureLetterboxMkv))));
    QCOMPARE(ValueOf(window, "lblKeptSize"), QStringLiteral("288x176（上 32，下 32，左 16，右 16）"));
  }

  // Text from the file is never taken for markup.
  void valuesAreShownAsPlainText() {
    TfrmFileInformation window(FileInformationLabels("/tmp/<b>bold&amp;.mp4", std::string()));
    QCOMPARE(ValueOf(window, "lblFileName"), QStringLiteral("<b>bold&amp;.mp4"));
    QCOMPARE(ChildNamed<QLabel>(window, "lblFileName").textFormat(), Qt::PlainText);
  }

  // Every value is shown whole, and the window is wider than its short
  // values: a frame keeps the whole title beside its icon and buttons.
  void wideEnoughForTitleAndValues() {
    TFFDecoder decoder;
    TfrmFileInformation window(ReadFileInformation(decoder, QString::fromStdString(FixturePath(FixtureMp4))));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QFontMetrics metrics(window.font());
    QVERIFY2(window.width() >= metrics.horizontalAdvance(window.windowTitle()) + 10 * metrics.height(),
             qPrintable(QString::number(window.width())));
    for (QLabel* label : window.findChildren<QLabel*>())
      QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
  }

  void okCloses() {
    TfrmFileInformation window(FileInformationLabels(std::string(), std::string()));
    window.show();
    ChildNamed<QPushButton>(window, "btnOK").click();
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Accepted));
  }
};

QTEST_MAIN(FileInformationTest)
#include "FileInformationTest.moc"
