#pragma once
// Which of a file's sound tracks an output keeps: the file's default track,
// one the user picked, or (Matroska only) every one.
#include <string>
#include <vector>

#include "SoundTracks.h"

// Which tracks an output keeps: SoundTrackDefault, a track number from 1, or
// SoundTrackAll.
inline constexpr int SoundTrackDefault = 0;
inline constexpr int SoundTrackAll = -1;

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
