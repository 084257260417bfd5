/*
 * Rebuilds a row's subtitle menu from scratch on each call. It holds the none item, the keep item
 * where the format offers it, and a burn submenu with the file's tracks, the same-named file
 * beside it, a file picked earlier and a picker. An item is checked when its choice equals the
 * current one, and triggering it hands that choice to choose. The picker hands on a file only when
 * pickFile returns a non-empty path.
 */
#include "SubtitleMenu.h"

#include <QMenu>

#include "Jobs/OutputFormats.h"
#include "MyUtils.h"

void FillSubtitleMenu(QMenu& menu, const TSubtitleChoice& current, const TProbeResult& probe, TOutputFormat format,
                      const std::function<void(const TSubtitleChoice&)>& choose,
                      const std::function<QString()>& pickFile) {
  menu.clear();
  const auto item = [&](QMenu& into, const QString& text, const TSubtitleChoice& choice) {
    QAction* action = into.addAction(text);
    action->setCheckable(true);
    action->setChecked(choice == current);
    // choose and choice are captured by value, so the slot stays valid after this function
    // returns; menu is the context, so the connections end with it.
    QObject::connect(action, &QAction::triggered, &menu, [choose, choice] { choose(choice); });
    return action;
  };
  item(menu, SubtitleModeItems[sbNone], {sbNone, -1, {}});
  if (SubtitleKeepOffered(format)) {
    QAction* keep = item(menu, SubtitleModeItems[sbKeep], {sbKeep, -1, {}});
    if (probe.SubtitleTracks.empty()) {
      keep->setEnabled(false);
      keep->setToolTip(QStringLiteral("此文件没有字幕轨"));
    }
  }
  QMenu* burn = menu.addMenu(SubtitleModeItems[sbBurn]);
  burn->setEnabled(FormatHasVideo(format) && probe.VideoStreamIndex >= 0);
  for (int i = 0; i < static_cast<int>(probe.SubtitleTracks.size()); ++i)
    item(*burn, QString::fromStdString(SubtitleTrackText(probe.SubtitleTracks[i], i)), {sbBurn, i, {}});
  const std::string beside = SubtitleFileBeside(probe.FileName);
  if (!beside.empty()) item(*burn, "同名字幕文件：" + QString::fromStdString(ExtractFileName(beside)), {sbBurn, -1, beside});
  // A file picked before stays on the menu, checked, so the row's choice
  // is always one of its items.
  if (current.Mode == sbBurn && !current.File.empty() && current.File != beside)
    item(*burn, "字幕文件：" + QString::fromStdString(ExtractFileName(current.File)), current);
  // A burn choice with neither a file nor a track gets its own "自动" item, so it still shows
  // checked.
  if (current.Mode == sbBurn && current.File.empty() && current.Track < 0)
    item(*burn, QStringLiteral("自动"), current);
  burn->addSeparator();
  QAction* pick = burn->addAction(QStringLiteral("选择字幕文件..."));
  QObject::connect(pick, &QAction::triggered, &menu, [choose, pickFile] {
    const QString file = pickFile();
    if (!file.isEmpty()) choose({sbBurn, -1, file.toStdString()});
  });
}
