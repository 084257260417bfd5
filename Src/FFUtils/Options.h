#pragma once
// The option dictionary of one task, decoder or player: option names the
// option table does not know are routed to the media libraries' codec,
// container, scaler and resampler options, and the entries of one parse are
// kept in a task-wide and a per-file group. Also the per-stream filtering of
// codec options that the decoders, encoders and the stream probe get.
// Not thread-safe: only the thread that owns the object uses it.
#include <cstddef>
#include <string>
#include <vector>

#include "AVPtr.h"

// An entry of the option table; defined with the option parser.
struct TOptionEntry;

// One option as written on the command line of a parse.
struct TGroupEntry {
  const TOptionEntry* Option = nullptr;  // nullptr: an option of the libraries, routed when applied
  std::string Arg;  // the argument text
  std::string Key;  // the option name as written (with its stream specifier)
};

// The task-wide options of one parse.
struct TOptionGroup {
  std::vector<TGroupEntry> Entries;
};

// The options of one file, with the library options collected for it; the
// four holders are filled when the file's parse ends (CloseFileGroup).
struct TFileOptionGroup {
  std::vector<TGroupEntry> Entries;
  AVDictionaryPtr CodecOptions;
  AVDictionaryPtr FormatOptions;
  SwsContextPtr ScalerOptions;
  SwrContextPtr ResamplerOptions;
};

class TFFOptions {
public:
  // Scaler flags SWS_BICUBIC, no option holder yet (Init makes them).
  TFFOptions() = default;
  ~TFFOptions() { Clear(); }
  TFFOptions(const TFFOptions&) = delete;
  TFFOptions& operator=(const TFFOptions&) = delete;

  // Flags of the scaler option holder; applied by the next Init.
  int ScalerFlags() const { return FScalerFlags; }
  void SetScalerFlags(int flags) { FScalerFlags = flags; }

  // Clear, then makes the scaler and the resampler option holders. A holder
  // that cannot be made (libraries not bound) stays empty.
  void Init();
  // Frees the holders and both dictionaries. Safe after the libraries were
  // unloaded: nothing of theirs is called then.
  void Clear();

  // Stores the option with the layers that know it: codec options (also
  // under the name without a leading "a"/"s"/"v"), container options (both
  // when both know it), else the scaler or the resampler holder. Returns 0,
  // the scaler's or resampler's error code (with its text in *reason when
  // given), or AVERROR_OPTION_NOT_FOUND. "debug" and "fdebug" also turn the
  // logger to the debug level.
  int RouteOption(const std::string& name, const std::string& value, std::string* reason = nullptr);
  // RouteOption into the file group's holders instead of the ones being
  // collected, for an option applied after its file's parse has ended.
  int RouteIntoFileGroup(const std::string& name, const std::string& value, std::string* reason = nullptr);

  // The library options collected so far for the file being parsed.
  AVDictionary* CodecOptions() const { return FCodecOptions.get(); }
  AVDictionary* FormatOptions() const { return FFormatOptions.get(); }
  SwsContext* ScalerOptions() const { return FScalerOptions.get(); }
  SwrContext* ResamplerOptions() const { return FResamplerOptions.get(); }

  // Appends the option to the file group when perFile, else to the global
  // group. perFile is the option parser's decision: the entry has any of
  // ofPerFile, ofOffset or ofPerStream; an option of the libraries (no
  // entry) is always per file.
  void AddGroupEntry(const TOptionEntry* option, bool perFile, const std::string& key, const std::string& arg);
  // Ends a file's parse: the collected library options move into the file
  // group (whose holders must still be empty, EAssertionFailed otherwise)
  // and fresh ones are made.
  void CloseFileGroup();
  // Before each file's parse: both groups emptied, fresh holders.
  void ResetGroups();
  // Releases both groups and the current holders.
  void FreeGroups();

  const TOptionGroup& GlobalGroup() const { return FGlobalGroup; }
  // Mutable: the file opening takes the dictionaries out of it.
  TFileOptionGroup& FileGroup() { return FFileGroup; }
  const TFileOptionGroup& FileGroup() const { return FFileGroup; }

private:
  bool MakeScalerHolder();
  bool MakeResamplerHolder();
  int SetHolderOption(void* holder, const std::string& name, const std::string& value, std::string* reason);
  void SwapHoldersWithFileGroup();

  int FScalerFlags = 4;  // SWS_BICUBIC
  SwsContextPtr FScalerOptions;
  SwrContextPtr FResamplerOptions;
  AVDictionaryPtr FFormatOptions;
  AVDictionaryPtr FCodecOptions;
  TOptionGroup FGlobalGroup;
  TFileOptionGroup FFileGroup;
};

// av_dict_set and av_dict_copy on an owned dictionary: 0 or the library's
// negative code. The copy adds the source's entries (none for a null
// source) to what the destination holds, replacing equal keys.
int SetDictEntry(AVDictionaryPtr& dict, const char* key, const char* value, int flags = 0);
int CopyDictionary(AVDictionaryPtr& destination, const AVDictionary* source);

// av_dict_set (flags as there), except that the key set goes last and the
// other entries keep their order. A key with a stream specifier
// ("maxrate:v") and the same key without one are separate entries, of
// which the later one counts for a stream that both name
// (FilterCodecOptions); the library's own replacement moves its last entry
// into the replaced one's place, which can put an option before one
// written earlier. A null value removes the key.
int SetDictEntryLast(AVDictionaryPtr& dict, const char* key, const char* value, int flags = 0);

// The codec options of the dictionary that apply to the stream, for its
// encoder (the context has an output format) or decoder: keys with a stream
// specifier are kept only when it matches the stream (and stored without
// it), a leading "a"/"s"/"v" of the codec's media type is dropped when only
// the rest is a codec option. Without a codec, the one of the codec id is
// looked up. Returns nullptr when nothing applies, no codec is found, or a
// stream specifier is invalid.
AVDictionaryPtr FilterCodecOptions(const AVDictionary* opts, AVCodecID codecId, AVFormatContext* s,
                                   const AVCodec* codec, AVStream* st);

// One dictionary per stream in the layout the stream probe takes
// (avformat_find_stream_info may replace each with the options it left
// unused, so the array itself is handed over through Data()).
class TStreamOptions {
public:
  TStreamOptions() = default;
  explicit TStreamOptions(size_t count) : FDictionaries(count, nullptr) {}
  ~TStreamOptions() { Free(); }
  TStreamOptions(TStreamOptions&& other) noexcept;
  TStreamOptions& operator=(TStreamOptions&& other) noexcept;
  TStreamOptions(const TStreamOptions&) = delete;
  TStreamOptions& operator=(const TStreamOptions&) = delete;

  bool Empty() const { return FDictionaries.empty(); }
  size_t Count() const { return FDictionaries.size(); }
  AVDictionary* At(size_t index) const { return FDictionaries.at(index); }
  void Set(size_t index, AVDictionaryPtr dictionary);
  // nullptr when there is no stream.
  AVDictionary** Data() { return FDictionaries.empty() ? nullptr : FDictionaries.data(); }

private:
  void Free();
  std::vector<AVDictionary*> FDictionaries;
};

// FilterCodecOptions for the decoder of every stream, a video stream's with
// the decoders' picture size limit (PictureLimit.h); empty when the context
// has no stream.
TStreamOptions FindStreamInfoOptions(AVFormatContext* s, const AVDictionary* codecOpts);

// 1 when the stream matches the specifier, 0 when not, negative when the
// specifier is invalid.
int MatchStreamSpecifier(AVFormatContext* s, AVStream* st, const char* specifier);
