#pragma once
// The window where the user picks the piece of one file to convert: the
// file plays in a player of its own with a seek bar, two buttons take the
// playing position as the start or the end, and the two time fields can be
// typed. "确定" stays off, with the reason beside it, while the fields make
// no piece of the file.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "AppContext.h"
#include "Jobs/CutRange.h"
#include "FFPlay.h"
#include "MediaProbe.h"

class QLabel;
class TFFDecoder;
class QLineEdit;
class QPushButton;
class QToolButton;
class TSeekBar;
class TVideoSurfaceWidget;

// What the main window hands over.
struct TCutSource {
  QString LibraryFolder;  // the media libraries' folder
  TProbeResult Probe;     // a fresh probe of the file; its FileName is played
  TCutRange Range;        // the row's piece so far
  // The settings copy the streams: the piece begins at a key picture.
  bool CopyStreams = false;
};

class TfrmCutRange : public QDialog {
  Q_OBJECT
public:
  TfrmCutRange(const TAppContext& context, const TCutSource& source, QWidget* parent = nullptr);
  ~TfrmCutRange() override;

  // The piece the user confirmed with "确定", with the key picture a copy
  // of it would begin at (CopyStartUs); the whole file after "清除".
  std::optional<TCutRange> ConfirmedRange() const { return FConfirmed; }
  // The piece the fields make now; nothing, with the reason in problem,
  // while they make none.
  std::optional<TCutRange> FieldRange(QString* problem = nullptr) const;

  TFFPlayer& Player() { return *FPlayer; }
  // Shows the picture at the time (clamped to the file), decoded on from
  // the key picture before it. The seek bar and the keys go through here:
  // ←/→ one picture, Shift+←/→ one second, Home/End the file's ends.
  void SeekTo(int64_t us);
  // The playing position the buttons take, microseconds.
  int64_t Position() const { return FPositionUs; }

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void CreateControls();
  // ←/→ a picture, Shift+←/→ a second, Home/End the file's ends.
  void CreateStepKeys();
  void OpenPlayer();
  void ShowPlayState(bool playing);
  void PlayClicked();
  void SetField(QLineEdit& field, int64_t us);
  // The reason and "确定" follow every change of the fields.
  void CheckFields();
  void Confirm();
  // With copying, where the piece really begins: the key picture at or
  // before the start, read from the file.
  void ShowCopyStart(const std::optional<TCutRange>& range);
  // The file opened for reading its key pictures, on first use; nullptr
  // when it does not open.
  TFFDecoder* KeyReader();

  TAppContext FContext;
  TCutSource FSource;
  int64_t FDurationUs = 0;
  int64_t FPositionUs = 0;
  bool FOpened = false;
  bool FPlaying = false;
  std::optional<TCutRange> FConfirmed;

  TVideoSurfaceWidget* FSurface = nullptr;
  TSeekBar* FSeekBar = nullptr;
  QToolButton* FPlay = nullptr;
  QLabel* FPositionText = nullptr;
  QPushButton* FSetStart = nullptr;
  QPushButton* FSetEnd = nullptr;
  QLineEdit* FStartField = nullptr;
  QLineEdit* FEndField = nullptr;
  QLabel* FProblemText = nullptr;
  QLabel* FCopyStartText = nullptr;
  // Reads the key pictures for the copy start; opened on first use (KeyReader).
  std::unique_ptr<TFFDecoder> FKeyReader;
  QPushButton* FClear = nullptr;
  QPushButton* FOK = nullptr;
  QPushButton* FCancel = nullptr;

  // Last: it draws into the surface and calls back into the window until
  // it is stopped.
  std::unique_ptr<TFFPlayer> FPlayer;
};

// Shows the window modally on the file; the confirmed piece, or nothing when
// the user cancelled.
std::optional<TCutRange> ChooseCutRange(const TAppContext& context, const TCutSource& source,
                                        QWidget* parent = nullptr);
