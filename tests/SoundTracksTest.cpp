// The sound tracks of a file, as the row's menu names them, and the ones
// "vconv convert --audio-track" keeps: the language and channels of each
// track in the output, every track on MKV, a track the file lacks skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MakeFixtures.h"
#include "Jobs/SoundTrackChoice.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

// "eng/2" for each sound stream of the file, in order.
std::vector<std::string> SoundOf(const std::string& path) {
  std::vector<std::string> sound;
  const AVFormatInputPtr input = OpenMedia(path);
  // A file that cannot be opened gives an empty list, so the caller's comparison fails instead of
  // reading a null input.
  if (!input) return sound;
  // Each entry is language and channel count, with "*" added for a default track: the second
  // fixture track gives "chi/1*".
  for (const TSoundTrack& track : SoundTracksOf(input.get()))
    sound.push_back(track.Language + "/" + std::to_string(track.Channels) + (track.Default ? "*" : ""));
  return sound;
}

}  // namespace

TEST(SoundTracks, NamesAndChoices) {
  LoadSystemLibraries();
  const AVFormatInputPtr input = OpenMedia(FixturePath(FixtureTwoLanguageMkv));
  ASSERT_TRUE(input);
  const std::vector<TSoundTrack> tracks = SoundTracksOf(input.get());
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(SoundTrackText(1, tracks[0]), "1：eng，mp2，双声道");
  EXPECT_EQ(SoundTrackText(2, tracks[1]), "2：chi，mp2，单声道（默认）");
  EXPECT_EQ(DefaultSoundTrack(tracks), 2) << "the disposition, not the first track";
  // A track built in place: an empty language is shown as "未知语言", and a count above two channels
  // is written as a number.
  EXPECT_EQ(SoundTrackText(3, {5, "", "ac3", 6, false}), "3：未知语言，ac3，6 声道");

  struct TCase {
    int Choice;
    const char* Tooltip;
    const char* Problem;     // on MKV
    const char* ProblemMp4;  // on another format
  };
  // Each choice is checked for its tooltip and for the problem text on MKV and on another format;
  // an empty problem means the choice is taken, and a choice the file lacks gets no tooltip.
  const TCase cases[] = {
      {SoundTrackDefault, "音轨：2：chi，mp2，单声道（默认）", "", ""},
      {1, "音轨：1：eng，mp2，双声道", "", ""},
      {SoundTrackAll, "音轨：全部", "", "只有 MKV 格式能保留全部音轨，请选择一条音轨"},
      {3, "", "这个文件只有 2 条音轨，没有第 3 条", "这个文件只有 2 条音轨，没有第 3 条"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Choice);
    EXPECT_EQ(SoundTrackChoiceText(c.Choice, tracks), c.Tooltip);
    EXPECT_EQ(SoundTrackProblem(c.Choice, tracks, true), c.Problem);
    EXPECT_EQ(SoundTrackProblem(c.Choice, tracks, false), c.ProblemMp4);
  }
  // With one track there is nothing to choose, so the tooltip is empty.
  EXPECT_EQ(SoundTrackChoiceText(SoundTrackDefault, {tracks[0]}), "") << "one track: nothing to choose";
  EXPECT_EQ(SoundTrackProblem(1, {}, true), "这个文件没有音轨，不能选择第 1 条音轨");
}

TEST(SoundTracks, TheChosenTracksAreTheOutputsSound) {
  LoadSystemLibraries();
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Sound;  // of the output
  };
  const TCase cases[] = {
      {{}, {"chi/1*"}},
      {{"--audio-track", "1"}, {"eng/2"}},
      {{"--format", "MP4", "--audio-track", "2"}, {"chi/1*"}},
      {{"--audio-track", "all"}, {"eng/2", "chi/1*"}},
  };
  const std::string input = FixturePath(FixtureTwoLanguageMkv);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? std::string("default") : c.Args.back());
    const std::string out = ScratchFolder("-out");
    std::vector<std::string> args{"convert", "-o", out};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(input);
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // MP4 is recognised only when "--format MP4" comes first in Args, so any case with another
    // format must keep that order.
    const bool mp4 = c.Args.size() > 1 && c.Args[1] == "MP4";
    EXPECT_EQ(SoundOf(out + "/two_languages_(new)" + (mp4 ? ".mp4" : ".mkv")), c.Sound);
  }

  // A track number past the file's two ends the run with exit code 1, and the file is reported as
  // skipped with the same text SoundTrackProblem gives.
  const std::string out = ScratchFolder("-missing");
  const TRunResult run =
      RunProgram(VCONV_PROGRAM, {"convert", "--audio-track", "3", "-o", out, input}, ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, input + ": skipped: 这个文件只有 2 条音轨，没有第 3 条\n");
}
