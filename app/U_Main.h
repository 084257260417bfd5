#pragma once
// The main window: the file list, the settings panel (format tabs, output
// folder) and the conversion of the whole list, several files at a time when
// the options say so, with each row's progress and the whole batch's in the
// status bar. It wires those parts together and answers the user's actions;
// the rows, the settings and the batch's bookkeeping are theirs.
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "AppContext.h"
#include "FFEncode.h"
#include "FFLog.h"
#include "FileList.h"
#include "FileRows.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"

class QAction;
class QMenu;
class QSplitter;
class QToolButton;
class TAppSettings;
class TBatchStatusBar;
class TConversionBatch;
class TFrm_LogView;
class TPreviewPanel;
class TSettingsPanel;
class TSoundTrackMenu;
class TTurnMenu;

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
  // The settings the option builder reads, as the settings panel holds them.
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
  // Every media file under a chosen folder, subfolders included.
  void AddFolderExecute();
  void DelFileExecute();
  void ClearFileExecute();
  void ConvertExecute();
  void ConvertStopExecute();
  // Pauses the running batch, or resumes it.
  void ConvertPauseExecute();
  void HelpExecute();
  void HomepageExecute();
  void EmailExecute();
  void AboutusExecute();
  void OptionsExecute();
  void LogViewExecute();
  void ChooseOutputFolder();
  void OpenOutputFolder();
  // The folder the outputs go to; beside the inputs, the folder of the row
  // in sight.
  QString OutputFolderInSight() const;
  // The file information window of the selected row.
  void FileInformationExecute();
  // The video edit window of the selected row.
  void VideoEditExecute();
  // The piece of the selected row's file to convert (CutDialog.h).
  void CutRangeExecute();
  // The list menu's "字幕" items for the selected row (SubtitleMenu.h).
  void FillRowSubtitleMenu();
  // The row's choice of sound track (SoundTracks.h).
  void SetRowSoundTrack(int row, int choice);
  void SetRowTurn(int row, const std::optional<TTurn>& turn);
  void ListSelectionChanged();
  void ListContextMenu(const QPoint& position);

private:
  // Building the window.
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  QWidget* CreateFileList();
  QWidget* CreatePreview();
  void CreateStatusBar();
  void CreateBatch();

  // Start-up and close.
  void ReadSettings();
  void ConnectLogger();
  void PrepareOutputFolder();
  // Remembered from one run to the next: the settings panel, the window's
  // place and the split (RememberedSettings.h).
  void WriteSettings();
  void DetachEncoder();

  // Loads the file into the window's decoder, probes it, lets alsoRead
  // take what else it needs of the loaded file, and closes it again
  // (FilePlan.h). Nothing, with the decoder's reason, when it does not load.
  std::optional<TProbedFile> ProbeFileAt(const QString& path, QString& reason,
                                         const std::function<void(TCustomDecoder&)>& alsoRead = {});
  // The path of the selected row; empty when none is selected.
  QString SelectedPath() const;

  // Adding files, from the dialog or dropped on the list.
  bool PrepareToAdd();
  void AddFiles(const QStringList& files);
  // One box naming each file that could not be added, with its reason.
  void ShowFilesNotAdded(const QStringList& failures);
  // The rows' output names follow the settings between batches.
  void FollowOutputNames();
  // The rows the next batch converts: after a batch of the same settings
  // that left some not completed, those only unless the user asks for all.
  std::vector<int> RowsToConvert(const TOutputSettings& settings, bool join);
  void FocusAfterAdding();

  // The batch's notices (ConversionBatch.h keeps its rows and figures).
  void TaskProgress(const TProgressInfo& info);
  void TaskTerminated(const TTerminateInfo& info);
  void BatchEnded();
  // How many files the batch converts at once, from the options dialog's choice.
  int FilesAtOnceChosen() const;
  void PowerOffComputer();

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
  // The list's rows, and the batch that converts them (after the encoder,
  // so that it goes first).
  TFileRows FRows;
  std::unique_ptr<TConversionBatch> FBatch;
  // What the last batch was asked to make: the rows it completed are done
  // only while the settings stay the same.
  std::optional<TOutputSettings> FLastBatchSettings;

  QAction* FAddFile = nullptr;
  QAction* FAddFolder = nullptr;
  QAction* FDelFile = nullptr;
  QAction* FClearFile = nullptr;
  QAction* FConvert = nullptr;
  QAction* FConvertStop = nullptr;
  QAction* FConvertPause = nullptr;
  QAction* FExit = nullptr;
  QAction* FOptions = nullptr;
  QAction* FHelp = nullptr;
  QAction* FHomepage = nullptr;
  QAction* FEmail = nullptr;
  QAction* FAboutus = nullptr;
  QAction* FLogViewAction = nullptr;
  QAction* FFileInformation = nullptr;
  QAction* FCutRange = nullptr;
  QToolButton* FVideoEdit = nullptr;
  QMenu* FListMenu = nullptr;
  // Refilled for the selected row each time the list's menu opens.
  QMenu* FSubtitleMenu = nullptr;
  TSoundTrackMenu* FSoundTrackMenu = nullptr;
  TTurnMenu* FTurnMenu = nullptr;

  QSplitter* FListSplitter = nullptr;
  TFileList* FFileList = nullptr;
  TSettingsPanel* FSettingsPanel = nullptr;
  TPreviewPanel* FPreview = nullptr;
  TFrm_LogView* FLogView = nullptr;
  TBatchStatusBar* FBatchStatus = nullptr;

  QStringList FActivityLog{"mmolog"};
  // The folder the file dialog gave files from last in this session.
  QString FLastOpenFolder;
  int FListHint = -1;
};
