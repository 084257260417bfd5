/*
 * Opens a container through the library, probes its streams and keeps counts and first-stream
 * indexes derived from the opened context, which every query then reads. LoadFile resets the
 * component, may put a pipe reader in front of the context, opens the input with a copy of the
 * format options, runs the before-probe event, checks picture sizes before and after probing, and
 * only then fills the counts and applies the load options. FInterruptStart is shared with
 * InterruptCallback: a blocking call stores the library clock in it before it starts and
 * NoCallTimed once it ends. Every query first passes CheckFileLoaded, and Seek works only on a
 * context the decoder opened itself.
 */
#include "FFDecode.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstring>

#include "FFDecode/FifoInput.h"
#include "FFDecode/FileInfoText.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "FFUtils/PictureLimit.h"
#include "MyUtils.h"
#include "SyncCall.h"
#include "UnicodeProtocol.h"

// Seek passes flags.ToBits() straight to the library, so a reordered TSeekFlag stops the build
// here instead of seeking with wrong flags.
static_assert(AVSEEK_FLAG_BACKWARD == 1 << sfBackward && AVSEEK_FLAG_BYTE == 1 << sfByte &&
                  AVSEEK_FLAG_ANY == 1 << sfAny && AVSEEK_FLAG_FRAME == 1 << sfFrame,
              "TSeekFlags must map bit for bit onto the library's seek flags");

namespace {

// Equals the initial value of FInterruptStart; InterruptCallback never interrupts while it sees
// this value.
constexpr int64_t NoCallTimed = INT64_MAX;
const char* const FileNotLoaded = "file not loaded.";

// A bit rate of 5,000,000,000 becomes 2,147,483,647, and a negative one below INT32_MIN becomes
// INT32_MIN.
int32_t ClampToInt32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// The tag's value as an integer; 0 when the tag is missing or is not wholly
// a number (a track "3/12" counts as no number).
int32_t TagInteger(const AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* entry = lav::av_dict_get(metadata, key, nullptr, 0);
  if (!entry) return 0;
  const char* first = entry->value;
  const char* last = first + std::strlen(first);
  // from_chars accepts no leading '+', so one is skipped: "+7" gives 7, while "+" alone leaves an
  // empty range and gives 0.
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // "3/12" parses 3 but stops at '/', so end differs from last and the result is 0; an empty value
  // or one that overflows int32 also gives 0.
  return (error == std::errc() && end == last && end != first) ? value : 0;
}

float RatioValue(AVRational ratio) {
  // A zero denominator yields 0 rather than an infinity or NaN.
  return ratio.den != 0 ? static_cast<float>(ratio.num) / static_cast<float>(ratio.den) : 0.0f;
}

}  // namespace

TCustomDecoder::TCustomDecoder() = default;

TCustomDecoder::~TCustomDecoder() { CloseFile(); }

// Every report, an info-level one included, replaces LastErrMsg.
void TCustomDecoder::Report(int libraryLevel, const std::string& message) {
  FLastErrMsg = message;
  GlobalLogger().Log(this, LibraryLevelToLogLevel(libraryLevel), message);
}

// FFormatContext is set for owned and attached contexts alike, so both count as loaded.
bool TCustomDecoder::CheckFileLoaded() {
  if (FFormatContext) return true;
  Report(AV_LOG_WARNING, FileNotLoaded);
  return false;
}

// True when any of the four option sets exists; LoadFile then keeps them for this load instead of
// resetting them.
bool TCustomDecoder::OptionsSetUp() const {
  return FOptions.ScalerOptions() || FOptions.ResamplerOptions() || FOptions.FormatOptions() ||
         FOptions.CodecOptions();
}

// Every failed load ends the same way: the options of the attempt are gone
// and no file is loaded.
bool TCustomDecoder::FailLoad() {
  // Resetting the options, closing, then stopping the timer leaves no options, no file and no
  // timed call behind.
  FOptions.Init();
  CloseFile();
  FInterruptStart = NoCallTimed;
  return false;
}

// Example: with Timeout 30000 and a call started at t, the callback returns 1 from t + 30,000,001
// µs on. A start of 0 set by another thread exceeds any positive limit at once, so it cancels;
// with Timeout 0 or below nothing interrupts, not even a cancel.
int TCustomDecoder::InterruptCallback(void* opaque) noexcept {
  try {
    auto* self = static_cast<TCustomDecoder*>(opaque);
    const int64_t start = self->FInterruptStart.load();
    if (start == NoCallTimed || self->Timeout() <= 0) return 0;
    // The limit is converted to microseconds in 64 bits, matching the library clock.
    if (lav::av_gettime() - start <= int64_t{self->Timeout()} * 1000) return 0;
    GlobalLogger().Log(self, llInfo, start == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    return 1;
  } catch (...) {
    // Nothing may unwind through the library's frames.
    return 0;
  }
}

bool TCustomDecoder::LoadFile(const std::string& fileName, const std::string& formatName) {
  // Checked before CloseFile, so when the libraries are missing the exception leaves the current
  // file loaded.
  FFLoader().CheckLibs(DecoderLibraries);
  CloseFile();
  if (!OptionsSetUp()) FOptions.Init();

  const AVInputFormat* inputFormat = nullptr;
  if (!formatName.empty()) {
    inputFormat = lav::av_find_input_format(formatName.c_str());
    if (!inputFormat) {
      Report(AV_LOG_ERROR, StrFormat("Unknown input format: %s", formatName.c_str()));
      return FailLoad();
    }
  }

  // The component itself is the callback's argument; the pipe reader and the context share this
  // one callback.
  const AVIOInterruptCB interrupt{&TCustomDecoder::InterruptCallback, this};
  // Set before anything can fail; FailLoad's CloseFile sets it back to false.
  FOwnsContext = true;
  // Timing starts here, so opening the pipe and opening the input both count against Timeout.
  FInterruptStart = lav::av_gettime();
  const std::string libraryName = ToLibraryName(fileName);
  // A named pipe gets its own reader, whose I/O context becomes ctx->pb, so the library reads
  // through that reader instead of opening the path.
  if (TFifoInput::IsFifo(libraryName)) {
    FFifo = std::make_unique<TFifoInput>();
    const int ret = FFifo->Open(libraryName, interrupt);
    if (ret < 0) {
      FLastErrMsg = ErrorText(fileName, ret);
      return FailLoad();
    }
  }
  AVFormatContext* ctx = lav::avformat_alloc_context();
  if (!ctx) {
    FLastErrMsg = ErrorText(fileName, AVERROR(ENOMEM));
    return FailLoad();
  }
  ctx->interrupt_callback = interrupt;
  if (FFifo) ctx->pb = FFifo->Context();

  // The library takes the options it uses out of the dictionary; the rest
  // stays behind for the report below. A copy keeps Options intact.
  AVDictionaryPtr leftOptions;
  int ret = CopyDictionary(leftOptions, FOptions.FormatOptions());
  if (ret < 0) {
    // The context has not been handed to the library yet, so it is freed here.
    lav::avformat_free_context(ctx);
    FLastErrMsg = ErrorText(fileName, ret);
    return FailLoad();
  }
  // Frees the context on failure.
  ret = lav::avformat_open_input(&ctx, libraryName.c_str(), inputFormat, TInOutPtr(leftOptions));
  if (ret < 0) {
    FLastErrMsg = ErrorText(fileName, ret);
    return FailLoad();
  }
  // The owner closes the input on reset; FFormatContext holds the same pointer for all queries.
  FOwnedContext.reset(ctx);
  FFormatContext = ctx;
  FFileName = fileName;

  const AVDictionaryEntry* unused = nullptr;
  // Each key still present was used by no option of the library; it is logged at error level, but
  // the load goes on.
  while ((unused = lav::av_dict_get(leftOptions.get(), "", unused, AV_DICT_IGNORE_SUFFIX)))
    GlobalLogger().LogFmt(this, llError, "Option %s not found, ignored.", unused->key);

  ctx->flags |= AVFMT_FLAG_NONBLOCK;

  // The event may run on the main thread through SyncCall; an exception from it closes the file
  // and is rethrown to the caller.
  if (OnBeforeFindStreamInfo) {
    try {
      if (FTriggerEventInMainThread)
        SyncCall([this, ctx] { OnBeforeFindStreamInfo(this, ctx); });
      else
        OnBeforeFindStreamInfo(this, ctx);
    } catch (...) {
      FailLoad();
      throw;
    }
  }

  // A size the container declares is refused before the probe decodes it.
  FLastErrMsg = OversizedPictureReason(fileName, ctx, {});
  if (!FLastErrMsg.empty()) return FailLoad();
  {
    // One dictionary per stream known now; freed when the probe is done.
    TStreamOptions streamOptions = FindStreamInfoOptions(ctx, FOptions.CodecOptions());
    // The timer restarts, so the probe gets its own full Timeout.
    FInterruptStart = lav::av_gettime();
    const TErrorLineCapture probeErrors;
    ret = lav::avformat_find_stream_info(ctx, streamOptions.Data());
    // A picture the decoder refused as too large leaves its stream without
    // a size.
    if (ret >= 0) FLastErrMsg = OversizedPictureReason(fileName, ctx, probeErrors.Lines());
  }
  // This message replaces any message OversizedPictureReason set.
  if (ret < 0) {
    FLastErrMsg = StrFormat("%s: could not find codec parameters", fileName.c_str());
    return FailLoad();
  }
  if (!FLastErrMsg.empty()) return FailLoad();

  // The probe may have read up to the end of a short file; later reads
  // start from a clean state.
  if (ctx->pb) {
    ctx->pb->eof_reached = 0;
    ctx->pb->error = 0;
  }
  UpdateFileInfo();
  // Runs before the options are reset, because TFFDecoder reads the scaler options in it.
  ApplyLoadOptions();
  FOptions.Init();
  FForceFormat = formatName;
  // Stops timing, so the callback cannot interrupt a later call that sets no start.
  FInterruptStart = NoCallTimed;
  return true;
}

void TCustomDecoder::CloseFile() {
  // The context first: closing it may still read through the pipe reader.
  FOwnedContext.reset();
  FFifo.reset();
  FFormatContext = nullptr;
  FOwnsContext = false;
  FForceFormat.clear();
  FFileName.clear();
  // With no context this sets every count and index to -1.
  UpdateFileInfo();
}

void TCustomDecoder::SetFormatContext(AVFormatContext* context) {
  // Attaching the context that is already held is a no-op, so it is not closed and reattached.
  if (context == FFormatContext) return;
  FFLoader().CheckLibs(DecoderLibraries);
  // Frees whatever the decoder owned; the attached context never goes into FOwnedContext, so
  // CloseFile never frees it.
  CloseFile();
  FOwnsContext = false;
  FFormatContext = context;
  UpdateFileInfo();
}

// Needs a loaded context. A format without a file has no byte stream to measure, a negative
// avio_size counts as 0, and then the size of a file on disk named by the url is tried, so a
// stream that is neither gives 0.
int64_t TCustomDecoder::ComputeFileSize() const {
  const AVFormatContext* ctx = FFormatContext;
  int64_t size = 0;
  if (!(ctx->iformat && (ctx->iformat->flags & AVFMT_NOFILE)) && ctx->pb)
    size = std::max<int64_t>(lav::avio_size(ctx->pb), 0);
  if (size == 0 && ctx->url) {
    const std::string name = FromLibraryName(ctx->url);
    if (!name.empty() && FileExists(name)) size = std::max<int64_t>(FileSizeByName(name), 0);
  }
  return size;
}

void TCustomDecoder::UpdateFileInfo() {
  // -1 means no file; after loading, a count of 0 means the file has no stream of that kind.
  FFileSize = -1;
  FStreamCount = -1;
  FProgramCount = -1;
  FAudioStreamCount = -1;
  FVideoStreamCount = -1;
  FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = -1;
  FFirstVideoStreamIndex = -1;
  FFirstSubtitleStreamIndex = -1;
  if (!FFormatContext) return;
  FFileSize = ComputeFileSize();
  FStreamCount = static_cast<int>(FFormatContext->nb_streams);
  FProgramCount = static_cast<int>(FFormatContext->nb_programs);
  FAudioStreamCount = 0;
  FVideoStreamCount = 0;
  FSubtitleStreamCount = 0;
  for (int i = 0; i < FStreamCount; ++i) {
    switch (StreamAt(FFormatContext, static_cast<unsigned>(i))->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        // The post-increment sees 0 only for the first stream of a kind: for streams audio, video,
        // video this gives FirstVideoStreamIndex 1, VideoStreamCount 2 and FirstAudioStreamIndex
        // 0.
        if (FVideoStreamCount++ == 0) FFirstVideoStreamIndex = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (FAudioStreamCount++ == 0) FFirstAudioStreamIndex = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (FSubtitleStreamCount++ == 0) FFirstSubtitleStreamIndex = i;
        break;
      default: break;
    }
  }
}

bool TCustomDecoder::GetFileStreamInfo(TFileStreamInfo& info) {
  // Reset first, so a caller that gets false still sees the default values.
  info = TFileStreamInfo();
  if (!CheckFileLoaded()) return false;
  const AVFormatContext* ctx = FFormatContext;
  info.StartTime = ctx->start_time;
  info.Duration = ctx->duration == AV_NOPTS_VALUE ? -1 : ctx->duration;
  info.BitRate = ClampToInt32(ctx->bit_rate);
  info.Year = TagInteger(ctx->metadata, "year");
  info.Track = TagInteger(ctx->metadata, "track");
  info.Title = DictValueOr(ctx->metadata, "title", "");
  info.Author = DictValueOr(ctx->metadata, "author", "");
  info.Copyright = DictValueOr(ctx->metadata, "copyright", "");
  info.Comment = DictValueOr(ctx->metadata, "comment", "");
  info.Album = DictValueOr(ctx->metadata, "album", "");
  info.Genre = DictValueOr(ctx->metadata, "genre", "");
  return true;
}

bool TCustomDecoder::GetVideoStreamInfo(TVideoStreamInfo& info, int index) {
  info = TVideoStreamInfo();
  if (!CheckFileLoaded()) return false;
  if (index < 0) {
    index = FFirstVideoStreamIndex;
    if (index < 0) {
      Report(AV_LOG_ERROR, "no video stream.");
      return false;
    }
  }
  if (index >= static_cast<int>(FFormatContext->nb_streams)) {
    Report(AV_LOG_ERROR, StrFormat("stream index #%d is invalid.", index));
    return false;
  }
  const AVStream* st = StreamAt(FFormatContext, static_cast<unsigned>(index));
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
    Report(AV_LOG_ERROR, StrFormat("stream #%d is not video stream.", index));
    return false;
  }

  info.Language = DictValueOr(st->metadata, "language", "");
  info.CodecName = CodecNameText(par, nullptr, false);
  info.StartTime = st->start_time;
  info.Duration = st->duration;
  info.BitRate = ClampToInt32(par->bit_rate);
  info.Height = par->height;
  info.Width = par->width;
  info.PixFmt = static_cast<AVPixelFormat>(par->format);
  // A zero denominator cannot convert; the repair stays in this copy, since
  // the stream may belong to a context that another thread is demuxing.
  AVRational timeBase = st->time_base;
  // Example: 1/0 becomes 1/1 and 0/0 becomes 0/1.
  if (timeBase.den == 0) timeBase.den = timeBase.num != 0 ? timeBase.num : 1;
  if (st->start_time != AV_NOPTS_VALUE)
    info.StartTimeUS = lav::av_rescale_q(st->start_time, timeBase, AV_TIME_BASE_Q);
  if (st->duration != AV_NOPTS_VALUE) info.DurationUS = lav::av_rescale_q(st->duration, timeBase, AV_TIME_BASE_Q);

  // The stream's sample aspect ratio wins; the codec's is used when the stream's numerator is 0.
  info.SampleAspectRatio = st->sample_aspect_ratio.num != 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
  info.SampleAspect = RatioValue(info.SampleAspectRatio);
  if (info.SampleAspectRatio.num != 0) {
    // The display ratio is the sample ratio times width over height, reduced with terms up to
    // 1024*1024: SAR 1:1 at 1920x1080 gives 16/9.
    lav::av_reduce(&info.DisplayAspectRatio.num, &info.DisplayAspectRatio.den,
                   int64_t{info.SampleAspectRatio.num} * par->width,
                   int64_t{info.SampleAspectRatio.den} * par->height, 1024 * 1024);
    info.DisplayAspect = RatioValue(info.DisplayAspectRatio);
  }
  // The average rate is used when both of its terms are nonzero, otherwise r_frame_rate.
  info.FrameRate =
      (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0) ? st->avg_frame_rate : st->r_frame_rate;
  return true;
}

std::string TCustomDecoder::FileInfoText() {
  if (!CheckFileLoaded()) return std::string();
  const std::string name = FFormatContext->url ? FromLibraryName(FFormatContext->url) : std::string();
  return DescribeFile(FFormatContext, name, ComputeFileSize());
}

std::string TCustomDecoder::FileName() {
  if (!CheckFileLoaded()) return std::string();
  // An owned context returns the name as the caller passed it, not the library form of it.
  if (FOwnsContext) return FFileName;
  return FFormatContext->url ? FromLibraryName(FFormatContext->url) : std::string();
}

std::string TCustomDecoder::FormatName() {
  if (!CheckFileLoaded()) return std::string();
  const AVInputFormat* format = FFormatContext->iformat;
  return format && format->name ? format->name : std::string();
}

bool TCustomDecoder::IsVideoStream(int index) {
  if (!CheckFileLoaded()) return false;
  if (index < 0 || index >= static_cast<int>(FFormatContext->nb_streams)) {
    Report(AV_LOG_ERROR, StrFormat("stream index #%d is invalid.", index));
    return false;
  }
  return StreamAt(FFormatContext, static_cast<unsigned>(index))->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

void TFFDecoder::ApplyLoadOptions() {
  SwsContext* scaler = Options().ScalerOptions();
  if (!scaler) return;
  // Only a value that fits an int reaches the converter; a failed read or an out-of-range value
  // leaves the converter's flags as they were.
  int64_t flags = -1;
  if (lav::av_opt_get_int(scaler, "sws_flags", 0, &flags) >= 0 && flags >= 0 && flags <= INT_MAX)
    FFormatConverter.SetScalerFlags(static_cast<int>(flags));
}

bool TFFDecoder::Seek(int64_t position, TSeekFlags flags) {
  if (!CheckFileLoaded()) return false;
  // An attached context gets both a report and an exception.
  if (!OwnsContext()) {
    const char* message = "file cannot be seeked, handle is readonly.";
    Report(AV_LOG_WARNING, message);
    throw EFFError(message);
  }
  AVFormatContext* ctx = FormatContext();
  if (ctx->iformat && lav::av_strcasecmp(ctx->iformat->name, "image2") == 0) {
    Report(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
    return false;
  }
  if (ctx->pb)
    GlobalLogger().LogFmt(this, llDebug, "%s.%s: current position %" PRId64 " bytes", ClassName(), "Seek()",
                          lav::avio_seek(ctx->pb, 0, SEEK_CUR));

  const bool byBytes = flags.Contains(sfByte);
  int64_t target = position;
  // Time positions count from the file's start: with start_time 1,400,000 µs, a position of
  // 5,000,000 targets 6,400,000; byte positions are used unchanged.
  if (!byBytes && ctx->start_time != AV_NOPTS_VALUE) target += ctx->start_time;
  const int libraryFlags = static_cast<int>(flags.ToBits());
  // The whole range on both sides, so any key frame will do; when there is
  // none in the direction asked for (past the last key frame, say), the
  // other direction is tried once.
  SetInterruptStart(lav::av_gettime());
  int ret = lav::avformat_seek_file(ctx, -1, INT64_MIN, target, INT64_MAX, libraryFlags);
  if (ret < 0)
    ret = lav::avformat_seek_file(ctx, -1, INT64_MIN, target, INT64_MAX, libraryFlags ^ AVSEEK_FLAG_BACKWARD);
  // Timing stops whether the seek succeeded or failed.
  SetInterruptStart(NoCallTimed);
  if (ret < 0) {
    if (byBytes)
      Report(AV_LOG_ERROR,
             StrFormat("%s.%s: could not seek to position %" PRId64 " bytes", ClassName(), "Seek()", position));
    else
      Report(AV_LOG_ERROR, StrFormat("%s.%s: could not seek to position %0.3f seconds", ClassName(), "Seek()",
                                     static_cast<double>(position) / 1000000.0));
    return false;
  }
  if (ctx->pb)
    GlobalLogger().LogFmt(this, llDebug, "%s.%s: seek to position %" PRId64 " bytes", ClassName(), "Seek()",
                          lav::avio_seek(ctx->pb, 0, SEEK_CUR));
  return true;
}
