#pragma once
// The preview of the main window: the picture panel with its still picture,
// play/pause, stop, screenshot and full-screen buttons, the seek bar, the
// position and duration, and the volume. The main window embeds it and
// tells it which row is selected and what probing found.
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "AppContext.h"
#include "FFPlay.h"
#include "MediaProbe.h"

class QEvent;
class QLabel;
class QSlider;
class QStackedLayout;
class QToolButton;
class TSeekBar;
class TVideoSurfaceWidget;

// The list row the preview plays.
struct TPreviewRow {
  QString Path;
  QString Caption;
};

// A time in microseconds as the preview's labels show it (hours to seconds).
QString PreviewTimeText(int64_t microseconds);

class TPreviewPanel : public QWidget {
  Q_OBJECT
public:
  explicit TPreviewPanel(const TAppContext& context, QWidget* parent = nullptr);
  ~TPreviewPanel() override;

  // What the main window supplies.
  // The selected row, none when nothing is selected.
  std::function<std::optional<TPreviewRow>()> SelectedRow;
  // Probes the selected row's file again and hands the result to
  // ApplySeekRange.
  std::function<void()> ProbeSelectedRow;
  // Puts the keyboard focus on the file list.
  std::function<void()> FocusList;
  // Whether the list holds any row.
  std::function<bool()> HasRows;
  // The selected row's video size as the list describes it (empty when
  // unknown), for the screenshot window.
  std::function<QString()> SelectedVideoSize;

  // Before each probe and when files are added: no duration, the seek bar
  // disabled at 0.
  void ResetSeekBar();
  // After each probe.
  void ApplySeekRange(const TSeekRange& range);
  // Plays the selected row from its start.
  bool OpenSelectedRow();
  // Ends playback and shows the still picture again.
  void StopPlay();

  // "" (nothing opened), "True" (playing) or "False" (paused).
  const QString& PlayState() const { return FPlayState; }
  int64_t LastPTS() const { return FLastPTS; }
  void SetLastPTS(int64_t pts) { FLastPTS = pts; }
  int64_t DurationUS() const { return FDurationUS; }
  TFFPlayer& Player() { return FFPlayer; }
  // What a screenshot saves: the picture shown last, or the still picture
  // while nothing plays. pts gets the shown picture's time, -1 for the
  // still picture.
  QImage CurrentPicture(int64_t* pts = nullptr);
  // The library folder players load from.
  std::string LibraryFolder() const;

public slots:
  // btnPlay: opens the selected row, or pauses and resumes it.
  void PlayClicked();
  // SpeedButton3 and double clicks on the picture: plays the selected row
  // in the full-screen window from the preview's position, then resumes
  // the preview where the full screen stopped.
  void FullScreen();

  // SpeedButton1: the screenshot window with the picture shown now.
  void Screenshot();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* CreatePicturePanel();
  QWidget* CreateControls();
  QIcon Picture(const char* name) const;
  void ShowStillPicture();
  void SetPlayState(const QString& state);
  void ShowMessage(const QString& text);
  // The selected row; without one, says so and focuses the list.
  std::optional<TPreviewRow> SelectedRowOrSay(const QString& message);
  void PlayerFileOpened(int64_t duration);
  void PlayerPosition(int64_t pts);
  void PlayerStateChanged(TPlayState state);

  TAppContext FContext;
  int64_t FDurationUS = 0;
  int32_t FSeekMax = 0;
  int64_t FLastPTS = 0;
  QString FPlayState;
  // The file played to its end: the button offers play, which starts it
  // again from the beginning.
  bool FAtEnd = false;

  QWidget* pl_play = nullptr;
  QStackedLayout* FPictureStack = nullptr;
  QLabel* Image1 = nullptr;
  TVideoSurfaceWidget* FSurface = nullptr;
  QToolButton* btnPlay = nullptr;
  QToolButton* btnStopPlay = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QToolButton* SpeedButton3 = nullptr;
  TSeekBar* TrackBar1 = nullptr;
  QLabel* lblCurrentPTS = nullptr;
  QLabel* lblCountPTS = nullptr;
  QToolButton* btnSound = nullptr;
  QSlider* trbAudioVolume = nullptr;

  // Last: it plays into the surface and calls back into the panel until it
  // is stopped in the destructor.
  TFFPlayer FFPlayer;
};
