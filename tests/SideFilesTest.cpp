// The files read beside the media: taken only as regular files within their
// bound, refused with a reason that names them otherwise; and the watermark
// picture's header, checked before any conversion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "Jobs/WaterMark.h"
#include "SideFile.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

// A PNG's signature and header chunk for the size, with the header's
// checksum as given (computed beforehand; a wrong one makes a damaged
// header).
std::string PngHead(uint32_t width, uint32_t height, uint32_t crc) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (const uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift & 0xFF);
  }
  bytes += std::string("\x08\x06\0\0\0", 5);
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(crc >> shift & 0xFF);
  return bytes;
}

// A sparse file of the size, so the bound is tested without writing it.
void MakeSparse(const std::string& path, off_t size) {
  ASSERT_TRUE(WriteFile(path, ""));
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

}  // namespace

TEST(SideFiles, OnlyRegularFilesWithinTheBoundAreRead) {
  const std::string folder = ScratchFolder();
  const std::string text = folder + "/a.srt", empty = folder + "/empty.srt", fifo = folder + "/fifo",
                    large = folder + "/large.srt";
  ASSERT_TRUE(WriteFile(text, "0123456789"));
  ASSERT_TRUE(WriteFile(empty, ""));
  // Nobody writes the FIFO: opening it must not wait for a writer.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  MakeSparse(large, SubtitleFileLimit + 1);
  const struct {
    std::string Path;
    int64_t Limit;
    size_t Head;
    TSideFileRefusal Refusal;
    std::string Expected;  // the bytes read, or the reason
  } cases[] = {
      {text, 10, SIZE_MAX, srNone, "0123456789"},
      {text, 10, 4, srNone, "0123"},
      {empty, 10, SIZE_MAX, srNone, ""},
      {large, SubtitleFileLimit, 1, srTooLarge, "字幕文件 " + large + " 文件太大（上限 20 MB）。"},
      {large, SubtitleFileLimit + 1, 4, srNone, std::string(4, '\0')},
      {"/dev/zero", 20 << 20, SIZE_MAX, srNotRegular, "字幕文件 /dev/zero 不是普通文件。"},
      {fifo, 20 << 20, SIZE_MAX, srNotRegular, "字幕文件 " + fifo + " 不是普通文件。"},
      {folder, 20 << 20, SIZE_MAX, srNotRegular, "字幕文件 " + folder + " 不是普通文件。"},
      {folder + "/missing.srt", 20 << 20, SIZE_MAX, srUnreadable,
       "字幕文件 " + folder + "/missing.srt 无法读取：No such file or directory。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path + " within " + std::to_string(c.Limit));
    const TSideFile file = ReadSideFile("字幕文件", c.Path, c.Limit, c.Head);
    EXPECT_EQ(file.Refusal, c.Refusal);
    EXPECT_EQ(c.Refusal == srNone ? file.Bytes : file.Problem, c.Expected);
    if (c.Refusal != srNone) {
      EXPECT_TRUE(file.Bytes.empty());
    }
  }
}

// Standard input may be a pipe, which has no size to check first: the bound
// holds while it is read.
TEST(SideFiles, StreamsAreReadWithinTheBound) {
  for (const std::string bytes : {"12345", "123456"}) {
    SCOPED_TRACE(bytes);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    const TSideFile stream = ReadSideStream(ends[0], "standard input", 5);
    close(ends[0]);
    if (bytes.size() <= 5) {
      EXPECT_TRUE(stream.Read()) << stream.Problem;
      EXPECT_EQ(stream.Bytes, bytes);
    } else {
      EXPECT_EQ(stream.Refusal, srTooLarge);
    }
  }
}

TEST(SideFiles, WaterMarkPictureIsCheckedToItsHeader) {
  const std::string folder = ScratchFolder();
  const std::string advice = "请换一张 PNG 图片，或在“选项设置”中关闭水印。";
  const std::string good = PngHead(200, 100, 0xC3867F0B);
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Expected;  // after "水印图片 <path> "; empty when the picture is taken
  } cases[] = {
      {"good.png", good, ""},
      {"at-the-limit.png", PngHead(10000, 10000, 0xBA4E6227), ""},
      {"empty.png", "", "无法读取或不是 PNG 图片："},
      {"text.png", "hello, this is no picture at all", "无法读取或不是 PNG 图片："},
      {"cut.png", good.substr(0, 20), "已损坏："},
      {"checksum.png", PngHead(200, 100, 0xC3867F0C), "已损坏："},
      {"no-width.png", PngHead(0, 10, 0x9A105F74), "已损坏："},
      {"huge.png", PngHead(20000, 20000, 0xE3704639), "的尺寸 20000x20000 太大（上限 100 百万像素）："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = folder + "/" + c.Name;
    ASSERT_TRUE(WriteFile(path, c.Bytes));
    EXPECT_EQ(WaterMarkProblem(path), c.Expected.empty() ? "" : "水印图片 " + path + " " + c.Expected + advice);
  }
  const std::string large = folder + "/large.png";
  MakeSparse(large, (50 << 20) + 1);
  for (const std::string& path : {std::string("/dev/zero"), folder, large}) {
    SCOPED_TRACE(path);
    const std::string problem = WaterMarkProblem(path);
    EXPECT_EQ(problem.rfind("水印图片 " + path + " ", 0), 0u) << problem;
    EXPECT_NE(problem.find(path == large ? "文件太大（上限 50 MB）" : "不是普通文件"), std::string::npos) << problem;
  }
}
