// The settings panel gives back whole what it was given: every field of its
// record reaches a control and comes back from it.
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "AppTestSupport.h"
#include "SettingsPanel.h"

class SettingsPanelTest : public QObject {
  Q_OBJECT
private slots:
  // A quality below 0 leaves the number the tab starts with.
  void aRecordComesBackWhole_data() {
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("shown");
    QTest::newRow("a number") << 45 << 45;
    QTest::newRow("the codec's own") << -1 << 35;
  }
  void aRecordComesBackWhole() {
    QFETCH(int, quality);
    QFETCH(int, shown);
    TSettingsPanel panel(4);
    TPanelSettings record = PanelSettingsWithEveryField();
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
    // Each codec's scale has its own number, the stored one too, and each
    // tab its codec.
    tabs.setCurrentIndex(ofMKV);
    QCOMPARE(panel.Settings().VideoCodec, vcH264);
    QCOMPARE(panel.Settings().VideoQuality, 30);
    tabs.setCurrentIndex(ofMP4);
    QCOMPARE(panel.Settings().VideoCodec, vcH265);
    QCOMPARE(panel.Settings().VideoQuality, CodecQualityRange(vcH265).Default);
    tabs.setCurrentIndex(ofWEBM);
    QCOMPARE(panel.Settings().VideoCodec, vcAV1);
    QCOMPARE(panel.Settings().VideoQuality, shown);
  }

  // A record kept on a tab without a codec choice gives no codec the number
  // shown there: each codec comes back with its own.
  void aTabWithoutACodecKeepsEachCodecsNumber() {
    TSettingsPanel panel(4);
    TPanelSettings record = PanelSettingsWithEveryField();
    record.Output.Format = ofWMV;
    record.Output.VideoQuality = 40;
    record.QualityNumbers = {{vcAV1, 50}};
    panel.Apply(record);
    auto& tabs = ChildNamed<QTabWidget>(panel, "PageControl1");
    tabs.setCurrentIndex(ofMKV);
    QCOMPARE(panel.Settings().VideoQuality, CodecQualityRange(vcH264).Default);
    tabs.setCurrentIndex(ofWEBM);
    QCOMPARE(panel.Settings().VideoQuality, 50);
    tabs.setCurrentIndex(ofWMV);
    QCOMPARE(panel.Record().QualityNumbers.at(vcAV1), 50);
  }

  // Copying is offered on the tabs whose containers take the input's
  // codecs; while it is on, what only an encoder does rests.
  void copyRestsWhatNeedsEncoding_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("offered");
    QTest::newRow("MKV") << int(ofMKV) << true;
    QTest::newRow("MP4") << int(ofMP4) << true;
    QTest::newRow("AVI") << int(ofAVI) << true;
    QTest::newRow("WMV") << int(ofWMV) << false;
    QTest::newRow("WEBM") << int(ofWEBM) << false;
    QTest::newRow("MP3") << int(ofMP3) << false;
  }
  void copyRestsWhatNeedsEncoding() {
    QFETCH(int, format);
    QFETCH(bool, offered);
    TSettingsPanel panel(4);
    TPanelSettings record = PanelSettingsWithEveryField();
    record.Output.Format = static_cast<TOutputFormat>(format);
    record.Output.VideoRateMode = vrmBitRate;
    panel.Apply(record);
    QSignalSpy changes(&panel, &TSettingsPanel::CopyStreamsChanged);
    auto& copy = ChildNamed<QCheckBox>(panel, "chkCopyStreams");
    QCOMPARE(copy.text(), QStringLiteral("直接复制（不重新编码）"));
    QCOMPARE(copy.isVisibleTo(&panel), offered);
    const char* encoding[] = {"grpFrameSize",   "grpFrameRate",    "grpAudioChannels", "chkVideoBitRate",
                              "edtVideoBitRate", "chkAudioBitRate", "edtAudioBitRate",  "cboEncodeSpeed",
                              "pnlColourAdjustment"};
    const auto enabled = [&] {
      QStringList names;
      for (const char* name : encoding)
        if (ChildNamed<QWidget>(panel, name).isEnabled()) names << name;
      return names;
    };
    const QStringList encodingOn = enabled();
    QVERIFY(!encodingOn.isEmpty());

    copy.setChecked(true);
    QCOMPARE(panel.Settings().CopyStreams, offered);
    QCOMPARE(enabled(), offered ? QStringList() : encodingOn);
    QCOMPARE(changes.count(), offered ? 1 : 0);
    copy.setChecked(false);
    QVERIFY(!panel.Settings().CopyStreams);
    QCOMPARE(enabled(), encodingOn);
  }
};

QTEST_MAIN(SettingsPanelTest)
#include "SettingsPanelTest.moc"
