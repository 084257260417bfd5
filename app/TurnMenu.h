#pragma once
// The row menu's "旋转": the turn and the mirror of one file's pictures, or
// "跟随面板设置", which leaves the file to the panel's choice for the list.
#include <QMenu>
#include <functional>
#include <optional>

#include "Jobs/OutputSettings.h"

class TTurnMenu : public QMenu {
  Q_OBJECT
public:
  explicit TTurnMenu(QWidget* parent = nullptr);

  // Fills the menu with the row's own turn (none: the panel's, shown as
  // the one in force) and whether the row's file has pictures to turn.
  void ShowChoice(const std::optional<TTurn>& own, const TTurn& panel, bool pictures);

  // The user chose a turn of the file's own, or std::nullopt for the panel's.
  std::function<void(const std::optional<TTurn>& turn)> OnChoose;
};
