// A report read back as --skip-done reads it: what ReportJson wrote, names
// that are no UTF-8 included, and the merged reports of a cluster batch,
// which another JSON writer made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Report.h"
#include "ReportReader.h"

namespace {

// Compares every field the reader fills, so a member the reader drops or mangles fails here, not
// later in --skip-done.
void ExpectSame(const TFileReport& read, const TFileReport& written) {
  EXPECT_EQ(read.Input, written.Input);
  EXPECT_EQ(read.Output, written.Output);
  EXPECT_EQ(read.Outcome, written.Outcome);
  EXPECT_EQ(read.Reason, written.Reason);
  EXPECT_EQ(read.ReasonCode, written.ReasonCode);
  EXPECT_EQ(read.Warnings, written.Warnings);
  EXPECT_EQ(read.InputDuration, written.InputDuration);
  EXPECT_EQ(read.OutputDuration, written.OutputDuration);
  EXPECT_EQ(read.Size, written.Size);
  EXPECT_EQ(read.MTimeNs, written.MTimeNs);
  EXPECT_EQ(read.Seconds, written.Seconds);
}

}  // namespace

TEST(ReportReader, ReadsBackWhatTheReportWrote) {
  // The input name mixes a quote, a backslash, a tab, the bytes 0xFF 0xFE that are no UTF-8, and
  // Chinese text. The size 9007199254740993 is 2^53 + 1, which a double cannot hold, so it reads
  // back equal only if integers are kept as integers.
  TFileReport done{"/in/odd \"q\" back\\slash\ttab \xff\xfe 中文.wav", "/out/odd_(new).mp3", "completed", "", "",
                   {"a warning\nof two lines"}, 1.5, 1.25, 9007199254740993LL, 1781423947123456789LL, 0.125};
  // Unknown durations, size and time are -1, and the reason holds the control byte 0x01, which
  // must survive the writer's escaping.
  TFileReport failed{"/in/broken.avi", "", "skipped", "无法打开 \x01", "not-media", {}, -1, -1, -1, -1, 0};
  const std::vector<TFileReport> written = {done, failed};
  std::vector<TFileReport> read;
  std::string reason;
  ASSERT_TRUE(ParseReportJson(ReportJson(written), read, reason)) << reason;
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSame(read[i], written[i]);
  }
}

// What another writer makes of a report: every character escaped, members
// in another order and some it added, other spacing.
TEST(ReportReader, ReadsAnotherWritersJson) {
  const std::string merged =
      "[{\"seconds\": 2.5, \"extra\": {\"a\": [1, true, null, \"x\"]}, \"input\": "
      "\"/in/\\u4e2d\\ud83d\\ude00\\udcff\\/x.wav\", \"mtime_ns\": 17, \"size\": 3, \"output\": null, "
      "\"outcome\": \"completed\", \"warnings\": [], \"reason\": \"\"}]";
  std::vector<TFileReport> read;
  std::string reason;
  ASSERT_TRUE(ParseReportJson(merged, read, reason)) << reason;
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].Input, "/in/中\xF0\x9F\x98\x80\xff/x.wav");
  EXPECT_EQ(read[0].Output, "");
  EXPECT_EQ(read[0].Size, 3);
  EXPECT_EQ(read[0].MTimeNs, 17);
  EXPECT_EQ(read[0].Seconds, 2.5);
}

TEST(ReportReader, RefusesWhatIsNoReport) {
  const char* const texts[] = {
      "", "{}", "[", "[{\"input\": \"a\"}", "[{\"input\": \"a\"}] x", "[{\"input\": 1}]", "[{\"size\": \"1\"}]",
      "[{\"input\": \"\\ud800\"}]", "[{\"input\": \"\\q\"}]", "[{\"input\": \"a\nb\"}]", "[{\"input\" \"a\"}]",
      "[1]",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::vector<TFileReport> read;
    std::string reason;
    // A refusal must also say why.
    EXPECT_FALSE(ParseReportJson(text, read, reason));
    EXPECT_FALSE(reason.empty());
  }
}
