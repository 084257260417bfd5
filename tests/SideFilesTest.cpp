// The files read beside the media: taken only as regular files within their
// bound, refused with a reason that names them otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "SideFile.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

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
