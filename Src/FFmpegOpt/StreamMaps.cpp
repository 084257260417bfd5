// Which input streams an output gets: the "map", "map_channel" and
// "streamid" options of an output's text, the automatic choice of one video,
// one audio and one subtitle stream when no map is given, and the maps in
// their order.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/NumberText.h"
#include "MyUtils.h"

namespace {

// A specifier that is no specifier matches nothing here; the user learns
// why from the log, and the map then matches no stream.
int CheckStreamSpecifier(const void* sender, AVFormatContext* s, AVStream* st, const char* selector) {
  // The library answers a positive value on a match, 0 on none and a negative error for a
  // malformed specifier; callers test for 1 or above 0, so a malformed specifier matches no
  // stream, after the error has been logged.
  const int ret = lav::avformat_match_stream_specifier(s, st, selector);
  if (ret < 0) GlobalLogger().LogFmt(sender, llError, "Invalid stream specifier: %s.", selector);
  return ret;
}

}  // namespace

// Appends this output's map entries to ctx->stream_maps. A leading '-' turns the map into one that
// disables earlier entries, a ",sync" tail picks the sync reference, and a '[' starts a complex
// graph label. Otherwise the text is a file number and a specifier, and every stream of that file
// the specifier matches gets its own entry. For example, "0:a" on a file with one video and two
// audio streams adds entries for streams 1 and 2.
TOptResult TCustomFFmpegOpt::ParseStreamMap(TOptContext* ctx, const std::string&, const std::string& arg) {
  Require(ctx != nullptr, "Assertion failure", "FFmpegOpt");
  const bool negative = !arg.empty() && arg[0] == '-';
  std::string map = negative ? arg.substr(1) : arg;
  const int fileCount = static_cast<int>(FInputFiles.size());

  // The sync reference: the first stream of its file that the specifier
  // names.
  int syncFile = -1;
  int syncStream = 0;
  // "1:0,2:v" keeps "1:0" as the map and takes "2:v" as the sync reference.
  if (const size_t comma = map.find(','); comma != std::string::npos) {
    const std::string sync = map.substr(comma + 1);
    map.resize(comma);
    const char* selector = nullptr;
    syncFile = LeadingNumber(sync.c_str(), &selector);
    // Both the map's file number and the sync file number must name an input already opened, so
    // index 0 up to the input count minus one.
    if (syncFile < 0 || syncFile >= fileCount) RaiseTaskErrorFmt("Invalid sync file index: %d.", syncFile);
    // "-map 0:0,1" names the file alone: there is no separator to skip.
    if (*selector) ++selector;
    const TInputFile& file = *FInputFiles[static_cast<size_t>(syncFile)];
    AVFormatContext* ic = file.format_ctx.get();
    int i = 0;
    // Only the streams known at opening are searched, and the loop stops at the first match, so
    // the sync stream is the lowest matching index.
    for (; i < file.stream_count; ++i)
      if (CheckStreamSpecifier(this, ic, ic->streams[i], selector) == 1) break;
    if (i == file.stream_count)
      RaiseTaskErrorFmt("Sync stream specification in map %s does not match any streams.", arg.c_str());
    syncStream = i;
  }

  bool matched = false;
  if (!map.empty() && map[0] == '[') {
    // An output of a complex graph, by its label.
    const char* label = map.c_str() + 1;
    // The token is read up to ']' into library memory, copied, then freed at once.
    char* token = lav::av_get_token(&label, "]");
    if (!token) RaiseTaskErrorFmt("Invalid output link label: %s.", map.c_str());
    const std::string text = token;
    lav::av_free(token);
    // An empty label would read as a map of stream 0:0.
    if (text.empty()) RaiseTaskErrorFmt("Invalid output link label: %s.", map.c_str());
    // A label entry carries no file or stream; MapStreams resolves it against the graphs' outputs
    // later.
    TStreamMap& entry = ctx->stream_maps.emplace_back();
    entry.linklabel = text;
    matched = true;
  } else {
    const char* rest = nullptr;
    const int fileIndex = LeadingNumber(map.c_str(), &rest);
    if (fileIndex < 0 || fileIndex >= fileCount) RaiseTaskErrorFmt("Invalid input file index: %d.", fileIndex);
    // "0:1" gives the selector "1" and a bare "0" gives an empty one.
    const char* selector = *rest == ':' ? rest + 1 : rest;
    const TInputFile& file = *FInputFiles[static_cast<size_t>(fileIndex)];
    AVFormatContext* ic = file.format_ctx.get();
    if (negative) {
      // Takes back streams that earlier maps of this output added.
      for (TStreamMap& entry : ctx->stream_maps) {
        matched = true;
        if (entry.linklabel.empty() && entry.file_index == fileIndex &&
            CheckStreamSpecifier(this, ic, ic->streams[entry.stream_index], selector) > 0)
          entry.disabled = 1;
      }
    } else {
      for (int i = 0; i < file.stream_count; ++i) {
        if (CheckStreamSpecifier(this, ic, ic->streams[i], selector) <= 0) continue;
        TStreamMap& entry = ctx->stream_maps.emplace_back();
        entry.file_index = fileIndex;
        entry.stream_index = i;
        // Without a ",sync" tail each stream is its own sync reference.
        entry.sync_file_index = syncFile >= 0 ? syncFile : fileIndex;
        entry.sync_stream_index = syncFile >= 0 ? syncStream : i;
        matched = true;
      }
    }
  }
  if (!matched) RaiseTaskErrorFmt("Stream map \"%s\" matches no streams.", arg.c_str());
  return 0;
}

TOptResult TCustomFFmpegOpt::ParseChannelMap(TOptContext* ctx, const std::string&, const std::string& arg) {
  Require(ctx != nullptr, "Assertion failure", "FFmpegOpt");
  TAudioChannelMap entry;
  int values[5] = {};
  // A muted channel: "-1", or "-1:ofile.ostream" for one output stream.
  int n = ScanIntegers(arg, ":.", values, 3);
  if ((n == 1 || n == 3) && values[0] == -1) {
    entry.channel_idx = -1;
    entry.file_idx = entry.stream_idx = -1;
    entry.ofile_idx = n == 3 ? values[1] : -1;
    entry.ostream_idx = n == 3 ? values[2] : -1;
    ctx->channel_maps.push_back(entry);
    return 0;
  }

  // Reads file.stream.channel with an optional ":ofile.ostream"; "0.1.2" reads three numbers,
  // which leaves the output file and output stream at -1.
  n = ScanIntegers(arg, "..:.", values, 5);
  if (n != 3 && n != 5) RaiseTaskError("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]");
  entry.file_idx = values[0];
  entry.stream_idx = values[1];
  entry.channel_idx = values[2];
  entry.ofile_idx = n == 5 ? values[3] : -1;
  entry.ostream_idx = n == 5 ? values[4] : -1;

  if (entry.file_idx < 0 || entry.file_idx >= static_cast<int>(FInputFiles.size()))
    RaiseTaskErrorFmt("mapchan: invalid input file index: %d", entry.file_idx);
  const TInputFile& file = *FInputFiles[static_cast<size_t>(entry.file_idx)];
  if (entry.stream_idx < 0 || entry.stream_idx >= file.stream_count)
    RaiseTaskErrorFmt("mapchan: invalid input file stream index #%d.%d", entry.file_idx, entry.stream_idx);
  // The checks use the probed parameters of the stream, so a stereo input accepts channels 0 and 1
  // only.
  const AVCodecParameters* par = file.format_ctx->streams[entry.stream_idx]->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO)
    RaiseTaskErrorFmt("mapchan: stream #%d.%d is not an audio stream.", entry.file_idx, entry.stream_idx);
  if (entry.channel_idx < 0 || entry.channel_idx >= par->ch_layout.nb_channels)
    RaiseTaskErrorFmt("mapchan: invalid audio channel #%d.%d.%d", entry.file_idx, entry.stream_idx,
                      entry.channel_idx);
  ctx->channel_maps.push_back(entry);
  return 0;
}

TOptResult TCustomFFmpegOpt::ParseStreamId(TOptContext* ctx, const std::string& name, const std::string& arg) {
  Require(ctx != nullptr, "Assertion failure", "FFmpegOpt");
  // Unlike the map parsers, a bad streamid is logged and returned as EINVAL rather than raised.
  auto fail = [this](const std::string& message) {
    GlobalLogger().Log(this, llError, message);
    return TOptResult(AVERROR(EINVAL), message);
  };
  const size_t colon = arg.find(':');
  const std::string indexText = colon == std::string::npos ? arg : arg.substr(0, colon);
  const std::string valueText = colon == std::string::npos ? std::string() : arg.substr(colon + 1);
  int64_t index = 0;
  int64_t value = 0;
  // A missing colon or either side failing to read as a number is a syntax error; "2:301" reads
  // index 2 and value 301.
  if (colon == std::string::npos || !TextToNumber(indexText, index) || !TextToNumber(valueText, value))
    return fail(StrFormat("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg.c_str(),
                          name.c_str()));
  // One id per output stream a container can hold.
  constexpr int MaxStreams = 1024;
  if (index < 0 || index >= MaxStreams)
    return fail(StrFormat("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid",
                          indexText.c_str(), 0, MaxStreams - 1));
  if (value < 0 || value > INT_MAX)
    return fail(StrFormat("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid",
                          valueText.c_str(), 0, INT_MAX));
  // The map only grows, and the gaps are filled with 0: "2:301" on an empty map gives {0, 0, 301}.
  // A repeated index keeps the last value given.
  if (ctx->streamid_map.size() < static_cast<size_t>(index) + 1)
    ctx->streamid_map.resize(static_cast<size_t>(index) + 1, 0);
  ctx->streamid_map[static_cast<size_t>(index)] = static_cast<int32_t>(value);
  return 0;
}

// Returns the task-wide index of the video stream with the largest width times height, looking at
// every file when fileIndex is negative. Ties keep the earlier stream, and a stream of area 0 is
// never chosen because the best area starts at 0. For example, 1920x1080 (2073600) wins over
// 1280x720.
int TCustomFFmpegOpt::BestVideoSource(AVFormatContext* oc, int fileIndex) const {
  const AVOutputFormat* format = oc->oformat;
  // Containers that store a picture as the cover of sound (MP3) answer the
  // question about their video codec with the tag of that frame.
  const bool coversOnly =
      lav::avformat_query_codec(format, format->video_codec, FF_COMPLIANCE_NORMAL) == MKTAG('A', 'P', 'I', 'C');
  int best = -1;
  int64_t bestArea = 0;
  for (size_t i = 0; i < FInputStreams.size(); ++i) {
    const TInputStream& ist = *FInputStreams[i];
    if (fileIndex >= 0 && ist.file_index != fileIndex) continue;
    const AVCodecParameters* par = ist.stream->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const bool cover = (ist.stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (coversOnly && !cover) continue;
    // Elsewhere a cover is only taken when nothing else is video.
    const int64_t area = cover && !coversOnly ? 1 : int64_t{par->width} * par->height;
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Picks the audio stream with the most channels; the earlier stream wins a tie, and one reporting
// no channels is never chosen.
int TCustomFFmpegOpt::BestAudioSource(int fileIndex) const {
  int best = -1;
  int channels = 0;
  for (size_t i = 0; i < FInputStreams.size(); ++i) {
    const TInputStream& ist = *FInputStreams[i];
    if (fileIndex >= 0 && ist.file_index != fileIndex) continue;
    const AVCodecParameters* par = ist.stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->ch_layout.nb_channels > channels) {
      channels = par->ch_layout.nb_channels;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// The first subtitle stream in the task's stream order, or -1 when there is none.
int TCustomFFmpegOpt::FirstSubtitleSource(int fileIndex) const {
  for (size_t i = 0; i < FInputStreams.size(); ++i) {
    const TInputStream& ist = *FInputStreams[i];
    if (fileIndex >= 0 && ist.file_index != fileIndex) continue;
    if (ist.stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) return static_cast<int>(i);
  }
  return -1;
}

TOptResult TCustomFFmpegOpt::SelectStreamsAutomatically(TOptContext& ctx, AVFormatContext* oc, bool joining) {
  const AVOutputFormat* format = oc->oformat;
  // A joined output takes its first segment from the first input alone.
  const int fileIndex = joining ? 0 : -1;
  // Each kind is added only when the container has a default codec for it and the kind is not
  // disabled. Subtitles are also added when MatchCodecNameForType finds a name for 's' in the
  // context.
  if (!ctx.video_disable && format->video_codec != AV_CODEC_ID_NONE)
    if (const int source = BestVideoSource(oc, fileIndex); source >= 0) NewVideoStream(ctx, oc, source);
  if (!ctx.audio_disable && format->audio_codec != AV_CODEC_ID_NONE)
    if (const int source = BestAudioSource(fileIndex); source >= 0) NewAudioStream(ctx, oc, source);
  std::string subtitleCodec;
  if (!ctx.subtitle_disable &&
      (format->subtitle_codec != AV_CODEC_ID_NONE || MatchCodecNameForType(ctx, 's', subtitleCodec)))
    if (const int source = FirstSubtitleSource(fileIndex); source >= 0) NewSubtitleStream(ctx, oc, source);
  // Data and attachment streams go to an output only when mapped.
  return 0;
}

TOptResult TCustomFFmpegOpt::MapStreams(TOptContext& ctx, AVFormatContext* oc, bool joining) {
  // Entries are handled in the order the maps were given, skipping those a negative map disabled.
  for (const TStreamMap& map : ctx.stream_maps) {
    if (map.disabled) continue;
    if (!map.linklabel.empty()) {
      TOutputFilter* output = nullptr;
      // A graph output whose kept pad (out_tmp) is gone, or has no name, is passed over, so a
      // label already connected reads as missing. The first match across all graphs is used.
      for (const auto& graph : FFilterGraphs)
        for (const auto& candidate : graph->outputs)
          if (!output && candidate->out_tmp && candidate->out_tmp->name && map.linklabel == candidate->out_tmp->name)
            output = candidate.get();
      if (!output)
        return {-1, StrFormat("Output with label \"%s\" does not exist in any defined filter graph, or was already "
                              "used elsewhere.",
                              map.linklabel.c_str())};
      ConnectComplexOutput(*output, ctx, oc);
      continue;
    }

    // The entry's stream number is local to its file and becomes a task-wide index by adding the
    // file's first_stream; at() throws on an index out of range.
    const int source = FInputFiles.at(static_cast<size_t>(map.file_index))->first_stream + map.stream_index;
    const TInputStream& ist = *FInputStreams.at(static_cast<size_t>(source));
    // A joined output's first segment takes only the first input's streams, as in the automatic
    // choice.
    if (joining && ist.file_index != 0) continue;
    const AVMediaType type = ist.stream->codecpar->codec_type;
    // The disable options also override explicit maps; attachments have no such option and are
    // always kept.
    if ((type == AVMEDIA_TYPE_VIDEO && ctx.video_disable) || (type == AVMEDIA_TYPE_AUDIO && ctx.audio_disable) ||
        (type == AVMEDIA_TYPE_SUBTITLE && ctx.subtitle_disable) || (type == AVMEDIA_TYPE_DATA && ctx.data_disable))
      continue;
    switch (type) {
      case AVMEDIA_TYPE_VIDEO: NewVideoStream(ctx, oc, source); break;
      case AVMEDIA_TYPE_AUDIO: NewAudioStream(ctx, oc, source); break;
      case AVMEDIA_TYPE_SUBTITLE: NewSubtitleStream(ctx, oc, source); break;
      case AVMEDIA_TYPE_DATA: NewDataStream(ctx, oc, source); break;
      case AVMEDIA_TYPE_ATTACHMENT: NewAttachmentStream(ctx, oc, source); break;
      default:
        // A stream of any other type ends the mapping with an error result instead of raising.
        return {-1, StrFormat("Cannot map stream #%d:%d - unsupported type.", map.file_index, map.stream_index)};
    }
  }
  return 0;
}
