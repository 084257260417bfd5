/*
 * Turns a sound-track choice (the file's default, a track number from 1, or all) into tooltip
 * text, a problem message, a kept-track count and converter maps. ChosenTrack turns the default
 * into the file's default track, so the text and the maps name the same track. SoundTrackMaps
 * indexes the tracks directly and relies on SoundTrackProblem having passed first.
 */
#include "Jobs/SoundTrackChoice.h"

#include "MyUtils.h"

namespace {

// The number of the track the choice keeps; 0 for all or none.
int ChosenTrack(int choice, const std::vector<TSoundTrack>& tracks) {
  if (choice == SoundTrackAll) return 0;
  return choice == SoundTrackDefault ? DefaultSoundTrack(tracks) : choice;
}

}  // namespace

std::string SoundTrackChoiceText(int choice, const std::vector<TSoundTrack>& tracks) {
  if (choice == SoundTrackAll) return "音轨：全部";
  if (choice == SoundTrackDefault && tracks.size() < 2) return std::string();
  const int number = ChosenTrack(choice, tracks);
  // A number outside 1 to the track count gives no text instead of reading past the list.
  if (number < 1 || number > static_cast<int>(tracks.size())) return std::string();
  return "音轨：" + SoundTrackText(number, tracks[number - 1]);
}

std::string SoundTrackProblem(int choice, const std::vector<TSoundTrack>& tracks, bool matroska) {
  if (choice == SoundTrackAll)
    return matroska ? std::string() : "只有 MKV 格式能保留全部音轨，请选择一条音轨";
  if (choice == SoundTrackDefault || (choice >= 1 && choice <= static_cast<int>(tracks.size())))
    return std::string();
  if (tracks.empty()) return StrFormat("这个文件没有音轨，不能选择第 %d 条音轨", choice);
  return StrFormat("这个文件只有 %d 条音轨，没有第 %d 条", static_cast<int>(tracks.size()), choice);
}

int KeptSoundTrackCount(int choice, const std::vector<TSoundTrack>& tracks) {
  if (tracks.empty()) return 0;
  // Any single choice keeps one track, while all keeps every one, e.g. 3 of 3.
  return choice == SoundTrackAll ? static_cast<int>(tracks.size()) : 1;
}

std::string SoundTrackMaps(int choice, const std::vector<TSoundTrack>& tracks) {
  // With fewer than two tracks the converter's own stream choice is kept, so no map is written.
  if (tracks.size() < 2) return std::string();
  if (choice == SoundTrackAll) return " -map 0:a";
  const int number = ChosenTrack(choice, tracks);
  return StrFormat(" -map 0:%d", tracks[number - 1].StreamIndex);
}
