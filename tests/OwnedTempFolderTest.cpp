// Private temporary folders: each names its owner and holds a lock while it
// lives, so that a later run removes what a killed one left, and only that.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "MyUtils.h"
#include "OwnedTempFolder.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The number of a process that has ended.
int DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// TMPDIR for the test's time, so that the system's folder is not swept.
class TTempDirSetting {
public:
  explicit TTempDirSetting(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) FOld = old, FHadOld = true;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TTempDirSetting() {
    if (FHadOld) setenv("TMPDIR", FOld.c_str(), 1);
    else unsetenv("TMPDIR");
  }

private:
  std::string FOld;
  bool FHadOld = false;
};

}  // namespace

TEST(OwnedTempFolder, RemovesWhatDeadOwnersLeftAndNothingElse) {
  const std::string base = ScratchFolder("-temp");
  const TTempDirSetting temp(base);
  const int dead = DeadPid();
  const std::string left = StrFormat("%s/vconv-passes-%d-aaaaaa", base.c_str(), dead);
  const std::string locked = StrFormat("%s/vconv-passes-%d-bbbbbb", base.c_str(), dead);
  const std::string living = StrFormat("%s/vconv-passes-%d-cccccc", base.c_str(), static_cast<int>(getppid()));
  const std::string otherKind = StrFormat("%s/vconv-subtitles-%d-dddddd", base.c_str(), dead);
  const std::string notOurs = base + "/vconv-passes-eeeeee";
  for (const std::string& folder : {left, locked, living, otherKind, notOurs}) {
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_TRUE(WriteFile(folder + "/file0-0.log", "statistics"));
  }
  // Held as a run on another system sharing the folder would hold it.
  const int lock = open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  std::string own;
  {
    const TOwnedTempFolder folder("vconv-passes");
    ASSERT_TRUE(folder.Error().empty()) << folder.Error();
    own = folder.Path().string();
    EXPECT_EQ(own.rfind(StrFormat("%s/vconv-passes-%d-", base.c_str(), static_cast<int>(getpid())), 0), 0u) << own;
    EXPECT_TRUE(fs::is_directory(own));
    EXPECT_FALSE(fs::exists(left));
    for (const std::string& kept : {locked, living, otherKind, notOurs}) EXPECT_TRUE(fs::exists(kept)) << kept;
    // While it lives, another run takes it for a live owner's.
    EXPECT_EQ(RemoveDeadTempFolders(base, "vconv-passes"), 0);
    EXPECT_TRUE(fs::is_directory(own));
  }
  EXPECT_FALSE(fs::exists(own));
  close(lock);
  // Once nobody holds it, the dead owner's folder goes too.
  EXPECT_EQ(RemoveDeadTempFolders(base, "vconv-passes"), 1);
  EXPECT_FALSE(fs::exists(locked));
}
