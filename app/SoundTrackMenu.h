#pragma once
// The row menu's "音轨": the sound tracks of the row's file, each named as the
// file information window names its sound, the one kept checked, and on the
// MKV tab "全部音轨". A file with fewer than two tracks has nothing to choose:
// the menu is there but off.
#include <QMenu>
#include <functional>
#include <vector>

#include "Jobs/SoundTrackChoice.h"

class TSoundTrackMenu : public QMenu {
  Q_OBJECT
public:
  explicit TSoundTrackMenu(QWidget* parent = nullptr);

  // Fills the menu for a file's tracks and the row's choice.
  void ShowChoice(const std::vector<TSoundTrack>& tracks, int choice, bool matroska);

  // The user picked a track (from 1) or SoundTrackAll.
  std::function<void(int choice)> OnChoose;
};
