#pragma once
// The decoder component: opens a media file or URL, probes its streams and
// answers questions about it (counts, first stream indexes, container and
// video stream records) and writes the multi-line description text that the
// application reads its facts out of by position. The encoder and the player
// each own one; the decoder never loads the libraries itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AVPtr.h"
#include "FFBaseComponent.h"
#include "FFUtils/FormatConverter.h"
#include "FFUtils/Options.h"
#include "Flags.h"

// The library's seek flags, bit for bit (backward 1, byte 2, any 4, frame 8).
enum TSeekFlag : int { sfBackward, sfByte, sfAny, sfFrame };
using TSeekFlags = TSet<TSeekFlag, uint32_t>;

// Container-level facts and tags of the loaded file.
struct TFileStreamInfo {
  int64_t StartTime = AV_NOPTS_VALUE;  // microseconds, as the library gives it
  int64_t Duration = -1;               // microseconds; -1 when unknown
  int32_t BitRate = -1;                // bits per second, clamped to 32 bits
  int32_t Year = -1;                   // tag "year"; 0 when missing or not a number
  int32_t Track = -1;                  // tag "track"; likewise
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

// Facts of one video stream.
struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;    // stream time-base units (no-timestamp value when none)
  int64_t StartTimeUS = -1;  // microseconds; stays -1 when the stream has no start
  int64_t Duration = -1;
  int64_t DurationUS = -1;
  int32_t BitRate = -1;  // clamped to 32 bits
  int32_t Height = -1;
  int32_t Width = -1;
  float SampleAspect = -1.0f;
  float DisplayAspect = -1.0f;
  AVRational SampleAspectRatio{0, 1};
  AVRational DisplayAspectRatio{0, 1};
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  AVRational FrameRate{0, 1};
};

using TBeforeFindStreamInfoEvent = std::function<void(TFFBaseComponent* Sender, AVFormatContext* AFormatContext)>;

class TFifoInput;

class TCustomDecoder : public TFFBaseComponent {
public:
  TCustomDecoder();
  ~TCustomDecoder() override;
  TCustomDecoder(const TCustomDecoder&) = delete;
  TCustomDecoder& operator=(const TCustomDecoder&) = delete;

  // Opens the file or URL (UTF-8) with the input format of that short name,
  // or a detected one when empty, and probes its streams. Raises EFFError
  // when the libraries are not loaded; otherwise false with LastErrMsg.
  bool LoadFile(const std::string& fileName, const std::string& formatName = std::string());
  // Closes an owned context, forgets an attached one, clears ForceFormat and
  // sets every count to -1.
  virtual void CloseFile();
  // Attaches a context opened elsewhere; the decoder never closes it and
  // refuses to seek in it.
  virtual void SetFormatContext(AVFormatContext* context);
  // Recomputes FileSize through FirstSubtitleStreamIndex.
  virtual void UpdateFileInfo();

  bool GetFileStreamInfo(TFileStreamInfo& info);
  // A negative index means FirstVideoStreamIndex.
  bool GetVideoStreamInfo(TVideoStreamInfo& info, int index = -1);
  // The description text, CR LF after every line; empty without a file.
  std::string FileInfoText();
  // The name given to LoadFile (or the attached context's name).
  std::string FileName();
  std::string FormatName();
  bool IsVideoStream(int index);

  AVFormatContext* FormatContext() const { return FFormatContext; }
  TFFOptions& Options() { return FOptions; }
  bool OwnsContext() const { return FOwnsContext; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  const std::string& ForceFormat() const { return FForceFormat; }
  int64_t FileSize() const { return FFileSize; }
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread = value; }

  // The library clock (microseconds) at which the current blocking library
  // call started. Another thread may set 0 to cancel that call; the largest
  // value means no call is being timed.
  int64_t InterruptStart() const { return FInterruptStart.load(); }
  void SetInterruptStart(int64_t value) { FInterruptStart.store(value); }

  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

protected:
  // The name in the component's own messages.
  virtual const char* ClassName() const { return "TCustomDecoder"; }
  // Called before the options are reset at the end of a successful load.
  virtual void ApplyLoadOptions() {}
  // Stores the message as LastErrMsg and logs it at the logger level of the
  // library level (16 error, 24 warning, 32 info, 48 debug).
  void Report(int libraryLevel, const std::string& message);
  bool CheckFileLoaded();

private:
  static int InterruptCallback(void* opaque) noexcept;
  bool FailLoad();
  bool OptionsSetUp() const;
  int64_t ComputeFileSize() const;

  AVFormatContext* FFormatContext = nullptr;
  // The reader of a named pipe; declared before the context it feeds, so
  // that it goes after it.
  std::unique_ptr<TFifoInput> FFifo;
  AVFormatInputPtr FOwnedContext;
  TFFOptions FOptions;
  bool FOwnsContext = false;
  std::string FLastErrMsg;
  std::string FForceFormat;
  std::string FFileName;
  int64_t FFileSize = -1;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FAudioStreamCount = -1;
  int FVideoStreamCount = -1;
  int FSubtitleStreamCount = -1;
  int FFirstAudioStreamIndex = -1;
  int FFirstVideoStreamIndex = -1;
  int FFirstSubtitleStreamIndex = -1;
  bool FTriggerEventInMainThread = true;
  std::atomic<int64_t> FInterruptStart{INT64_MAX};
};

class TFFDecoder : public TCustomDecoder {
public:
  TFFDecoder() = default;
  ~TFFDecoder() override = default;

  TFormatConverter& FormatConverter() { return FFormatConverter; }

  // Seeks to the position: microseconds from the file's start, or bytes
  // with sfByte. Raises EFFError on an attached context.
  virtual bool Seek(int64_t position, TSeekFlags flags);

protected:
  const char* ClassName() const override { return "TFFDecoder"; }
  void ApplyLoadOptions() override;

private:
  TFormatConverter FFormatConverter;
};
