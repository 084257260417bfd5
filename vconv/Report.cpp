/*
 * Produces the JSON reports of a batch and puts them in place. JsonString escapes each text,
 * passing valid UTF-8 through with the help of Utf8CharLength and turning any other byte into a
 * lone-surrogate escape. ReportJson and PlanJson build one object per file from it. WriteReport
 * puts the finished text in place through a temporary file and a rename. ReportTargetProblem
 * checks a report path before a batch starts, and ReportFolderProblem checks its folder once that
 * folder exists.
 */
#include "Report.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "MyUtils.h"

namespace {

// The length of the UTF-8 character at text[i], 0 when the bytes there are
// not one (an overlong form, a surrogate or a value beyond U+10FFFF included).
size_t Utf8CharLength(const std::string& text, size_t i) {
  const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  uint32_t value;
  // ASCII is always one byte, so every byte below 0x80 takes the normal escaping in JsonString.
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out, since they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text does not count as one.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length. A three-byte form must reach 0x800, so E0 80 80 (value 0) is refused; ED A0
  // 80 is refused as the surrogate 0xD800, and F4 90 80 80 as 0x110000.
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8CharLength(text, i);
    if (length == 0) {
      json += StrFormat("\\udc%02x", c);
      ++i;
      continue;
    }
    if (c == '"' || c == '\\')
      json += {'\\', static_cast<char>(c)};
    else if (c == '\n')
      json += "\\n";
    else if (c == '\t')
      json += "\\t";
    else if (c == '\r')
      json += "\\r";
    else if (c < 0x20 || c == 0x7F)
      json += StrFormat("\\u%04x", c);
    else
      json.append(text, i, length);
    i += length;
  }
  return json + "\"";
}

namespace {

// Seconds with millisecond precision; null when unknown.
std::string JsonSeconds(double seconds) { return seconds < 0 ? "null" : StrFormat("%.3f", seconds); }

// A whole number; null when unknown.
std::string JsonCount(int64_t count) {
  return count < 0 ? "null" : StrFormat("%lld", static_cast<long long>(count));
}

std::string JsonStrings(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (size_t i = 0; i < texts.size(); ++i) json += (i ? ", " : "") + JsonString(texts[i]);
  return json + "]";
}

std::string JsonObject(const TFileReport& file) {
  // The reason is always written as a string, empty when there is none, while an empty output or
  // reason code is written as null.
  return "{\"input\": " + JsonString(file.Input) +
         ", \"output\": " + (file.Output.empty() ? std::string("null") : JsonString(file.Output)) +
         ", \"outcome\": " + JsonString(file.Outcome) + ", \"reason\": " + JsonString(file.Reason) +
         ", \"reason_code\": " + (file.ReasonCode.empty() ? std::string("null") : JsonString(file.ReasonCode)) +
         ", \"warnings\": " + JsonStrings(file.Warnings) + ", \"input_duration\": " + JsonSeconds(file.InputDuration) +
         ", \"output_duration\": " + JsonSeconds(file.OutputDuration) +
         ", \"size\": " + JsonCount(file.Size) + ", \"mtime_ns\": " + JsonCount(file.MTimeNs) +
         ", \"seconds\": " + JsonSeconds(file.Seconds) + "}";
}

std::string ErrorText() { return std::strerror(errno); }

}  // namespace

std::string ReportJson(const std::vector<TFileReport>& files) {
  std::string json = "[";
  for (size_t i = 0; i < files.size(); ++i) json += (i ? ",\n " : "\n ") + JsonObject(files[i]);
  // An empty batch still gives a valid array, "[\n]\n".
  return json + "\n]\n";
}

std::string PlanJson(const std::vector<TPlannedFileReport>& files) {
  std::string json = "[";
  for (size_t i = 0; i < files.size(); ++i) {
    const TPlannedFileReport& file = files[i];
    json += (i ? ",\n " : "\n ");
    json += "{\"input\": " + JsonString(file.Input) +
            ", \"output\": " + (file.Output.empty() ? std::string("null") : JsonString(file.Output)) +
            ", \"outcome\": " + JsonString(file.Outcome) + ", \"reason\": " + JsonString(file.Reason) +
            ", \"note\": " + JsonString(file.Note) + ", \"input_options\": " + JsonString(file.InputOptions) +
            ", \"options\": " + JsonString(file.Options) + ", \"picture_filters\": " + JsonString(file.PictureFilters) +
            "}";
  }
  return json + "\n]\n";
}

bool WriteReport(const std::string& path, const std::string& text, std::string& reason) {
  if (path == "-") {
    // The flush makes a failed write to standard output show up now, while errno still describes
    // it.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      reason = "the report cannot be written to standard output: " + ErrorText();
      return false;
    }
    return true;
  }
  const std::filesystem::path target(path);
  // A name of its own, made here: never a file someone put in its place,
  // nor one a link leads elsewhere.
  std::string temporary = (target.parent_path() / ".vconv-report-XXXXXX").string();
  // A bare name has no folder, so the temporary goes into the working folder, the same folder as
  // the target, and the rename stays within one file system.
  if (target.parent_path().empty()) temporary = ".vconv-report-XXXXXX";
  // mkostemp replaces the X's with a name that did not exist and creates that file exclusively;
  // O_CLOEXEC keeps the descriptor from programs started later.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    reason = StrFormat("the report %s cannot be written: %s", path.c_str(), ErrorText().c_str());
    return false;
  }
  // As a file the program made with the user's umask, not mkstemp's 0600.
  const mode_t mask = umask(0);
  // The umask can only be read by setting it, so it is set to 0 and put straight back; with a
  // umask of 022 the report ends up 0644.
  umask(mask);
  bool written = fchmod(fd, 0666 & ~mask) == 0;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is tried again; a write that puts nothing counts as a failure, so the
    // loop cannot spin forever.
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) done += static_cast<size_t>(put);
  }
  // The data reach the disk before the rename, so the name never points at a file whose contents a
  // crash could lose.
  written = written && fsync(fd) == 0;
  if (close(fd) != 0) written = false;
  // rename replaces any existing file of that name in one step.
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  reason = StrFormat("the report %s cannot be written: %s", path.c_str(), ErrorText().c_str());
  // On any failure the temporary is removed, and the target keeps whatever it held before.
  std::remove(temporary.c_str());
  return false;
}

namespace {

// The same file, or the same name for one still to be made.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  // When both exist, comparing device and inode also catches a hard link or another spelling of
  // the same path.
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  std::error_code error;
  // When one or both do not exist, the paths are compared after resolving the part that exists and
  // normalising the rest.
  const std::filesystem::path left = std::filesystem::weakly_canonical(a, error);
  // A path that cannot be resolved counts as a different file.
  if (error) return false;
  const std::filesystem::path right = std::filesystem::weakly_canonical(b, error);
  return !error && left == right;
}

}  // namespace

std::string ReportTargetProblem(const std::string& path, const std::vector<std::string>& batchFiles) {
  // No report, or a report to standard output, has nothing to check.
  if (path.empty() || path == "-") return std::string();
  const auto cannot = [&](const std::string& why) {
    return StrFormat("the report %s cannot be written: %s", path.c_str(), why.c_str());
  };
  struct stat facts {};
  // A path that exists must be a regular file; one that does not exist (ENOENT) is a new name and
  // passes.
  if (stat(path.c_str(), &facts) == 0) {
    if (S_ISDIR(facts.st_mode)) return cannot("it is a folder");
    if (!S_ISREG(facts.st_mode)) return cannot("it is no regular file");
  } else if (errno != ENOENT) {
    // Any other stat failure, such as a folder on the way that may not be searched, is reported
    // with its error.
    return cannot(ErrorText());
  }
  for (const std::string& file : batchFiles)
    if (!file.empty() && file != "-" && SameFile(path, file))
      return cannot(StrFormat("it is %s, which the batch reads or writes", file.c_str()));
  return std::string();
}

std::string ReportFolderProblem(const std::string& path) {
  if (path.empty() || path == "-") return std::string();
  std::string folder = std::filesystem::path(path).parent_path().string();
  // For "a.json" the folder checked is ".".
  if (folder.empty()) folder = ".";
  if (access(folder.c_str(), W_OK) == 0) return std::string();
  // access leaves its error in errno, which the reason quotes.
  return StrFormat("the report %s cannot be written: %s", path.c_str(), ErrorText().c_str());
}
