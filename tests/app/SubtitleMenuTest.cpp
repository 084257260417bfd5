// The list menu's "字幕" items in the window, through the recording desktop
// services: what each format offers, what a choice does to the row, and a
// kept track in the converted file.
#include <QAction>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "AppTestSupport.h"
#include "FFDecode.h"
#include "FileList.h"
#include "MakeFixtures.h"
#include "Jobs/SubtitleChoice.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "U_Main.h"

namespace {

// Each test builds its own rig, and the Config.ini must be written before the window is
// constructed; Window is declared last, so it is destroyed before the services, folders and output
// folder it was given.
struct TRig {
  TProgramFolders Folders;
  // The XXXXXX in the template becomes a unique name, and the folder is removed with the rig;
  // converted files land here through the Dir entry below.
  QTemporaryDir OutputFolder{QStringLiteral(TEST_BINARY_DIR "/scratch/SubtitleMenuOut-XXXXXX")};
  TRecordingServices Services;
  std::unique_ptr<TFrm_Main> Window;

  TRig() {
    // Dir gets a trailing "/", so an output path is this folder plus a file name, as in
    // "/text_subtitles_(new).mkv" in keptTracksAreInTheOutput.
    const std::string config = "[Config]\nappname=vconv\nappver=1.0\nCheck_OpenSaveDir=0\nDir=" +
                               OutputFolder.path().toStdString() + "/\n";
    // qFatal stops the whole run instead of letting a window start without its configuration.
    if (!WriteFile(Folders.ProgramCopyPath().toStdString(), config)) qFatal("cannot write the window's Config.ini");
    Window = std::make_unique<TFrm_Main>(Folders.Context(Services));
  }

  QTreeWidget& List() const { return ChildNamed<QTreeWidget>(*Window, "lvFiles"); }

  // The "字幕" submenu as the list's menu fills it for the first row.
  QMenu* OpenSubtitleMenu() {
    // The menu is filled for the current item, so the first row is made current before the
    // request.
    List().setCurrentItem(List().topLevelItem(0));
    // Emitting the signal directly runs the window's menu handler without a real mouse event.
    emit List().customContextMenuRequested(QPoint(5, 5));
    QMenu* found = nullptr;
    // If several menus carry this title, the last one findChildren lists is returned.
    for (QMenu* menu : Window->findChildren<QMenu*>())
      if (menu->title() == QStringLiteral("字幕")) found = menu;
    // Every menu is hidden so none stays open over the window; the returned menu's actions are
    // still triggered directly by the tests.
    for (QMenu* menu : Window->findChildren<QMenu*>()) menu->hide();
    return found;
  }
};

// Separators are skipped and a checked item gets a trailing "*", so one comparison checks both the
// labels and which choice is ticked, e.g. "无字幕*".
QStringList Texts(const QMenu& menu) {
  QStringList texts;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) texts << action->text() + (action->isChecked() ? "*" : "");
  return texts;
}

// Depth-first through submenus, first match wins, so a track item under "烧录到画面" is found from the
// top menu; nullptr when no item matches.
QAction* ItemNamed(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) return action;
    if (QMenu* sub = action->menu())
      if (QAction* inner = ItemNamed(*sub, text)) return inner;
  }
  return nullptr;
}

// The row's chosen subtitle shows as the tooltip's last line, starting "\n字幕：".
QString RowToolTip(TRig& rig) { return rig.List().topLevelItem(0)->toolTip(fcCaption); }

}  // namespace

class SubtitleMenuTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { QVERIFY(PrepareWindowTests()); }

  void choicesFollowTheFileAndTheFormat() {
    TRig rig;
    // ChosenFiles is what the recording services answer for the file dialog, so "AddFile" adds the
    // fixture without a dialog.
    rig.Services.ChosenFiles = {QString::fromStdString(FixturePath(FixtureTextSubtitleMkv))};
    ChildNamed<QAction>(*rig.Window, "AddFile").trigger();
    QMenu* menu = rig.OpenSubtitleMenu();
    QVERIFY(menu);
    // A fresh row starts on "无字幕", the only ticked item.
    QCOMPARE(Texts(*menu), QStringList({"无字幕*", "保留字幕轨", "烧录到画面"}));
    QAction* burn = ItemNamed(*menu, "烧录到画面");
    QVERIFY(burn && burn->menu());
    QCOMPARE(Texts(*burn->menu()),
             QStringList({"字幕轨 1：chi，subrip（文字）", "字幕轨 2：subrip（文字）", "选择字幕文件..."}));

    ItemNamed(*menu, "字幕轨 2：subrip（文字）")->trigger();
    QVERIFY2(RowToolTip(rig).endsWith("\n字幕：烧录到画面（字幕轨 2：subrip（文字））"), qPrintable(RowToolTip(rig)));
    menu = rig.OpenSubtitleMenu();
    // Reopened, the tick has moved to the second track, index 1 of the burn submenu.
    QCOMPARE(Texts(*ItemNamed(*menu, "烧录到画面")->menu()).at(1), QStringLiteral("字幕轨 2：subrip（文字）*"));

    // A picked file: the dialog opens beside the video, for subtitle files.
    const QString picked = rig.OutputFolder.path() + "/mine.ass";
    rig.Services.ChosenFiles = {picked};
    ItemNamed(*menu, "选择字幕文件...")->trigger();
    QCOMPARE(rig.Services.FileDialogFilter, QStringLiteral("字幕文件 (*.srt *.ass *.ssa)"));
    // The dialog's start folder plus the fixture's file name gives the fixture's full path, so it
    // opens in the video's folder.
    QCOMPARE(rig.Services.FileDialogStart + FixtureTextSubtitleMkv,
             QString::fromStdString(FixturePath(FixtureTextSubtitleMkv)));
    QVERIFY2(RowToolTip(rig).endsWith("\n字幕：烧录到画面（mine.ass）"), qPrintable(RowToolTip(rig)));
    menu = rig.OpenSubtitleMenu();
    QVERIFY(ItemNamed(*menu, "字幕文件：mine.ass")->isChecked());

    // Cancelling the dialog keeps the choice.
    rig.Services.ChosenFiles.clear();
    // An empty ChosenFiles acts as a cancelled dialog.
    ItemNamed(*menu, "选择字幕文件...")->trigger();
    QVERIFY(RowToolTip(rig).endsWith("（mine.ass）"));

    // AVI holds no subtitle tracks; MP3 has no picture to draw into.
    auto& tabs = ChildNamed<QTabWidget>(*rig.Window, "PageControl1");
    // The output format tab decides what the menu offers: with AVI the "保留字幕轨" item is gone.
    tabs.setCurrentIndex(ofAVI);
    QCOMPARE(Texts(*rig.OpenSubtitleMenu()), QStringList({"无字幕", "烧录到画面"}));
    tabs.setCurrentIndex(ofMP3);
    menu = rig.OpenSubtitleMenu();
    // With MP3 the burn item is still listed but disabled.
    QVERIFY(!ItemNamed(*menu, "烧录到画面")->isEnabled());
    ItemNamed(*menu, "无字幕")->trigger();
    // "无字幕" removes the subtitle line from the tooltip altogether.
    QVERIFY(!RowToolTip(rig).contains("字幕："));
  }

  // "保留字幕轨" chosen in the window reaches the converted file.
  void keptTracksAreInTheOutput() {
    TRig rig;
    rig.Services.ChosenFiles = {QString::fromStdString(FixturePath(FixtureTextSubtitleMkv))};
    ChildNamed<QAction>(*rig.Window, "AddFile").trigger();
    ItemNamed(*rig.OpenSubtitleMenu(), "保留字幕轨")->trigger();
    QVERIFY(RowToolTip(rig).endsWith("\n字幕：保留字幕轨"));
    ChildNamed<QAction>(*rig.Window, "Convert").trigger();
    // The first recorded message is taken as the end of the conversion, waiting at most two
    // minutes.
    QVERIFY(WaitFor([&] { return !rig.Services.Messages.empty(); }, std::chrono::minutes(2)));
    TFFDecoder decoder;
    // The output is the input's base name with "_(new)" in the configured output folder.
    QVERIFY(decoder.LoadFile((rig.OutputFolder.path() + "/text_subtitles_(new).mkv").toStdString()));
    // Both tracks the menu listed for this fixture are in the output.
    QCOMPARE(static_cast<int>(SubtitleTracksOf(*decoder.FormatContext()).size()), 2);
  }
};

QTEST_MAIN(SubtitleMenuTest)
#include "SubtitleMenuTest.moc"
