#pragma once
// The volume slider (0 .. 128) of a player's window and the button beside
// it that mutes and unmutes: the button shows the sound picture while the
// volume is above 0, the no-sound picture at 0.
#include <QObject>
#include <QString>
#include <functional>

class QAbstractButton;
class QSlider;

class TVolumeControl : public QObject {
  Q_OBJECT
public:
  // apply sets the player's volume. programFolder ends with '/'.
  TVolumeControl(QAbstractButton& button, QSlider& slider, const QString& programFolder,
                 std::function<void(int)> apply, QObject* parent = nullptr);

  // The button's state: muted by it, and not unmuted since.
  bool Muted() const { return FMuted; }

private:
  void VolumeChanged(int volume);
  void ToggleMute();

  QAbstractButton& FButton;
  QSlider& FSlider;
  QString FProgramFolder;
  std::function<void(int)> FApply;
  bool FMuted = false;
};
