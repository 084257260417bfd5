#pragma once
// Where an output's bytes go on the local disk: the guard that keeps a task
// from writing over one of its own inputs, and the temporary name a plain
// file is written under until the task has made it whole.
#include <functional>
#include <string>
#include <vector>

// An output or attachment name that names a URL of a protocol other than
// "file" ("scheme:" before any "/"). Local paths, also with a ":" in a
// folder or file name, are not URLs.
bool IsUrlName(const std::string& name);
// The local path of a name that is not a URL ("file:" removed).
std::string LocalPathOf(const std::string& name);

// The local files a name reaches: itself for a path or a "file:" name, and
// through the protocols that wrap other names ("cache:", "async:",
// "crypto:", "md5:", "subfile,…:", "concat:a|b", "tee:a|b", "concatf:")
// the files they wrap. A URL of any other known protocol (network, pipes,
// data) reaches none. Unresolved: a name whose protocol this list does not
// know, or whose wrapped names cannot be read (a "concatf:" list); what it
// reaches cannot be told.
struct TLocalFiles {
  std::vector<std::string> Paths;
  bool Unresolved = false;
};
TLocalFiles LocalFilesOf(const std::string& name);

// The index in `inputNames` of the input that `outputName` writes over
// (the same device and inode as a file either reaches; the resolved path
// when the output does not exist yet), or -1. An input that cannot be
// resolved counts as the output's file when its name holds the output
// file's name: what cannot be told is not risked.
int SameFileAsInput(const std::string& outputName, const std::vector<std::string>& inputNames);

// The file a plain local output becomes, and the hidden name in the same
// folder it is written under meanwhile (".name.part"). Both are empty for
// what is not a regular local file: URLs, pipes, devices.
struct TTempTarget {
  std::string FinalPath;
  std::string TempPath;
};
TTempTarget TempTargetFor(const std::string& outputName);
// The hidden name beside a local path that the file is written under:
// ".name.part", or, for a name too long for that, its start cut by whole
// UTF-8 characters and a digest of the whole name in its place, so that
// two names never share one.
std::string TempPathBeside(const std::string& path);
// A live writer holds the hidden file of the path; one left by a killed
// writer is not held (and counts as nothing).
bool TempFileHeld(const std::string& path);

// The base of a name cut (by whole UTF-8 characters) so that base and
// ending fit the file system's limit on one name.
std::string FittingBase(const std::string& base, const std::string& ending);
// The next name of a numbered series: "a.mkv" -> "a_(label).mkv" ->
// "a_(label_1).mkv" -> "a_(label_2).mkv"; what follows the series'
// bracket (an extension, a disc's ending) stays.
std::string NextNumberedName(const std::string& path, const std::string& label);

// The name to try when an output's name was taken by another file.
using TNextOutputName = std::function<std::string(const std::string& taken)>;

// The hidden file a local output is written into, created by this writer
// alone and locked for as long as it is held, so that no other writer takes
// it and a later run can tell a left-over from a file being written. Removal
// and renaming go through the folder and the file it opened, never by a
// name that may by then lead elsewhere.
class TTempOutputFile {
public:
  TTempOutputFile() = default;
  ~TTempOutputFile() { Discard(); }
  TTempOutputFile(const TTempOutputFile&) = delete;
  TTempOutputFile& operator=(const TTempOutputFile&) = delete;

  // Creates and locks TempPathBeside(finalPath); a left-over that no writer
  // holds is taken over, emptied. 0, AVERROR(EBUSY) when another writer
  // holds it, or another negative code.
  int Create(const std::string& finalPath);
  bool Held() const { return FLock >= 0; }
  const std::string& Path() const { return FPath; }
  // Gives the file its final name. With replace an existing file of that
  // name is replaced and its mode kept; otherwise no file is ever replaced:
  // a taken name gives way to nextName(name) until one is free, or fails
  // with AVERROR(EEXIST) without nextName. finalPath becomes the name
  // written. 0 or a negative code; the file is no longer held after a
  // success.
  int Commit(std::string& finalPath, bool replace, const TNextOutputName& nextName);
  // Removes the file this writer created, wherever its folder went.
  void Discard();

private:
  int FFolder = -1;  // the folder, opened as a path
  int FLock = -1;    // the file, locked
  std::string FName;
  std::string FPath;
};
