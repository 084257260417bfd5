// The settings panel gives back whole what it was given: every field of its
// record reaches a control and comes back from it.
#include <QLabel>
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
    QTest::newRow("the tab's own") << -1 << 31;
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
    // Each encoder's scale has its own number, the stored one too.
    tabs.setCurrentIndex(ofMKV);
    QCOMPARE(panel.Settings().VideoQuality, 30);
    tabs.setCurrentIndex(ofWEBM);
    QCOMPARE(panel.Settings().VideoQuality, shown);
  }
};

QTEST_MAIN(SettingsPanelTest)
#include "SettingsPanelTest.moc"
