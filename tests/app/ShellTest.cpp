// The window's shell as the desktop sees it: exact titles, Qt's own texts in
// Chinese, the tool bar and menus, the help page, links and folders the
// desktop cannot open, and the open dialog's filter and start folder.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>

#include "AppIdentity.h"
#include "AppSettings.h"
#include "AppTestSupport.h"
#include "DesktopLinks.h"
#include "FileDialogFilter.h"
#include "MakeFixtures.h"
#include "ProductInfo.h"
#include "TestSupport.h"
#include "U_About.h"
#include "U_FileInformation.h"
#include "U_FullScreen.h"
#include "U_LogView.h"
#include "U_Main.h"
#include "U_Options.h"
#include "U_Screenshot.h"

namespace {

const QString Caption = QStringLiteral("vconv 视频转换器 2.5");
const QString AppBuildFolder = QStringLiteral(PROJECT_BINARY_DIR "/app/");

// The list the dialog's entries come from, as the window keeps it.
const char* const DesignFilter =
    "Video/Audio/Picture Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;"
    "*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;"
    "*.RA;*.TTA;*.WAV;*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|Video Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;"
    "*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;|Audio Files|*.AAC;*.AC3;*.APE;*.DTS;"
    "*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;|Picture Files|*.BMP;*.GIF;*.JPEG;"
    "*.JPG;*.PNG;|All Files|*.*";

void WriteFile(const QString& path, const QByteArray& bytes) {
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A main window on fresh folders, its Config.ini naming the product and an
// output folder that exists.
struct TShellRig {
  TProgramFolders Folders;
  QTemporaryDir Output{QStringLiteral(TEST_BINARY_DIR "/scratch/ShellOut-XXXXXX")};
  TRecordingServices Services;
  std::unique_ptr<TFrm_Main> Window;

  explicit TShellRig(const QByteArray& extraLines = QByteArray()) {
    Folders.WriteProgramCopy("[Config]\nappname=vconv 视频转换器\nappver=2.5\nDir=" + Output.path().toUtf8() + "/\n" +
                             extraLines);
    Window = std::make_unique<TFrm_Main>(Folders.Context(Services));
  }

  QAction& Action(const char* name) const { return ChildNamed<QAction>(*Window, name); }
  QToolBar& ToolBar() const { return ChildNamed<QToolBar>(*Window, "ToolBar1"); }
  QStringList MessageTexts() const {
    QStringList texts;
    for (const auto& message : Services.Messages) texts << message.Text;
    return texts;
  }
};

// The class and title of the modal window that `open` brings up, closed
// again at once; empty when none came up.
QStringList ModalOpenedBy(const std::function<void()>& open) {
  QStringList opened;
  QTimer::singleShot(0, [&opened] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    opened << modal->metaObject()->className() << modal->windowTitle();
    modal->close();
  });
  open();
  // A timer that found nothing to close must not outlive the locals.
  QCoreApplication::processEvents();
  return opened;
}

// The texts Qt's catalogue gives for its own words, read off the catalogue
// rather than written here, with the check that they are Chinese at all.
bool IsChinese(const QString& text) {
  return text.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]")));
}

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    QVERIFY(PrepareWindowTests());
    SetApplicationIdentity();
    QVERIFY2(InstallQtTranslation(), qPrintable(QtTranslationFile()));
  }

  // Qt appends the display name to every title on X11 and Wayland only when
  // one was set; the display name otherwise follows the application's name.
  void noNameIsAppendedToTitles() {
    const QString name = QCoreApplication::applicationName();
    QCOMPARE(name, QStringLiteral("vconv"));
    QCoreApplication::setApplicationName(QStringLiteral("probe"));
    const QString followed = QGuiApplication::applicationDisplayName();
    QCoreApplication::setApplicationName(name);
    QCOMPARE(followed, QStringLiteral("probe"));
  }

  // The caption is the settings' name and version and nothing else; boxes
  // carry "提示", the caption, or their own window's title.
  void captionsAndBoxTitles() {
    TShellRig rig;
    QCOMPARE(rig.Window->windowTitle(), Caption);
    rig.Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.Window.get()));
    QCOMPARE(rig.Window->windowHandle()->title(), Caption);

    rig.Action("Convert").setEnabled(true);
    rig.Action("Convert").trigger();
    // The preview's boxes are titled as the window holding it.
    ChildNamed<QToolButton>(*rig.Window, "SpeedButton1").click();
    rig.Action("M_Help").trigger();  // no help page in the scratch folder
    QCOMPARE(rig.Services.Messages.size(), size_t(3));
    QCOMPARE(rig.Services.Messages[0].Text, QStringLiteral("没有视频文件，不能转换."));
    QCOMPARE(rig.Services.Messages[0].Title, QStringLiteral("提示"));
    QCOMPARE(rig.Services.Messages[1].Text, QStringLiteral("您还未添加视频，无法使用视频截图功能"));
    QCOMPARE(rig.Services.Messages[1].Title, Caption);
    QCOMPARE(rig.Services.Messages[2].Title, Caption);
  }

  void windowTitles_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    TRecordingServices services;
    TProgramFolders folders;
    TAppSettings settings(folders.Program(), folders.User());
    const TAppContext context = folders.Context(services);
    QTest::newRow("options") << TFrm_Options(context, settings).windowTitle() << "选项";
    QTest::newRow("about") << TFrm_about(context, settings).windowTitle() << "关于...";
    QTest::newRow("log") << TFrm_LogView(services).windowTitle() << "转换日志";
    QTest::newRow("file information") << TfrmFileInformation({}).windowTitle() << "文件信息";
    QTest::newRow("screenshot") << TfrmScreenshot(QImage(), QString()).windowTitle() << "图片预览";
    // Framed again when it leaves full screen: named after what it plays.
    QTest::newRow("full screen") << TfrmFullScreen(std::string(), "/videos/片子.mp4", 0).windowTitle() << "片子.mp4";
  }
  void windowTitles() {
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QCOMPARE(title, expected);
  }

  // Qt's own words in a box and in the file dialog come from its Chinese
  // catalogue, whatever the locale the tests run in.
  void qtsOwnTextsAreChinese() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    const struct {
      QMessageBox::StandardButton Button;
      const char* English;
      const char* Chinese;
    } buttons[] = {{QMessageBox::Ok, "OK", "确定"},
                   {QMessageBox::Cancel, "Cancel", "取消"},
                   {QMessageBox::Yes, "&Yes", "是(&Y)"},
                   {QMessageBox::No, "&No", "否(&N)"}};
    for (const auto& button : buttons) {
      const QString text = box.button(button.Button)->text();
      QVERIFY2(text == QString::fromUtf8(button.Chinese), qPrintable(QString(button.English) + " reads " + text));
    }

    QFileDialog dialog(nullptr, QString(), QDir::tempPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    const QStringList labels{"lookInLabel", "fileNameLabel", "fileTypeLabel"};
    for (const QString& name : labels) {
      const QLabel* label = dialog.findChild<QLabel*>(name);
      QVERIFY2(label, qPrintable(name));
      QVERIFY2(IsChinese(label->text()), qPrintable(name + ": " + label->text()));
    }
    const QDialogButtonBox* dialogButtons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    QVERIFY(dialogButtons);
    for (const QAbstractButton* button : dialogButtons->buttons())
      QVERIFY2(IsChinese(button->text()), qPrintable(button->text()));
  }

  // Every action drives a tool-bar button and a menu item; the options
  // dialog opens at one click from either.
  void toolBarAndMenus() {
    TShellRig rig;
    QToolBar& toolBar = rig.ToolBar();
    QList<QAction*> menuActions;
    for (QAction* entry : rig.Window->menuBar()->actions()) {
      menuActions << entry;
      if (entry->menu()) menuActions << entry->menu()->actions();
    }
    for (const char* name : {"AddFile", "DelFile", "ClearFile", "Convert", "Convert_Stop", "Convert_Pause", "M_Help", "M_Homepage",
                             "M_email", "M_Aboutus", "M_Options"}) {
      QAction* action = &rig.Action(name);
      QVERIFY2(toolBar.actions().contains(action), name);
      QVERIFY2(qobject_cast<QToolButton*>(toolBar.widgetForAction(action)), name);
      QVERIFY2(menuActions.contains(action), name);
    }
    QCOMPARE(ChildNamed<QToolButton>(*rig.Window, "btnVideoEdit").parentWidget(), &toolBar);
    // The buttons read as the design's captions, "..." included.
    QStringList captions;
    for (QAction* action : toolBar.actions())
      if (auto* button = qobject_cast<QToolButton*>(toolBar.widgetForAction(action))) captions << button->text();
    QCOMPARE(captions, (QStringList{"添加视频", "删除视频", "清除文件", "开始转换", "停止转换", "暂停", "编辑视频", "截取片段...",
                                    "选项设置", "帮助文件", "访问官方网站", "E-mail支持", "关于..."}));

    QStringList groups;
    for (QAction* entry : rig.Window->menuBar()->actions()) groups << entry->text();
    QCOMPARE(groups, (QStringList{"开始转换(&C)", "选项设置(&O)", "帮助文件(&H)"}));
    // Every entry of a drop-down has an access key, none twice in one menu.
    for (QAction* entry : rig.Window->menuBar()->actions()) {
      if (!entry->menu()) continue;
      QSet<QChar> keys;
      for (QAction* item : entry->menu()->actions()) {
        if (item->isSeparator()) continue;
        const QRegularExpressionMatch key = QRegularExpression("\\(&(.)\\)(\\.\\.\\.)?$").match(item->text());
        QVERIFY2(key.hasMatch(), qPrintable(item->text()));
        QVERIFY2(!keys.contains(key.captured(1)[0]), qPrintable(item->text()));
        keys.insert(key.captured(1)[0]);
      }
    }
    QCOMPARE(rig.Action("AddFolder").text(), QStringLiteral("添加文件夹(&F)..."));
    QAction* options = rig.Window->menuBar()->actions()[1];
    QCOMPARE(options, &rig.Action("M_Options"));
    QVERIFY2(!options->menu(), "a drop-down holding one item");

    const QStringList optionsDialog{"TFrm_Options", "选项"};
    auto* button = qobject_cast<QToolButton*>(toolBar.widgetForAction(options));
    QCOMPARE(ModalOpenedBy([button] { button->click(); }), optionsDialog);
    QCOMPARE(ModalOpenedBy([options] { options->trigger(); }), optionsDialog);
    auto* about = qobject_cast<QToolButton*>(toolBar.widgetForAction(&rig.Action("M_Aboutus")));
    QCOMPARE(ModalOpenedBy([about] { about->click(); }), (QStringList{"TFrm_about", "关于..."}));
  }

  // A folder the desktop cannot open gets a box naming it, from "打开目录",
  // after the batch, and from the options dialog.
  void foldersThatCannotBeOpened_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("opens");
    for (const char* way : {"open button", "after the batch", "options"}) {
      QTest::newRow(qPrintable(QString(way) + ", opened")) << QString(way) << true;
      QTest::newRow(qPrintable(QString(way) + ", no file manager")) << QString(way) << false;
    }
  }
  void foldersThatCannotBeOpened() {
    QFETCH(QString, way);
    QFETCH(bool, opens);
    TShellRig rig;
    rig.Services.ShowFolderSucceeds = opens;
    rig.Services.OpenUrlSucceeds = opens;
    const QString output = rig.Output.path() + '/';
    QString folder = output;
    QString title = Caption;
    if (way == "open button") {
      ChildNamed<QPushButton>(*rig.Window, "btnOpenDir").click();
      QCOMPARE(rig.Services.ShownFolders, QStringList{output});
    } else if (way == "after the batch") {
      // A row whose file is gone by the time the batch starts: the batch
      // ends at once, and the switch opens the folder.
      QTemporaryDir inputs(QStringLiteral(TEST_BINARY_DIR "/scratch/ShellIn-XXXXXX"));
      const QString input = inputs.filePath("gone.wav");
      QVERIFY(QFile::copy(QString::fromStdString(FixturePath(FixtureWav)), input));
      rig.Services.ChosenFiles = {input};
      rig.Action("AddFile").trigger();
      QVERIFY(QFile::remove(input));
      ChildNamed<QCheckBox>(*rig.Window, "cb_OpenSaveDir").setChecked(true);
      rig.Services.Messages.clear();
      rig.Action("Convert").trigger();
      QCOMPARE(rig.Services.ShownFolders, QStringList{output});
      // The folder opens before the end box, which waits for a click.
      QVERIFY(!rig.Services.Messages.empty());
      QVERIFY(rig.Services.Messages.back().Text.startsWith(QStringLiteral("转换结束：")));
      rig.Services.Messages.pop_back();
    } else {
      TAppSettings settings(rig.Folders.Program(), rig.Folders.User());
      TFrm_Options options(rig.Folders.Context(rig.Services), settings);
      ChildNamed<QPushButton>(options, "btnOpenFolder").click();
      folder = rig.Folders.Program();
      title = QStringLiteral("选项");
      QCOMPARE(rig.Services.OpenedUrls.size(), size_t(1));
      QCOMPARE(rig.Services.OpenedUrls[0], QUrl::fromLocalFile(folder));
    }
    if (opens) {
      QVERIFY(rig.Services.Messages.empty());
      return;
    }
    QCOMPARE(rig.Services.Messages.size(), size_t(1));
    QCOMPARE(rig.Services.Messages[0].Text, "[ " + folder + " ] 文件夹无法打开，请确认系统中装有文件管理器!");
    QCOMPARE(rig.Services.Messages[0].Title, title);
    QCOMPARE(rig.Services.Messages[0].Icon, QMessageBox::Warning);
  }

  // The build puts the help page beside the program; it is Chinese, covers
  // the window's work and needs nothing from outside.
  void theBuiltHelpPage() {
    const QString page = FindHelpPage(AppBuildFolder);
    QCOMPARE(page, QDir::cleanPath(AppBuildFolder + HelpPageFile));
    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    for (const char* topic : {"添加视频", "拖到列表", "打开方式", "输出目录", "开始转换", "停止转换", "转换日志",
                              "全屏", "截图", "编辑视频", "亮度", "对比度", "饱和度", "选项设置"})
      QVERIFY2(html.contains(QString::fromUtf8(topic)), topic);
    // Every file the page loads or links to lies beside it.
    const QRegularExpression reference(QStringLiteral("(?:href|src)=\"([^\"#]+)\""));
    for (auto match = reference.globalMatch(html); match.hasNext();) {
      const QString target = match.next().captured(1);
      QVERIFY2(!target.contains(':'), qPrintable(target));
      QVERIFY2(QFileInfo(QFileInfo(page).dir().filePath(target)).isFile(), qPrintable(target));
    }
  }

  // "帮助文件" opens the local page, beside the program or in the installed
  // data folder; a box says so when there is none or nothing opens it.
  void helpPage_data() {
    QTest::addColumn<QString>("placed");  // relative to the program's parent folder; empty: nowhere
    QTest::addColumn<bool>("opens");
    QTest::newRow("beside the program") << "program/help/index.html" << true;
    QTest::newRow("in the installed data folder") << "share/vconv/help/index.html" << true;
    QTest::newRow("no browser") << "program/help/index.html" << false;
    QTest::newRow("missing") << QString() << true;
  }
  void helpPage() {
    QFETCH(QString, placed);
    QFETCH(bool, opens);
    TShellRig rig;
    rig.Services.OpenUrlSucceeds = opens;
    const QString root = QDir::cleanPath(rig.Folders.Program() + "..") + '/';
    if (!placed.isEmpty()) WriteFile(root + placed, "<html></html>");
    // A copy installed on this machine would be found last; the cases only
    // hold without one.
    const QString installed = HelpPageCandidates(rig.Folders.Program()).last();
    if (placed.isEmpty() && QFileInfo::exists(installed)) QSKIP("a help page is installed on this machine");

    rig.Action("M_Help").trigger();
    if (placed.isEmpty()) {
      QVERIFY(rig.Services.OpenedUrls.empty());
      QCOMPARE(rig.Services.Messages.size(), size_t(1));
      const QString text = rig.Services.Messages[0].Text;
      QVERIFY2(text.startsWith(QStringLiteral("找不到帮助文件")), qPrintable(text));
      QVERIFY2(text.contains(rig.Folders.Program() + HelpPageFile), qPrintable(text));
      QVERIFY2(text.contains(installed), qPrintable(text));
      return;
    }
    QCOMPARE(rig.Services.OpenedUrls.size(), size_t(1));
    QCOMPARE(rig.Services.OpenedUrls[0], QUrl::fromLocalFile(root + placed));
    if (opens) {
      QVERIFY(rig.Services.Messages.empty());
    } else {
      QCOMPARE(rig.Services.Messages.size(), size_t(1));
      QCOMPARE(rig.Services.Messages[0].Text, "[ " + root + placed + " ] 帮助文件无法打开，请确认系统中装有网页浏览器!");
      QCOMPARE(rig.Services.Messages[0].Title, Caption);
    }
  }

  // The web site and the mail keep the product's addresses; without a
  // program for them a box gives the address to use by hand.
  void linksThatCannotBeOpened() {
    TShellRig rig;
    rig.Services.OpenUrlSucceeds = false;
    rig.Action("M_Homepage").trigger();
    rig.Action("M_email").trigger();
    QCOMPARE(rig.Services.OpenedUrls.size(), size_t(2));
    QCOMPARE(rig.Services.OpenedUrls[0], QUrl(ProductWebSite));
    QCOMPARE(rig.Services.OpenedUrls[1], SupportMailUrl());
    QCOMPARE(rig.MessageTexts(),
             (QStringList{"[ " + ProductWebSite + " ] 网址无法打开，请确认系统中装有网页浏览器!",
                          "无法打开邮件程序，请直接发送邮件到 " + SupportMailAddress + "，主题“改进意见”。"}));
  }

  // The first entry lists today's common types after the list's own; the
  // list's entries follow unchanged.
  void openDialogFilter() {
    TShellRig rig;
    rig.Action("AddFile").trigger();
    QStringList entries = rig.Services.FileDialogFilter.split(";;");
    QCOMPARE(entries.size(), 6);
    QCOMPARE(entries.takeFirst(),
             QStringLiteral("常见媒体文件 (*.3GP *.ASF *.AVI *.AVM *.AVS *.DAT *.FLV *.MKV *.MOV *.MP4 *.MPEG *.MPG "
                            "*.NSV *.OGM *.RM *.RMVB *.TP *.TS *.VOB *.WMV *.AAC *.AC3 *.APE *.DTS *.FLAC *.M4A *.MKA "
                            "*.MP2 *.MP3 *.MPA *.MPC *.OFR *.OGG *.RA *.TTA *.WAV *.WMA *.BMP *.GIF *.JPEG *.JPG *.PNG "
                            "*.WEBM *.OGV *.M4V *.MTS *.M2TS *.OPUS)"));
    QCOMPARE(entries.join(";;"), ToQtFileFilter(QString::fromUtf8(DesignFilter)));
    // Patterns already listed in another letter case are not repeated.
    QCOMPARE(WithCommonMediaEntry("A|*.webm;*.Flac|B|*.x"),
             QStringLiteral("常见媒体文件|*.webm;*.Flac;*.OGV;*.M4V;*.MTS;*.M2TS;*.3GP;*.OPUS;*.M4A;|A|*.webm;*.Flac|B|*.x"));
  }

  // A folder's media files: subfolders included, other files and hidden
  // ones left out, in the order a person reads the names.
  void filesUnderFolder() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString root = folder.path();
    QVERIFY(QDir(root).mkpath("b/deeper"));
    for (const char* name : {"clip10.mkv", "clip2.MKV", "notes.txt", ".hidden.mkv", "b/deeper/a.avi", "A.webm"}) {
      QFile file(root + "/" + name);
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(root + "/b", root + "/b/deeper/up"));
    QCOMPARE(FilesUnderFolder(root, FirstEntryPatterns("媒体|*.MKV;*.AVI;*.WEBM;|全部|*.*")),
             (QStringList{root + "/A.webm", root + "/b/deeper/a.avi", root + "/clip2.MKV", root + "/clip10.mkv"}));
  }

  // The dialog starts in the videos folder, then in the folder files came
  // from last, across a restart, until that folder is gone.
  void openDialogStartFolder() {
    QTemporaryDir home(QStringLiteral(TEST_BINARY_DIR "/scratch/ShellHome-XXXXXX"));
    TEnvironment environment;
    environment.Set("HOME", home.path().toUtf8());
    environment.Set("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
    const QString videos = home.filePath("Videos");
    QVERIFY(QDir().mkpath(videos));
    const QString chosenFrom = home.filePath("片子");
    QVERIFY(QDir().mkpath(chosenFrom));
    QVERIFY(QFile::copy(QString::fromStdString(FixturePath(FixtureWav)), chosenFrom + "/tone.wav"));

    // One window at a time: the program has one logger.
    {
      TShellRig rig;
      rig.Action("AddFile").trigger();  // cancelled
      QCOMPARE(rig.Services.FileDialogStart, videos);
      rig.Services.ChosenFiles = {chosenFrom + "/tone.wav"};
      rig.Action("AddFile").trigger();
      rig.Services.ChosenFiles.clear();
      rig.Action("AddFile").trigger();
      QCOMPARE(rig.Services.FileDialogStart, chosenFrom);
      QVERIFY(rig.Folders.ProgramCopy().contains("\nLastOpenDir=" + chosenFrom.toUtf8() + "\n"));
    }
    {
      TShellRig restarted("LastOpenDir=" + chosenFrom.toUtf8() + "\n");
      restarted.Action("AddFile").trigger();
      QCOMPARE(restarted.Services.FileDialogStart, chosenFrom);
    }
    // Settings that cannot be written still keep the folder for the session.
    {
      TShellRig unwritable;
      TWithoutPermissionOverride asAnyUser;
      TReadOnlyFolder program(unwritable.Folders.Program());
      TReadOnlyFolder user(unwritable.Folders.User());
      unwritable.Services.ChosenFiles = {chosenFrom + "/tone.wav"};
      unwritable.Action("AddFile").trigger();
      unwritable.Services.ChosenFiles.clear();
      unwritable.Action("AddFile").trigger();
      QCOMPARE(unwritable.Services.FileDialogStart, chosenFrom);
      QVERIFY(!unwritable.Folders.ProgramCopy().contains("LastOpenDir"));
      QVERIFY(unwritable.Window->ActivityLog().contains(
          QStringLiteral("***Cannot store the file dialog's folder: Config.ini cannot be written.")));
    }
    QVERIFY(QDir(chosenFrom).removeRecursively());
    TShellRig gone("LastOpenDir=" + chosenFrom.toUtf8() + "\n");
    gone.Action("AddFile").trigger();
    QCOMPARE(gone.Services.FileDialogStart, videos);
    QVERIFY(QDir(videos).removeRecursively());
    gone.Action("AddFile").trigger();
    QCOMPARE(gone.Services.FileDialogStart, QDir::homePath());
  }

  // "Open with" from a file manager: the entry takes several files (%F),
  // each type it declares is one the open dialog lists, and each video or
  // sound type the dialog lists is declared, under its name or an alias.
  void desktopEntryTypes() {
    QFile file(QStringLiteral(APP_SOURCE_DIR "/vconv-gui.desktop"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList declared;
    bool takesFiles = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
      if (line.startsWith("Exec=")) takesFiles = line.endsWith(" %F");
      if (line.startsWith("MimeType=")) declared = line.mid(9).split(';', Qt::SkipEmptyParts);
    }
    QVERIFY(takesFiles);
    QVERIFY(!declared.isEmpty());

    const QString common = WithCommonMediaEntry(QString::fromUtf8(DesignFilter)).section('|', 1, 1);
    QStringList listed;
    for (const QString& pattern : common.split(';', Qt::SkipEmptyParts)) listed << pattern.toLower();
    const QMimeDatabase types;
    for (const QString& name : declared) {
      const QMimeType type = types.mimeTypeForName(name);
      QVERIFY2(type.isValid(), qPrintable(name));
      QStringList globs = type.globPatterns();
      for (const QString& parent : type.parentMimeTypes()) globs << types.mimeTypeForName(parent).globPatterns();
      const bool inList = std::any_of(globs.begin(), globs.end(), [&](const QString& g) { return listed.contains(g); });
      QVERIFY2(inList || globs.isEmpty(), qPrintable(name + " is not among the dialog's types"));
    }
    const auto isDeclared = [&](const QMimeType& type) {
      if (declared.contains(type.name())) return true;
      const QStringList aliases = type.aliases();
      return std::any_of(aliases.begin(), aliases.end(), [&](const QString& a) { return declared.contains(a); });
    };
    for (const QString& pattern : listed) {
      const QList<QMimeType> candidates = types.mimeTypesForFileName("x" + pattern.mid(1));
      QList<QMimeType> media;
      for (const QMimeType& type : candidates)
        if (type.name().startsWith("video/") || type.name().startsWith("audio/")) media << type;
      if (media.isEmpty()) continue;
      QVERIFY2(std::any_of(media.begin(), media.end(), isDeclared), qPrintable(pattern + " is not declared"));
    }
  }
};

QTEST_MAIN(ShellTest)
#include "ShellTest.moc"
