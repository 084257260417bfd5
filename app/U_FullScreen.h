#pragma once
// The full-screen window: plays the preview's file in a player of its own
// from where the preview stood, covering the screen while "全屏" is checked.
// Escape or a double click on the picture closes it; the position it
// reached is handed back.
#include <QDialog>
#include <QRect>
#include <cstdint>
#include <string>

#include "FFPlay.h"

class QCheckBox;
class TVideoSurfaceWidget;

class TfrmFullScreen : public QDialog {
  Q_OBJECT
public:
  // Plays the file, loading the libraries from the folder when none are
  // loaded yet, from the start position (microseconds).
  TfrmFullScreen(const std::string& libraryFolder, const std::string& fileName, int64_t startPTS,
                 QWidget* parent = nullptr);
  ~TfrmFullScreen() override;

  // The position playback reached; the start position until it reports one.
  int64_t LastPTS() const { return FLastPTS; }
  bool IsFullScreen() const;
  TFFPlayer& Player() { return fplyr; }
  // False with the player's reason when the file did not open.
  bool Opened() const { return FOpened; }

protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

private:
  void OpenPlayer();
  void FullScreenToggled(bool on);

  std::string FLibraryFolder;
  std::string FFileName;
  int64_t FLastPTS;
  bool FOpened = false;
  bool FShownOnce = false;
  Qt::WindowStates FSavedState;
  Qt::WindowFlags FSavedFlags;

  TVideoSurfaceWidget* Panel1 = nullptr;
  QCheckBox* chkFullScreen = nullptr;
  // Last: it plays into Panel1 until it is stopped.
  TFFPlayer fplyr;
};
