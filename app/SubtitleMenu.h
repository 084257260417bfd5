#pragma once
// The "字幕" submenu of the file list's context menu: what becomes of one
// row's subtitles, with the choice the row holds checked.
#include <QString>
#include <functional>

#include "Jobs/FileOptions.h"

class QMenu;

// Fills the menu with the choices for the file in the format: "无字幕",
// "保留字幕轨" where the format keeps tracks, and "烧录到画面" with each
// subtitle track of the file, the subtitle file of its name beside it and
// "选择字幕文件...". `choose` gets the choice the user takes; `pickFile`
// asks for a subtitle file (empty when cancelled).
void FillSubtitleMenu(QMenu& menu, const TSubtitleChoice& current, const TProbeResult& probe, TOutputFormat format,
                      const std::function<void(const TSubtitleChoice&)>& choose,
                      const std::function<QString()>& pickFile);

// The file dialog's filter for subtitle files.
inline constexpr const char* SubtitleFileFilter = "字幕文件 (*.srt *.ass *.ssa)";
