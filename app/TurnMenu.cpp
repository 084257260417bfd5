/*
 * Rebuilds the turn menu for a row. "跟随面板设置" is checked when the row has no turn of its own; it is
 * followed by a rotation group and a mirror group whose items are checked only when the row has
 * one. Every pick goes to OnChoose, if set, either as a whole turn or as std::nullopt.
 */
#include "TurnMenu.h"

#include <QActionGroup>

TTurnMenu::TTurnMenu(QWidget* parent) : QMenu(QStringLiteral("旋转"), parent) { setObjectName("mnuTurn"); }

void TTurnMenu::ShowChoice(const std::optional<TTurn>& own, const TTurn& panel, bool pictures) {
  clear();
  // The turn in force is the row's own, else the panel's; both groups start from it.
  const TTurn shown = own.value_or(panel);
  const auto choose = [this](const std::optional<TTurn>& turn) {
    if (OnChoose) OnChoose(turn);
  };
  QAction* follow = addAction(QStringLiteral("跟随面板设置"));
  follow->setCheckable(true);
  follow->setChecked(!own);
  connect(follow, &QAction::triggered, this, [choose] { choose(std::nullopt); });
  addSeparator();
  // Each group changes its half of the turn and keeps the other as shown.
  const auto addGroup = [&](const char* const* items, int count, int current, auto change) {
    auto* group = new QActionGroup(this);
    for (int i = 0; i < count; ++i) {
      QAction* action = addAction(QString::fromUtf8(items[i]));
      action->setCheckable(true);
      action->setChecked(own && i == current);
      group->addAction(action);
      // shown is captured by value, so a click builds on the turn in force when the menu was
      // filled, not on anything changed since.
      connect(action, &QAction::triggered, this, [choose, shown, change, i] {
        TTurn turn = shown;
        change(turn, i);
        choose(turn);
      });
    }
  };
  addGroup(RotationItems, static_cast<int>(std::size(RotationItems)), ItemIndex(RotationItems, shown.Quarters),
           [](TTurn& turn, int i) { turn.Quarters = i; });
  addSeparator();
  addGroup(MirrorItems, static_cast<int>(std::size(MirrorItems)), ItemIndex(MirrorItems, shown.Mirror),
           [](TTurn& turn, int i) { turn.Mirror = static_cast<TMirror>(i); });
  // A file without pictures still gets the filled menu, but disabled.
  menuAction()->setEnabled(pictures);
}
