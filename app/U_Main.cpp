#include "U_Main.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <exception>
#include <iterator>

#include "AppSettings.h"
#include "BatchStatus.h"
#include "BatchStatusBar.h"
#include "DesktopLinks.h"
#include "FileDialogFilter.h"
#include "MyUtils.h"
#include "PlatformServices.h"
#include "ProductInfo.h"
#include "ProgressBarDelegate.h"
#include "U_About.h"
#include "U_FileInformation.h"
#include "U_LogView.h"
#include "U_Options.h"
#include "U_Preview.h"
#include "U_VideoEdit.h"
#include "UnicodeProtocol.h"

namespace {

const char* const SettingsSection = "Config";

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

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }
std::string ToUtf8(const QString& text) { return text.toStdString(); }

// The stored folder as the option builder needs it: a usable folder ends
// with '/', or the outputs would land beside it under glued names. Other
// texts (empty, the same-as-input marker, another system's path) stay as
// they are: they name no folder here and are shown unchanged.
QString WithFolderSeparator(const QString& folder) {
  if (!folder.startsWith('/') || folder.endsWith('/')) return folder;
  return folder + '/';
}

// The decoder's reason for a file that did not load, without the file's
// name in front when it names it: the box puts the name first itself.
QString ReasonWithoutFileName(const QString& reason, const QString& file) {
  const QString prefix = file + QStringLiteral(": ");
  return reason.startsWith(prefix) ? reason.mid(prefix.size()) : reason;
}

QString DurationText(int64_t durationUs) {
  return durationUs > 0 ? QString::number(durationUs / 1000000) : QStringLiteral("N/A");
}

// Where a row keeps what its tooltip is made of beside its cells.
constexpr int RowDataRole = Qt::UserRole;

QGroupBox* CreateChoiceGroup(const QString& title, const char* objectName, const char* const* items, int count,
                             QButtonGroup*& buttons, QWidget* owner) {
  auto* group = new QGroupBox(title);
  group->setObjectName(objectName);
  auto* layout = new QVBoxLayout(group);
  buttons = new QButtonGroup(owner);
  for (int i = 0; i < count; ++i) {
    auto* button = new QRadioButton(QString::fromUtf8(items[i]));
    buttons->addButton(button, i);
    layout->addWidget(button);
  }
  buttons->button(0)->setChecked(true);
  return group;
}

// The format tabs that carry the settings panel, and those with the TV norm.
// MP3 carries it for the sound's settings; the picture's are disabled there.
bool CarriesSettingsPanel(int format) {
  return format == ofMKV || format == ofAVI || format == ofWMV || format == ofMP4 || format == ofWEBM ||
         format == ofMP3;
}
bool CarriesNormGroup(int format) { return format == ofVCD || format == ofDVD || format == ofSVCD; }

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
  lowerLayout->addWidget(CreatePreviewPlaceholder(), 1);
  auto* right = new QWidget;
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(CreateFormatTabs(), 1);
  rightLayout->addWidget(CreateOutputFolderRow());
  lowerLayout->addWidget(right);

  FListSplitter = new QSplitter(Qt::Vertical);
  FListSplitter->setObjectName("splList");
  FListSplitter->addWidget(CreateFileList());
  FListSplitter->addWidget(lower);
  FListSplitter->setStretchFactor(0, 1);
  FListSplitter->setStretchFactor(1, 1);
  // A half dragged to nothing would be lost to a user who does not know the
  // handle is there.
  FListSplitter->setChildrenCollapsible(false);
  setCentralWidget(FListSplitter);
  CreateStatusBar();
  resize(980, 680);

  FLogView = new TFrm_LogView(*FContext.Services, this);
  ConnectLogger();

  FFEncoder->OnProgress = [this](TCustomEncoder*, PProgressInfo info) { Guarded([&] { TaskProgress(*info); }); };
  FFEncoder->OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& info) {
    Guarded([&] { TaskTerminated(info); });
  };

  // Start-up: nothing to act on yet.
  SetListActions(false);
  FBrightness = FContrast = FSaturation = 0;
  ResetPreviewState();
  FFileFilter = ToQtFileFilter(WithCommonMediaEntry(QString::fromUtf8(MediaFileFilter)));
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
  FDelFile = action("DelFile", "删除视频", &TFrm_Main::DelFileExecute);
  FClearFile = action("ClearFile", "清除文件", &TFrm_Main::ClearFileExecute);
  FConvert = action("Convert", "开始转换", &TFrm_Main::ConvertExecute);
  FConvertStop = action("Convert_Stop", "停止转换", &TFrm_Main::ConvertStopExecute);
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
  FExit = new QAction(QStringLiteral("退出"), this);
  FExit->setObjectName("M_Exit");
  FExit->setShortcut(QKeySequence("Ctrl+Q"));
  connect(FExit, &QAction::triggered, this, &QWidget::close);
  addAction(FExit);
}

void TFrm_Main::CreateMenus() {
  QMenu* convert = menuBar()->addMenu(QStringLiteral("开始转换"));
  convert->addActions({FAddFile, FDelFile, FClearFile, FConvert, FConvertStop});
  convert->addSeparator();
  convert->addAction(FLogViewAction);
  convert->addSeparator();
  convert->addAction(FExit);
  // A group of one item needs no drop-down: the entry in the group's place
  // opens the dialog at one click.
  menuBar()->addAction(FOptions);
  QMenu* help = menuBar()->addMenu(QStringLiteral("帮助文件"));
  help->addActions({FHelp, FEmail, FHomepage, FAboutus});
  FListMenu = new QMenu(this);
  FListMenu->addAction(FFileInformation);
}

void TFrm_Main::CreateToolBar() {
  QToolBar* toolBar = addToolBar(QStringLiteral("开始转换"));
  toolBar->setObjectName("ToolBar1");
  toolBar->setMovable(false);
  toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  toolBar->addActions({FAddFile, FDelFile, FClearFile, FConvert, FConvertStop});
  btnVideoEdit = new QToolButton;
  btnVideoEdit->setObjectName("btnVideoEdit");
  btnVideoEdit->setText(QStringLiteral("编辑视频"));
  connect(btnVideoEdit, &QToolButton::clicked, this, &TFrm_Main::VideoEditExecute);
  toolBar->addWidget(btnVideoEdit);
  toolBar->addSeparator();
  toolBar->addAction(FOptions);
  toolBar->addSeparator();
  toolBar->addActions({FHelp, FHomepage, FEmail, FAboutus});
}

QWidget* TFrm_Main::CreateFileList() {
  struct TColumn {
    const char* Caption;
    int Width;
  };
  static const TColumn columns[FileColumnCount] = {
      {"影片名称", 250}, {"总时间", 120}, {"文件大小", 120}, {"输出文件", 0}, {"转换进度", 120}, {"FPS", 0},
      {"当前时间", 0},   {"文件大小", 0}, {"Path", 0},       {"影片长度", 0}, {"输出大小", 0},   {"输出格式", 0}};
  lvFiles = new QTreeWidget;
  lvFiles->setObjectName("lvFiles");
  lvFiles->setColumnCount(FileColumnCount);
  QStringList captions;
  for (const TColumn& column : columns) captions.append(QString::fromUtf8(column.Caption));
  lvFiles->setHeaderLabels(captions);
  for (int i = 0; i < FileColumnCount; ++i) {
    if (columns[i].Width == 0)
      lvFiles->setColumnHidden(i, true);
    else
      lvFiles->setColumnWidth(i, columns[i].Width);
  }
  lvFiles->setRootIsDecorated(false);
  lvFiles->setItemsExpandable(false);
  lvFiles->setUniformRowHeights(true);
  lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setItemDelegateForColumn(fcProgress, new TProgressBarDelegate(lvFiles));
  lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  // The header and a few rows stay in sight however the split is dragged.
  lvFiles->setMinimumHeight(lvFiles->fontMetrics().height() * 6);
  lvFiles->setAcceptDrops(true);
  lvFiles->viewport()->setAcceptDrops(true);
  lvFiles->viewport()->installEventFilter(this);
  connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, &TFrm_Main::ListSelectionChanged);
  connect(lvFiles, &QWidget::customContextMenuRequested, this, &TFrm_Main::ListContextMenu);
  return lvFiles;
}

QWidget* TFrm_Main::CreateFormatTabs() {
  PageControl1 = new QTabWidget;
  PageControl1->setObjectName("PageControl1");
  for (int format = 0; format < OutputFormatCount; ++format) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ts") + OutputFormatNames[format]);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    // A tall window leaves the room below the controls, not between them.
    layout->setAlignment(Qt::AlignTop);
    PageControl1->addTab(page, QString::fromUtf8(OutputFormatNames[format]));
  }
  // Each control starts on the first tab of its kind and moves with the tab.
  PageControl1->widget(ofMKV)->layout()->addWidget(CreateSettingsPanel());
  PageControl1->widget(ofVCD)->layout()->addWidget(CreateNormGroup());
  PageControl1->setCurrentIndex(ofMKV);
  // Nine captions do not fit a small window's width: the row scrolls
  // rather than squeezing the captions.
  PageControl1->setUsesScrollButtons(true);
  PageControl1->tabBar()->setElideMode(Qt::ElideNone);
  connect(PageControl1, &QTabWidget::currentChanged, this, &TFrm_Main::FormatTabChanged);
  UpdatePanelStates();
  return PageControl1;
}

QWidget* TFrm_Main::CreateSettingsPanel() {
  FSettingsPanel = new QWidget;
  FSettingsPanel->setObjectName("pnlSettings");
  auto* layout = new QGridLayout(FSettingsPanel);
  layout->setContentsMargins(0, 0, 0, 0);

  grpFrameSize = new QGroupBox(QStringLiteral("视频尺寸"));
  grpFrameSize->setObjectName("grpFrameSize");
  auto* sizeLayout = new QVBoxLayout(grpFrameSize);
  cboFrameSize = new QComboBox;
  cboFrameSize->setObjectName("cboFrameSize");
  for (const char* item : FrameSizeItems) cboFrameSize->addItem(QString::fromUtf8(item));
  sizeLayout->addWidget(cboFrameSize);

  auto* rateGroup = new QGroupBox;
  auto* rateLayout = new QGridLayout(rateGroup);
  const auto bitRateRow = [rateLayout](int row, const char* checkName, const char* caption, const char* editName,
                                       const char* value, QCheckBox*& check, QLineEdit*& edit) {
    check = new QCheckBox(QString::fromUtf8(caption));
    check->setObjectName(checkName);
    edit = new QLineEdit(QString::fromUtf8(value));
    edit->setObjectName(editName);
    // Room for any bit rate in kbit/s, whatever the window's width.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")));
    // The box only enables its edit (UpdatePanelStates); the builder reads
    // the edit either way.
    edit->setEnabled(false);
    rateLayout->addWidget(check, row, 0);
    rateLayout->addWidget(edit, row, 1);
  };
  bitRateRow(0, "chkVideoBitRate", "视频品质", "edtVideoBitRate", "800", chkVideoBitRate, edtVideoBitRate);
  bitRateRow(1, "chkAudioBitRate", "音频品质", "edtAudioBitRate", "64", chkAudioBitRate, edtAudioBitRate);
  CreateVideoRateRow(rateLayout);
  for (QCheckBox* check : {chkVideoBitRate, chkAudioBitRate})
    connect(check, &QCheckBox::toggled, this, &TFrm_Main::UpdatePanelStates);

  layout->addWidget(grpFrameSize, 0, 0);
  layout->addWidget(rateGroup, 1, 0);
  layout->addWidget(CreateChoiceGroup(QStringLiteral("声道"), "grpAudioChannels", AudioChannelItems,
                                      std::size(AudioChannelItems), FAudioChannels, this),
                    0, 1, 2, 1);
  grpFrameRate = CreateChoiceGroup(QStringLiteral("帧率"), "grpFrameRate", FrameRateItems, std::size(FrameRateItems),
                                   FFrameRates, this);
  layout->addWidget(grpFrameRate, 0, 2, 2, 1);
  return FSettingsPanel;
}

void TFrm_Main::CreateVideoRateRow(QGridLayout* rateLayout) {
  cboVideoRateMode = new QComboBox;
  cboVideoRateMode->setObjectName("cboVideoRateMode");
  for (const char* item : VideoRateModeItems) cboVideoRateMode->addItem(QString::fromUtf8(item));
  cboVideoRateMode->setCurrentIndex(vrmBitRate);
  spnVideoQuality = new QSpinBox;
  spnVideoQuality->setObjectName("spnVideoQuality");
  rateLayout->addWidget(cboVideoRateMode, 0, 2);
  rateLayout->addWidget(spnVideoQuality, 0, 3);
  connect(cboVideoRateMode, &QComboBox::currentIndexChanged, this, &TFrm_Main::UpdatePanelStates);
}

QGroupBox* TFrm_Main::CreateNormGroup() {
  grpNorm = CreateChoiceGroup(QStringLiteral("选择电视制式"), "grpNorm", TVNormItems, std::size(TVNormItems), FNorms,
                              this);
  return grpNorm;
}

QWidget* TFrm_Main::CreateOutputFolderRow() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(new QLabel(QStringLiteral("输出目录:")));
  edtOutPath = new QLineEdit;
  edtOutPath->setObjectName("edtOutPath");
  edtOutPath->setReadOnly(true);
  edtOutPath->setMinimumWidth(edtOutPath->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 16);
  folderRow->addWidget(edtOutPath, 1);
  auto* choose = new QPushButton(QStringLiteral("选择目录"));
  choose->setObjectName("btnChooseDir");
  connect(choose, &QPushButton::clicked, this, &TFrm_Main::ChooseOutputFolder);
  folderRow->addWidget(choose);
  auto* open = new QPushButton(QStringLiteral("打开目录"));
  open->setObjectName("btnOpenDir");
  connect(open, &QPushButton::clicked, this, &TFrm_Main::OpenOutputFolder);
  folderRow->addWidget(open);
  layout->addLayout(folderRow);

  auto* switches = new QHBoxLayout;
  cb_OpenSaveDir = new QCheckBox(QStringLiteral("转换完毕打开文件夹"));
  cb_OpenSaveDir->setObjectName("cb_OpenSaveDir");
  chShutdown = new QCheckBox(QStringLiteral("转换完毕自动关机"));
  chShutdown->setObjectName("chShutdown");
  switches->addWidget(cb_OpenSaveDir);
  switches->addWidget(chShutdown);
  switches->addStretch(1);
  layout->addLayout(switches);
  layout->addWidget(CreateColourRow());
  return box;
}

QWidget* TFrm_Main::CreateColourRow() {
  FColourRow = new QWidget;
  FColourRow->setObjectName("pnlColourAdjustment");
  auto* layout = new QHBoxLayout(FColourRow);
  layout->setContentsMargins(0, 0, 0, 0);
  lblColourAdjustment = new QLabel;
  lblColourAdjustment->setObjectName("lblColourAdjustment");
  layout->addWidget(lblColourAdjustment);
  auto* clear = new QPushButton(QStringLiteral("清除色彩调整"));
  clear->setObjectName("btnClearColour");
  connect(clear, &QPushButton::clicked, this, &TFrm_Main::ClearColourAdjustment);
  layout->addWidget(clear);
  layout->addStretch(1);
  FColourRow->setVisible(false);
  return FColourRow;
}

QWidget* TFrm_Main::CreatePreviewPlaceholder() {
  FPreview = new TPreviewPanel(FContext);
  pnlPreview = FPreview;
  ConnectPreview();
  return pnlPreview;
}

void TFrm_Main::CreateStatusBar() {
  FBatchStatus = new TBatchStatusBar;
  statusBar()->addPermanentWidget(FBatchStatus);
}

void TFrm_Main::ConnectPreview() {
  FPreview->SelectedRow = [this]() -> std::optional<TPreviewRow> {
    const QList<QTreeWidgetItem*> selected = lvFiles->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    return TPreviewRow{selected.first()->text(fcPath), selected.first()->text(fcCaption)};
  };
  FPreview->ProbeSelectedRow = [this] { Guarded([this] { ProbeSelectedForPreview(); }); };
  FPreview->FocusList = [this] { lvFiles->setFocus(); };
  FPreview->HasRows = [this] { return lvFiles->topLevelItemCount() > 0; };
  FPreview->SelectedVideoSize = [this] {
    const QList<QTreeWidgetItem*> selected = lvFiles->selectedItems();
    QString size;
    QString reason;
    if (!selected.isEmpty())
      ProbeFileAt(selected.first()->text(fcPath), reason, [&size](TFFDecoder& decoder) {
        size = FromUtf8(ReadMediaDescription(decoder.FileInfoText()).VideoSize);
      });
    return size;
  };
}

std::optional<TProbedFile> TFrm_Main::ProbeFileAt(const QString& path, QString& reason,
                                                  const std::function<void(TFFDecoder&)>& alsoRead) {
  TFFDecoder& decoder = FFEncoder->Decoder();
  if (!decoder.LoadFile(UnambiguousFileName(ToUtf8(path)))) {
    reason = FromUtf8(decoder.LastErrMsg());
    return std::nullopt;
  }
  TProbedFile file;
  file.Probe = ProbeFile(decoder);
  file.FileSize = decoder.FileSize();
  if (alsoRead) alsoRead(decoder);
  decoder.CloseFile();
  return file;
}

void TFrm_Main::ProbeSelectedForPreview() {
  FPreview->ResetSeekBar();
  FSeek = TSeekRange();
  const QList<QTreeWidgetItem*> selected = lvFiles->selectedItems();
  if (selected.isEmpty()) return;
  QString reason;
  const std::optional<TProbedFile> file = ProbeFileAt(selected.first()->text(fcPath), reason);
  if (!file) {
    AddLog(llError, "***File load error: " + reason);
    return;
  }
  FSeek = file->Probe.Seek;
  FPreview->ApplySeekRange(FSeek);
}

// Start-up and close ------------------------------------------------------

void TFrm_Main::ReadSettings() {
  FSettings = std::make_unique<TAppSettings>(FContext.ProgramFolder, FContext.UserConfigFolder);
  setWindowTitle(FSettings->ApplicationCaption());
  FWaterMark = FSettings->ReadInteger("config", "watermark", -1) == 1;
  cb_OpenSaveDir->setChecked(FSettings->ReadInteger(SettingsSection, "Check_OpenSaveDir", -1) == 1);
  QString folder = FSettings->ReadString(SettingsSection, "dir", QString());
  // A first start, or settings shipped without a folder: a folder of the
  // program's own among the user's videos rather than a box to fix.
  if (folder.trimmed().isEmpty()) folder = DefaultOutputFolder();
  edtOutPath->setText(WithFolderSeparator(folder));
  RestoreRememberedSettings();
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
  const QString folder = edtOutPath->text();
  if (OutputFolderExists(ToUtf8(folder)) || CreateOutputFolder(ToUtf8(folder))) return;
  ShowMessage("[ " + folder + " ] 文件夹创建失败，请您重新选择一个文件夹!", ApplicationTitle(), QMessageBox::NoIcon);
}

void TFrm_Main::WriteSettings() {
  if (!FSettings) return;
  FSettings->WriteString(SettingsSection, "Dir", edtOutPath->text().trimmed());
  FSettings->WriteInteger(SettingsSection, "Check_OpenSaveDir", cb_OpenSaveDir->isChecked() ? 1 : 0);
  RememberSettings();
}

TRememberedSettings TFrm_Main::SettingsToRemember() const {
  TRememberedSettings now;
  now.Format = PageControl1->currentIndex();
  now.FrameSize = cboFrameSize->currentIndex();
  now.AudioChannels = FAudioChannels->checkedId();
  now.FrameRate = FFrameRates->checkedId();
  now.TVNorm = FNorms->checkedId();
  now.VideoBitRate = edtVideoBitRate->text();
  now.VideoBitRateOn = chkVideoBitRate->isChecked();
  now.VideoRateMode = cboVideoRateMode->currentIndex();
  now.VideoQuality = spnVideoQuality->value();
  now.AudioBitRate = edtAudioBitRate->text();
  now.AudioBitRateOn = chkAudioBitRate->isChecked();
  now.WindowGeometry = saveGeometry();
  now.Split = FListSplitter->sizes();
  return now;
}

void TFrm_Main::RestoreRememberedSettings() {
  // The controls as built are what a first start shows; the window keeps
  // its own first size and split.
  TRememberedSettings start = SettingsToRemember();
  start.WindowGeometry.clear();
  start.Split.clear();
  // Without a stored number the restored tab's own default stands.
  start.VideoQuality = -1;
  const TRememberedSettings stored = ReadRememberedSettings(*FSettings, start);

  // The tab first: showing it moves the panel or the norm group onto it.
  PageControl1->setCurrentIndex(stored.Format);
  cboFrameSize->setCurrentIndex(stored.FrameSize);
  FAudioChannels->button(stored.AudioChannels)->setChecked(true);
  FFrameRates->button(stored.FrameRate)->setChecked(true);
  FNorms->button(stored.TVNorm)->setChecked(true);
  edtVideoBitRate->setText(stored.VideoBitRate);
  chkVideoBitRate->setChecked(stored.VideoBitRateOn);
  // After the tab, whose range the number follows; the spin box keeps it
  // in that range.
  cboVideoRateMode->setCurrentIndex(stored.VideoRateMode);
  if (stored.VideoQuality >= 0) spnVideoQuality->setValue(stored.VideoQuality);
  edtAudioBitRate->setText(stored.AudioBitRate);
  chkAudioBitRate->setChecked(stored.AudioBitRateOn);
  // Qt puts a restored window back on a screen that is still there.
  if (!stored.WindowGeometry.isEmpty()) restoreGeometry(stored.WindowGeometry);
  if (!stored.Split.isEmpty()) FListSplitter->setSizes(stored.Split);
}

void TFrm_Main::RememberSettings() {
  if (!WriteRememberedSettings(*FSettings, SettingsToRemember()))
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
  if (FBatchRunning && !FStopRequested &&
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
    const QStringList files = FContext.Services->ChooseFiles(this, FFileFilter, OpenDialogStartFolder(lastFolder));
    if (files.isEmpty()) return;
    // Kept for the session even when Config.ini cannot take it.
    FLastOpenFolder = QFileInfo(files.first()).absolutePath();
    if (!FSettings->SetLastOpenFolder(FLastOpenFolder))
      AddLog(llWarning, QStringLiteral("***Cannot store the file dialog's folder: Config.ini cannot be written."));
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
  if (FFEncoder->LoadAVLib(ToUtf8(FContext.ProgramFolder) + "LibAV")) return true;
  AddLog(llError, FromUtf8(FFEncoder->LastErrMsg()));
  return false;
}

void TFrm_Main::AddFiles(const QStringList& files) {
  FFLogger.SetLogLevel(llInfo);
  const TOutputSettings settings = CurrentOutputSettings();
  QStringList failures;
  for (const QString& path : files) {
    // One unreadable file costs only itself: the rest of the selection is
    // still what the user asked for.
    QString reason;
    const std::optional<TProbedFile> file = ProbeFileAt(path, reason);
    if (!file) {
      AddLog(llError, "***File load error: " + reason);
      failures << "[ " + path + " ] " + ReasonWithoutFileName(reason, path);
      continue;
    }
    FSeek = file->Probe.Seek;
    AddRow(*file, BuildOutputOptions(settings, file->Probe));
  }
  FocusAfterAdding();
  if (!failures.isEmpty()) ShowFilesNotAdded(failures);
}

void TFrm_Main::ShowFilesNotAdded(const QStringList& failures) {
  ShowMessage("下列文件无法读取，没有添加到转换列表:\n\n" + failures.join('\n'), ApplicationTitle(),
              QMessageBox::Warning);
}

void TFrm_Main::AddRow(const TProbedFile& file, const TOutputOptions& output) {
  auto* item = new QTreeWidgetItem(lvFiles);
  item->setText(fcCaption, FromUtf8(ExtractFileName(file.Probe.FileName)));
  const int64_t durationUs = file.Probe.Seek.DurationUS;  // 0 when unknown
  item->setText(fcDuration, DurationText(durationUs));
  item->setData(fcDuration, RowDataRole, QVariant::fromValue<qint64>(durationUs));
  item->setText(fcFileSize, QString::number(file.FileSize));
  item->setText(fcOutputFile, FromUtf8(ExtractFileName(output.FileName)));
  item->setText(fcPath, FromUtf8(file.Probe.FileName));
  UpdateRowToolTip(lvFiles->indexOfTopLevelItem(item));
  AddLog(llInfo, QStringLiteral("***File has been added to convert list."));
  SetListActions(true);
}

void TFrm_Main::FocusAfterAdding() {
  const int count = lvFiles->topLevelItemCount();
  if (count == 0) return;
  const int row = lvFiles->selectedItems().isEmpty() ? 0 : count - 1;
  lvFiles->setCurrentItem(lvFiles->topLevelItem(row));
  lvFiles->setFocus();
}

bool TFrm_Main::eventFilter(QObject* watched, QEvent* event) {
  if (watched != lvFiles->viewport()) return QMainWindow::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Files are taken only when the dialog could be opened.
      if (FAddFile->isEnabled() && drag->mimeData()->hasUrls())
        drag->acceptProposedAction();
      else
        drag->ignore();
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
        FFileInformation->setEnabled(lvFiles->topLevelItemCount() > 0);
        // The press selects its row afterwards; the row of the hint is the
        // one the pop-up and the preview act on until then.
        if (QTreeWidgetItem* item = lvFiles->topLevelItem(FListHint)) lvFiles->setCurrentItem(item);
      }
      return false;
    default:
      return false;
  }
}

// The list --------------------------------------------------------------------

void TFrm_Main::DelFileExecute() {
  Guarded([this] {
    const QList<QTreeWidgetItem*> selected = lvFiles->selectedItems();
    if (selected.isEmpty()) return;
    delete selected.first();
    UpdateListActions();
  });
}

void TFrm_Main::ClearFileExecute() {
  Guarded([this] {
    FFEncoder->ClearTasks();
    FTaskRows.clear();
    FBatchStatus->Clear();
    lvFiles->clear();
    FAddFile->setEnabled(true);
    SetListActions(false);
  });
}

void TFrm_Main::ListSelectionChanged() {
  QTreeWidgetItem* item = lvFiles->currentItem();
  if (!item || !item->isSelected()) return;
  FListHint = lvFiles->indexOfTopLevelItem(item);
  FSelectedCaption = item->text(fcCaption);
}

void TFrm_Main::ListContextMenu(const QPoint& position) {
  Guarded([&] {
    const bool rows = lvFiles->topLevelItemCount() > 0;
    FFileInformation->setEnabled(rows);
    if (QTreeWidgetItem* item = lvFiles->topLevelItem(FListHint)) {
      lvFiles->setCurrentItem(item);
      lvFiles->setFocus();
    }
    FListMenu->popup(lvFiles->viewport()->mapToGlobal(position));
  });
}

void TFrm_Main::FileInformationExecute() {
  Guarded([this] {
    // Without a selected row there is no file to describe.
    const QList<QTreeWidgetItem*> selected = lvFiles->selectedItems();
    if (selected.isEmpty()) return;
    TfrmFileInformation information(ReadFileInformation(FFEncoder->Decoder(), selected.first()->text(fcPath)), this);
    information.exec();
  });
}

void TFrm_Main::VideoEditExecute() {
  Guarded([this] {
    const QList<QTreeWidgetItem*> selected = lvFiles->selectedItems();
    if (selected.isEmpty()) {
      ShowMessage(QStringLiteral("请在列表中选择一个文件再进行编辑"), ApplicationTitle(), QMessageBox::Information);
      lvFiles->setFocus();
      return;
    }
    // The edit window plays the file in players of its own, on the seek
    // range of a fresh probe.
    ResetPreviewState();
    const QString path = selected.first()->text(fcPath);
    QString reason;
    if (const std::optional<TProbedFile> file = ProbeFileAt(path, reason)) FSeek = file->Probe.Seek;
    const TVideoEditSource source{FContext.ProgramFolder + "LibAV", path, FSeek};
    TColourAdjustment adjustment{FBrightness, FContrast, FSaturation};
    if (!EditVideo(FContext, source, adjustment, this)) return;
    FBrightness = adjustment.Brightness;
    FContrast = adjustment.Contrast;
    FSaturation = adjustment.Saturation;
    ShowColourAdjustment();
  });
}

void TFrm_Main::ClearColourAdjustment() {
  FBrightness = FContrast = FSaturation = 0;
  ShowColourAdjustment();
}

void TFrm_Main::ShowColourAdjustment() {
  const TColourAdjustment adjustment{FBrightness, FContrast, FSaturation};
  lblColourAdjustment->setText(ColourAdjustmentText(adjustment));
  FColourRow->setVisible(!adjustment.Neutral());
}

void TFrm_Main::FormatTabChanged(int index) {
  QWidget* page = PageControl1->widget(index);
  if (!page) return;
  if (CarriesSettingsPanel(index)) page->layout()->addWidget(FSettingsPanel);
  if (CarriesNormGroup(index)) page->layout()->addWidget(grpNorm);
  UpdatePanelStates();
}

void TFrm_Main::UpdatePanelStates() {
  const auto format = static_cast<TOutputFormat>(PageControl1->currentIndex());
  const bool picture = FormatHasVideo(format);
  const std::optional<TQualityRange> range = VideoQualityRange(format);
  // A tab without a range keeps the number for the next tab that has one.
  // Scales differ between encoders, so a number left at one's default
  // becomes the other's default; one the user chose is only kept in range.
  const auto sameRange = [](const TQualityRange& a, const TQualityRange& b) {
    return a.Min == b.Min && a.Max == b.Max && a.Default == b.Default;
  };
  if (range && !(FQualityRange && sameRange(*FQualityRange, *range))) {
    const bool atDefault = !FQualityRange || spnVideoQuality->value() == FQualityRange->Default;
    spnVideoQuality->setRange(range->Min, range->Max);
    if (atDefault) spnVideoQuality->setValue(range->Default);
    FQualityRange = range;
  }
  const bool quality = picture && range && cboVideoRateMode->currentIndex() == vrmQuality;
  grpFrameSize->setEnabled(picture);
  grpFrameRate->setEnabled(picture);
  chkVideoBitRate->setEnabled(picture && !quality);
  edtVideoBitRate->setEnabled(picture && !quality && chkVideoBitRate->isChecked());
  cboVideoRateMode->setEnabled(picture && range.has_value());
  spnVideoQuality->setEnabled(quality);
  edtAudioBitRate->setEnabled(chkAudioBitRate->isChecked());
}

TOutputSettings TFrm_Main::CurrentOutputSettings() const {
  TOutputSettings settings;
  settings.Format = static_cast<TOutputFormat>(PageControl1->currentIndex());
  settings.FrameSize = cboFrameSize->currentIndex();
  settings.AudioChannels = FAudioChannels->checkedId();
  settings.FrameRate = FFrameRates->checkedId();
  settings.VideoBitRate = ToUtf8(edtVideoBitRate->text());
  settings.VideoRateMode = static_cast<TVideoRateMode>(cboVideoRateMode->currentIndex());
  settings.VideoQuality = spnVideoQuality->value();
  settings.AudioBitRate = ToUtf8(edtAudioBitRate->text());
  settings.TVNorm = FNorms->checkedId();
  settings.OutputFolder = ToUtf8(edtOutPath->text());
  settings.Brightness = FBrightness;
  settings.Contrast = FContrast;
  settings.Saturation = FSaturation;
  settings.ProcessorCount = FContext.Services->ProcessorCount();
  return settings;
}

// The batch -------------------------------------------------------------------

void TFrm_Main::ConvertExecute() {
  Guarded([this] {
    const QString folder = edtOutPath->text();
    if (!OutputFolderExists(ToUtf8(folder))) {
      ShowMessage("[ " + folder + " ]这个文件夹不存在，请您重新选择一个文件夹!", ApplicationTitle(),
                  QMessageBox::NoIcon);
      ChooseOutputFolder();
      return;
    }
    if (lvFiles->topLevelItemCount() == 0) {
      ShowMessage(QStringLiteral("没有视频文件，不能转换."), QString::fromUtf8(MessageTitle), QMessageBox::Information);
      return;
    }
    FFEncoder->SetThreadPriority(tpLower);
    FFEncoder->ClearTasks();
    FTaskRows.clear();
    FRowOutcomes.assign(lvFiles->topLevelItemCount(), roPending);
    FStopRequested = false;
    for (int row = 0; row < lvFiles->topLevelItemCount(); ++row) AddTaskOfRow(row);
    FAddFile->setEnabled(false);
    SetListActions(false);
    // The encoder never ends a batch without tasks; nothing could be set
    // up, so the batch ends here, with every row saying why.
    if (FTaskRows.empty()) {
      BatchEnded();
      return;
    }
    FBatchRunning = true;
    FConvertStop->setEnabled(true);
    std::vector<int64_t> durations;
    for (int task = 0; task < FFEncoder->TaskCount(); ++task) {
      const QTreeWidgetItem* item = lvFiles->topLevelItem(RowOfTask(task));
      durations.push_back(item ? item->data(fcDuration, RowDataRole).toLongLong() : 0);
    }
    FBatchStatus->StartBatch(durations);
    FFEncoder->StartTask(FilesAtOnceChosen());
  });
}

void TFrm_Main::AddTaskOfRow(int row) {
  QString reason;
  const std::optional<TProbedFile> file = ProbeFileAt(lvFiles->topLevelItem(row)->text(fcPath), reason);
  if (!file) {
    AddLog(llError, "***File load error: " + reason);
    SetRowOutcome(row, roNotConverted, reason);
    return;
  }
  FSeek = file->Probe.Seek;
  TOutputOptions output = BuildOutputOptions(CurrentOutputSettings(), file->Probe);
  TInputOptions input = BuildInputOptions(file->Probe);
  const int task = FFEncoder->AddTask(input.FileName, &input);
  if (task < 0) {
    const QString reason = FromUtf8(FFEncoder->LastErrMsg());
    AddLog(llError, "***File open error: " + reason);
    SetRowOutcome(row, roNotConverted, reason);
  } else if (FFEncoder->SetOutput(task, output.FileName, &output) < 0) {
    const QString reason = FromUtf8(FFEncoder->LastErrMsg());
    FFEncoder->RemoveTask(task);
    AddLog(llError, "***Cannot do convert, error: " + reason);
    SetRowOutcome(row, roNotConverted, reason);
  } else {
    FTaskRows[task] = row;
  }
}

int TFrm_Main::RowOfTask(int taskIndex) const {
  const auto found = FTaskRows.find(taskIndex);
  return found == FTaskRows.end() ? -1 : found->second;
}

void TFrm_Main::TaskProgress(const TProgressInfo& info) {
  QTreeWidgetItem* item = lvFiles->topLevelItem(RowOfTask(info.TaskIndex));
  if (!item) return;
  item->setText(fcProgress, info.TotalTime > 0 ? QString::number(PercentDone(info.OutputTime, info.TotalTime)) + "%"
                                               : QStringLiteral("N/A"));
  if (info.FPS > 0) item->setText(fcFPS, QString::number(info.FPS));
  item->setText(fcCurrentTime, QString::number(info.OutputTime / 1000000));
  item->setText(fcOutputSize, QString::number(info.OutputSize));
  FBatchStatus->TaskProgress(info.TaskIndex, info.OutputTime, info.TotalTime);
  UpdateRowToolTip(lvFiles->indexOfTopLevelItem(item));
}

void TFrm_Main::TaskTerminated(const TTerminateInfo& info) {
  if (info.TaskIndex < 0) {
    BatchEnded();
    return;
  }
  FBatchStatus->TaskEnded(info.TaskIndex, info.Completed);
  const int row = RowOfTask(info.TaskIndex);
  if (!info.Warnings.empty()) AddLog(llWarning, "***Convert warning: " + FromUtf8(info.Warnings));
  if (info.Completed) {
    SetRowOutcome(row, roCompleted);
  } else if (info.Failed) {
    const QString reason = FromUtf8(info.ErrorMessage);
    SetRowOutcome(row, roFailed, reason);
    AddLog(llError, "***Convert error: " + reason);
    ShowMessage(reason, ApplicationTitle(), QMessageBox::Warning);
  } else if (info.Started) {
    SetRowOutcome(row, roStopped);
  } else {
    SetRowOutcome(row, roNotConverted, QStringLiteral("转换已停止，这个文件没有开始转换。"));
  }
}

void TFrm_Main::SetRowOutcome(int row, TRowOutcome outcome, const QString& reason) {
  QTreeWidgetItem* item = lvFiles->topLevelItem(row);
  if (!item || row >= static_cast<int>(FRowOutcomes.size())) return;
  FRowOutcomes[row] = outcome;
  static const char* const texts[] = {"", "100%", "失败", "已停止", "未转换"};
  item->setText(fcProgress, QString::fromUtf8(texts[outcome]));
  if (outcome == roFailed) item->setForeground(fcProgress, QColor(0xc0, 0x00, 0x00));
  item->setData(fcProgress, RowDataRole, reason);
  UpdateRowToolTip(row);
}

void TFrm_Main::UpdateRowToolTip(int row) {
  QTreeWidgetItem* item = lvFiles->topLevelItem(row);
  if (!item) return;
  int64_t remaining = -1;
  for (const auto& [task, taskRow] : FTaskRows)
    if (taskRow == row) remaining = FBatchStatus->TaskRemainingMs(task);
  const QString text = FromUtf8(RowToolTipText(item->data(fcDuration, RowDataRole).toLongLong(),
                                               item->text(fcFileSize).toLongLong(), ToUtf8(item->text(fcOutputFile)),
                                               remaining, ToUtf8(item->data(fcProgress, RowDataRole).toString())));
  // The whole row carries it, wherever the pointer rests on it.
  // Only when it changed: every change is a signal to the list's watchers.
  if (item->toolTip(fcCaption) == text) return;
  for (int column = 0; column < FileColumnCount; ++column) item->setToolTip(column, text);
}

int TFrm_Main::FilesAtOnceChosen() const {
  double load = -1;
  if (getloadavg(&load, 1) < 1) load = -1;
  return FilesAtOnce(FSettings ? FSettings->ConcurrentFiles() : 0, FContext.Services->ProcessorCount(), load);
}

bool TFrm_Main::AllRowsCompleted() const {
  for (TRowOutcome outcome : FRowOutcomes)
    if (outcome != roCompleted) return false;
  return !FRowOutcomes.empty();
}

QString TFrm_Main::BatchSummary() const {
  int completed = 0, failed = 0, stopped = 0, notConverted = 0;
  for (TRowOutcome outcome : FRowOutcomes) {
    switch (outcome) {
      case roCompleted: ++completed; break;
      case roFailed: ++failed; break;
      case roStopped: ++stopped; break;
      case roPending:
      case roNotConverted: ++notConverted; break;
    }
  }
  QString text = QStringLiteral("转换结束：成功 %1 个").arg(completed);
  if (failed > 0) text += QStringLiteral("，失败 %1 个").arg(failed);
  if (stopped > 0) text += QStringLiteral("，已停止 %1 个").arg(stopped);
  if (notConverted > 0) text += QStringLiteral("，未转换 %1 个").arg(notConverted);
  return text + QStringLiteral("。");
}

void TFrm_Main::BatchEnded() {
  FBatchRunning = false;
  FBatchStatus->BatchEnded();
  FAddFile->setEnabled(false);
  FDelFile->setEnabled(false);
  FConvert->setEnabled(false);
  FConvertStop->setEnabled(false);
  FClearFile->setEnabled(true);
  // A row the encoder never reported on did not convert either.
  for (int row = 0; row < static_cast<int>(FRowOutcomes.size()); ++row)
    if (FRowOutcomes[row] == roPending) SetRowOutcome(row, roNotConverted);
  if (AllRowsCompleted()) {
    AddLog(llInfo, QString::fromUtf8(EndOfBatchText));
    ShowMessage(QString::fromUtf8(EndOfBatchText), QString::fromUtf8(MessageTitle), QMessageBox::Information);
  } else {
    const QString summary = BatchSummary();
    AddLog(llWarning, summary);
    ShowMessage(summary, QString::fromUtf8(MessageTitle), QMessageBox::Warning);
  }
  if (cb_OpenSaveDir->isChecked()) OpenOutputFolder();
  // Powering off is for a batch left to run unattended to its end; a user
  // who pressed stop is at the machine.
  if (chShutdown->isChecked() && !FStopRequested) PowerOffComputer();
}

void TFrm_Main::ConvertStopExecute() {
  Guarded([this] {
    FStopRequested = true;
    FConvertStop->setEnabled(false);
    // Only asked for: the tasks end on their own threads and the
    // end-of-batch notice sets the final state, "清除文件" included, since
    // the encoder refuses to clear until then. Waiting here would freeze
    // the window, and from inside a progress handler would wait for the
    // very worker that is waiting for the handler.
    FFEncoder->Stop(false);
  });
}

void TFrm_Main::PowerOffComputer() {
  QString error;
  if (!FContext.Services->PowerOff(error)) AddLog(llError, "***Power off failed: " + error);
}

// The output folder -----------------------------------------------------------

void TFrm_Main::ChooseOutputFolder() {
  Guarded([this] {
    QString start = edtOutPath->text();
    if (start == QString::fromUtf8(SameAsInputFolder))
      start = FromUtf8(ExtractFilePath(FFEncoder->Decoder().FileName()));
    const QString folder = FContext.Services->ChooseFolder(this, QStringLiteral("选择输出文件夹"), start);
    if (folder.isEmpty()) return;
    if (FContext.Services->IsOpticalDrive(folder)) {
      ShowMessage(QStringLiteral("CD-ROM. 不能作为输入文件夹"), ApplicationTitle(), QMessageBox::Information);
      return;
    }
    edtOutPath->setText(folder.endsWith('/') ? folder : folder + '/');
  });
}

void TFrm_Main::OpenOutputFolder() {
  Guarded([this] { ShowFolder(*FContext.Services, this, edtOutPath->text(), ApplicationTitle()); });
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
    FWaterMark = options.WaterMarkEnabled();
  });
}

// Helpers -----------------------------------------------------------------------

void TFrm_Main::SetListActions(bool rowsPresent) {
  FDelFile->setEnabled(rowsPresent);
  FClearFile->setEnabled(rowsPresent);
  FConvert->setEnabled(rowsPresent);
  btnVideoEdit->setEnabled(rowsPresent);
  FConvertStop->setEnabled(false);
}

void TFrm_Main::UpdateListActions() { SetListActions(lvFiles->topLevelItemCount() > 0); }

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
  FSeek = TSeekRange();
}

// The product's name and version from the settings, as the caption shows it.
QString TFrm_Main::ApplicationTitle() const { return FSettings ? FSettings->ApplicationCaption() : windowTitle(); }
