// Where an output's bytes go on the local disk: the files a name reaches
// through the protocols that wrap other names, and the hidden file each
// output is written into.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "FFmpegOpt/OutputTarget.h"
#include "LavApi.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

TEST(OutputTarget, LocalFilesOfWrappedNames) {
  const std::string folder = ScratchFolder();
  const std::string list = folder + "/list.txt";
  ASSERT_TRUE(WriteFile(list, "a.avi\r\n/abs/b.avi\n\nhttp://host/c\n"));
  struct TCase {
    std::string Name;
    std::vector<std::string> Paths;
    bool Unresolved;
  };
  const TCase cases[] = {
      {"in.avi", {"in.avi"}, false},
      {"file:in.avi", {"in.avi"}, false},
      {"./10:30.avi", {"./10:30.avi"}, false},
      {"cache:in.avi", {"in.avi"}, false},
      {"CACHE:in.avi", {"in.avi"}, false},
      {"async:cache:file:/x/in.avi", {"/x/in.avi"}, false},
      {"crypto+file:in.avi", {"in.avi"}, false},
      {"md5:out.txt", {"out.txt"}, false},
      {"md5:", {}, false},  // standard output
      {"subfile,,start,0,end,0,,:in.avi", {"in.avi"}, false},
      {"subfile,,start,0,end,0,,", {"subfile,,start,0,end,0,,"}, false},  // no ":": a plain file name
      {"concat:a.mpg|cache:b.mpg|http://h/c", {"a.mpg", "b.mpg"}, false},
      {"tee:a.ts|b.ts", {"a.ts", "b.ts"}, false},
      {"concatf:" + list, {list, "a.avi", folder + "/a.avi", "/abs/b.avi"}, false},
      {"concatf:" + folder + "/missing.txt", {folder + "/missing.txt"}, true},
      {"http://host/in.avi", {}, false},
      {"pipe:1", {}, false},
      {"cache:udp://host:1", {}, false},
      {"someday:in.avi", {}, true},  // a protocol this list does not know
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TLocalFiles found = LocalFilesOf(c.Name);
    EXPECT_EQ(found.Paths, c.Paths);
    EXPECT_EQ(found.Unresolved, c.Unresolved);
  }
}

// A name that cannot be resolved is taken for the output's file when it
// holds the output file's name; a network URL never is.
TEST(OutputTarget, SameFileAsInputThroughWrappers) {
  const std::string folder = ScratchFolder();
  const std::string input = folder + "/in.avi";
  ASSERT_TRUE(WriteFile(input, "bytes"));
  const std::string fresh = folder + "/new.avi";
  struct TCase {
    std::string Output;
    std::vector<std::string> Inputs;
    int Index;
  };
  const TCase cases[] = {
      {input, {"http://host/in.avi", "cache:" + input}, 1},
      {"md5:" + input, {"async:" + input}, 0},
      {fresh, {"concat:" + input + "|" + fresh}, 0},  // not there yet: by resolved path
      {fresh, {"someday:" + folder + "/new.avi"}, 0},
      {fresh, {"someday:" + input}, -1},
      {"http://host/in.avi", {input}, -1},
      {folder + "/other.avi", {"subfile,,start,0,end,0,,:" + input}, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output);
    EXPECT_EQ(SameFileAsInput(c.Output, c.Inputs), c.Index);
  }
}

namespace {

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Outputs whose names differ only at their end, after a start too long for
// the hidden name, still get hidden names of their own that fit.
TEST(OutputTarget, LongNamesGetHiddenNamesOfTheirOwn) {
  const std::string base = "/f/" + std::string(240, 'x') + "视频";  // 246 bytes of name
  const std::string first = TempPathBeside(base + "_(new_1).mkv");
  const std::string second = TempPathBeside(base + "_(new_2).mkv");
  EXPECT_NE(first, second);
  for (const std::string& hidden : {first, second}) {
    const std::string name = fs::path(hidden).filename().string();
    EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX)) << name;
    EXPECT_EQ(name.front(), '.');
    EXPECT_EQ(name.substr(name.size() - 5), ".part");
  }
  EXPECT_EQ(TempPathBeside("/f/clip.mkv"), "/f/.clip.mkv.part");
}

TEST(OutputTarget, NextNumberedNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"/f/out.mkv", "/f/out_(stopped).mkv"},
      {"/f/out_(stopped).mkv", "/f/out_(stopped_1).mkv"},
      {"/f/out_(stopped_9).mkv", "/f/out_(stopped_10).mkv"},
      {"/f.d/out", "/f.d/out_(stopped)"},
  };
  for (const auto& [taken, next] : cases) EXPECT_EQ(NextNumberedName(taken, "stopped"), next);
  EXPECT_EQ(NextNumberedName("/f/a_(new)_pal_vcd.mpg", "new"), "/f/a_(new_1)_pal_vcd.mpg");
  const std::string longName = NextNumberedName("/f/" + std::string(250, 'y') + ".mkv", "stopped");
  EXPECT_EQ(fs::path(longName).filename().string().size(), static_cast<size_t>(NAME_MAX));
}

// One writer per hidden file: a second is refused while the first holds
// it; a left-over nobody holds is not counted and is taken over; a file
// is removed only while it is still the one created, wherever its folder
// went.
TEST(OutputTarget, TemporaryFilesHaveOneWriter) {
  const std::string folder = ScratchFolder();
  const std::string output = folder + "/out.mkv";
  const std::string hidden = folder + "/.out.mkv.part";
  {
    TTempOutputFile first, second;
    ASSERT_EQ(first.Create(output), 0);
    EXPECT_EQ(first.Path(), hidden);
    EXPECT_TRUE(TempFileHeld(output));
    EXPECT_EQ(second.Create(output), AVERROR(EBUSY));
    EXPECT_FALSE(second.Held());
  }
  EXPECT_FALSE(fs::exists(hidden)) << "removed when released";
  EXPECT_FALSE(TempFileHeld(output));

  // A killed writer's left-over.
  ASSERT_TRUE(WriteFile(hidden, "left over"));
  EXPECT_FALSE(TempFileHeld(output));
  {
    TTempOutputFile taker;
    ASSERT_EQ(taker.Create(output), 0);
    EXPECT_EQ(ReadFile(hidden), "") << "taken over, emptied";
    // Another file put in its place is not removed.
    ASSERT_EQ(::unlink(hidden.c_str()), 0);
    ASSERT_TRUE(WriteFile(hidden, "someone else's"));
  }
  EXPECT_EQ(ReadFile(hidden), "someone else's");
  ASSERT_EQ(::unlink(hidden.c_str()), 0);

  // The folder renamed while the file is written.
  const std::string moved = ScratchFolder("-moved");
  fs::remove(moved);
  {
    TTempOutputFile writer;
    ASSERT_EQ(writer.Create(output), 0);
    fs::rename(folder, moved);
    std::string finalPath = output;
    EXPECT_EQ(writer.Commit(finalPath, true, nullptr), AVERROR(ENOENT));
  }
  EXPECT_TRUE(fs::is_empty(moved)) << "the hidden file went with its writer";
}

// A chosen name never replaces a file: the next free one is taken. The
// engine's own rule replaces, keeping the mode of the file replaced.
TEST(OutputTarget, CommitReplacesOnlyWhenAllowed) {
  const std::string folder = ScratchFolder();
  const std::string output = folder + "/out.mkv";
  ASSERT_TRUE(WriteFile(output, "existing"));
  ASSERT_TRUE(WriteFile(folder + "/out_(stopped).mkv", "existing too"));
  {
    TTempOutputFile writer;
    ASSERT_EQ(writer.Create(output), 0);
    ASSERT_TRUE(WriteFile(writer.Path(), "new"));
    std::string finalPath = output;
    EXPECT_EQ(writer.Commit(finalPath, false, [](const std::string& taken) { return NextNumberedName(taken, "stopped"); }),
              0);
    EXPECT_EQ(finalPath, folder + "/out_(stopped_1).mkv");
    EXPECT_FALSE(writer.Held());
  }
  EXPECT_EQ(ReadFile(output), "existing");
  EXPECT_EQ(ReadFile(folder + "/out_(stopped_1).mkv"), "new");
  {
    TTempOutputFile writer;
    ASSERT_EQ(writer.Create(output), 0);
    std::string finalPath = output;
    EXPECT_EQ(writer.Commit(finalPath, false, nullptr), AVERROR(EEXIST));
  }

  ASSERT_EQ(::chmod(output.c_str(), 0600), 0);
  TTempOutputFile writer;
  ASSERT_EQ(writer.Create(output), 0);
  ASSERT_TRUE(WriteFile(writer.Path(), "replacement"));
  std::string finalPath = output;
  ASSERT_EQ(writer.Commit(finalPath, true, nullptr), 0);
  EXPECT_EQ(ReadFile(output), "replacement");
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"out.mkv", "out_(stopped).mkv", "out_(stopped_1).mkv"}));
}
