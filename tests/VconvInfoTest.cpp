// "vconv info", run as a child process the way scripts run it: the
// decoder's description text on standard output, its error text on standard
// error, and an exit status that says whether every file opened.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

// The text the component itself gives for the file, in this process.
std::string DecoderText(const std::string& path) {
  TFFDecoder decoder;
  EXPECT_TRUE(decoder.LoadFile(path)) << decoder.LastErrMsg();
  return decoder.FileInfoText();
}

std::string DecoderError(const std::string& path) {
  TFFDecoder decoder;
  EXPECT_FALSE(decoder.LoadFile(path));
  return decoder.LastErrMsg();
}

}  // namespace

// Every fixture as one run: the texts in the order given, byte for byte, and
// durations that match the generated media.
TEST(VconvInfo, PrintsTheDecoderTextOfEachFile) {
  LoadSystemLibraries();
  struct TFile {
    const char* Name;
    double Seconds;
  } files[] = {
      {FixtureGoldenAvi, 2.0}, {FixtureColourMkv, 3.0}, {FixtureMp4, 2.0}, {FixtureWav, 2.0}, {FixtureUnicodeAvi, 2.0},
  };
  std::vector<std::string> args{"info"};
  std::string expected;
  for (const TFile& file : files) {
    args.push_back(FixturePath(file.Name));
    expected += DecoderText(FixturePath(file.Name));
  }
  const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder());
  EXPECT_FALSE(run.Killed);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, expected);

  const std::regex durationLine("\nDuration: (\\d+):(\\d+):(\\d+\\.\\d+),");
  std::vector<double> durations;
  for (auto it = std::sregex_iterator(run.Out.begin(), run.Out.end(), durationLine); it != std::sregex_iterator(); ++it)
    durations.push_back(std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]));
  ASSERT_EQ(durations.size(), std::size(files));
  for (size_t i = 0; i < durations.size(); ++i) EXPECT_NEAR(durations[i], files[i].Seconds, 0.05) << files[i].Name;
}

// Files that cannot be opened: the decoder's error text on standard error,
// after whatever the log says, nothing on standard output, exit status 1,
// and no crash.
TEST(VconvInfo, BrokenFilesGiveTheDecoderErrorText) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  std::string noise;
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  const std::string golden = ReadFile(FixturePath(FixtureGoldenAvi));
  const std::string mp4 = ReadFile(FixturePath(FixtureMp4));
  const struct {
    const char* Name;
    std::string Bytes;
  } files[] = {
      {"empty.avi", ""},
      {"garbage.bin", noise},
      {"truncated-header.avi", golden.substr(0, 100)},
      {"no-index.mp4", mp4.substr(0, 200)},
      {"half-header.mkv", ReadFile(FixturePath(FixtureColourMkv)).substr(0, 60)},
  };
  std::vector<std::string> paths;
  for (const auto& file : files) {
    paths.push_back(folder + "/" + file.Name);
    WriteFile(paths.back(), file.Bytes);
  }
  paths.push_back(folder + "/missing.avi");
  paths.push_back(folder);  // a folder

  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string message = DecoderError(path);
    ASSERT_EQ(message.rfind(path + ": ", 0), 0u) << message;
    const TRunResult run = RunProgram(VCONV_PROGRAM, {"info", path}, ScratchFolder("-run"));
    EXPECT_FALSE(run.Killed);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    // The log may say more before it; the reason itself comes once, last.
    ASSERT_GT(run.Err.size(), message.size()) << run.Err;
    EXPECT_EQ(run.Err.find(message), run.Err.size() - message.size() - 1) << run.Err;
    EXPECT_EQ(run.Err.back(), '\n');
    // Quiet leaves the reason alone.
    const TRunResult quiet = RunProgram(VCONV_PROGRAM, {"info", "--log-level", "quiet", path}, ScratchFolder("-run"));
    EXPECT_EQ(quiet.ExitCode, 1);
    EXPECT_EQ(quiet.Err, message + "\n");
  }
}

// One bad file among good ones: the good ones are still described, in
// order, and the status says that not all opened.
TEST(VconvInfo, OneBadFileAmongGoodOnes) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const std::string bad = folder + "/empty.avi";
  WriteFile(bad, "");
  const std::string first = FixturePath(FixtureWav);
  const std::string last = FixturePath(FixtureGoldenAvi);
  const TRunResult run = RunProgram(VCONV_PROGRAM, {"info", first, bad, last}, folder);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, DecoderText(first) + DecoderText(last));
  // The library's doubts about the file may come first; the reason last.
  const std::string reason = DecoderError(bad) + "\n";
  ASSERT_GE(run.Err.size(), reason.size()) << run.Err;
  EXPECT_EQ(run.Err.substr(run.Err.size() - reason.size()), reason);
}

// A file cut after its headers still opens and is described from what is
// there.
TEST(VconvInfo, TruncatedFileWithWholeHeaders) {
  LoadSystemLibraries();
  const std::string path = ScratchFolder() + "/cut.avi";
  WriteFile(path, ReadFile(FixturePath(FixtureGoldenAvi)).substr(0, 20000));
  const TRunResult run = RunProgram(VCONV_PROGRAM, {"info", path}, ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, DecoderText(path));
  EXPECT_NE(run.Out.find("\r\nDuration: "), std::string::npos) << run.Out;
}

TEST(VconvInfo, WithoutFilesSaysSo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info"}, {"info", "--log-level", "warning"}}) {
    SCOPED_TRACE(args.size());
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder());
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "vconv info: no FILE to describe\nTry 'vconv info --help' for more information.\n");
  }
}
