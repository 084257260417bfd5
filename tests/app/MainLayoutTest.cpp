// The main window's shape: what it remembers from one run to the next, a
// preview that grows with it, and controls that keep a usable size when it
// is as small as it goes.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "AppTestSupport.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"
#include "SeekBar.h"
#include "U_Main.h"

namespace {

const QByteArray ShippedSettings = "[Config]\nappname=vconv\nappver=1.0\n";

// Windows started one after the other on the same program folder.
struct TRig {
  TProgramFolders Folders;
  TRecordingServices Services;
  std::unique_ptr<TFrm_Main> Window;

  explicit TRig(const QByteArray& settings = ShippedSettings) {
    // The pictures of the build, so that the window's pictures show them.
    QFile::link(QStringLiteral(PROJECT_BINARY_DIR "/app/img"), Folders.Program() + "img");
    Folders.WriteProgramCopy(settings + "Dir=" + Folders.Program().toUtf8() + "\n");
  }
  TFrm_Main& Start() {
    // One window at a time, as the program has: it owns the one logger.
    Window.reset();
    Window = std::make_unique<TFrm_Main>(Folders.Context(Services));
    return *Window;
  }
  template <typename T>
  T& Find(const char* name) const {
    return ChildNamed<T>(*Window, name);
  }
  // The radio button at the position in the group box.
  QRadioButton& Choice(const char* group, int position) const {
    return *Find<QGroupBox>(group).findChildren<QRadioButton*>().at(position);
  }
  int ChosenIn(const char* group) const {
    const QList<QRadioButton*> buttons = Find<QGroupBox>(group).findChildren<QRadioButton*>();
    for (int i = 0; i < buttons.size(); ++i)
      if (buttons[i]->isChecked()) return i;
    return -1;
  }
  // Everything of the panel, as a text to compare whole.
  QString Panel() const {
    return QStringLiteral("tab %1 size %2 video %3/%4 audio %5/%6 channels %7 rate %8 norm %9 mode %10 quality %11")
        .arg(Find<QTabWidget>("PageControl1").currentIndex())
        .arg(Find<QComboBox>("cboFrameSize").currentIndex())
        .arg(Find<QLineEdit>("edtVideoBitRate").text())
        .arg(Find<QCheckBox>("chkVideoBitRate").isChecked() && Find<QLineEdit>("edtVideoBitRate").isEnabled())
        .arg(Find<QLineEdit>("edtAudioBitRate").text())
        .arg(Find<QCheckBox>("chkAudioBitRate").isChecked() && Find<QLineEdit>("edtAudioBitRate").isEnabled())
        .arg(ChosenIn("grpAudioChannels"))
        .arg(ChosenIn("grpFrameRate"))
        .arg(ChosenIn("grpNorm"))
        .arg(Find<QComboBox>("cboVideoRateMode").currentIndex())
        .arg(Find<QSpinBox>("spnVideoQuality").value());
  }
};

const QString FirstStartPanel = "tab 0 size 0 video 800/0 audio 64/0 channels 0 rate 0 norm 0 mode 0 quality 23";

}  // namespace

class MainLayoutTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { QVERIFY(PrepareWindowTests()); }

  // Every setting of the panel, the last tab, the window's place and the
  // split come back after a close and a restart; the older keys stay.
  void settingsSurviveACloseAndARestart() {
    TRig rig;
    TFrm_Main& first = rig.Start();
    QCOMPARE(rig.Panel(), FirstStartPanel);
    first.setGeometry(140, 90, 1100, 820);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    rig.Find<QTabWidget>("PageControl1").setCurrentIndex(ofDVD);
    rig.Choice("grpNorm", 2).setChecked(true);
    rig.Find<QTabWidget>("PageControl1").setCurrentIndex(ofWMV);
    rig.Find<QComboBox>("cboFrameSize").setCurrentIndex(2);
    rig.Find<QCheckBox>("chkVideoBitRate").setChecked(true);
    rig.Find<QLineEdit>("edtVideoBitRate").setText("1500");
    rig.Find<QLineEdit>("edtAudioBitRate").setText("96");
    rig.Choice("grpAudioChannels", 2).setChecked(true);
    rig.Choice("grpFrameRate", 3).setChecked(true);
    // A number past the first tab's range: it comes back only when the
    // tab's range is there before it.
    rig.Find<QTabWidget>("PageControl1").setCurrentIndex(ofWEBM);
    rig.Find<QComboBox>("cboVideoRateMode").setCurrentIndex(vrmQuality);
    rig.Find<QSpinBox>("spnVideoQuality").setValue(58);
    QSplitter& split = rig.Find<QSplitter>("splList");
    split.setSizes({220, split.height() - 220 - split.handleWidth()});
    const QString panel = rig.Panel();
    // The bit rate's edit rests while the quality applies.
    QCOMPARE(panel, QStringLiteral("tab 7 size 2 video 1500/0 audio 96/0 channels 2 rate 3 norm 2 mode 1 quality 58"));
    const QRect geometry = first.geometry();
    const QList<int> sizes = split.sizes();
    const std::string options = BuildOptionText(first.CurrentOutputSettings(), 0);
    QVERIFY(first.close());

    const QByteArray written = rig.Folders.ProgramCopy();
    QVERIFY2(written.startsWith(ShippedSettings + "Dir="), written.constData());
    QVERIFY2(written.contains("\nFormatTab=WEBM\n"), written.constData());
    QVERIFY2(options.find(" -crf 58") != std::string::npos, options.c_str());

    TFrm_Main& second = rig.Start();
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(rig.Panel(), panel);
    QCOMPARE(second.geometry(), geometry);
    QCOMPARE(rig.Find<QSplitter>("splList").sizes(), sizes);
    QCOMPARE(BuildOptionText(second.CurrentOutputSettings(), 0), options);
    // The settings panel moved onto the tab it came back on.
    QCOMPARE(rig.Find<QWidget>("pnlSettings").parentWidget(), rig.Find<QTabWidget>("PageControl1").currentWidget());
  }

  // Values the window cannot show leave the controls as on a first start.
  void unusableValuesGiveAFirstStart() {
    TRig rig(ShippedSettings +
             "FormatTab=MOV\nFrameSize=7\nAudioChannels=-1\nFrameRate=x\nTVNorm=3\n"
             "Check_VideoBitRate=2\nVideoRateMode=3\nVideoQuality=64\nWindowGeometry=not a window\nListSplit=0,300\n");
    TFrm_Main& window = rig.Start();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(rig.Panel(), FirstStartPanel);
    QCOMPARE(window.size(), QSize(980, 680));
    for (const int height : rig.Find<QSplitter>("splList").sizes()) QVERIFY(height > 0);
  }

  // At the smallest size no control is a stub; a larger window shows a
  // larger picture, and the seek bar is as wide as the picture. Pictures of
  // both sizes are left in the build tree for people to look at.
  void thePreviewGrowsAndNothingCollapses() {
    TRig rig;
    TFrm_Main& window = rig.Start();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget& picture = rig.Find<QWidget>("pl_play");
    QSlider& seekBar = rig.Find<TSeekBar>("TrackBar1");

    window.resize(1, 1);
    QTRY_COMPARE(window.size(), window.minimumSizeHint());
    QVERIFY(window.grab().save(QStringLiteral(TEST_BINARY_DIR "/MainWindowSmallest.png")));
    const QSize small = picture.size();
    QCOMPARE(seekBar.width(), picture.width());
    // The style's own width for a slider, the whole text of a label.
    for (const char* name : {"trbAudioVolume", "lblCurrentPTS", "lblCountPTS"}) {
      QWidget& control = rig.Find<QWidget>(name);
      QVERIFY2(control.width() >= control.sizeHint().width(), name);
    }
    for (const char* name : {"edtVideoBitRate", "edtAudioBitRate"}) {
      QLineEdit& edit = rig.Find<QLineEdit>(name);
      QVERIFY2(edit.width() >= edit.fontMetrics().horizontalAdvance("100000"), name);
    }

    const QSize grown(600, 400);
    window.resize(window.size() + grown);
    QTRY_COMPARE(window.size(), window.minimumSizeHint() + grown);
    QVERIFY(window.grab().save(QStringLiteral(TEST_BINARY_DIR "/MainWindowLarge.png")));
    // The width goes to the picture; the height is shared with the list.
    const QString sizes = QStringLiteral("%1x%2 -> %3x%4")
                              .arg(small.width())
                              .arg(small.height())
                              .arg(picture.width())
                              .arg(picture.height());
    QVERIFY2(picture.width() - small.width() >= grown.width() * 3 / 4, qPrintable(sizes));
    QVERIFY2(picture.height() - small.height() >= grown.height() / 3, qPrintable(sizes));
    QCOMPARE(seekBar.width(), picture.width());
    qInfo("main window pictures: %s/MainWindowSmallest.png, MainWindowLarge.png", TEST_BINARY_DIR);
  }
};

QTEST_MAIN(MainLayoutTest)
#include "MainLayoutTest.moc"
