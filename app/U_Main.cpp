#include "U_Main.h"

#include <QAction>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <exception>

#include "AppSettings.h"
#include "BatchStatus.h"
#include "BatchStatusBar.h"
#include "ConversionBatch.h"
#include "CutDialog.h"
#include "SubtitleMenu.h"
#include "DesktopLinks.h"
#include "FFUtils/ErrorText.h"
#include "FileDialogFilter.h"
#include "KeyboardAccess.h"
#include "MyUtils.h"
#include "PlatformServices.h"
#include "ProductInfo.h"
#include "RememberedSettings.h"
#include "SettingsPanel.h"
#include "HardwareEncoders.h"
#include "SoundTrackMenu.h"
#include "TurnMenu.h"
#include "U_About.h"
#include "U_FileInformation.h"
#include "U_LogView.h"
#include "U_Options.h"
#include "Jobs/FilePlan.h"
#include "Jobs/StreamCopy.h"
#include "WaterMarkPicture.h"
#include "U_Preview.h"
#include "U_VideoEdit.h"
#include "UserReasons.h"

namespace {

// Every type the libraries read, in the list form; converted for Qt's dialog.
const char* const MediaFileFilter =
    "Video/Audio/Picture Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;"
    "*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;"
    "*.RA;*.TTA;*.WAV;*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|Video Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;"
    "*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;|Audio Files|*.AAC;*.AC3;*.APE;*.DTS;"
    "*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;|Picture Files|*.BMP;*.GIF;*.JPEG;"
    "*.JPG;*.PNG;|All Files|*.*";

const char* const MessageTitle = "提示";
const char* const EndOfBatchText = "转换完成，如果您还想继续转换其它视频文件，点击清除按钮再添加视频文件!";
// Long enough to reach the machine from across the room.
constexpr int PowerOffCountdownSeconds = 60;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }
std::string ToUtf8(const QString& text) { return text.toStdString(); }

// The decoder's reason for a file that did not load, without the file's
// name in front when it names it: the box puts the name first itself.
QString ReasonWithoutFileName(const QString& reason, const QString& file) {
  const QString prefix = file + QStringLiteral(": ");
  return reason.startsWith(prefix) ? reason.mid(prefix.size()) : reason;
}

}  // namespace

TFrm_Main::TFrm_Main(const TAppContext& context, QWidget* parent)
    : QMainWindow(parent), FContext(context), FFEncoder(std::make_unique<TFFEncoder>()) {
  setObjectName("Frm_Main");
  CreateActions();
  CreateMenus();
  CreateToolBar();

  // The preview takes the width the settings leave, and the lower half
  // shares the height with the list, so a larger window shows a larger
  // picture.
  auto* lower = new QWidget;
  auto* lowerLayout = new QHBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  lowerLayout->addWidget(CreatePreview(), 1);
  FSettingsPanel = new TSettingsPanel(FContext.Services->ProcessorCount());
  connect(FSettingsPanel, &TSettingsPanel::ChooseFolderClicked, this, &TFrm_Main::ChooseOutputFolder);
  connect(FSettingsPanel, &TSettingsPanel::OpenFolderClicked, this, &TFrm_Main::OpenOutputFolder);
  connect(FSettingsPanel, &TSettingsPanel::OutputChanged, this, &TFrm_Main::FollowOutputNames);
  lowerLayout->addWidget(FSettingsPanel);

  FListSplitter = new QSplitter(Qt::Vertical);
  FListSplitter->setObjectName("splList");
  FListSplitter->addWidget(CreateFileList());
  connect(FSettingsPanel, &TSettingsPanel::CopyStreamsChanged, FFileList, &TFileList::SetCopyStreams);
  FListSplitter->addWidget(lower);
  FListSplitter->setStretchFactor(0, 1);
  FListSplitter->setStretchFactor(1, 1);
  // A half dragged to nothing would be lost to a user who does not know the
  // handle is there.
  FListSplitter->setChildrenCollapsible(false);
  setCentralWidget(FListSplitter);
  CreateStatusBar();
  CreateBatch();
  resize(980, 680);

  FLogView = new TFrm_LogView(*FContext.Services, this);
  ConnectLogger();

  FFEncoder->OnProgress = [this](TCustomEncoder*, PProgressInfo info) { Guarded([&] { TaskProgress(*info); }); };
  FFEncoder->OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& info) {
    Guarded([&] { TaskTerminated(info); });
  };

  // Start-up: nothing to act on yet.
  SetListActions(false);
  ResetPreviewState();
  Guarded([this] {
    ReadSettings();
    PrepareOutputFolder();
  });
}

TFrm_Main::~TFrm_Main() {
  // The preview's playback ends while the logger it reports to exists.
  FPreview->StopPlay();
  // The encoder goes first, while everything its handlers touch exists.
  DetachEncoder();
  FFEncoder.reset();
  // The log window is a child and goes after the members.
  FFLogger.SetOnLog(nullptr);
}

// Building the window ----------------------------------------------------

void TFrm_Main::CreateActions() {
  const auto action = [this](const char* name, const char* caption, void (TFrm_Main::*slot)()) {
    auto* result = new QAction(QString::fromUtf8(caption), this);
    result->setObjectName(name);
    connect(result, &QAction::triggered, this, slot);
    return result;
  };
  FAddFile = action("AddFile", "添加视频", &TFrm_Main::AddFileExecute);
  FAddFolder = action("AddFolder", "添加文件夹...", &TFrm_Main::AddFolderExecute);
  // Whenever files can be added, a folder of them can.
  connect(FAddFile, &QAction::changed, FAddFolder, [this] { FAddFolder->setEnabled(FAddFile->isEnabled()); });
  FDelFile = action("DelFile", "删除视频", &TFrm_Main::DelFileExecute);
  FClearFile = action("ClearFile", "清除文件", &TFrm_Main::ClearFileExecute);
  FConvert = action("Convert", "开始转换", &TFrm_Main::ConvertExecute);
  FConvertStop = action("Convert_Stop", "停止转换", &TFrm_Main::ConvertStopExecute);
  FConvertPause = action("Convert_Pause", "暂停", &TFrm_Main::ConvertPauseExecute);
  FHelp = action("M_Help", "帮助文件", &TFrm_Main::HelpExecute);
  FHomepage = action("M_Homepage", "访问官方网站", &TFrm_Main::HomepageExecute);
  FEmail = action("M_email", "E-mail支持", &TFrm_Main::EmailExecute);
  FAboutus = action("M_Aboutus", "关于...", &TFrm_Main::AboutusExecute);
  // Qt drops a trailing "..." from tool-bar buttons; the button reads as the item.
  FAboutus->setIconText(FAboutus->text());
  FLogViewAction = action("M_LogView", "转换日志", &TFrm_Main::LogViewExecute);
  FLogViewAction->setShortcut(QKeySequence("Ctrl+L"));
  addAction(FLogViewAction);
  FOptions = action("M_Options", "选项设置", &TFrm_Main::OptionsExecute);
  FFileInformation = action("M_FileInformation", "视频信息", &TFrm_Main::FileInformationExecute);
  FCutRange = action("CutRange", "截取片段...", &TFrm_Main::CutRangeExecute);
  FCutRange->setIconText(FCutRange->text());
  FExit = new QAction(QStringLiteral("退出"), this);
  FExit->setObjectName("M_Exit");
  FExit->setShortcut(QKeySequence("Ctrl+Q"));
  connect(FExit, &QAction::triggered, this, &QWidget::close);
  addAction(FExit);
  // The whole workflow from the keyboard; the window holds the actions, so
  // the keys work wherever the focus is in it.
  const struct {
    QAction* Action;
    QKeySequence Keys;
  } keys[] = {{FAddFile, QKeySequence::Open}, {FDelFile, QKeySequence::Delete}, {FConvert, QKeySequence(Qt::Key_F5)},
              {FConvertStop, QKeySequence(Qt::SHIFT | Qt::Key_F5)}, {FOptions, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
              {FConvertPause, QKeySequence(Qt::Key_F6)}};
  for (const auto& key : keys) {
    key.Action->setShortcut(key.Keys);
    addAction(key.Action);
  }
  // The menus' access keys (Alt and the letter in the open menu).
  const struct {
    QAction* Action;
    char Key;
  } accessKeys[] = {{FAddFile, 'A'},  {FAddFolder, 'F'}, {FDelFile, 'D'},     {FClearFile, 'C'},
                    {FConvert, 'S'},  {FConvertStop, 'T'}, {FConvertPause, 'P'}, {FLogViewAction, 'L'},
                    {FExit, 'X'},     {FOptions, 'O'},   {FHelp, 'H'},        {FEmail, 'E'},
                    {FHomepage, 'W'}, {FAboutus, 'A'}};
  for (const auto& access : accessKeys) SetAccessKey(*access.Action, QChar(access.Key));
}

void TFrm_Main::CreateMenus() {
  QMenu* convert = menuBar()->addMenu(QStringLiteral("开始转换(&C)"));
  convert->addActions({FAddFile, FAddFolder, FDelFile, FClearFile, FConvert, FConvertStop, FConvertPause});
  convert->addSeparator();
  convert->addAction(FLogViewAction);
  convert->addSeparator();
  convert->addAction(FExit);
  // A group of one item needs no drop-down: the entry in the group's place
  // opens the dialog at one click.
  menuBar()->addAction(FOptions);
  QMenu* help = menuBar()->addMenu(QStringLiteral("帮助文件(&H)"));
  help->addActions({FHelp, FEmail, FHomepage, FAboutus});
  FListMenu = new QMenu(this);
  FListMenu->addAction(FFileInformation);
  FListMenu->addAction(FCutRange);
  FSubtitleMenu = FListMenu->addMenu(QStringLiteral("字幕"));
  FSoundTrackMenu = new TSoundTrackMenu(FListMenu);
  FListMenu->addMenu(FSoundTrackMenu);
  FSoundTrackMenu->OnChoose = [this](int choice) { SetRowSoundTrack(FListHint, choice); };
  FTurnMenu = new TTurnMenu(FListMenu);
  FListMenu->addMenu(FTurnMenu);
  FTurnMenu->OnChoose = [this](const std::optional<TTurn>& turn) { SetRowTurn(FListHint, turn); };
}

void TFrm_Main::CreateToolBar() {
  QToolBar* toolBar = addToolBar(QStringLiteral("开始转换"));
  toolBar->setObjectName("ToolBar1");
  toolBar->setMovable(false);
  toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  toolBar->addActions({FAddFile, FDelFile, FClearFile, FConvert, FConvertStop, FConvertPause});
  FVideoEdit = new QToolButton;
  FVideoEdit->setObjectName("btnVideoEdit");
  FVideoEdit->setText(QStringLiteral("编辑视频"));
  connect(FVideoEdit, &QToolButton::clicked, this, &TFrm_Main::VideoEditExecute);
  toolBar->addWidget(FVideoEdit);
  toolBar->addAction(FCutRange);
  toolBar->addSeparator();
  toolBar->addAction(FOptions);
  toolBar->addSeparator();
  toolBar->addActions({FHelp, FHomepage, FEmail, FAboutus});
  MakeToolBarReachable(*toolBar, *this, QKeySequence(Qt::Key_F10));
}

QWidget* TFrm_Main::CreateFileList() {
  FFileList = new TFileList(FRows);
  FFileList->setContextMenuPolicy(Qt::CustomContextMenu);
  FFileList->setAcceptDrops(true);
  FFileList->viewport()->setAcceptDrops(true);
  FFileList->viewport()->installEventFilter(this);
  connect(FFileList, &QTreeWidget::itemSelectionChanged, this, &TFrm_Main::ListSelectionChanged);
  connect(FFileList, &QWidget::customContextMenuRequested, this, &TFrm_Main::ListContextMenu);
  // The duration cell shows the piece: a double click there changes it.
  connect(FFileList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
    if (column != fcDuration || !FCutRange->isEnabled()) return;
    FFileList->setCurrentItem(item);
    CutRangeExecute();
  });
  return FFileList;
}

QWidget* TFrm_Main::CreatePreview() {
  FPreview = new TPreviewPanel(FContext);
  ConnectPreview();
  return FPreview;
}

void TFrm_Main::CreateStatusBar() {
  FBatchStatus = new TBatchStatusBar;
  statusBar()->addPermanentWidget(FBatchStatus);
}

void TFrm_Main::CreateBatch() {
  FBatch = std::make_unique<TConversionBatch>(*FFEncoder, FRows, *FBatchStatus);
  FBatch->OnLog = [this](TLogLevel level, const QString& line) { AddLog(level, line); };
}

void TFrm_Main::ConnectPreview() {
  FPreview->SelectedRow = [this]() -> std::optional<TPreviewRow> {
    const int row = FFileList->SelectedRow();
    if (row < 0) return std::nullopt;
    const std::string& path = FRows.Row(row).File.Probe.FileName;
    return TPreviewRow{FromUtf8(path), FromUtf8(ExtractFileName(path))};
  };
  FPreview->ProbeSelectedRow = [this] { Guarded([this] { ProbeSelectedForPreview(); }); };
  FPreview->FocusList = [this] { FFileList->setFocus(); };
  FPreview->HasRows = [this] { return FRows.Count() > 0; };
  FPreview->SelectedVideoSize = [this] {
    const QString path = SelectedPath();
    QString size;
    QString reason;
    if (!path.isEmpty())
      ProbeFileAt(path, reason, [&size](TCustomDecoder& decoder) {
        size = FromUtf8(ReadMediaDescription(decoder.FileInfoText()).VideoSize);
      });
    return size;
  };
}

std::optional<TProbedFile> TFrm_Main::ProbeFileAt(const QString& path, QString& reason,
                                                  const std::function<void(TCustomDecoder&)>& alsoRead) {
  std::string error;
  const std::optional<TPlannedInput> input = LoadInput(FFEncoder->Decoder(), ToUtf8(path), error, alsoRead);
  if (!input) {
    reason = FromUtf8(error);
    return std::nullopt;
  }
  return TProbedFile{input->Probe, input->FileSize};
}

QString TFrm_Main::SelectedPath() const {
  const int row = FFileList->SelectedRow();
  return row < 0 ? QString() : FromUtf8(FRows.Row(row).File.Probe.FileName);
}

void TFrm_Main::ProbeSelectedForPreview() {
  FPreview->ResetSeekBar();
  const QString path = SelectedPath();
  if (path.isEmpty()) return;
  QString reason;
  const std::optional<TProbedFile> file = ProbeFileAt(path, reason);
  if (!file) {
    AddLog(llError, "***File load error: " + reason);
    return;
  }
  FPreview->ApplySeekRange(file->Probe.Seek);
}

// Start-up and close ------------------------------------------------------

void TFrm_Main::ReadSettings() {
  FSettings = std::make_unique<TAppSettings>(FContext.ProgramFolder, FContext.UserConfigFolder);
  setWindowTitle(FSettings->ApplicationCaption());
  // The panel as built is what a first start shows; the window keeps its
  // own first size and split.
  TRememberedSettings start;
  start.Panel = FSettingsPanel->Record();
  // A first start, or settings shipped without a folder: a folder of the
  // program's own among the user's videos rather than a box to fix.
  start.Panel.Output.OutputFolder = ToUtf8(DefaultOutputFolder());
  // Without a stored number the restored tab's own default stands.
  start.Panel.Output.VideoQuality = -1;
  const TRememberedSettings stored = ReadRememberedSettings(*FSettings, start);
  FSettingsPanel->Apply(stored.Panel);
  // Qt puts a restored window back on a screen that is still there.
  if (!stored.WindowGeometry.isEmpty()) restoreGeometry(stored.WindowGeometry);
  if (!stored.Split.isEmpty()) FListSplitter->setSizes(stored.Split);
}

void TFrm_Main::ConnectLogger() {
  // The logger calls in the main thread (a logging worker waits for it), so
  // the window can be written to directly.
  FFLogger.SetTriggerEventInMainThread(true);
  FFLogger.SetOnLog([this](const void*, uint32_t, TLogLevel level, const std::string& text) {
    FLogView->AddLine(level, FromUtf8(text));
  });
}

void TFrm_Main::PrepareOutputFolder() {
  const std::string folder = FSettingsPanel->Settings().OutputFolder;
  if (folder == SameAsInputFolder || OutputFolderExists(folder) || CreateOutputFolder(folder)) return;
  ShowMessage("[ " + FromUtf8(folder) + " ] 文件夹创建失败，请您重新选择一个文件夹!", ApplicationTitle(),
              QMessageBox::NoIcon);
}

void TFrm_Main::WriteSettings() {
  if (!FSettings) return;
  const TRememberedSettings now{FSettingsPanel->Record(), saveGeometry(), FListSplitter->sizes()};
  if (!WriteRememberedSettings(*FSettings, now))
    AddLog(llWarning, QStringLiteral("***Cannot store the window's settings: Config.ini cannot be written."));
}

void TFrm_Main::DetachEncoder() {
  if (!FFEncoder) return;
  FFEncoder->OnProgress = nullptr;
  FFEncoder->OnTerminate = nullptr;
}

void TFrm_Main::closeEvent(QCloseEvent* event) {
  // A batch the user already stopped is ending anyway; only one still
  // running is worth the question.
  if (FBatch->Running() && !FBatch->StopRequested() &&
      !FContext.Services->Confirm(this, QStringLiteral("正在转换，确定要停止转换并退出吗？"), ApplicationTitle())) {
    event->ignore();
    return;
  }
  Guarded([this] {
    DetachEncoder();
    FFEncoder->Stop(true);
    FFLogger.SetOnLog(nullptr);
    WriteSettings();
  });
  FLogView->close();
  event->accept();
}

// Adding files -------------------------------------------------------------

void TFrm_Main::AddFileExecute() {
  Guarded([this] {
    if (!PrepareToAdd()) return;
    const QString lastFolder = FLastOpenFolder.isEmpty() ? FSettings->LastOpenFolder() : FLastOpenFolder;
    const QString filter = ToQtFileFilter(WithCommonMediaEntry(QString::fromUtf8(MediaFileFilter)));
    const QStringList files = FContext.Services->ChooseFiles(this, filter, OpenDialogStartFolder(lastFolder));
    if (files.isEmpty()) return;
    // Kept for the session even when Config.ini cannot take it.
    FLastOpenFolder = QFileInfo(files.first()).absolutePath();
    if (!FSettings->SetLastOpenFolder(FLastOpenFolder))
      AddLog(llWarning, QStringLiteral("***Cannot store the file dialog's folder: Config.ini cannot be written."));
    AddFiles(files);
  });
}

void TFrm_Main::AddFolderExecute() {
  Guarded([this] {
    if (!PrepareToAdd()) return;
    const QString lastFolder = FLastOpenFolder.isEmpty() ? FSettings->LastOpenFolder() : FLastOpenFolder;
    const QString folder =
        FContext.Services->ChooseFolder(this, QStringLiteral("添加文件夹"), OpenDialogStartFolder(lastFolder));
    if (folder.isEmpty()) return;
    // The media types of the open dialog's first entry; files that do not
    // load are named in the one box, as for chosen files.
    const QStringList files =
        FilesUnderFolder(folder, FirstEntryPatterns(WithCommonMediaEntry(QString::fromUtf8(MediaFileFilter))));
    if (files.isEmpty()) {
      ShowMessage("[ " + folder + " ] 这个文件夹里没有可以转换的文件", ApplicationTitle(), QMessageBox::Information);
      return;
    }
    AddFiles(files);
  });
}

void TFrm_Main::AddGivenFiles(const QStringList& files) {
  Guarded([&] {
    if (!files.isEmpty() && PrepareToAdd()) AddFiles(files);
  });
}

bool TFrm_Main::PrepareToAdd() {
  ResetPreviewState();
  if (FFEncoder->AVLibLoaded()) return true;
  if (FFEncoder->LoadAVLib(ToUtf8(FContext.ProgramFolder) + "LibAV")) {
    // The cards are tried once the libraries are there.
    FSettingsPanel->SetWorkingCards(WorkingHardwareEncoders());
    return true;
  }
  AddLog(llError, FromUtf8(FFEncoder->LastErrMsg()));
  return false;
}

namespace {

// What a row shows of its output: the name, without the folder.
std::string OutputNameFor(const TOutputSettings& settings, const TProbeResult& probe) {
  return ExtractFileName(OutputFileNameFor(settings, probe));
}

}  // namespace

void TFrm_Main::AddFiles(const QStringList& files) {
  FFLogger.SetLogLevel(llInfo);
  const TOutputSettings settings = FSettingsPanel->Settings();
  QStringList failures;
  for (const QString& path : files) {
    // One unreadable file costs only itself: the rest of the selection is
    // still what the user asked for.
    QString reason;
    const std::optional<TProbedFile> file = ProbeFileAt(path, reason);
    if (!file) {
      AddLog(llError, "***File load error: " + reason);
      // The user's words first, the library's after them, on the file's one line.
      // A reason already in the program's own Chinese words stands alone.
      const QString original = ReasonWithoutFileName(reason, path);
      const bool chinese = ReasonForUser(ToUtf8(original)) == ToUtf8(original);
      failures << "[ " + path + " ] " +
                      (chinese ? original : FromUtf8(ChineseReason(ToUtf8(original))) + "（" + original + "）");
      continue;
    }
    FRows.Add(*file, OutputNameFor(settings, file->Probe));
    AddLog(llInfo, QStringLiteral("***File has been added to convert list."));
    SetListActions(true);
  }
  FocusAfterAdding();
  if (!failures.isEmpty()) ShowFilesNotAdded(failures);
}

void TFrm_Main::FollowOutputNames() {
  // A running batch's rows show the names their tasks write.
  if (!FBatch || FBatch->Running()) return;
  const TOutputSettings settings = FSettingsPanel->Settings();
  for (int row = 0; row < FRows.Count(); ++row)
    FRows.SetOutputName(row, OutputNameFor(settings, FRows.Row(row).File.Probe));
}

void TFrm_Main::ShowFilesNotAdded(const QStringList& failures) {
  ShowMessage("下列文件无法读取，没有添加到转换列表:\n\n" + failures.join('\n'), ApplicationTitle(),
              QMessageBox::Warning);
}

void TFrm_Main::FocusAfterAdding() {
  const int count = FFileList->topLevelItemCount();
  if (count == 0) return;
  const int row = FFileList->selectedItems().isEmpty() ? 0 : count - 1;
  FFileList->setCurrentItem(FFileList->topLevelItem(row));
  FFileList->setFocus();
}

bool TFrm_Main::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FFileList->viewport()) return QMainWindow::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Files are taken only when the dialog could be opened.
      if (FAddFile->isEnabled() && drag->mimeData()->hasUrls()) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
        // A refusal that says nothing looks like a window that is broken.
        if (event->type() == QEvent::DragEnter && FBatch->Running())
          statusBar()->showMessage(QStringLiteral("正在转换，转换结束后才能添加文件"), 5000);
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      QStringList files;
      for (const QUrl& url : drop->mimeData()->urls())
        if (url.isLocalFile()) files.append(url.toLocalFile());
      if (!FAddFile->isEnabled() || files.isEmpty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      // After the drop has been answered: the program the files came from
      // waits for that answer, and should not wait for the probing of every
      // file nor for a box about one that could not be added.
      QMetaObject::invokeMethod(this, [this, files] { AddGivenFiles(files); }, Qt::QueuedConnection);
      return true;
    }
    case QEvent::MouseButtonPress:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        FFileInformation->setEnabled(FRows.Count() > 0);
        // The press selects its row afterwards; the row of the hint is the
        // one the pop-up and the preview act on until then.
        if (QTreeWidgetItem* item = FFileList->topLevelItem(FListHint)) FFileList->setCurrentItem(item);
      }
      return false;
    default:
      return false;
  }
}

// The list --------------------------------------------------------------------

void TFrm_Main::DelFileExecute() {
  Guarded([this] {
    const int row = FFileList->SelectedRow();
    if (row < 0) return;
    FRows.Remove(row);
    UpdateListActions();
  });
}

void TFrm_Main::ClearFileExecute() {
  Guarded([this] {
    // As a removed row does, the cleared rows take the batch's figures
    // with them (ConversionBatch.h).
    FRows.Clear();
    FAddFile->setEnabled(true);
    UpdateListActions();
  });
}

void TFrm_Main::ListSelectionChanged() {
  QTreeWidgetItem* item = FFileList->currentItem();
  if (!item || !item->isSelected()) return;
  FListHint = FFileList->indexOfTopLevelItem(item);
}

void TFrm_Main::ListContextMenu(const QPoint& position) {
  Guarded([&] {
    FFileInformation->setEnabled(FRows.Count() > 0);
    if (QTreeWidgetItem* item = FFileList->topLevelItem(FListHint)) {
      FFileList->setCurrentItem(item);
      FFileList->setFocus();
    }
    FillRowSubtitleMenu();
    const bool row = FListHint >= 0 && FListHint < FRows.Count();
    FSoundTrackMenu->ShowChoice(row ? FRows.Row(FListHint).File.Probe.SoundTracks : std::vector<TSoundTrack>(),
                                row ? FRows.Row(FListHint).Options.SoundTrack : SoundTrackDefault,
                                FSettingsPanel->Settings().Format == ofMKV);
    FTurnMenu->ShowChoice(row ? FRows.Row(FListHint).Options.Turn : std::nullopt, FSettingsPanel->Settings().Turn,
                          row && FRows.Row(FListHint).File.Probe.VideoStreamIndex >= 0);
    FListMenu->popup(FFileList->viewport()->mapToGlobal(position));
  });
}

void TFrm_Main::FileInformationExecute() {
  Guarded([this] {
    // Without a selected row there is no file to describe.
    const QString path = SelectedPath();
    if (path.isEmpty()) return;
    TfrmFileInformation information(ReadFileInformation(FFEncoder->Decoder(), path), this);
    information.exec();
  });
}

void TFrm_Main::FillRowSubtitleMenu() {
  const int row = FFileList->SelectedRow();
  FSubtitleMenu->setEnabled(row >= 0 && FCutRange->isEnabled());
  if (row < 0) return;
  const TFileRow& record = FRows.Row(row);
  const std::string path = record.File.Probe.FileName;
  // The row is found again by its file: the list may change while the menu
  // is open.
  const auto choose = [this, row, path](const TSubtitleChoice& choice) {
    if (row >= FRows.Count() || FRows.Row(row).File.Probe.FileName != path) return;
    TFileOptions options = FRows.Row(row).Options;
    options.Subtitles = choice;
    FRows.SetOptions(row, options);
  };
  const auto pickFile = [this, path] {
    const QStringList files = FContext.Services->ChooseFiles(this, QString::fromUtf8(SubtitleFileFilter),
                                                             QString::fromStdString(ExtractFilePath(path)));
    return files.isEmpty() ? QString() : files.first();
  };
  FillSubtitleMenu(*FSubtitleMenu, record.Options.Subtitles, record.File.Probe, CurrentOutputSettings().Format, choose,
                   pickFile);
}

void TFrm_Main::CutRangeExecute() {
  Guarded([this] {
    const int row = FFileList->SelectedRow();
    if (row < 0) {
      ShowMessage(QStringLiteral("请在列表中选择一个文件再截取片段"), ApplicationTitle(), QMessageBox::Information);
      FFileList->setFocus();
      return;
    }
    // The window plays the file in a player of its own, on a fresh probe.
    ResetPreviewState();
    QString reason;
    const std::optional<TProbedFile> file = ProbeFileAt(SelectedPath(), reason);
    if (!file) {
      ShowMessage(reason, ApplicationTitle(), QMessageBox::Warning);
      return;
    }
    TFileOptions options = FRows.Row(row).Options;
    const TCutSource source{FContext.ProgramFolder + "LibAV", file->Probe, options.Cut,
                            CopiesStreams(FSettingsPanel->Settings())};
    const std::optional<TCutRange> range = ChooseCutRange(FContext, source, this);
    if (!range) return;
    options.Cut = *range;
    FRows.SetOptions(row, options);
  });
}

void TFrm_Main::SetRowSoundTrack(int row, int choice) {
  if (row < 0 || row >= FRows.Count()) return;
  TFileOptions options = FRows.Row(row).Options;
  options.SoundTrack = choice;
  FRows.SetOptions(row, options);
}

void TFrm_Main::SetRowTurn(int row, const std::optional<TTurn>& turn) {
  if (row < 0 || row >= FRows.Count()) return;
  TFileOptions options = FRows.Row(row).Options;
  options.Turn = turn;
  FRows.SetOptions(row, options);
}

void TFrm_Main::VideoEditExecute() {
  Guarded([this] {
    const QString path = SelectedPath();
    if (path.isEmpty()) {
      ShowMessage(QStringLiteral("请在列表中选择一个文件再进行编辑"), ApplicationTitle(), QMessageBox::Information);
      FFileList->setFocus();
      return;
    }
    // The edit window plays the file in players of its own, on the seek
    // range of a fresh probe.
    ResetPreviewState();
    QString reason;
    const std::optional<TProbedFile> file = ProbeFileAt(path, reason);
    const TVideoEditSource source{FContext.ProgramFolder + "LibAV", path, file ? file->Probe.Seek : TSeekRange()};
    const TOutputSettings settings = FSettingsPanel->Settings();
    TColourAdjustment adjustment{settings.Brightness, settings.Contrast, settings.Saturation};
    if (EditVideo(FContext, source, adjustment, this)) FSettingsPanel->SetColourAdjustment(adjustment);
  });
}

TOutputSettings TFrm_Main::CurrentOutputSettings() const { return FSettingsPanel->Settings(); }

// The batch -------------------------------------------------------------------

void TFrm_Main::ConvertExecute() {
  Guarded([this] {
    TOutputSettings settings = FSettingsPanel->Settings();
    if (FSettings->WaterMarkEnabled()) settings.WaterMarkFile = WaterMarkPicture(FContext).toStdString();
    if (settings.OutputFolder != SameAsInputFolder && !OutputFolderExists(settings.OutputFolder)) {
      ShowMessage("[ " + FromUtf8(settings.OutputFolder) + " ]这个文件夹不存在，请您重新选择一个文件夹!",
                  ApplicationTitle(), QMessageBox::NoIcon);
      ChooseOutputFolder();
      return;
    }
    if (FRows.Count() == 0) {
      ShowMessage(QStringLiteral("没有视频文件，不能转换."), QString::fromUtf8(MessageTitle), QMessageBox::Information);
      return;
    }
    // A bit rate left half typed would reach every row's encoder.
    if (const QString problem = FSettingsPanel->BitRateProblem(); !problem.isEmpty()) {
      ShowMessage(problem, ApplicationTitle(), QMessageBox::Information);
      return;
    }
    const bool join = FSettingsPanel->Record().JoinFiles;
    const int tasks = FBatch->AddTasks(settings, join, RowsToConvert(settings, join));
    FLastBatchSettings = settings;
    FAddFile->setEnabled(false);
    SetListActions(false);
    // The encoder never ends a batch without tasks; nothing could be set
    // up, so the batch ends here, with every row saying why.
    if (tasks == 0) {
      BatchEnded();
      return;
    }
    FConvertStop->setEnabled(true);
    FConvertPause->setEnabled(true);
    FBatch->Run(FilesAtOnceChosen());
  });
}

std::vector<int> TFrm_Main::RowsToConvert(const TOutputSettings& settings, bool join) {
  std::vector<int> all(static_cast<size_t>(FRows.Count()));
  for (int row = 0; row < FRows.Count(); ++row) all[static_cast<size_t>(row)] = row;
  // A join makes one output of every row, a list that completed whole or
  // not at all has nothing to choose, and other settings ask for other
  // outputs of the completed rows too.
  const std::vector<int> notCompleted = FRows.RowsNotCompleted();
  if (join || notCompleted.empty() || notCompleted.size() == all.size() || settings != FLastBatchSettings)
    return all;
  // The answer that goes on with the work left is the default one, so that
  // a second press of "开始转换" does not write the completed files again.
  const QString question =
      QStringLiteral("上次转换后还有 %1 个文件没有完成。\n\n要把全部 %2 个文件重新转换吗？\n"
                     "选“否”只转换没有完成的 %1 个文件。")
          .arg(notCompleted.size())
          .arg(all.size());
  return FContext.Services->Confirm(this, question, ApplicationTitle()) ? all : notCompleted;
}

void TFrm_Main::TaskProgress(const TProgressInfo& info) { FBatch->TaskProgress(info); }

void TFrm_Main::TaskTerminated(const TTerminateInfo& info) {
  if (info.TaskIndex < 0) {
    BatchEnded();
    return;
  }
  // A failure goes to its row, the log and the end box: a box now would
  // hold the batch, and everything asked for its end, until someone
  // clicked it.
  FBatch->TaskEnded(info);
}

int TFrm_Main::FilesAtOnceChosen() const {
  return FilesAtOnce(FSettings ? FSettings->ConcurrentFiles() : 0, FContext.Services->ProcessorCount(),
                     FContext.Services->LoadAverage());
}

void TFrm_Main::BatchEnded() {
  FBatch->Ended();
  // The list can grow and be converted again, to another format too: the
  // next batch starts its rows afresh.
  FAddFile->setEnabled(true);
  UpdateListActions();
  const bool allCompleted = FRows.AllCompleted();
  const QString text = allCompleted ? QString::fromUtf8(EndOfBatchText) : BatchEndText(FRows);
  AddLog(allCompleted ? llInfo : llWarning,
         allCompleted ? QString::fromUtf8(EndOfBatchText) : BatchSummaryText(FRows.Outcomes()));
  // What the user asked for the end of the batch comes before any box that
  // waits for a click: nobody may be at the machine.
  const TPanelSettings panel = FSettingsPanel->Record();
  if (panel.OpenFolderAfterBatch) OpenOutputFolder();
  // Powering off is for a batch left to run unattended to its end, failures
  // or not; a user who pressed stop is at the machine. The countdown says
  // how the batch ended in place of the end box, and can still be cancelled.
  if (panel.PowerOffAfterBatch && !FBatch->StopRequested()) {
    if (FContext.Services->CountDownToPowerOff(this, text, PowerOffCountdownSeconds))
      PowerOffComputer();
    else
      AddLog(llInfo, QStringLiteral("***Power off cancelled"));
    return;
  }
  ShowMessage(text, QString::fromUtf8(MessageTitle), allCompleted ? QMessageBox::Information : QMessageBox::Warning);
}

void TFrm_Main::ConvertStopExecute() {
  Guarded([this] {
    FConvertStop->setEnabled(false);
    FConvertPause->setEnabled(false);
    // Only asked for: the tasks end on their own threads and the
    // end-of-batch notice sets the final state, "清除文件" included, since
    // the encoder refuses to clear until then. Waiting here would freeze
    // the window, and from inside a progress handler would wait for the
    // very worker that is waiting for the handler.
    FBatch->Stop();
  });
}

void TFrm_Main::ConvertPauseExecute() {
  Guarded([this] {
    FBatch->SetPaused(!FBatch->Paused());
    SetCaptionWithAccessKey(*FConvertPause, FBatch->Paused() ? QStringLiteral("继续") : QStringLiteral("暂停"),
                            QChar('P'));
  });
}

void TFrm_Main::PowerOffComputer() {
  QString error;
  if (!FContext.Services->PowerOff(error)) AddLog(llError, "***Power off failed: " + error);
}

// The output folder -----------------------------------------------------------

void TFrm_Main::ChooseOutputFolder() {
  Guarded([this] {
    const QString start = OutputFolderInSight();
    const QString folder = FContext.Services->ChooseFolder(this, QStringLiteral("选择输出文件夹"), start);
    if (folder.isEmpty()) return;
    if (FContext.Services->IsOpticalDrive(folder)) {
      ShowMessage(QStringLiteral("CD-ROM. 不能作为输入文件夹"), ApplicationTitle(), QMessageBox::Information);
      return;
    }
    // Refused here rather than by every row of the next batch.
    if (const int code = OutputFolderWritable(folder.toStdString()); code < 0) {
      ShowMessage(FromUtf8(ReasonForUser(ErrorText(folder.toStdString(), code))), ApplicationTitle(),
                  QMessageBox::Warning);
      return;
    }
    FSettingsPanel->SetOutputFolder(folder.endsWith('/') ? folder : folder + '/');
  });
}

void TFrm_Main::OpenOutputFolder() {
  Guarded([this] {
    ShowFolder(*FContext.Services, this, OutputFolderInSight(), ApplicationTitle());
  });
}

QString TFrm_Main::OutputFolderInSight() const {
  const std::string folder = FSettingsPanel->Settings().OutputFolder;
  if (folder != SameAsInputFolder) return FromUtf8(folder);
  // Beside the inputs: the folder of the row in sight, the selected one or
  // the first.
  const int selected = FFileList->SelectedRow();
  const int row = selected >= 0 ? selected : (FRows.Count() > 0 ? 0 : -1);
  return FromUtf8(ExtractFilePath(row >= 0 ? FRows.Row(row).File.Probe.FileName : FFEncoder->Decoder().FileName()));
}

// Help and the other windows ------------------------------------------------------

void TFrm_Main::HelpExecute() {
  Guarded([this] { OpenHelpPage(*FContext.Services, this, FContext.ProgramFolder, ApplicationTitle()); });
}

void TFrm_Main::HomepageExecute() {
  Guarded([this] { OpenLink(*FContext.Services, this, QUrl(ProductWebSite), ApplicationTitle()); });
}

void TFrm_Main::EmailExecute() {
  Guarded([this] { OpenLink(*FContext.Services, this, SupportMailUrl(), ApplicationTitle()); });
}

void TFrm_Main::AboutusExecute() {
  Guarded([this] {
    TFrm_about about(FContext, *FSettings, this);
    about.exec();
  });
}

void TFrm_Main::LogViewExecute() {
  FLogView->show();
  FLogView->raise();
  FLogView->activateWindow();
}

void TFrm_Main::OptionsExecute() {
  Guarded([this] {
    TFrm_Options options(FContext, *FSettings, this);
    options.exec();
  });
}

// Helpers -----------------------------------------------------------------------

void TFrm_Main::SetListActions(bool rowsPresent) {
  FDelFile->setEnabled(rowsPresent);
  FClearFile->setEnabled(rowsPresent);
  FConvert->setEnabled(rowsPresent);
  FVideoEdit->setEnabled(rowsPresent);
  FCutRange->setEnabled(rowsPresent);
  FConvertStop->setEnabled(false);
  FConvertPause->setEnabled(false);
  SetCaptionWithAccessKey(*FConvertPause, QStringLiteral("暂停"), QChar('P'));
}

void TFrm_Main::UpdateListActions() { SetListActions(FRows.Count() > 0); }

void TFrm_Main::AddLog(TLogLevel level, const QString& message) {
  FActivityLog << QString() << message << QString();
  FLogView->AddLine(level, message);
}

void TFrm_Main::ShowMessage(const QString& text, const QString& title, QMessageBox::Icon icon) {
  FContext.Services->ShowMessage(this, text, title, icon);
}

void TFrm_Main::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    AddLog(llError, QString::fromUtf8(error.what()));
    ShowMessage(QString::fromUtf8(error.what()), ApplicationTitle(), QMessageBox::Critical);
  }
}

void TFrm_Main::ResetPreviewState() {
  FPreview->StopPlay();
  FPreview->ResetSeekBar();
}

// The product's name and version from the settings, as the caption shows it.
QString TFrm_Main::ApplicationTitle() const { return FSettings ? FSettings->ApplicationCaption() : windowTitle(); }
