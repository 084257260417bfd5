/*
 * Ties a volume slider to a mute button: each slider change goes to the apply callback and updates
 * the button's picture, and the button mutes or unmutes by moving the slider.
 */
#include "VolumeControl.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>
#include <QSlider>

#include "AppPictures.h"

TVolumeControl::TVolumeControl(QAbstractButton& button, QSlider& slider, const QString& programFolder,
                               std::function<void(int)> apply, QObject* parent)
    : QObject(parent), FButton(button), FSlider(slider), FProgramFolder(programFolder), FApply(std::move(apply)) {
  FSlider.setRange(0, 128);
  FSlider.setPageStep(10);
  // Set before the connections below, so this starting value does not call apply.
  FSlider.setValue(128);
  FButton.setIcon(QIcon(QPixmap(PicturePath(FProgramFolder, PictureSound), "BMP")));
  connect(&FSlider, &QSlider::valueChanged, this, &TVolumeControl::VolumeChanged);
  connect(&FButton, &QAbstractButton::clicked, this, &TVolumeControl::ToggleMute);
}

void TVolumeControl::VolumeChanged(int volume) {
  FApply(volume);
  FButton.setIcon(QIcon(QPixmap(PicturePath(FProgramFolder, volume > 0 ? PictureSound : PictureNoSound), "BMP")));
}

void TVolumeControl::ToggleMute() {
  // Moving the slider sets the player's volume.
  FMuted = !FMuted;
  // FMuted follows only the button. After the slider is dragged to 0, the first click sets FMuted,
  // but the value stays 0; the second click restores 128.
  FSlider.setValue(FMuted ? 0 : FSlider.maximum());
}
