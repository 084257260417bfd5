// The metadata and chapters of an output being opened: the metadata maps,
// the chapters of an input, what is copied from the inputs automatically and
// the metadata options.
#include <algorithm>
#include <climits>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/NumberText.h"
#include "MyUtils.h"

namespace {

// Sets a metadata key; an empty value removes it.
int SetMetadata(AVDictionary** dict, const std::string& key, const std::string& value) {
  return lav::av_dict_set(dict, key.c_str(), value.empty() ? nullptr : value.c_str(), 0);
}

}  // namespace

// Each value reads as "file[sep]input specifier" and the option's own specifier is the output
// side. For example, "-map_metadata:s:a 0:g" gives inputIndex 0, rest ":g", then input specifier
// "g" and output specifier "s:a". On failure the reason is kept but the code is always -1.
TOptResult TCustomFFmpegOpt::ApplyMetadataMaps(TOptContext& ctx, AVFormatContext* oc) {
  // "file[sep]specifier" of an input; a negative file number only turns the
  // automatic copying off.
  for (const TSpecValue<std::string>& pair : ctx.metadata_map) {
    const char* rest = nullptr;
    const int inputIndex = LeadingNumber(pair.value.c_str(), &rest);
    // Only the upper bound is checked here: a negative index passes on and switches copying off
    // instead of naming an input.
    if (inputIndex >= static_cast<int>(FInputFiles.size()))
      return {-1, StrFormat("Invalid input file index %d while processing metadata maps", inputIndex)};
    // "-map_metadata 0" and "-map_metadata -1" end with the number.
    if (*rest) ++rest;
    // A null input context is what tells CopyMetadata to set only the manual flags.
    AVFormatContext* ic = inputIndex >= 0 ? FInputFiles[static_cast<size_t>(inputIndex)]->format_ctx.get() : nullptr;
    if (TOptResult copied = CopyMetadata(pair.specifier, rest, ctx, ic, oc); copied.Failed())
      return {-1, std::move(copied.Reason)};
  }
  return 0;
}

// chapters_input_file keeps INT_MAX unless chosen, which means automatic choice; any other index
// past the inputs is an error. With inputs holding 0, 3 and 5 chapters, automatic choice takes
// input 1.
TOptResult TCustomFFmpegOpt::CopyChaptersOfInput(const TOptContext& ctx, TOutputFile& file,
                                                 const std::string& fileName) {
  // Of the input named, or (automatic) of the first input that has any.
  int chapterSource = ctx.chapters_input_file;
  if (chapterSource >= static_cast<int>(FInputFiles.size())) {
    if (chapterSource != INT_MAX)
      return {-1, StrFormat("Invalid input file index %d in chapter mapping.", chapterSource)};
    chapterSource = -1;
    for (size_t i = 0; i < FInputFiles.size() && chapterSource < 0; ++i)
      if (FInputFiles[i]->format_ctx->nb_chapters > 0) chapterSource = static_cast<int>(i);
  }
  // An explicitly negative index, or no input with chapters, copies nothing.
  if (chapterSource < 0) return 0;
  // Chapter titles come along unless a metadata map already touched chapters, so mapped chapter
  // metadata is not doubled.
  const int ret = CopyChapters(*FInputFiles[static_cast<size_t>(chapterSource)], file, !ctx.metadata_chapters_manual);
  if (ret < 0) return {-1, ErrorText(fileName, ret)};
  return 0;
}

// Runs after ApplyMetadataMaps, and both copies use AV_DICT_DONT_OVERWRITE, so keys that were
// mapped win over the automatic ones. Global metadata comes from input 0 only.
TOptResult TCustomFFmpegOpt::CopyAutomaticMetadata(const TOptContext& ctx, AVFormatContext* oc, size_t firstStream,
                                                   const std::string& fileName) {
  int ret = 0;
  if (!ctx.metadata_global_manual && !FInputFiles.empty()) {
    ret = lav::av_dict_copy(&oc->metadata, FInputFiles[0]->format_ctx->metadata, AV_DICT_DONT_OVERWRITE);
    // The input's length and time of making are not those of the output.
    if (ret >= 0 && ctx.recording_time != INT64_MAX) ret = lav::av_dict_set(&oc->metadata, "duration", nullptr, 0);
    if (ret >= 0) ret = lav::av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
  }
  // Only this output's streams, from firstStream on, are visited. Streams without a source input
  // stream are skipped, and the loop stops at the first failed copy.
  if (!ctx.metadata_streams_manual)
    for (size_t i = firstStream; i < FOutputStreams.size() && ret >= 0; ++i) {
      const TOutputStream& ost = *FOutputStreams[i];
      if (ost.source_index < 0) continue;
      ret = lav::av_dict_copy(&ost.stream->metadata, FInputStreams[static_cast<size_t>(ost.source_index)]->stream->metadata,
                              AV_DICT_DONT_OVERWRITE);
    }
  if (ret < 0) return {-1, ErrorText(fileName, ret)};
  return 0;
}

// Runs last, with flags 0, so "-metadata" values replace mapped or copied ones. The text splits at
// the first "=": "title=a=b" gives key "title" and value "a=b", and "title=" removes the key.
TOptResult TCustomFFmpegOpt::ApplyMetadataOptions(const TOptContext& ctx, AVFormatContext* oc,
                                                  const std::string& fileName) {
  for (const TSpecValue<std::string>& pair : ctx.metadata) {
    const size_t equals = pair.value.find('=');
    if (equals == std::string::npos)
      return {-1, StrFormat("No \"=\" character in metadata string %s.", pair.value.c_str())};
    const std::string key = pair.value.substr(0, equals);
    const std::string value = pair.value.substr(equals + 1);
    TMetadataSpecifier target;
    if (TOptResult parsed = ParseMetadataSpecifier(pair.specifier, target); parsed.Failed()) return parsed;
    int ret = 0;
    // A "p" specifier parses but lands in the default branch, so programs cannot be set here.
    switch (target.type) {
      case 's':
        for (unsigned i = 0; i < oc->nb_streams && ret >= 0; ++i) {
          const int match = lav::avformat_match_stream_specifier(oc, oc->streams[i], target.stream.c_str());
          if (match < 0) return {-1, ErrorText("check_stream_specifier", match)};
          if (match > 0) ret = SetMetadata(&oc->streams[i]->metadata, key, value);
        }
        break;
      case 'c':
        // The bound is the output's chapter count, which CopyChaptersOfInput has filled just
        // before.
        if (target.index < 0 || target.index >= static_cast<int>(oc->nb_chapters))
          return {-1, StrFormat("Invalid chapter index %d in metadata specifier.", target.index)};
        ret = SetMetadata(&oc->chapters[target.index]->metadata, key, value);
        break;
      case 'g':
        ret = SetMetadata(&oc->metadata, key, value);
        break;
      default:
        return {-1, StrFormat("Invalid metadata specifier %s.", pair.specifier.c_str())};
    }
    if (ret < 0) return {-1, ErrorText(fileName, ret)};
  }
  return 0;
}

// Accepts "g", "s" or "s:spec", and "c" or "p" with an optional ":n". The specifier is reset
// first, so fields the text does not set keep their defaults. Failures are logged as fatal and
// returned.
TOptResult TCustomFFmpegOpt::ParseMetadataSpecifier(const std::string& text, TMetadataSpecifier& specifier) {
  specifier = TMetadataSpecifier();
  if (text.empty()) return 0;
  auto fail = [this](const std::string& message) {
    GlobalLogger().Log(this, llFatal, message);
    return TOptResult(-1, message);
  };
  specifier.type = text[0];
  switch (text[0]) {
    case 'g':
      break;
    case 's':
      if (text.size() > 1 && text[1] != ':') return fail(StrFormat("Invalid metadata specifier %s.", text.c_str() + 1));
      // "s" alone leaves an empty stream specifier, which the library matches against every
      // stream; "s:a" gives "a".
      specifier.stream = text.size() > 1 ? text.substr(2) : std::string();
      break;
    case 'c':
    case 'p':
      // "c:2" gives index 2; without ":" the index stays at its reset value.
      if (text.size() > 1 && text[1] == ':') specifier.index = LeadingNumber(text.c_str() + 2);
      break;
    default:
      return fail(StrFormat("Invalid metadata type %s.", text.substr(0, 1).c_str()));
  }
  return 0;
}

// Marking a kind as manual stops CopyChaptersOfInput and CopyAutomaticMetadata from copying that
// kind on their own.
TOptResult TCustomFFmpegOpt::CopyMetadata(const std::string& outSpec, const std::string& inSpec, TOptContext& ctx,
                                          AVFormatContext* ic, AVFormatContext* oc) {
  TMetadataSpecifier in;
  TMetadataSpecifier out;
  if (TOptResult parsed = ParseMetadataSpecifier(inSpec, in); parsed.Failed()) return parsed;
  if (TOptResult parsed = ParseMetadataSpecifier(outSpec, out); parsed.Failed()) return parsed;

  if (!ic) {
    // "-1": no copying of that kind (of any kind without output specifier).
    if (out.type == 'g' || outSpec.empty()) ctx.metadata_global_manual = 1;
    if (out.type == 's' || outSpec.empty()) ctx.metadata_streams_manual = 1;
    if (out.type == 'c' || outSpec.empty()) ctx.metadata_chapters_manual = 1;
    return 0;
  }
  if (in.type == 'g' || out.type == 'g') ctx.metadata_global_manual = 1;
  if (in.type == 's' || out.type == 's') ctx.metadata_streams_manual = 1;
  if (in.type == 'c' || out.type == 'c') ctx.metadata_chapters_manual = 1;

  // The container's, a chapter's or a program's dictionary.
  auto dictionaryOf = [](const TMetadataSpecifier& which, AVFormatContext* s, AVDictionary**& dict) -> TOptResult {
    switch (which.type) {
      case 'g':
        dict = &s->metadata;
        break;
      case 'c':
      case 'p': {
        const bool chapter = which.type == 'c';
        const int count = static_cast<int>(chapter ? s->nb_chapters : s->nb_programs);
        if (which.index < 0 || which.index >= count)
          return {-1, StrFormat("Invalid %s index %d while processing metadata maps.", chapter ? "chapter" : "program",
                                which.index)};
        dict = chapter ? &s->chapters[which.index]->metadata : &s->programs[which.index]->metadata;
        break;
      }
      default:
        break;
    }
    return 0;
  };
  AVDictionary** source = nullptr;
  AVDictionary** target = nullptr;
  if (TOptResult found = dictionaryOf(in, ic, source); found.Failed()) return found;
  if (TOptResult found = dictionaryOf(out, oc, target); found.Failed()) return found;

  // The input side takes only the first matching stream. With two audio streams, "s:a" reads from
  // the first of them.
  if (in.type == 's') {
    for (unsigned i = 0; i < ic->nb_streams && !source; ++i) {
      const int match = lav::avformat_match_stream_specifier(ic, ic->streams[i], in.stream.c_str());
      if (match < 0) return {match, ErrorText("check_stream_specifier", match)};
      if (match > 0) source = &ic->streams[i]->metadata;
    }
    if (!source) return {-1, StrFormat("Stream specifier %s does not match  any streams.", in.stream.c_str())};
  }

  int ret = 0;
  if (out.type == 's') {
    for (unsigned i = 0; i < oc->nb_streams && ret >= 0; ++i) {
      const int match = lav::avformat_match_stream_specifier(oc, oc->streams[i], out.stream.c_str());
      if (match < 0) return {match, ErrorText("check_stream_specifier", match)};
      // AV_DICT_DONT_OVERWRITE: when several maps give the same key, the first map applied keeps
      // it.
      if (match > 0) ret = lav::av_dict_copy(&oc->streams[i]->metadata, *source, AV_DICT_DONT_OVERWRITE);
    }
  } else {
    ret = lav::av_dict_copy(target, *source, AV_DICT_DONT_OVERWRITE);
  }
  if (ret < 0) return {ret, ErrorText(ret)};
  return 0;
}

// Chapters are shifted by the output's start time less the input's timestamp offset and cut to the
// recording time. With time base 1/1000, start 10 s and offset 0, the shift is 10000, and a
// chapter from 5000 to 15000 becomes 0 to 5000. With a recording time of 20 s the limit is 20000,
// so a chapter from 8000 to 40000 ends at 20000.
int TCustomFFmpegOpt::CopyChapters(const TInputFile& ifile, TOutputFile& ofile, bool copyMetadata) {
  const AVFormatContext* is = ifile.format_ctx.get();
  AVFormatContext* os = ofile.format_ctx.get();
  if (is->nb_chapters == 0) return 0;
  // The container frees the list and every chapter in it.
  auto* chapters = static_cast<AVChapter**>(
      lav::av_realloc_array(os->chapters, static_cast<size_t>(is->nb_chapters) + os->nb_chapters, sizeof(AVChapter*)));
  if (!chapters) return AVERROR(ENOMEM);
  os->chapters = chapters;

  for (unsigned i = 0; i < is->nb_chapters; ++i) {
    const AVChapter* in = is->chapters[i];
    const int64_t offset = lav::av_rescale_q(ofile.start_time - ifile.ts_offset, AV_TIME_BASE_Q, in->time_base);
    const int64_t limit = ofile.recording_time == INT64_MAX
                              ? INT64_MAX
                              : lav::av_rescale_q(ofile.recording_time, AV_TIME_BASE_Q, in->time_base);
    if (in->end < offset) continue;
    // The first chapter that starts past the recorded span ends the loop; chapters after it are
    // not looked at.
    if (limit != INT64_MAX && in->start > limit + offset) break;

    auto* out = static_cast<AVChapter*>(lav::av_mallocz(sizeof(AVChapter)));
    if (!out) return AVERROR(ENOMEM);
    // The count goes up right after the slot is filled, so the container also frees a chapter
    // whose metadata copy fails.
    os->chapters[os->nb_chapters++] = out;
    out->id = in->id;
    out->time_base = in->time_base;
    out->start = std::max<int64_t>(0, in->start - offset);
    out->end = std::min(limit, in->end - offset);
    if (copyMetadata)
      if (const int ret = lav::av_dict_copy(&out->metadata, in->metadata, 0); ret < 0) return ret;
  }
  return 0;
}
