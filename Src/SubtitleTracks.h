#pragma once
// The subtitle tracks of a file, as the probe lists them for the menu, the
// tooltip and the option builder.
#include <string>
#include <vector>

#include "LavApi.h"

struct TSubtitleTrack {
  int StreamIndex = -1;
  std::string Codec;     // "subrip", "dvd_subtitle"
  std::string Language;  // the track's language tag ("chi"); empty when untagged
  bool Picture = false;  // drawn pictures rather than text
};

// The file's subtitle tracks in stream order.
std::vector<TSubtitleTrack> SubtitleTracksOf(const AVFormatContext& context);

// "字幕轨 1：chi，subrip（文字）", as the menu and the tooltip name a track;
// `position` counts from 0.
std::string SubtitleTrackText(const TSubtitleTrack& track, int position);
