#pragma once
// The sound tracks of a file, as the probe lists them for the menu, the
// tooltip and the choice of a track (Jobs/SoundTrackChoice.h). Tracks are
// counted from 1 in the file's stream order, as the row's menu and
// `vconv convert --audio-track` list them.
#include <string>
#include <vector>

#include "LavApi.h"

struct TSoundTrack {
  int StreamIndex = -1;   // in the file
  std::string Language;   // the stream's language tag ("chi", "eng"); empty without one
  std::string Codec;      // the decoder's name for it ("aac")
  int Channels = 0;
  bool Default = false;   // marked as the file's default track

  bool operator==(const TSoundTrack&) const = default;
};

// The sound tracks of an opened file, in stream order.
std::vector<TSoundTrack> SoundTracksOf(const AVFormatContext* context);

// The number of the track the file marks as its default, else 1; 0 for a
// file without sound.
int DefaultSoundTrack(const std::vector<TSoundTrack>& tracks);

// A track as the row's menu shows it, in the words of the file information
// window: "2：eng，aac，双声道（默认）".
std::string SoundTrackText(int number, const TSoundTrack& track);
