/*
 * Sorts library option names into the codec, container, scaler and resampler layers, and filters
 * the collected codec options for each stream. RouteOption stores codec and container options in
 * two dictionaries, and scaler and resampler options in two library contexts that act only as
 * holders. CloseFileGroup moves all four into the file group when a file's parse ends and makes
 * fresh ones. RouteIntoFileGroup swaps the file group's holders in for one RouteOption call and
 * swaps them back afterwards. FilterCodecOptions turns the stored names, stream specifiers
 * included, into one dictionary per encoder or decoder, and FindStreamInfoOptions does this for
 * every stream of a probed file.
 */
#include "FFUtils/Options.h"

#include <algorithm>
#include <utility>

#include "FFLog.h"
#include "FFUtils/PictureLimit.h"
#include "MyUtils.h"

namespace {

// av_opt_find takes the address of a class pointer as a fake object.
const AVOption* FindOption(const AVClass* cls, const char* name, int optFlags, int searchFlags) {
  // A codec without a private class reaches this from FilterCodecOptions, and it simply matches
  // nothing.
  if (!cls) return nullptr;
  return lav::av_opt_find(static_cast<void*>(&cls), name, nullptr, optFlags, searchFlags);
}

// Flags options accumulate ("+a" then "+b"), every other kind is replaced.
int DictFlagsFor(const AVOption* option) { return option->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0; }

}  // namespace

int SetDictEntry(AVDictionaryPtr& dict, const char* key, const char* value, int flags) {
  return lav::av_dict_set(TInOutPtr(dict), key, value, flags);
}

int CopyDictionary(AVDictionaryPtr& destination, const AVDictionary* source) {
  if (!source) return 0;
  return lav::av_dict_copy(TInOutPtr(destination), source, 0);
}

int SetDictEntryLast(AVDictionaryPtr& dict, const char* key, const char* value, int flags) {
  // Only AV_DICT_MATCH_CASE affects the lookup; the append and don't-overwrite flags are handled
  // below.
  const AVDictionaryEntry* old = lav::av_dict_get(dict.get(), key, nullptr, flags & AV_DICT_MATCH_CASE);
  // A missing key with a null value has nothing to remove, so it succeeds without change;
  // otherwise a plain set already puts the key last.
  if (!old) return value ? SetDictEntry(dict, key, value, flags) : 0;
  // The existing entry keeps both its value and its place.
  if (flags & AV_DICT_DONT_OVERWRITE) return 0;

  std::string newValue;
  // With AV_DICT_APPEND an old "+a" and a new "+b" give "+a+b". A null value leaves this empty,
  // and the key is then dropped rather than re-added.
  if (value) newValue = (flags & AV_DICT_APPEND) ? std::string(old->value) + value : std::string(value);
  // Rebuilt without the old entry: every key is already unique, so none
  // needs looking up again.
  AVDictionaryPtr rebuilt;
  // The old entry is recognised by pointer, not by key. This is valid because dict is not changed
  // until the final move.
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = lav::av_dict_get(dict.get(), "", entry, AV_DICT_IGNORE_SUFFIX))) {
    if (entry == old) continue;
    // If any step fails, rebuilt is freed on return and dict is left exactly as it was.
    if (const int ret = SetDictEntry(rebuilt, entry->key, entry->value, AV_DICT_MULTIKEY); ret < 0) return ret;
  }
  if (value) {
    const int ret = SetDictEntry(rebuilt, key, newValue.c_str(), AV_DICT_MULTIKEY);
    if (ret < 0) return ret;
  }
  dict = std::move(rebuilt);
  return 0;
}

void TFFOptions::Clear() {
  FScalerOptions.reset();
  FResamplerOptions.reset();
  FFormatOptions.reset();
  FCodecOptions.reset();
}

bool TFFOptions::MakeScalerHolder() {
  // With the library not bound nothing is made, and the holder keeps whatever it held.
  if (!lav::sws_getContext) return false;
  // Never used to scale: a valid context of the smallest kind only carries
  // the option values until the file's scalers are made.
  FScalerOptions.reset(lav::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, FScalerFlags,
                                           nullptr, nullptr, nullptr));
  // The context can also fail to be made, which again leaves an empty holder.
  return FScalerOptions != nullptr;
}

bool TFFOptions::MakeResamplerHolder() {
  if (!lav::swr_alloc) return false;
  FResamplerOptions.reset(lav::swr_alloc());
  return FResamplerOptions != nullptr;
}

void TFFOptions::Init() {
  Clear();
  MakeScalerHolder();
  MakeResamplerHolder();
}

int TFFOptions::SetHolderOption(void* holder, const std::string& name, const std::string& value,
                                std::string* reason) {
  // A holder that could not be made is reported as out of memory instead of being passed to
  // av_opt_set.
  const int ret = holder ? lav::av_opt_set(holder, name.c_str(), value.c_str(), 0) : AVERROR(ENOMEM);
  if (ret < 0) {
    // reason is written only on failure, so a caller's text survives a successful call.
    if (reason) *reason = StrFormat("Error setting option \"%s\"", name.c_str());
    lav::av_log(nullptr, AV_LOG_ERROR, "Error setting option \"%s\"\n", name.c_str());
  }
  return ret;
}

int TFFOptions::RouteOption(const std::string& name, const std::string& value, std::string* reason) {
  // The log level changes even when no layer knows the option.
  if (name == "debug" || name == "fdebug") GlobalLogger().SetLogLevel(llDebug);

  bool consumed = false;

  // The codec layer knows "b", not "b:v": look up the name without its
  // stream specifier but store it with, so each stream can filter later.
  std::string stripped = name.substr(0, std::min<size_t>(name.find(':'), 127));
  const AVClass* codecClass = lav::avcodec_get_class();
  const AVOption* option =
      FindOption(codecClass, stripped.c_str(), 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
  // Retried without a leading media letter, so "vb" finds "b". This retry does not search child
  // classes.
  if (!option && !stripped.empty() && (stripped[0] == 'a' || stripped[0] == 's' || stripped[0] == 'v'))
    option = FindOption(codecClass, stripped.c_str() + 1, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (option) {
    // Stored under the full name, specifier included; a flags option is appended to, and any other
    // kind is replaced.
    const int ret = SetDictEntryLast(FCodecOptions, name.c_str(), value.c_str(), DictFlagsFor(option));
    if (ret < 0) return ret;
    consumed = true;
  }

  // Searched even after a codec match: options such as "strict" mean
  // something to both layers and each must get them.
  option = FindOption(lav::avformat_get_class(), name.c_str(), 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
  if (option) {
    const int ret = SetDictEntryLast(FFormatOptions, name.c_str(), value.c_str(), DictFlagsFor(option));
    if (ret < 0) return ret;
    if (consumed) lav::av_log(nullptr, AV_LOG_VERBOSE, "Routing %s to codec and muxer layer\n", name.c_str());
    consumed = true;
  }

  // The scaler and the resampler are tried only when neither dictionary layer took the name, and
  // the scaler before the resampler.
  if (!consumed &&
      FindOption(lav::sws_get_class(), name.c_str(), 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ)) {
    // The holder can be empty here when Init could not make it, or when a swapped-in file group
    // has none.
    if (!FScalerOptions) MakeScalerHolder();
    const int ret = SetHolderOption(FScalerOptions.get(), name, value, reason);
    if (ret < 0) return ret;
    consumed = true;
  }

  if (!consumed &&
      FindOption(lav::swr_get_class(), name.c_str(), 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ)) {
    if (!FResamplerOptions) MakeResamplerHolder();
    const int ret = SetHolderOption(FResamplerOptions.get(), name, value, reason);
    if (ret < 0) return ret;
    consumed = true;
  }

  // Dictionary failures have already returned their own codes, so this is the only source of the
  // not-found code.
  return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

void TFFOptions::SwapHoldersWithFileGroup() {
  // Each of the four is exchanged, so a second call restores the original state exactly.
  std::swap(FScalerOptions, FFileGroup.ScalerOptions);
  std::swap(FResamplerOptions, FFileGroup.ResamplerOptions);
  std::swap(FCodecOptions, FFileGroup.CodecOptions);
  std::swap(FFormatOptions, FFileGroup.FormatOptions);
}

int TFFOptions::RouteIntoFileGroup(const std::string& name, const std::string& value, std::string* reason) {
  // The same road as while the text is split, so the option is stored as it
  // would have been then: flags added to what is there, other values
  // replaced, holders made when the file has none yet.
  struct TSwapBack {
    TFFOptions& Options;
    // Swapping back in a destructor restores the holders even if RouteOption throws. The result is
    // already copied out before the swap runs.
    ~TSwapBack() { Options.SwapHoldersWithFileGroup(); }
  };
  SwapHoldersWithFileGroup();
  const TSwapBack swapBack{*this};
  return RouteOption(name, value, reason);
}

void TFFOptions::AddGroupEntry(const TOptionEntry* option, bool perFile, const std::string& key,
                               const std::string& arg) {
  // Aggregate order follows the struct fields (Option, Arg, Key), not the parameter order.
  TGroupEntry entry{option, arg, key};
  if (perFile)
    FFileGroup.Entries.push_back(std::move(entry));
  else
    FGlobalGroup.Entries.push_back(std::move(entry));
}

void TFFOptions::CloseFileGroup() {
  // A file group whose options have not yet been taken out must not be overwritten by the next
  // file's.
  Require(!FFileGroup.CodecOptions && !FFileGroup.FormatOptions && !FFileGroup.ScalerOptions &&
              !FFileGroup.ResamplerOptions,
          "Assertion failure", "FFUtils");
  FFileGroup.ScalerOptions = std::move(FScalerOptions);
  FFileGroup.ResamplerOptions = std::move(FResamplerOptions);
  FFileGroup.CodecOptions = std::move(FCodecOptions);
  FFileGroup.FormatOptions = std::move(FFormatOptions);
  // The moved-from dictionaries stay null, and only the two holders are made fresh.
  Init();
}

void TFFOptions::FreeGroups() {
  FFileGroup.Entries.clear();
  FFileGroup.CodecOptions.reset();
  FFileGroup.FormatOptions.reset();
  FFileGroup.ScalerOptions.reset();
  FFileGroup.ResamplerOptions.reset();
  FGlobalGroup.Entries.clear();
  // The options being collected are dropped too, and no new holders are made; ResetGroups adds
  // those.
  Clear();
}

void TFFOptions::ResetGroups() {
  FreeGroups();
  Init();
}

AVDictionaryPtr FilterCodecOptions(const AVDictionary* opts, AVCodecID codecId, AVFormatContext* s,
                                   const AVCodec* codec, AVStream* st) {
  // An output format on the context means the options are for an encoder; otherwise they are for a
  // decoder.
  const bool encoding = s->oformat != nullptr;
  int flags = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  if (!codec) codec = encoding ? lav::avcodec_find_encoder(codecId) : lav::avcodec_find_decoder(codecId);
  // Without a codec nothing applies, and the caller gets no dictionary.
  if (!codec) return nullptr;

  char prefix = 0;
  switch (codec->type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    // Other media types get neither a prefix nor a media flag, only the direction flag.
    default:
      break;
  }

  const AVClass* codecClass = lav::avcodec_get_class();
  AVDictionaryPtr result;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = lav::av_dict_get(opts, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = entry->key;
    const size_t colon = key.find(':');
    if (colon != std::string::npos) {
      // The text after the first colon is the specifier: "b:v" tests "v" against the stream. An
      // invalid one abandons the whole result, and a non-matching one skips the entry.
      const int match = MatchStreamSpecifier(s, st, entry->key + colon + 1);
      if (match < 0) return nullptr;
      if (match == 0) continue;
      key.resize(colon);
    }
    int ret = 0;
    // The direction and media flags keep out options that are not for this kind of codec, e.g. an
    // audio-only option for a video decoder.
    if (FindOption(codecClass, key.c_str(), flags, AV_OPT_SEARCH_FAKE_OBJ) ||
        FindOption(codec->priv_class, key.c_str(), flags, AV_OPT_SEARCH_FAKE_OBJ))
      ret = SetDictEntry(result, key.c_str(), entry->value, 0);
    else if (prefix && key[0] == prefix && FindOption(codecClass, key.c_str() + 1, flags, AV_OPT_SEARCH_FAKE_OBJ))
      ret = SetDictEntry(result, key.c_str() + 1, entry->value, 0);
    // Any failed set discards the whole result, not just that entry.
    if (ret < 0) return nullptr;
  }
  return result;
}

TStreamOptions::TStreamOptions(TStreamOptions&& other) noexcept : FDictionaries(std::move(other.FDictionaries)) {
  // The moved-from vector is emptied explicitly so that its destructor frees nothing it no longer
  // owns.
  other.FDictionaries.clear();
}

TStreamOptions& TStreamOptions::operator=(TStreamOptions&& other) noexcept {
  if (this != &other) {
    // Own dictionaries are freed first, then replaced by the other's; self-assignment is skipped
    // so nothing is freed twice.
    Free();
    FDictionaries = std::move(other.FDictionaries);
    other.FDictionaries.clear();
  }
  return *this;
}

void TStreamOptions::Set(size_t index, AVDictionaryPtr dictionary) {
  // at() throws before anything changes on a bad index. The old dictionary goes to a temporary
  // owner, which frees it at scope end.
  AVDictionaryPtr old(FDictionaries.at(index));
  FDictionaries[index] = dictionary.release();
}

void TStreamOptions::Free() {
  for (AVDictionary*& dictionary : FDictionaries) {
    // Each dictionary is handed to a temporary owner, which frees it; the slot is nulled first.
    AVDictionaryPtr owned(dictionary);
    dictionary = nullptr;
  }
  FDictionaries.clear();
}

TStreamOptions FindStreamInfoOptions(AVFormatContext* s, const AVDictionary* codecOpts) {
  // With no stream the result is empty, so Data() gives nullptr.
  if (s->nb_streams == 0) return TStreamOptions();
  TStreamOptions result(s->nb_streams);
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    // No codec is passed, so each stream's codec id picks its decoder or encoder by whether the
    // context has an output format.
    AVDictionaryPtr options = FilterCodecOptions(codecOpts, s->streams[i]->codecpar->codec_id, s, nullptr, s->streams[i]);
    // The probe decodes a picture; its size is capped there already.
    if (s->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && LimitPictureSize(options) < 0)
      return TStreamOptions();
    result.Set(i, std::move(options));
  }
  return result;
}

int MatchStreamSpecifier(AVFormatContext* s, AVStream* st, const char* specifier) {
  return lav::avformat_match_stream_specifier(s, st, specifier);
}
