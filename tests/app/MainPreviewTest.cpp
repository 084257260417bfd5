// The main window's preview: the selected row plays in the panel, adding
// files stops it.
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "AppPictures.h"
#include "AppTestSupport.h"
#include "FFLoad.h"
#include "MakeFixtures.h"
#include "PixelChecks.h"
#include "QtSyncCall.h"
#include "SeekBar.h"
#include "TestSupport.h"
#include "U_Main.h"
#include "U_Preview.h"
#include "VideoSurfaceWidget.h"

namespace {

// A main window with a program folder of its own that holds the
// application's pictures.
struct TRig {
  // The scratch folder sits in the build tree and is removed with the rig; Qt replaces "XXXXXX"
  // with a unique part.
  QTemporaryDir ProgramFolder{QStringLiteral(TEST_BINARY_DIR "/scratch/MainPreviewTest-XXXXXX")};
  TRecordingServices Services;
  std::unique_ptr<TFrm_Main> Window;

  TRig() {
    // The build's pictures are linked in as "img" inside the program folder the window is given.
    QFile::link(QStringLiteral(PROJECT_BINARY_DIR "/app/img"), ProgramFolder.filePath("img"));
    QFile config(ProgramFolder.filePath("Config.ini"));
    if (config.open(QIODevice::WriteOnly))
      config.write("[Config]\nappname=vconv\nappver=1.0\nDir=" + ProgramFolder.path().toUtf8() + "/\n");
    config.close();
    TAppContext context;
    context.Services = &Services;
    context.ProgramFolder = ProgramFolder.path() + '/';
    context.UserConfigFolder = ProgramFolder.path() + "/user";
    Window = std::make_unique<TFrm_Main>(context);
    Window->resize(1000, 760);
    // The window is shown so its preview surface paints and can be grabbed below.
    Window->show();
  }
  template <typename T>
  T* Find(const char* name) const {
    T* child = Window->findChild<T*>(name);
    if (!child) qFatal("no %s in the window", name);
    return child;
  }
  TPreviewPanel* Preview() const { return Find<TPreviewPanel>("pnlPreview"); }
  void AddPattern() {
    // The file answer is set before AddFile is triggered, so the action adds the pattern AVI with
    // no dialog on screen.
    Services.ChosenFiles = {QString::fromStdString(FixturePath(FixtureAvi))};
    Find<QAction>("AddFile")->trigger();
  }
};

}  // namespace

class MainPreviewTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    QVERIFY(PrepareWindowTests());
  }

  void playWantsASelectedRow() {
    TRig rig;
    // With no row in the list, Play only shows the message and leaves the preview's state empty.
    rig.Find<QToolButton>("btnPlay")->click();
    QVERIFY(!rig.Services.Messages.empty());
    QCOMPARE(rig.Services.Messages.back().Text, QString("您还没有添加视频,请先添加视频!"));
    QCOMPARE(rig.Preview()->PlayState(), QString());
  }

  // The selected row plays with its probed seek range; adding files stops it.
  void theSelectedRowPlaysUntilFilesAreAdded() {
    TRig rig;
    rig.AddPattern();
    auto* list = rig.Find<QTreeWidget>("lvFiles");
    QCOMPARE(list->topLevelItemCount(), 1);
    // Play acts on the current row, so the one row is made current first.
    list->setCurrentItem(list->topLevelItem(0));
    rig.Find<QToolButton>("btnPlay")->click();
    QCOMPARE(rig.Preview()->PlayState(), QString("True"));
    auto* bar = rig.Find<TSeekBar>("TrackBar1");
    QVERIFY(bar->isEnabled());
    // The seek range spans two seconds' worth of frames at the fixture's rate.
    QCOMPARE(bar->maximum(), 2 * FixtureFrameRate);
    // Waits up to 30 s until the player's last PTS reaches 500000, so pictures are on the surface
    // before it is grabbed.
    QTRY_VERIFY_WITH_TIMEOUT(rig.Preview()->LastPTS() >= 500000, 30000);
    auto* surface = rig.Find<TVideoSurfaceWidget>("Surface");
    const QImage shown = surface->grab().toImage();
    const TRegionPixels pixels = CountPixels(shown, shown.rect());
    // More than a quarter of the grabbed pixels must be coloured, so a black or blank surface
    // fails.
    QVERIFY(pixels.Coloured > pixels.Total / 4);
    // For people to look at: the main window previewing the pattern.
    const QString shots = QString(TEST_BINARY_DIR) + "/screens";
    QDir().mkpath(shots);
    QVERIFY(rig.Window->grab().save(shots + "/main-window-preview.png"));

    // Adding files again must stop playback, empty the play state, disable the seek bar and reset
    // it to 0.
    rig.AddPattern();
    QCOMPARE(rig.Preview()->PlayState(), QString());
    QCOMPARE(rig.Preview()->Player().State(), psStop);
    QVERIFY(!bar->isEnabled());
    QCOMPARE(bar->value(), 0);
  }
};

QTEST_MAIN(MainPreviewTest)
#include "MainPreviewTest.moc"
