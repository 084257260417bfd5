/*
 * Rebuilds the sound track menu from a file's tracks on each call, one checkable item per track
 * numbered from 1, all in one action group so only one stays checked, and passes a pick to
 * OnChoose when it is set.
 */
#include "SoundTrackMenu.h"

#include <QActionGroup>

TSoundTrackMenu::TSoundTrackMenu(QWidget* parent) : QMenu(QStringLiteral("音轨"), parent) {
  setObjectName("mnuSoundTrack");
}

void TSoundTrackMenu::ShowChoice(const std::vector<TSoundTrack>& tracks, int choice, bool matroska) {
  clear();
  auto* group = new QActionGroup(this);
  // A row still on SoundTrackDefault checks the track that DefaultSoundTrack gives for these
  // tracks.
  const int kept = choice == SoundTrackDefault ? DefaultSoundTrack(tracks) : choice;
  const auto add = [&](const QString& text, int number) {
    QAction* action = addAction(text);
    action->setCheckable(true);
    action->setChecked(number == kept);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, number] {
      if (OnChoose) OnChoose(number);
    });
  };
  for (size_t i = 0; i < tracks.size(); ++i)
    add(QString::fromStdString(SoundTrackText(static_cast<int>(i) + 1, tracks[i])), static_cast<int>(i) + 1);
  if (matroska && tracks.size() > 1) {
    addSeparator();
    add(QStringLiteral("全部音轨"), SoundTrackAll);
  }
  menuAction()->setEnabled(tracks.size() > 1);
}
