// The settings panel gives back whole what it was given: every field of its
// record reaches a control and comes back from it.
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "AppTestSupport.h"
#include "SettingsPanel.h"

namespace {

// Nothing at its default, so that a field that does not reach its control
// comes back different.
TPanelSettings EveryFieldSet() {
  TPanelSettings record;
  TOutputSettings& output = record.Output;
  output.Format = ofWEBM;
  output.FrameSize = 3;
  output.AudioChannels = 2;
  output.FrameRate = 4;
  output.VideoBitRate = "1500";
  output.AudioBitRate = "96";
  output.TVNorm = 2;
  output.OutputFolder = "/tmp/panel out/";
  output.Brightness = 10;
  output.Contrast = -5;
  output.Saturation = 20;
  output.ProcessorCount = 4;
  output.VideoRateMode = vrmQuality;
  output.VideoQuality = 45;
  record.VideoBitRateOn = true;
  record.AudioBitRateOn = true;
  record.OpenFolderAfterBatch = true;
  record.PowerOffAfterBatch = true;
  return record;
}

}  // namespace

class SettingsPanelTest : public QObject {
  Q_OBJECT
private slots:
  // A quality below 0 leaves the number the tab starts with.
  void aRecordComesBackWhole_data() {
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("shown");
    QTest::newRow("a number") << 45 << 45;
    QTest::newRow("the tab's own") << -1 << 31;
  }
  void aRecordComesBackWhole() {
    QFETCH(int, quality);
    QFETCH(int, shown);
    TSettingsPanel panel(4);
    TPanelSettings record = EveryFieldSet();
    record.Output.VideoQuality = quality;
    panel.Apply(record);

    TPanelSettings expected = record;
    expected.Output.VideoQuality = shown;
    QVERIFY(panel.Record() == expected);
    QVERIFY(panel.Settings() == expected.Output);
    // The tab's settings went with the tab, and the adjustment is shown.
    auto& tabs = ChildNamed<QTabWidget>(panel, "PageControl1");
    QCOMPARE(tabs.currentIndex(), int(ofWEBM));
    QCOMPARE(ChildNamed<QWidget>(panel, "pnlSettings").parentWidget(), tabs.currentWidget());
    QVERIFY(!ChildNamed<QWidget>(panel, "pnlColourAdjustment").isHidden());
    QCOMPARE(ChildNamed<QLabel>(panel, "lblColourAdjustment").text(),
             QStringLiteral("色彩调整：亮度 10，对比度 −5，饱和度 20"));
  }
};

QTEST_MAIN(SettingsPanelTest)
#include "SettingsPanelTest.moc"
