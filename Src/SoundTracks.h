#pragma once
// The sound tracks of a file and which of them an output keeps: the file's
// default track, one the user picked, or (Matroska only) every one. Tracks
// are counted from 1 in the file's stream order, as the row's menu and
// `vconv convert --audio-track` list them.
#include <string>
#include <vector>

#include "FFEncode/Records.h"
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

// Which tracks an output keeps: SoundTrackDefault, a track number from 1, or
// SoundTrackAll.
inline constexpr int SoundTrackDefault = 0;
inline constexpr int SoundTrackAll = -1;

// The number of the track the file marks as its default, else 1; 0 for a
// file without sound.
int DefaultSoundTrack(const std::vector<TSoundTrack>& tracks);

// A track as the row's menu shows it, in the words of the file information
// window: "2：eng，aac，双声道（默认）".
std::string SoundTrackText(int number, const TSoundTrack& track);
// The choice as the row's tooltip says it: "音轨：2：eng，aac，双声道", "音轨：全部"; empty
// for the default choice of a file with fewer than two tracks, where there
// is nothing to choose.
std::string SoundTrackChoiceText(int choice, const std::vector<TSoundTrack>& tracks);

// Why the choice cannot be carried out on the file, in the user's words;
// empty when it can. Only Matroska keeps several tracks in one output.
std::string SoundTrackProblem(int choice, const std::vector<TSoundTrack>& tracks, bool matroska);

// How many tracks the output keeps.
int KeptSoundTrackCount(int choice, const std::vector<TSoundTrack>& tracks);

// The maps of the chosen tracks (" -map 0:2", " -map 0:a"). A file with one
// track or none keeps the converter's own choice of streams: empty then.
// Check SoundTrackProblem first. The picture's map is the caller's
// (FileOptions.cpp), since other choices name streams too.
std::string SoundTrackMaps(int choice, const std::vector<TSoundTrack>& tracks);
