// The main window's preview panel with a real player on the test pattern.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedLayout>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "AppPictures.h"
#include "MakeFixtures.h"
#include "AppTestSupport.h"
#include "PixelChecks.h"
#include "QtSyncCall.h"
#include "SeekBar.h"
#include "TestSupport.h"
#include "U_FullScreen.h"
#include "U_Preview.h"
#include "Screenshot.h"
#include "U_Screenshot.h"
#include "VideoSurfaceWidget.h"

namespace {

// Message texts in the order they were shown, so whole lists can be compared.
QStringList MessageTexts(const TRecordingServices& services) {
  QStringList texts;
  for (const TRecordingServices::TMessage& message : services.Messages) texts << message.Text;
  return texts;
}

// The app folder of the build tree, with a trailing slash.
QString ProgramFolder() { return QString(PROJECT_BINARY_DIR) + "/app/"; }

// Reads a program picture as BMP, to compare against what the buttons show.
QImage ProgramPicture(const char* name) { return QImage(PicturePath(ProgramFolder(), name), "BMP"); }

// Renders the icon at the button picture size and converts it to one 32-bit format before it is
// compared with the program pictures.
QImage IconImage(const QToolButton* button) {
  return button->icon().pixmap(ButtonPictureSize, ButtonPictureSize).toImage().convertToFormat(QImage::Format_RGB32);
}

// A panel whose list holds the test pattern, selected or not.
struct TRig {
  // Records messages and opened URLs instead of showing them.
  TRecordingServices Services;
  // What the panel's SelectedRow callback returns; empty means no row is selected.
  std::optional<TPreviewRow> Selected;
  // Counts calls to ProbeSelectedRow, so tests can check that pausing and resuming do not probe
  // again.
  int Probes = 0;
  // Counts how often the panel asked for focus on the list.
  int ListFocused = 0;
  std::unique_ptr<TPreviewPanel> Panel;

  TRig() {
    TAppContext context;
    context.Services = &Services;
    context.ProgramFolder = ProgramFolder();
    Panel = std::make_unique<TPreviewPanel>(context);
    Panel->SelectedRow = [this] { return Selected; };
    Panel->FocusList = [this] { ++ListFocused; };
    // As probing finds it: 2 s of video at 25 pictures a second.
    Panel->ProbeSelectedRow = [this] {
      ++Probes;
      // The seek bar is reset before the new range is applied, the way a fresh probe sets it up.
      Panel->ResetSeekBar();
      Panel->ApplySeekRange(TSeekRange{true, 2000000, 50});
    };
    // A real size and a shown window give the children geometry for mouse positions and visibility
    // checks.
    Panel->resize(480, 360);
    Panel->show();
  }
  void SelectPattern() {
    // The pattern's full path, with its file name as the second field.
    Selected = TPreviewRow{QString::fromStdString(FixturePath(FixtureAvi)), QString(FixtureAvi)};
  }
  template <typename T>
  T* Find(const char* name) const {
    T* child = Panel->findChild<T*>(name);
    // qFatal stops the run with the child's name instead of letting a test dereference null.
    if (!child) qFatal("no %s in the panel", name);
    return child;
  }
  QWidget* ShownPicture() const {
    // The current page of the stacked layout inside pl_play: "Image1" is the still picture,
    // "Surface" the video.
    return Find<QWidget>("pl_play")->findChild<QStackedLayout*>()->currentWidget();
  }
};

}  // namespace

class PreviewPanelTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    InstallQtSyncCall(*QCoreApplication::instance());
    // The program folder of the build tree has no LibAV folder: the system's
    // libraries stand in, loaded once for the whole process.
    TFFPlayer loader;
    // An empty path with true loads the system libraries; on failure the player's last error
    // becomes the failure text.
    QVERIFY2(loader.LoadAVLib("", true), loader.LastErrMsg().c_str());
  }

  void timesShowHoursToSeconds_data() {
    QTest::addColumn<qlonglong>("microseconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0LL << "00:00:00";
    // Seconds are truncated, not rounded: 1,999,999 µs shows one second. 3,723 s is 1 h 2 min 3 s,
    // and a negative value shows zero.
    QTest::newRow("not yet two seconds") << 1999999LL << "00:00:01";
    QTest::newRow("hours") << 3723000000LL << "01:02:03";
    QTest::newRow("unknown") << -1LL << "00:00:00";
  }
  void timesShowHoursToSeconds() {
    QFETCH(qlonglong, microseconds);
    QFETCH(QString, text);
    QCOMPARE(PreviewTimeText(microseconds), text);
  }

  void withoutARowNothingPlays() {
    TRig rig;
    rig.Find<QToolButton>("btnPlay")->click();
    // With no row selected, play shows a message, puts focus on the list and leaves the state
    // empty; OpenSelectedRow then fails with a message of its own.
    QCOMPARE(MessageTexts(rig.Services), QStringList{"您还没有添加视频,请先添加视频!"});
    QCOMPARE(rig.ListFocused, 1);
    QCOMPARE(rig.Panel->PlayState(), QString());
    QVERIFY(!rig.Panel->OpenSelectedRow());
    QCOMPARE(MessageTexts(rig.Services).last(), QString("请在列表中选择一个文件再点击播放预览"));
  }

  void theStillPictureShowsUntilPlayAndAfterStop() {
    TRig rig;
    QCOMPARE(rig.ShownPicture()->objectName(), QString("Image1"));
    QCOMPARE(rig.Panel->CurrentPicture().convertToFormat(QImage::Format_RGB32), ProgramPicture(PictureBackdrop));
    QCOMPARE(IconImage(rig.Find<QToolButton>("btnPlay")), ProgramPicture(PicturePlay));
    QVERIFY(!rig.Find<TSeekBar>("TrackBar1")->isEnabled());
    QCOMPARE(rig.Find<QLabel>("lblCurrentPTS")->text(), QString("00:00:00"));
    QCOMPARE(rig.Find<QLabel>("lblCountPTS")->text(), QString("00:00:00"));
  }

  void playPauseResumeAndStop() {
    TRig rig;
    rig.SelectPattern();
    auto* play = rig.Find<QToolButton>("btnPlay");
    auto* bar = rig.Find<TSeekBar>("TrackBar1");
    auto* position = rig.Find<QLabel>("lblCurrentPTS");
    play->click();
    QCOMPARE(rig.Probes, 1);
    // PlayState reads "True" while playing, "False" when paused and empty when stopped.
    QCOMPARE(rig.Panel->PlayState(), QString("True"));
    QCOMPARE(IconImage(play), ProgramPicture(PictureSuspend));
    QCOMPARE(rig.ShownPicture()->objectName(), QString("Surface"));
    QVERIFY(bar->isEnabled());
    // The maximum of 50 and the "00:00:02" total both come from the rig's probe.
    QCOMPARE(bar->maximum(), 50);
    QCOMPARE(rig.Find<QLabel>("lblCountPTS")->text(), QString("00:00:02"));
    // Generous time-outs allow for slow decoding; the label has to reach one second of play.
    QTRY_VERIFY_WITH_TIMEOUT(rig.Panel->LastPTS() >= 1000000, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(position->text(), QString("00:00:01"), 30000);
    // After one second the played part covers at least half of the 50 steps.
    QVERIFY(bar->SelEnd() >= 25);
    // For people to look at: the panel as it plays.
    const QString shots = QString(TEST_BINARY_DIR) + "/screens";
    QDir().mkpath(shots);
    QVERIFY(rig.Panel->grab().save(shots + "/preview-panel.png"));

    play->click();
    QCOMPARE(rig.Panel->PlayState(), QString("False"));
    QCOMPARE(IconImage(play), ProgramPicture(PicturePlay));
    // The player changes state on its own side, so the state is polled rather than compared
    // directly.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Panel->Player().State(), psPause, 10000);
    play->click();
    QCOMPARE(rig.Panel->PlayState(), QString("True"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.Panel->Player().State(), psResume, 10000);
    QCOMPARE(rig.Probes, 1);

    rig.Find<QToolButton>("btnStopPlay")->click();
    QCOMPARE(rig.Panel->PlayState(), QString());
    // Stop takes effect at once; no waiting is needed.
    QCOMPARE(rig.Panel->Player().State(), psStop);
    QCOMPARE(rig.ShownPicture()->objectName(), QString("Image1"));
    QCOMPARE(IconImage(play), ProgramPicture(PicturePlay));
  }

  // At the end of the file the button offers play again, and play starts
  // from the beginning instead of doing nothing.
  void playAtTheEndStartsAgain() {
    TRig rig;
    rig.SelectPattern();
    auto* play = rig.Find<QToolButton>("btnPlay");
    play->click();
    // Reaching the end flips the state to "False" with no click, and the last time shown is at
    // least 1.5 of the 2 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Panel->PlayState(), QString("False"), 30000);
    QCOMPARE(IconImage(play), ProgramPicture(PicturePlay));
    QVERIFY2(rig.Panel->LastPTS() >= 1500000, qPrintable(QString::number(rig.Panel->LastPTS())));
    play->click();
    QCOMPARE(rig.Panel->PlayState(), QString("True"));
    QCOMPARE(IconImage(play), ProgramPicture(PictureSuspend));
    // Dropping below one second and then reaching half a second shows that play started again from
    // the start.
    QTRY_VERIFY_WITH_TIMEOUT(rig.Panel->LastPTS() < 1000000, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Panel->LastPTS() >= 500000, 30000);
    // Playback is stopped before the rig and its panel are destroyed.
    rig.Panel->StopPlay();
  }

  // Dragging the thumb seeks once, where it was let go.
  void draggingTheSeekBarSeeksOnRelease() {
    TRig rig;
    rig.SelectPattern();
    rig.Find<QToolButton>("btnPlay")->click();
    auto* bar = rig.Find<TSeekBar>("TrackBar1");
    QTRY_VERIFY_WITH_TIMEOUT(rig.Panel->LastPTS() >= 100000, 30000);
    rig.Find<QToolButton>("btnPlay")->click();  // paused: only the seek moves the position
    QTRY_COMPARE_WITH_TIMEOUT(rig.Panel->Player().State(), psPause, 10000);

    QSignalSpy seeks(bar, &TSeekBar::seekRequested);
    const QPoint from(bar->width() / 10, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    QTest::mouseMove(bar, QPoint(bar->width() / 2, bar->height() / 2));
    QTest::mouseMove(bar, QPoint(bar->width() * 3 / 4, bar->height() / 2));
    // Moving the thumb while the button is held sends no seek.
    QCOMPARE(seeks.count(), 0);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
    QCOMPARE(seeks.count(), 1);
    // A release at three quarters of a 2 s bar gives a target of about 1.5 s, above the 1 s
    // checked here.
    const int64_t target = bar->SeekTarget(rig.Panel->DurationUS());
    QVERIFY2(target > 1000000, qPrintable(QString::number(target)));
    // Paused, the picture of the target is shown: its time comes from the player.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(rig.Panel->Player().CurrentPTS() - target) < 300000, 30000);
    rig.Panel->StopPlay();
  }

  void volumeAndMute() {
    TRig rig;
    auto* volume = rig.Find<QSlider>("trbAudioVolume");
    auto* sound = rig.Find<QToolButton>("btnSound");
    // The volume starts at 128 and moves in steps of 10. At zero the button shows the no-sound
    // picture.
    QCOMPARE(volume->value(), 128);
    QCOMPARE(volume->pageStep(), 10);
    QCOMPARE(IconImage(sound), ProgramPicture(PictureSound));
    volume->setValue(0);
    QCOMPARE(rig.Panel->Player().AudioVolume(), 0);
    QCOMPARE(IconImage(sound), ProgramPicture(PictureNoSound));
    volume->setValue(64);
    QCOMPARE(rig.Panel->Player().AudioVolume(), 64);
    QCOMPARE(IconImage(sound), ProgramPicture(PictureSound));

    sound->click();
    QCOMPARE(volume->value(), 0);
    QCOMPARE(rig.Panel->Player().AudioVolume(), 0);
    QCOMPARE(IconImage(sound), ProgramPicture(PictureNoSound));
    // Unmuting restores 128, not the 64 that was set before muting.
    sound->click();
    QCOMPARE(volume->value(), 128);
    QCOMPARE(rig.Panel->Player().AudioVolume(), 128);
  }

  void fullScreenNeedsARow() {
    TRig rig;
    // Double-clicking the still picture with no row shows a message and focuses the list.
    QTest::mouseDClick(rig.Find<QLabel>("Image1"), Qt::LeftButton);
    QCOMPARE(MessageTexts(rig.Services), QStringList{"全屏播放请先添加一个播放文件！"});
    QCOMPARE(rig.ListFocused, 1);
  }

  // From the paused preview at 1 s: the full screen plays on from there
  // with only its picture showing, Escape ends it, and the preview resumes
  // where it stopped.
  void fullScreenRoundTrip() {
    TRig rig;
    rig.SelectPattern();
    rig.Find<QToolButton>("btnPlay")->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Panel->LastPTS() >= 100000, 30000);
    rig.Find<QToolButton>("btnPlay")->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Panel->Player().State(), psPause, 10000);
    rig.Panel->Player().Seek(1000000, TSeekFlags{}, true);
    // The panel's last time is set to one second as well, so full screen starts from there and not
    // from zero.
    rig.Panel->SetLastPTS(1000000);

    QList<int64_t> seen;
    bool onlyThePicture = false;
    bool coveredTheScreen = false;
    int64_t leftAt = -1;
    QTimer watch;
    // Full screen runs modally inside the double click, so a timer polls for it. It samples the
    // times and the window's state, and presses Escape once 1.3 s is reached; leftAt then stops
    // any further sampling.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* window = qobject_cast<TfrmFullScreen*>(QApplication::activeModalWidget());
      if (!window || leftAt >= 0) return;
      seen << window->LastPTS();
      coveredTheScreen = window->windowState().testFlag(Qt::WindowFullScreen);
      onlyThePicture = window->findChild<QWidget*>("Panel1")->isVisible() &&
                       !window->findChild<QCheckBox*>("chkFullScreen")->isVisible();
      if (window->LastPTS() >= 1300000) {
        leftAt = window->LastPTS();
        QTest::keyClick(window, Qt::Key_Escape);
      }
    });
    watch.start(20);
    // Double clicks on the playing picture open it too.
    QTest::mouseDClick(rig.Find<TVideoSurfaceWidget>("Surface"), Qt::LeftButton);
    // The double click only returns after the full-screen window has closed.
    watch.stop();

    QVERIFY(leftAt >= 1300000);
    QVERIFY(coveredTheScreen);
    QVERIFY(onlyThePicture);
    // It never played through the first second.
    for (int64_t pts : seen) QVERIFY2(pts < 200000 || pts > 800000, qPrintable(QString::number(pts)));
    // The preview picks up at least where full screen left off and plays on, or has already
    // reached the end; the player's position is allowed to lag by 0.2 s.
    QVERIFY(rig.Panel->LastPTS() >= leftAt);
    QCOMPARE(rig.Panel->PlayState(), QString("True"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.Panel->Player().State() == psResume || rig.Panel->Player().State() == psEnd, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Panel->Player().CurrentPTS() >= leftAt - 200000, 10000);
    rig.Panel->StopPlay();
  }

  // Leaving full screen brings the window's other controls back.
  void theCheckBoxSwitchesFullScreen() {
    // A full-screen window built directly on the pattern, starting at zero.
    TfrmFullScreen window("", FixturePath(FixtureAvi), 0);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Opened(), 30000);
    auto* check = window.findChild<QCheckBox*>("chkFullScreen");
    QVERIFY(window.IsFullScreen());
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Unticking keeps the window open as a normal framed window that is not kept on top, with its
    // controls back.
    check->setChecked(false);
    QVERIFY(window.isVisible());
    QVERIFY(check->isVisible());
    QVERIFY(!window.windowState().testFlag(Qt::WindowFullScreen));
    QVERIFY(!window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    check->setChecked(true);
    QVERIFY(window.isVisible());
    QVERIFY(!check->isVisible());
    QVERIFY(window.windowState().testFlag(Qt::WindowFullScreen));
    // Escape closes the window, leaves full screen and stops its player.
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
    QVERIFY(!window.IsFullScreen());
    QCOMPARE(window.Player().State(), psStop);
  }

  void doubleClicksAndTheButtonOpenFullScreen() {
    TRig rig;
    int opened = 0;
    QTimer watch;
    // Each modal full-screen window is counted and then closed, so the click that opened it
    // returns.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* window = qobject_cast<TfrmFullScreen*>(QApplication::activeModalWidget())) {
        ++opened;
        window->close();
      }
    });
    watch.start(20);
    rig.SelectPattern();
    QTest::mouseDClick(rig.Find<QLabel>("Image1"), Qt::LeftButton);
    QCOMPARE(opened, 1);
    // Both the double click and this button open full screen, once each.
    rig.Find<QToolButton>("SpeedButton3")->click();
    QCOMPARE(opened, 2);
    // Nothing was playing in the preview, and nothing plays now.
    QCOMPARE(rig.Panel->PlayState(), QString());
  }

  // The screenshot window shows the picture of the moment and saves it
  // under the name chosen; nothing playing, it is the still picture.
  void screenshotsOfThePictureShown() {
    TRig rig;
    // With no rows the screenshot button only shows a message.
    rig.Panel->HasRows = [] { return false; };
    rig.Find<QToolButton>("SpeedButton1")->click();
    QCOMPARE(MessageTexts(rig.Services), QStringList{"您还未添加视频，无法使用视频截图功能"});

    rig.Panel->HasRows = [] { return true; };
    rig.Panel->SelectedVideoSize = [] { return QString("320x240"); };
    QTemporaryDir folder;
    // Saves through the window that opens, under the given name; what the
    // window showed is kept for the checks.
    QString title;
    QString sizeShown;
    QString proposed;
    // Clicks the screenshot button while a timer waits for the modal window. The timer stops
    // itself, keeps the title, size text and proposed name, points the save dialog into the
    // temporary folder and saves. The saved bytes are read after the click returns.
    const auto takeScreenshot = [&](const QString& name) {
      title.clear();
      sizeShown.clear();
      proposed.clear();
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* window = qobject_cast<TfrmScreenshot*>(QApplication::activeModalWidget());
        if (!window) return;
        watch.stop();
        title = window->windowTitle();
        sizeShown = window->findChild<QLabel*>("lblSize")->text();
        proposed = window->ProposedName();
        window->ChooseSaveName = [&](QWidget*) { return folder.filePath(name); };
        window->SaveClicked();
      });
      watch.start(20);
      rig.Find<QToolButton>("SpeedButton1")->click();
      return TProgramFolders::ReadFile(folder.filePath(name));
    };

    // Before playing, the screenshot is the still picture at the backdrop's size.
    const QByteArray still = takeScreenshot("still.bmp");
    QCOMPARE(title, QString("图片预览"));
    QCOMPARE(sizeShown, QString("320x240"));
    QVERIFY(still.startsWith("BM"));
    QCOMPARE(QImage::fromData(still, "BMP").size(), QSize(BackdropWidth, BackdropHeight));

    rig.SelectPattern();
    rig.Find<QToolButton>("btnPlay")->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Panel->LastPTS() >= 300000, 30000);
    // An upper-case ".BMP" still gives a bitmap.
    const QByteArray bitmap = takeScreenshot("x.BMP");
    QVERIFY(bitmap.startsWith("BM"));
    const QImage picture = QImage::fromData(bitmap, "BMP");
    QCOMPARE(picture.size(), QSize(FixtureWidth, FixtureHeight));
    const TRegionPixels pixels = CountPixels(picture, picture.rect());
    // More than a quarter of the pixels must be clearly coloured, so this is the decoded pattern
    // and not a blank frame.
    QVERIFY(pixels.Coloured > pixels.Total / 4);
    // Named after the video and the picture's place in it, among the
    // user's pictures.
    const QString video = QFileInfo(QString::fromStdString(FixturePath(FixtureAvi))).completeBaseName();
    // The proposed name is the video's base name, then its time with dashes and ".jpg"; the play
    // time here is under two seconds.
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(video) + R"(_00-00-0[0-2]\.jpg$)")
                 .match(QFileInfo(proposed).fileName())
                 .hasMatch(),
             qPrintable(proposed));
    QCOMPARE(QFileInfo(proposed).absolutePath(), QFileInfo(ScreenshotFolder()).absoluteFilePath());
    // The extension picks the format, which is checked by the file's leading bytes and by decoding
    // at the pattern's size.
    const QByteArray png = takeScreenshot("x.png");
    QVERIFY(png.startsWith("\x89PNG"));
    QCOMPARE(QImage::fromData(png, "PNG").size(), QSize(FixtureWidth, FixtureHeight));
    const QByteArray jpeg = takeScreenshot("x.jpeg");
    QVERIFY(jpeg.startsWith("\xFF\xD8\xFF"));
    QCOMPARE(QImage::fromData(jpeg, "JPEG").size(), QSize(FixtureWidth, FixtureHeight));
    rig.Panel->StopPlay();
  }

  // A failed save says why and keeps the window open for another try.
  void aFailedSaveKeepsTheWindow() {
    // An empty size text is shown as "未知".
    TfrmScreenshot window(QImage(8, 8, QImage::Format_RGB32), QString());
    QCOMPARE(window.findChild<QLabel*>("lblSize")->text(), QString("未知"));
    QTemporaryDir folder;
    QStringList errors;
    window.ShowError = [&](QWidget*, const QString& text) { errors << text; };
    // A path in a folder that does not exist makes the save fail with one error.
    window.ChooseSaveName = [&](QWidget*) { return folder.filePath("missing/x.jpg"); };
    window.show();
    window.SaveClicked();
    QCOMPARE(errors.size(), 1);
    QVERIFY(window.isVisible());
    // An empty name means the user cancelled: no error is shown and the window stays open.
    window.ChooseSaveName = [](QWidget*) { return QString(); };  // cancelled
    window.SaveClicked();
    QVERIFY(window.isVisible());
    QCOMPARE(errors.size(), 1);
  }
};

QTEST_MAIN(PreviewPanelTest)
#include "PreviewPanelTest.moc"
