#pragma once
// The main window: the file list, the format tabs, the output folder and the
// conversion of the whole list, several files at a time when the options say
// so, with each row's progress and the whole batch's in the status bar.
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "AppContext.h"
#include "FFEncode.h"
#include "FFLog.h"
#include "MediaProbe.h"
#include "OutputProfiles.h"
#include "RememberedSettings.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TAppSettings;
class TBatchStatusBar;
class TFrm_LogView;
class TPreviewPanel;

// Columns of the file list; the hidden ones keep their places.
enum TFileColumn : int {
  fcCaption,
  fcDuration,
  fcFileSize,
  fcOutputFile,
  fcProgress,
  fcFPS,
  fcCurrentTime,
  fcOutputSize,
  fcPath,
  fcLength,
  fcOutputBytes,
  fcOutputFormat,
  FileColumnCount
};

// How a row's conversion ended; the end of the batch counts them.
enum TRowOutcome : int { roPending, roCompleted, roFailed, roStopped, roNotConverted };

// A file as one load of it tells: the probe, and its size for its row.
struct TProbedFile {
  TProbeResult Probe;
  int64_t FileSize = -1;
};

class TFrm_Main : public QMainWindow {
  Q_OBJECT
public:
  explicit TFrm_Main(const TAppContext& context, QWidget* parent = nullptr);
  ~TFrm_Main() override;

  // The lines the window keeps about what it did; the log window shows
  // them among the logger's.
  const QStringList& ActivityLog() const { return FActivityLog; }
  TFrm_LogView& LogView() { return *FLogView; }
  TFFEncoder& Encoder() { return *FFEncoder; }
  // The settings the option builder reads, as the controls hold them.
  TOutputSettings CurrentOutputSettings() const;
  // The index of the row selected last, -1 before any.
  int ListHint() const { return FListHint; }
  // Files named when the program was started (or opened with it from the
  // desktop, or dropped on the list), added as chosen ones are.
  void AddGivenFiles(const QStringList& files);

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
  void AddFileExecute();
  void DelFileExecute();
  void ClearFileExecute();
  void ConvertExecute();
  void ConvertStopExecute();
  void HelpExecute();
  void HomepageExecute();
  void EmailExecute();
  void AboutusExecute();
  void OptionsExecute();
  void LogViewExecute();
  void ChooseOutputFolder();
  void OpenOutputFolder();
  // The file information window of the selected row.
  void FileInformationExecute();
  // The video edit window of the selected row.
  void VideoEditExecute();
  // Later conversions go without colour adjustment again.
  void ClearColourAdjustment();
  void FormatTabChanged(int index);
  // Which of the panel's controls apply on the current tab and in the
  // current rate mode.
  void UpdatePanelStates();
  void ListSelectionChanged();
  void ListContextMenu(const QPoint& position);

private:
  // Building the window.
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  QWidget* CreateFileList();
  QWidget* CreateFormatTabs();
  QWidget* CreateSettingsPanel();
  // The video bit rate's edit and the choice between it and a constant
  // quality, in the panel's rate box.
  void CreateVideoRateRow(QGridLayout* rateLayout);
  QGroupBox* CreateNormGroup();
  QWidget* CreateOutputFolderRow();
  QWidget* CreateColourRow();
  QWidget* CreatePreviewPlaceholder();
  void CreateStatusBar();

  // Start-up and close.
  void ReadSettings();
  void ConnectLogger();
  void PrepareOutputFolder();
  void WriteSettings();
  void DetachEncoder();

  // Remembered from one run to the next: the format tab, the settings
  // panel, the window's place and the split (RememberedSettings.h).
  TRememberedSettings SettingsToRemember() const;
  void RestoreRememberedSettings();
  void RememberSettings();

  // Loads the file into the window's decoder, probes it, lets alsoRead take
  // whatever else it needs of the loaded file, and closes it again. Nothing
  // with the decoder's reason in reason when the file does not load.
  std::optional<TProbedFile> ProbeFileAt(const QString& path, QString& reason,
                                         const std::function<void(TFFDecoder&)>& alsoRead = {});

  // Adding files, from the dialog or dropped on the list.
  bool PrepareToAdd();
  void AddFiles(const QStringList& files);
  // One box naming each file that could not be added, with its reason.
  void ShowFilesNotAdded(const QStringList& failures);
  void AddRow(const TProbedFile& file, const TOutputOptions& output);
  void FocusAfterAdding();

  // The batch.
  // A row whose file no longer loads, or whose task cannot be set up, ends
  // as not converted with the reason; the others get their task.
  void AddTaskOfRow(int row);
  void TaskProgress(const TProgressInfo& info);
  void TaskTerminated(const TTerminateInfo& info);
  void BatchEnded();
  // The row's last progress text, its tooltip and its place in the count.
  void SetRowOutcome(int row, TRowOutcome outcome, const QString& reason = QString());
  // The tooltip of the row: its file's facts, its remaining time while it
  // converts, and the reason it did not complete.
  void UpdateRowToolTip(int row);
  // How many files the batch converts at once, from the options dialog's choice.
  int FilesAtOnceChosen() const;
  // The end box's text when not every row completed.
  QString BatchSummary() const;
  bool AllRowsCompleted() const;
  void PowerOffComputer();
  // The row of the task, -1 when it has none.
  int RowOfTask(int taskIndex) const;

  // Enable states of the state table.
  void SetListActions(bool rowsPresent);
  void UpdateListActions();

  void AddLog(TLogLevel level, const QString& message);
  void ShowMessage(const QString& text, const QString& title, QMessageBox::Icon icon);
  // Runs a handler; an exception from the components ends it with a box.
  void Guarded(const std::function<void()>& handler);
  void ResetPreviewState();
  // Hooks the preview panel to the list: the selected row, probing it again.
  void ConnectPreview();
  void ProbeSelectedForPreview();
  QString ApplicationTitle() const;

  TAppContext FContext;
  std::unique_ptr<TAppSettings> FSettings;
  // Declared before the encoder: the encoder's tasks log until it is gone.
  TFFLogger FFLogger;
  std::unique_ptr<TFFEncoder> FFEncoder;

  QAction* FAddFile = nullptr;
  QAction* FDelFile = nullptr;
  QAction* FClearFile = nullptr;
  QAction* FConvert = nullptr;
  QAction* FConvertStop = nullptr;
  QAction* FExit = nullptr;
  QAction* FOptions = nullptr;
  QAction* FHelp = nullptr;
  QAction* FHomepage = nullptr;
  QAction* FEmail = nullptr;
  QAction* FAboutus = nullptr;
  QAction* FLogViewAction = nullptr;
  QAction* FFileInformation = nullptr;
  QToolButton* btnVideoEdit = nullptr;
  QMenu* FListMenu = nullptr;

  QSplitter* FListSplitter = nullptr;
  QTreeWidget* lvFiles = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* FSettingsPanel = nullptr;
  QComboBox* cboFrameSize = nullptr;
  QGroupBox* grpFrameSize = nullptr;
  QCheckBox* chkVideoBitRate = nullptr;
  QLineEdit* edtVideoBitRate = nullptr;
  QComboBox* cboVideoRateMode = nullptr;
  QSpinBox* spnVideoQuality = nullptr;
  // The quality range the number follows; none on a tab without one.
  std::optional<TQualityRange> FQualityRange;
  QCheckBox* chkAudioBitRate = nullptr;
  QLineEdit* edtAudioBitRate = nullptr;
  QButtonGroup* FAudioChannels = nullptr;
  QButtonGroup* FFrameRates = nullptr;
  QGroupBox* grpFrameRate = nullptr;
  QGroupBox* grpNorm = nullptr;
  QButtonGroup* FNorms = nullptr;
  QLineEdit* edtOutPath = nullptr;
  QCheckBox* cb_OpenSaveDir = nullptr;
  QCheckBox* chShutdown = nullptr;
  QWidget* pnlPreview = nullptr;
  TPreviewPanel* FPreview = nullptr;
  TFrm_LogView* FLogView = nullptr;
  TBatchStatusBar* FBatchStatus = nullptr;

  QStringList FActivityLog{"mmolog"};
  QString FFileFilter;
  // The folder the file dialog gave files from last in this session.
  QString FLastOpenFolder;
  int FListHint = -1;
  // The caption of the row selected last; the preview compares it with the
  // file it plays.
  QString FSelectedCaption;
  // The row of each task of the batch. A row whose task could not be made
  // has none, so later tasks' indexes differ from their rows.
  std::map<int, int> FTaskRows;
  // Each row's outcome in the current batch, by row.
  std::vector<TRowOutcome> FRowOutcomes;
  // Between starting the tasks and the end-of-batch notice.
  bool FBatchRunning = false;
  // The user stopped this batch: it did not run to its end.
  bool FStopRequested = false;
  // Colour adjustment that the video edit window sets.
  int32_t FBrightness = 0;
  int32_t FContrast = 0;
  int32_t FSaturation = 0;
  // Says which colour adjustment later conversions apply; hidden without one.
  void ShowColourAdjustment();
  QWidget* FColourRow = nullptr;
  QLabel* lblColourAdjustment = nullptr;
  // The options dialog's switch; kept and shown, read by nothing else.
  bool FWaterMark = false;
  // The seek range of the file probed last, for the preview and the edit
  // window.
  TSeekRange FSeek;
};
