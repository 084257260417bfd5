// The reason codes of the report: the same cause gets the same code, a name
// the reason quotes never decides it, and the manual lists every code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ReasonCodes.h"
#include "TestFiles.h"

TEST(ReasonCodes, EachCauseHasItsCode) {
  const struct {
    TJobOutcome Outcome;
    std::string Reason;
    std::vector<std::string> Names;
    std::string Code;
  } cases[] = {
      {joRefused, "/in/字幕 合并/a.avi: Invalid data found when processing input", {"/in/字幕 合并/a.avi"}, "not-media"},
      {joRefused, "/in/音轨.avi: No such file or directory", {"/in/音轨.avi"}, "not-found"},
      {joRefused, "水印图片 /m/合并.png 无法读取：No such file or directory", {"/m/合并.png"}, "watermark"},
      {joRefused, "开始时间在文件结束（00:00:02.000）处或之后。", {}, "piece"},
      {joRefused, "目标大小 1.0 MB 太小，画面码率会低于 50 kbit/s；这个文件至少需要 3.1 MB", {}, "target-size"},
      {joRefused, "这个文件只有 1 条音轨，没有第 2 条", {}, "audio-track"},
      {joRefused, "合并时每个文件只能保留一个音轨，请为这个文件选一个音轨。", {}, "join"},
      {joRefused, "tone.wav is a picture; a disc (pal-dvd) needs a video", {"tone.wav"}, "no-video-for-disc"},
      {joFailed, "Error writing trailer of /o/x.avi: I/O error", {"/o/x.avi", "/o"}, "io-error"},
      {joFailed, "/o/a_(new).mkv: No space left on device", {"/o/a_(new).mkv"}, "disk-full"},
      {joFailed, "something nobody foresaw", {}, "failed"},
      {joRefused, "something nobody foresaw", {}, "refused"},
      {joCompleted, "", {}, ""},
      {joStopped, "", {}, ""},
      {joNotStarted, "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reason);
    EXPECT_EQ(ReasonCodeOf(c.Outcome, c.Reason, c.Names), c.Code);
  }
}

// Every code the program can write is explained in the manual page's
// section on the report, and named once in the table.
TEST(ReasonCodes, ManualListsEveryCode) {
  const std::string man = ReadFile(PROJECT_SOURCE_DIR "/man/vconv.1");
  const size_t report = man.find(".SH REPORT\n");
  ASSERT_NE(report, std::string::npos);
  const std::string section = man.substr(report, man.find("\n.SH ", report + 1) - report);
  std::vector<std::string> seen;
  for (const TReasonCode& code : ReasonCodes()) {
    EXPECT_NE(section.find(std::string(".B ") + code.Code + "\n"), std::string::npos)
        << "man/vconv.1 does not explain " << code.Code;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), code.Code), 0) << code.Code;
    seen.push_back(code.Code);
  }
}
