/*
 * Maps the reason a file failed or was refused to a stable code. Codes holds each code with its
 * meaning for listing. Rows holds pieces of reason text and the code each implies, searched in
 * order. ReasonCodeOf first strips the quoted names from its own copy of the reason. It then
 * returns the code of the first row whose text remains, and otherwise falls back to a general code
 * chosen by the outcome.
 */
#include "ReasonCodes.h"

#include <algorithm>
#include <string_view>

namespace {

// The order of this array is the order ReasonCodes hands out; each entry is a code and its
// meaning.
const TReasonCode Codes[] = {
    {"join", "the files cannot be joined as they are, or a choice does not apply to a join"},
    {"watermark", "the watermark picture cannot be read or is too large"},
    {"piece", "the piece (--start, --end) does not fit the file"},
    {"target-size", "the file cannot be made the --target-size"},
    {"audio-track", "the file has not the sound track asked for"},
    {"subtitles", "the subtitles asked for cannot be kept or burnt"},
    {"copy", "the streams cannot be copied (--copy)"},
    {"no-video-for-disc", "a disc format needs a video the file does not have"},
    {"nothing-to-convert", "the file has nothing the format can hold (no sound for MP3, say)"},
    {"picture-too-large", "the picture is larger than the program converts"},
    {"not-found", "the file or a folder is missing"},
    {"not-media", "the file is damaged or no media file"},
    {"is-folder", "the name is a folder"},
    {"permission", "reading or writing is not permitted"},
    {"name-too-long", "a file name is too long"},
    {"same-file", "the output would be the input"},
    {"output-busy", "another conversion writes the same output"},
    {"disk-full", "no space is left on the output's disk"},
    {"file-too-large", "the output grew beyond the largest file the disk allows"},
    {"read-only", "the output folder cannot be written"},
    {"empty-output", "nothing was converted into the output"},
    {"stalled", "nothing more came out after the inputs had ended"},
    {"timed-out", "reading or writing the file timed out"},
    {"no-decoder", "the file's codec cannot be decoded"},
    {"no-encoder", "the format's encoder is missing"},
    {"filter-error", "the file's sound or picture cannot be processed"},
    {"encoder-settings", "the encoder does not take the settings"},
    {"out-of-memory", "memory ran out"},
    {"io-error", "reading or writing failed"},
    {"bad-options", "an option of the conversion is wrong"},
    {"failed", "a conversion failed for another reason"},
    {"refused", "a file was skipped for another reason"},
};

// One search row: a reason that holds Found anywhere gets Code.
struct TReasonRow {
  std::string_view Found;  // a part of the reason
  const char* Code;
};

// Searched from the top: the program's own reasons, which may quote a
// library's text ("水印图片 … 无法读取：No such file or directory"), come
// before the engine's and the libraries' texts, and the particular texts
// before the general ones they appear with.
const TReasonRow Rows[] = {
    {"合并", "join"},
    {"Cannot join files", "join"},
    {"水印图片", "watermark"},
    {"开始时间", "piece"},
    {"结束时间", "piece"},
    {"片段短于一帧", "piece"},
    {"目标大小", "target-size"},
    {"不能按目标大小转换", "target-size"},
    {"音轨", "audio-track"},
    {"字幕", "subtitles"},
    {"直接复制", "copy"},
    {"Could not determine norm", "no-video-for-disc"},
    {"is a picture; a disc", "no-video-for-disc"},
    {"would contain no stream", "nothing-to-convert"},
    {"megapixels", "picture-too-large"},
    {"is not a picture this program can read", "not-a-picture"},
    {"is the same file as input", "same-file"},
    {"is being written by another conversion", "output-busy"},
    {"No space left on device", "disk-full"},
    {"File too large", "file-too-large"},
    {"Read-only file system", "read-only"},
    {"Permission denied", "permission"},
    {"No such file or directory", "not-found"},
    {"File name too long", "name-too-long"},
    {"Is a directory", "is-folder"},
    {"Output file is empty, nothing was encoded", "empty-output"},
    {"The conversion stalled", "stalled"},
    {"Connection timed out", "timed-out"},
    {"Decoder (codec", "no-decoder"},
    {"Decoder not found", "no-decoder"},
    {"Encoder (codec", "no-encoder"},
    {"Encoder not found", "no-encoder"},
    {"Error opening filters", "filter-error"},
    {"Error while opening encoder", "encoder-settings"},
    {"Invalid data found when processing input", "not-media"},
    {"Demuxer not found", "not-media"},
    {"Out of memory", "out-of-memory"},
    {"Cannot allocate memory", "out-of-memory"},
    {"I/O error", "io-error"},
    {"Missing argument for option", "bad-options"},
    {"Unrecognized option", "bad-options"},
    {"Invalid argument", "bad-options"},
};

}  // namespace

// The span covers the whole array, so an entry added to Codes is listed without other changes.
std::span<const TReasonCode> ReasonCodes() { return Codes; }

std::string ReasonCodeOf(TJobOutcome outcome, std::string reason, const std::vector<std::string>& quotedNames) {
  // Only the two outcomes that carry a reason get a code; any other outcome yields an empty
  // string.
  if (outcome != joFailed && outcome != joRefused) return std::string();
  // Whole paths before the parts of them that are names too.
  std::vector<std::string> names = quotedNames;
  // Longest first: when both "/v/a.mp4" and "a.mp4" are quoted, the whole path is erased before
  // its last part could be cut out of it and leave "/v/" behind.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // Each name is erased wherever it occurs, in this by-value copy only. An empty name is skipped,
  // since finding it always succeeds at 0 and erasing nothing would never end the loop.
  for (const std::string& name : names)
    for (size_t at; !name.empty() && (at = reason.find(name)) != std::string::npos;) reason.erase(at, name.size());
  // The first row found wins: a reason holding both "Permission denied" and "No such file or
  // directory" gets "permission", whose row stands higher.
  for (const TReasonRow& row : Rows)
    if (reason.find(row.Found) != std::string::npos) return row.Code;
  // When no row matches, a failed file gets "failed" and a skipped one gets "refused".
  return outcome == joFailed ? "failed" : "refused";
}
