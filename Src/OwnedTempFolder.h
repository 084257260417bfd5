#pragma once
// A private folder in the system's temporary folder for files a run needs
// only while it lasts (the statistics of two passes, the subtitle text
// handed to the renderer). A run that is killed cannot remove its folder,
// so each names its owner and holds a lock on itself while the owner
// lives: the next run of the same kind removes the folders whose owner is
// gone, as hidden outputs are taken over from dead writers.
#include <filesystem>
#include <string>

class TOwnedTempFolder {
public:
  // "<temp>/<kind>-<pid>-XXXXXX"; empty Path() when it could not be made,
  // Error() then says why. Left-overs of the kind are removed first.
  explicit TOwnedTempFolder(const std::string& kind);
  ~TOwnedTempFolder();
  TOwnedTempFolder(const TOwnedTempFolder&) = delete;
  TOwnedTempFolder& operator=(const TOwnedTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  const std::string& Error() const { return FError; }

private:
  std::filesystem::path FPath;
  std::string FError;
  int FLock = -1;  // the folder, open and locked while it is ours
};

// The temporary folder the runs use: TMPDIR's, else /tmp; never one whose
// name needs quoting in an option text.
std::filesystem::path RunTempBase();

// Removes the folders "<base>/<kind>-<pid>-*" whose process has ended and
// whose lock nobody holds; returns how many went.
int RemoveDeadTempFolders(const std::filesystem::path& base, const std::string& kind);
