#pragma once
// The benchmark's input: 1280x720 25 fps H.264 with AAC stereo sound, of a
// given length, with content that keeps the encoders busy (a panning
// texture with objects moving against it, and a sweeping tone over noise).
#include <cstdint>
#include <string>

// Writes the clip at `path` unless a readable one of that length is there
// already; the clip is first written beside it under a temporary name, so an
// interrupted run never leaves a clip that looks finished. Libraries must be
// loaded. False with `error` set on failure.
bool EnsureBenchClip(const std::string& path, int seconds, std::string& error);

// The size benchmark's inputs, 640x360 with the same sound: a speaker before
// a still background, the panning texture with moving objects (sport), and
// pictures full of fresh noise.
enum TClipContent : int { ccTalkingHead, ccSport, ccNoise };
inline constexpr const char* ClipContentNames[] = {"talking head", "sport", "noise"};
bool EnsureContentClip(const std::string& path, int seconds, TClipContent content, std::string& error);

// Facts of a finished file, read by demuxing it: the duration (seconds) and
// the packet counts of the first video and audio streams; false when the
// file cannot be opened or read.
struct TClipFacts {
  double Duration = 0;
  long VideoPackets = 0;
  long AudioPackets = 0;
  int64_t VideoBytes = 0;  // the first video stream's packets, added up
  std::string Description;  // "1280x720 25 fps h264, aac 48000 Hz stereo"
};
bool ReadClipFacts(const std::string& path, TClipFacts& facts, std::string& error);
