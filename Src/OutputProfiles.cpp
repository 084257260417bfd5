#include "OutputProfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <thread>

#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/OutputTarget.h"
#include "MyUtils.h"
#include "StreamCopy.h"
#include "WaterMark.h"

namespace {

struct TFormatRow {
  const char* Extension;   // for the disc formats, the name of the disc
  const char* DiscTarget;  // nullptr: not a disc format
  const char* AudioCodec;
  const char* VideoCodec;
  const char* Fragments = nullptr;  // the format's own options, where the disc target goes
  // The encoder would keep a 10-bit or 4:4:4 source's pixels, which phones
  // and browsers do not play: these formats promise files they do.
  const char* PixelFormat = nullptr;
};

// Each encoder's own speed settings for "快速", "标准" and "高质量"; empty
// where the encoder's defaults are meant.
struct TSpeedFragments {
  const char* Codec;
  const char* Fragments[3];
};

// VP9 at its defaults encodes a 720p clip many times slower than it plays.
// The real-time deadline with a high speed step brings it to real time but
// overshoots the asked rate by half or more, so only "快速" uses it; the
// "good" deadline at the other speeds is held to the rate by
// VideoRateFragment. Rows encoded in parallel and two tile columns (one per
// processor of a small machine) help every speed; the figures are in the
// README. The MPEG-4 family is fast at its defaults: the best speed adds B
// pictures where the encoder has them (MPEG-4, not WMV). Trellis
// quantisation, rate-distortion decisions and the finer motion comparisons
// each make its rate control overshoot by a fifth to a half, so only the
// discs, whose standard sets their rate, get them.
const TSpeedFragments SpeedRows[] = {
    {"libx264", {"-preset veryfast", "", "-preset slow"}},
    {"libvpx-vp9",
     {"-deadline realtime -cpu-used 8 -row-mt 1 -tile-columns 1", "-deadline good -cpu-used 4 -row-mt 1 -tile-columns 1",
      "-deadline good -cpu-used 1 -row-mt 1 -tile-columns 1"}},
    {"mpeg4", {"", "", "-bf 2"}},
    {"wmv2", {"", "", ""}},
    // MPEG-1/2 on the discs.
    {nullptr, {"", "", "-mbd rd -trellis 1 -cmp 2 -subcmp 2"}},
};

// MPEG-4 and WMV at the library's key picture every 12 pictures spend so
// much on key pictures that a busy 720p video cannot get down to a modest
// rate at their coarsest quantiser: one every 10 s at 25 pictures a second,
// as x264 has it.
const TFormatRow FormatRows[OutputFormatCount] = {
    {".mkv", nullptr, nullptr, "libx264", nullptr, "yuv420p"},
    {".avi", nullptr, nullptr, "mpeg4", "-g 250"},
    {nullptr, "vcd", nullptr, nullptr},
    {nullptr, "dvd", nullptr, nullptr},
    {nullptr, "svcd", nullptr, nullptr},
    {".wmv", nullptr, "wmav2", "wmv2", "-g 250"},
    // The index at the front, so that a file plays before it has fully arrived.
    {".mp4", nullptr, "aac", "libx264", "-movflags +faststart", "yuv420p"},
    {".webm", nullptr, "libopus", "libvpx-vp9", nullptr, "yuv420p"},
    // Sound only.
    {".mp3", nullptr, "libmp3lame", nullptr, "-vn"},
};

// The item at the position; the first item for a position the control
// cannot have.
template <size_t N>
int ItemIndex(const char* const (&)[N], int index) {
  return index >= 0 && index < static_cast<int>(N) ? index : 0;
}

const TFormatRow& RowOf(TOutputFormat format) { return FormatRows[ItemIndex(OutputFormatNames, format)]; }

const char* NormPrefixes[] = {"", "pal-", "ntsc-"};

std::string AsciiLowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "480x272" -> "scale=480:272". An item is cut at a blank that follows its
// text, so a described size ("640x480 (VGA)") still gives the numbers.
std::string ScaleFilter(const char* item) {
  std::string size = item;
  const size_t blank = size.find(' ');
  if (blank != std::string::npos && blank > 0) size.resize(blank);
  const size_t x = size.find('x');
  if (x != std::string::npos) size[x] = ':';
  return "scale=" + size;
}

// A disc standard fixes the picture size, the frame rate and the channels;
// the panel that holds those settings is not on the disc tabs, so values
// left there from another format must not reach a disc.
bool FixedByDisc(const TOutputSettings& s) { return RowOf(s.Format).DiscTarget != nullptr; }

std::string VideoFilterChain(const TOutputSettings& s, int videoStreamIndex, const std::string& first,
                             const std::string& pictureForm) {
  std::string chain = first;
  const auto add = [&chain](const std::string& filter) {
    if (!chain.empty()) chain += ',';
    chain += filter;
  };
  if (s.Brightness != 0 || s.Contrast != 0 || s.Saturation != 0) {
    add(StrFormat("nativeeq=%d:%d", s.Brightness, 0));
    add(StrFormat("nativeeq=%d:%d", 0, s.Contrast));
    add(StrFormat("nativehue=%d:%d", 0, s.Saturation));
  }
  const int size = ItemIndex(FrameSizeItems, s.FrameSize);
  if (!pictureForm.empty() && videoStreamIndex >= 0)
    add(pictureForm);
  else if (size != 0 && videoStreamIndex >= 0 && !FixedByDisc(s))
    add(ScaleFilter(FrameSizeItems[size]));
  if (!s.SubtitleFilter.empty() && videoStreamIndex >= 0) add(s.SubtitleFilter);
  // Last, so that it is a fifth of the picture as written.
  if (!s.WaterMarkFile.empty() && videoStreamIndex >= 0) chain = WaterMarkGraph(chain, s.WaterMarkFile);
  return chain;
}

// The text as one double-quoted token of an option text: a quote inside it
// (from a file name) and the backslashes before it are escaped the way the
// option text's reader takes them away again.
std::string QuotedToken(const std::string& text) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + '"';
}

std::string Extension(const TOutputSettings& s) {
  const TFormatRow& row = RowOf(s.Format);
  if (!row.DiscTarget) return row.Extension;
  const std::string norm = AsciiLowerCase(TVNormItems[ItemIndex(TVNormItems, s.TVNorm)]);
  return StrFormat("_%s_%s.mpg", norm.c_str(), row.DiscTarget);
}

// The input's name without its extension: a dot in a folder name is not
// one.
std::string WithoutExtension(const std::string& fileName) {
  const size_t folderEnd = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (folderEnd != std::string::npos && dot < folderEnd)) return fileName;
  return fileName.substr(0, dot);
}

std::string OutputBase(const std::string& folder, const std::string& inputFileName) {
  if (folder == SameAsInputFolder) return WithoutExtension(inputFileName);
  // A stored folder may lack its separator; without it the output would go
  // into the parent folder under a glued name.
  return IncludeTrailingPathDelimiter(folder) + WithoutExtension(ExtractFileName(inputFileName));
}

bool IsAbsoluteFolder(const std::string& folder) { return !folder.empty() && folder[0] == '/'; }

}  // namespace

std::optional<TQualityRange> VideoQualityRange(TOutputFormat format) {
  const char* codec = RowOf(format).VideoCodec;
  if (!codec) return std::nullopt;
  const std::string name = codec;
  if (name == "libx264") return TQualityRange{0, 51, 23};
  if (name == "libvpx-vp9") return TQualityRange{0, 63, 31};
  return std::nullopt;
}

std::optional<int> BitRateKbitOf(const std::string& text) {
  // Digits only: the text goes into the option text as it is, with "k"
  // after it, so a sign, a blank, a unit or a fraction would change it.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < MinBitRateKbit || number > MaxBitRateKbit) return std::nullopt;
  return number;
}

std::string BitRateRuleText() {
  return StrFormat("请输入 %d 到 %d 之间的整数（单位 kbit/s）", MinBitRateKbit, MaxBitRateKbit);
}

std::string QualityRuleText(TOutputFormat format) {
  const std::optional<TQualityRange> range = VideoQualityRange(format);
  if (!range) return std::string();
  return StrFormat("%d–%d，数值越小，画质越好", range->Min, range->Max);
}

int DiscNormFor(const TOutputSettings& settings, AVRational inputFrameRate) {
  if (!FixedByDisc(settings) || ItemIndex(TVNormItems, settings.TVNorm) != 0) return settings.TVNorm;
  switch (TCustomFFmpegOpt::NormOfFrameRate(inputFrameRate)) {
    case TCustomFFmpegOpt::vnPal:
      return 1;
    case TCustomFFmpegOpt::vnNtsc:
    case TCustomFFmpegOpt::vnFilm:
      return 2;
    default:
      return 0;
  }
}

TFormatEncoders FormatEncoders(TOutputFormat format) {
  const TFormatRow& row = RowOf(format);
  return {row.AudioCodec, row.VideoCodec, row.PixelFormat, row.Fragments};
}

bool FormatHasVideo(TOutputFormat format) { return format != ofMP3; }

int MachineProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int>(count) : 1;
}

namespace {

std::string SpeedFragment(const TOutputSettings& s) {
  const char* codec = RowOf(s.Format).VideoCodec;
  const int speed = ItemIndex(EncodeSpeedItems, s.Speed);
  for (const TSpeedFragments& row : SpeedRows)
    if (!row.Codec || (codec && std::string(codec) == row.Codec)) return row.Fragments[speed];
  return std::string();
}

// "-b:v …k", or the quality number where the encoder takes one and the
// user chose it; VP9 only keeps to the number when its bit rate is 0. VP9's
// variable rate overshoots a busy video by half even at the "good"
// deadline: held between equal lower and upper rates it keeps the asked
// one, except at "快速", which may trade it. The buffer is the encoder's
// own default of 6 s, said aloud so that the check of the average against
// the maximum after the conversion allows what the buffer does. A target
// size's two passes spread the bits by the first pass's statistics; held
// to one rate they would overshoot the size.
std::string VideoRateFragment(const TOutputSettings& s) {
  const std::optional<TQualityRange> range = VideoQualityRange(s.Format);
  const bool vp9 = std::string(RowOf(s.Format).VideoCodec ? RowOf(s.Format).VideoCodec : "") == "libvpx-vp9";
  if (s.VideoRateMode != vrmQuality || !range) {
    const std::optional<int> kbit = BitRateKbitOf(s.VideoBitRate);
    if (vp9 && kbit && s.VideoRateMode == vrmBitRate && ItemIndex(EncodeSpeedItems, s.Speed) != esFast)
      return StrFormat("-b:v %dk -minrate %dk -maxrate %dk -bufsize %dk", *kbit, *kbit, *kbit, 6 * *kbit);
    return "-b:v " + s.VideoBitRate + "k";
  }
  const int quality = s.VideoQuality >= range->Min && s.VideoQuality <= range->Max ? s.VideoQuality : range->Default;
  return StrFormat("-crf %d", quality) + (std::string(RowOf(s.Format).VideoCodec) == "libvpx-vp9" ? " -b:v 0" : "");
}

}  // namespace

std::string BuildOptionText(const TOutputSettings& s, int videoStreamIndex, const TCleanPicture& clean,
                            const std::string& pictureForm) {
  const TFormatRow& row = RowOf(s.Format);
  const bool video = FormatHasVideo(s.Format);
  std::string text;
  const auto add = [&text](const std::string& fragment) { text += ' ' + fragment; };
  add("-b:a " + s.AudioBitRate + "k");
  if (video) add(VideoRateFragment(s));
  if (row.DiscTarget) add(std::string("-target ") + NormPrefixes[ItemIndex(TVNormItems, s.TVNorm)] + row.DiscTarget);
  if (row.Fragments) add(row.Fragments);
  if (const std::string speed = video ? SpeedFragment(s) : std::string(); !speed.empty()) add(speed);
  if (video && !clean.EncoderOptions.empty()) add(clean.EncoderOptions);
  const int channels = FixedByDisc(s) ? 0 : ItemIndex(AudioChannelItems, s.AudioChannels);
  if (channels != 0) add(StrFormat("-ac %d", channels));
  const int rate = FixedByDisc(s) || !video ? 0 : ItemIndex(FrameRateItems, s.FrameRate);
  if (rate != 0) add(std::string("-r ") + FrameRateItems[rate]);
  if (row.AudioCodec) add(std::string("-c:a ") + row.AudioCodec);
  if (row.VideoCodec) add(std::string("-c:v ") + row.VideoCodec);
  if (row.PixelFormat) add(std::string("-pix_fmt ") + row.PixelFormat);
  const std::string chain = video ? VideoFilterChain(s, videoStreamIndex, clean.Filters, pictureForm) : std::string();
  // An overlay takes a second input, which only a complex graph has.
  if (video && !s.SubtitleOverlay.empty())
    add("-filter_complex " + QuotedToken(s.SubtitleOverlay + (chain.empty() ? "" : "," + chain)));
  else if (!chain.empty())
    add("-vf " + QuotedToken(chain));
  // Only this encoder is told to use the processors; the others decide.
  if (row.VideoCodec && std::string(row.VideoCodec) == "libx264" && s.ProcessorCount > 1)
    add(StrFormat("-threads %d", s.ProcessorCount));
  add("-sn");
  return text;
}

bool OutputNameExists(const std::string& fileName) {
  struct stat st;
  // A conversion writes under a hidden name until its file is whole: the
  // real name is already spoken for, unless the hidden file is a left-over
  // of a writer that was killed.
  return lstat(fileName.c_str(), &st) == 0 || TempFileHeld(fileName);
}

std::string OutputFileNameWith(const TOutputSettings& settings, const std::string& inputFileName,
                               const std::string& suffix) {
  const std::string ending = suffix + Extension(settings);
  return FittingBase(OutputBase(settings.OutputFolder, inputFileName), ending) + ending;
}

std::string BuildOutputFileName(const TOutputSettings& settings, const std::string& inputFileName,
                                const TNameTaken& taken) {
  const auto candidate = [&](const std::string& suffix) {
    return OutputFileNameWith(settings, inputFileName, suffix);
  };
  std::string name = candidate("_(new)");
  for (int n = 1; taken(name); ++n) name = candidate(StrFormat("_(new_%d)", n));
  return name;
}

std::string IncompleteOutputName(const std::string& outputName) {
  const std::string base = WithoutExtension(outputName);
  const std::string ending = "_(未完成)" + outputName.substr(base.size());
  return FittingBase(base, ending) + ending;
}

std::string UnsuitableInputReason(const TOutputSettings& settings, const TProbeResult& probe) {
  if (FixedByDisc(settings) && probe.StillPicture)
    return StrFormat("%s is a picture; a disc (%s) needs a video", ExtractFileName(probe.FileName).c_str(),
                     OutputFormatNames[settings.Format]);
  return std::string();
}

TInputOptions BuildInputOptions(const TProbeResult& probe) {
  TInputOptions input;
  input.FileName = probe.FileName;
  if (!probe.ForceFormat.empty()) input.Options = " -f " + probe.ForceFormat;
  return input;
}

TOutputOptions BuildOutputOptions(const TOutputSettings& settings, const TProbeResult& probe,
                                  const TNameTaken& taken) {
  TOutputSettings settled = settings;
  settled.TVNorm = DiscNormFor(settings, probe.VideoFrameRate);
  TOutputOptions output;
  output.FileName = BuildOutputFileName(settled, probe.FileName, taken);
  output.Options = CopiesStreams(settled)
                       ? BuildCopyOptionText(settled, probe)
                       : BuildOptionText(settled, probe.VideoStreamIndex, CleanPictureFor(settled, probe));
  output.NextName = [](const std::string& taken) { return NextNumberedName(taken, "new"); };
  output.IncompleteName = IncompleteOutputName;
  return output;
}

bool OutputFolderExists(const std::string& folder) {
  if (!IsAbsoluteFolder(folder)) return false;
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

int OutputFolderWritable(const std::string& folder) {
  if (folder == SameAsInputFolder) return 0;
  if (!IsAbsoluteFolder(folder)) return -ENOENT;
  // Permission bits alone do not tell: a read-only mount or a file system
  // that refuses new files only shows when something is written.
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  // A file system without nameless files: a named one, removed at once.
  if (errno != EOPNOTSUPP && errno != EISDIR) return -errno;
  std::string probe = IncludeTrailingPathDelimiter(folder) + ".vconv-write-check-XXXXXX";
  const int named = mkstemp(probe.data());
  if (named < 0) return -errno;
  close(named);
  unlink(probe.c_str());
  return 0;
}

bool CreateOutputFolder(const std::string& folder) {
  if (!IsAbsoluteFolder(folder)) return false;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return OutputFolderExists(folder);
}
