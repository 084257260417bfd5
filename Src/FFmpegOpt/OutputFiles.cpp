// Opening the output files of a conversion task: the output container and
// its streams with their encoders (or as copies) and per-stream options,
// attachments, metadata and chapters, the opened output, and the segments
// of a joined output.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <filesystem>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/NumberText.h"
#include "FFmpegOpt/OutputTarget.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace {

// The "filename" tag of an attachment: the name without its folders, of
// either kind of separator.
std::string AttachmentTagName(const std::string& name) {
  size_t separator = name.rfind('/');
  if (separator == std::string::npos) separator = name.rfind('\\');
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

// Sets a metadata key; an empty value removes it.
int SetMetadata(AVDictionary** dict, const std::string& key, const std::string& value) {
  return lav::av_dict_set(dict, key.c_str(), value.empty() ? nullptr : value.c_str(), 0);
}

// The header filter a copied stream needs, or nullptr. Some codecs keep
// their headers (sequence and object layer headers) as start-code units
// that are just as valid in the container's header (the source's
// extradata) as in-band before each key picture. A container without
// global headers (transport and program streams, AVI, raw streams) hands
// its readers nothing but the packets, so the source's extradata goes
// in-band; one with global headers already stores the extradata, so the
// in-band copies go. A source without extradata has its headers in-band
// only, and they stay. H.264 and HEVC are left to the muxers, which convert
// between their start-code and length-prefixed forms themselves; the
// filters here would take a length prefix for a start code. MPEG-1/2
// headers may change within a stream, so only missing ones are added.
const char* CopyHeaderFilter(const AVOutputFormat* format, const AVCodecParameters* source) {
  static const struct {
    AVCodecID Codec;
    bool Removable;
  } inBandHeaderCodecs[] = {
      {AV_CODEC_ID_MPEG4, true},
      {AV_CODEC_ID_MPEG1VIDEO, false},
      {AV_CODEC_ID_MPEG2VIDEO, false},
      {AV_CODEC_ID_CAVS, false},
  };
  if (!source || source->extradata_size <= 0) return nullptr;
  for (const auto& codec : inBandHeaderCodecs) {
    if (codec.Codec != source->codec_id) continue;
    if (!(format->flags & AVFMT_GLOBALHEADER)) return "dump_extra";
    return codec.Removable ? "remove_extra" : nullptr;
  }
  return nullptr;
}


// A stream of a joined output's later segment: everything of the first
// segment's stream. The library objects are shared (owned by the first
// segment); the option dictionary is its own so that each segment's encoder
// can take it, and is copied by the caller.
void CopySegmentStream(TOutputStream& copy, const TOutputStream& model, int32_t fileIndex) {
  copy.file_index = fileIndex;
  copy.index = model.index;
  copy.source_index = -1;
  copy.stream = model.stream;
  copy.enc_ctx.Borrow(model.enc_ctx);
  copy.encoding_needed = model.encoding_needed;
  copy.sync_opts = model.sync_opts;
  copy.first_pts = model.first_pts;
  for (const TBitstreamFilter& bsf : model.bitstream_filters) {
    TBitstreamFilter& shared = copy.bitstream_filters.emplace_back();
    shared.filter = bsf.filter;
    shared.ctx.Borrow(bsf.ctx);
  }
  copy.encoder = model.encoder;
  copy.max_frames = model.max_frames;
  copy.frame_rate = model.frame_rate;
  copy.force_fps = model.force_fps;
  copy.top_field_first = model.top_field_first;
  copy.frame_aspect_ratio = model.frame_aspect_ratio;
  copy.forced_kf_pts = model.forced_kf_pts;
  copy.forced_kf_index = model.forced_kf_index;
  copy.forced_keyframes = model.forced_keyframes;
  copy.audio_channels_map = model.audio_channels_map;
  copy.audio_channels_mapped = model.audio_channels_mapped;
  copy.logfile_prefix = model.logfile_prefix;
  copy.avfilter = model.avfilter;
  copy.sws_flags = model.sws_flags;
  copy.swr_filter_type = model.swr_filter_type;
  copy.swr_dither_method = model.swr_dither_method;
  copy.swr_dither_scale = model.swr_dither_scale;
  copy.finished = model.finished;
  copy.stream_copy = model.stream_copy;
  copy.attachment_filename = model.attachment_filename;
  copy.copy_initial_nonkeyframes = model.copy_initial_nonkeyframes;
  copy.copy_prior_start = model.copy_prior_start;
  copy.keep_pix_fmt = model.keep_pix_fmt;
  copy.saved_codec_id = model.saved_codec_id;
  copy.saved_max_b_frames = model.saved_max_b_frames;
  copy.last_pts = model.last_pts;
  copy.last_dts = model.last_dts;
  copy.opts_owned = model.opts_owned;
  copy.ctx_prepared = model.ctx_prepared;
}

}  // namespace

// Whichever way an output's opening fails (a result or a raised error), the
// output leaves nothing behind: no stream or file record, no open output,
// and no empty file it created.
class TCustomFFmpegOpt::TOutputUndo {
public:
  explicit TOutputUndo(TCustomFFmpegOpt& task)
      : FTask(task), FStreams(task.FOutputStreams.size()), FFiles(task.FOutputFiles.size()),
        FTotalDuration(task.FTotalDuration) {}
  ~TOutputUndo() {
    if (FDone) return;
    // Later segments borrow the first one's container: they go first.
    while (FTask.FOutputFiles.size() > FFiles) {
      ReleaseOutputFile(*FTask.FOutputFiles.back());
      FTask.FOutputFiles.pop_back();
    }
    FTask.DropOutputStreams(FStreams);
    FTask.FTotalDuration = FTotalDuration;
  }
  TOutputUndo(const TOutputUndo&) = delete;
  TOutputUndo& operator=(const TOutputUndo&) = delete;
  void Keep() { FDone = true; }
  // The output's streams start here in the task's list.
  size_t FirstStream() const { return FStreams; }

private:
  TCustomFFmpegOpt& FTask;
  const size_t FStreams;
  const size_t FFiles;
  const int64_t FTotalDuration;
  bool FDone = false;
};

int TCustomFFmpegOpt::OpenOutputFile(TOptContext& ctx, const std::string& optionText, bool join,
                                     const std::string& fileName, const std::string& presets) {
  int ret = ParseOptions(ctx, optionText, "output file", presets);
  if (ret < 0) return ret;

  if (FJoin || (join && FInputFiles.size() > 1 && !FOutputFiles.empty())) {
    SetLastError("Cannot join more than one output file.");
    return -1;
  }
  // The segments follow the inputs; the first one comes from input 0 alone.
  const bool joining = join && FInputFiles.size() > 1;
  if (RefuseOwnInput(fileName) < 0) return -1;
  if (ConfigureComplexFilterGraphs() < 0) {
    SetLastError("Error configuring filters.");
    return -1;
  }

  TOutputUndo undo(*this);
  AVFormatOutputPtr container;
  if (AllocateOutputContainer(ctx, fileName, container) < 0) return -1;
  AVFormatContext* oc = container.get();
  ConnectUnlabelledOutputs(ctx, oc);
  // This library generation has no feed format any more: an output of
  // format "ffm" fails above, when the container is made.
  ret = ctx.stream_maps.empty() ? SelectStreamsAutomatically(ctx, oc, joining) : MapStreams(ctx, oc, joining);
  if (ret < 0) return -1;
  std::vector<TAttachmentData> attachments;
  if (ReadAttachments(ctx, attachments) < 0) return -1;
  AddAttachmentStreams(ctx, oc, attachments);
  if (TagAttachments(undo.FirstStream()) < 0) return -1;
  if (SetCopiedStreamFlags(oc, undo.FirstStream()) < 0) return -1;

  TOutputFile& file = NewRecord(FOutputFiles);
  const int fileIndex = static_cast<int>(FOutputFiles.size()) - 1;
  if (FillOutputFileRecord(ctx, file, std::move(container), fileName) < 0) return -1;
  if (OpenOutputIO(ctx, file, fileName) < 0) return -1;
  if (ApplyMetadataMaps(ctx, oc) < 0) return -1;
  if (CopyChaptersOfInput(ctx, file, fileName) < 0) return -1;
  if (CopyAutomaticMetadata(ctx, oc, undo.FirstStream(), fileName) < 0) return -1;
  if (ApplyMetadataOptions(ctx, oc, fileName) < 0) return -1;

  if (joining) {
    // Undoes the whole output itself when it fails.
    if (PrepareJoin(ctx) < 0) return -1;
    FJoin = true;
  }
  undo.Keep();
  return fileIndex;
}

int TCustomFFmpegOpt::RefuseOwnInput(const std::string& fileName) {
  // Writing starts by truncating the output, so a task writing onto one of
  // its own inputs would destroy what it reads: refused before anything of
  // the output exists.
  std::vector<std::string> inputNames;
  for (const auto& input : FInputFiles)
    inputNames.push_back(input->format_ctx && input->format_ctx->url ? input->format_ctx->url : "");
  if (const int input = SameFileAsInput(fileName, inputNames); input >= 0) {
    SetLastError(
        StrFormat("Output file %s is the same file as input file #%d; it cannot be written over its own input.",
                  fileName.c_str(), input));
    return -1;
  }
  return 0;
}

int TCustomFFmpegOpt::AllocateOutputContainer(const TOptContext& ctx, const std::string& fileName,
                                              AVFormatOutputPtr& container) {
  AVFormatContext* raw = nullptr;
  const int ret = lav::avformat_alloc_output_context2(&raw, nullptr, ctx.format.empty() ? nullptr : ctx.format.c_str(),
                                                      ToLibraryName(fileName).c_str());
  if (ret < 0 || !raw) {
    SetLastError(ErrorText(fileName, ret < 0 ? ret : AVERROR(ENOMEM)));
    return -1;
  }
  container.reset(raw);
  raw->interrupt_callback = Deadline().WriteInterrupt();
  if (ctx.recording_time != INT64_MAX && FTotalDuration < ctx.recording_time) FTotalDuration = ctx.recording_time;
  return 0;
}

void TCustomFFmpegOpt::ConnectUnlabelledOutputs(TOptContext& ctx, AVFormatContext* oc) {
  // A complex graph's output without label goes to this file; automatic
  // selection then adds no second stream of its kind.
  for (const auto& graph : FFilterGraphs)
    for (const auto& output : graph->outputs) {
      AVFilterInOut* pad = output->out_tmp.get();
      if (!pad || (pad->name && *pad->name)) continue;
      switch (lav::avfilter_pad_get_type(pad->filter_ctx->output_pads, pad->pad_idx)) {
        case AVMEDIA_TYPE_VIDEO: ctx.video_disable = 1; break;
        case AVMEDIA_TYPE_AUDIO: ctx.audio_disable = 1; break;
        case AVMEDIA_TYPE_SUBTITLE: ctx.subtitle_disable = 1; break;
        default: break;
      }
      ConnectComplexOutput(*output, ctx, oc);
    }
}

int TCustomFFmpegOpt::ReadAttachment(const std::string& attachment, AVMemoryPtr<uint8_t>& data, int& size) {
  auto reading = Deadline().ArmRead();
  AVIOContext* pb = nullptr;
  if (lav::avio_open2(&pb, ToLibraryName(attachment).c_str(), AVIO_FLAG_READ, &Deadline().ReadInterrupt(), nullptr) <
      0) {
    SetLastError(StrFormat("Could not open attachment file %s.", attachment.c_str()));
    return -1;
  }
  AVIOOpenedPtr io(pb);
  const int64_t length = lav::avio_size(pb);
  if (length <= 0) {
    SetLastError(StrFormat("Could not get size of the attachment %s.", attachment.c_str()));
    return -1;
  }
  // The bytes become the stream's extradata: an int-sized buffer followed
  // by the padding the library reads beyond the end.
  if (length <= INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    data.reset(static_cast<uint8_t*>(lav::av_mallocz(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE)));
  if (!data) {
    SetLastError(StrFormat("Attachment %s too large to fit into memory.", attachment.c_str()));
    return -1;
  }
  reading.Rearm();
  for (int64_t got = 0; got < length;) {
    const int read = lav::avio_read(pb, data.get() + got, static_cast<int>(length - got));
    if (read <= 0) {
      SetLastError(ErrorText(attachment, read < 0 ? read : AVERROR_EOF));
      return -1;
    }
    got += read;
  }
  size = static_cast<int>(length);
  return 0;
}

int TCustomFFmpegOpt::ReadAttachments(const TOptContext& ctx, std::vector<TAttachmentData>& read) {
  for (const std::string& attachment : ctx.attachments) {
    TAttachmentData& one = read.emplace_back();
    one.Name = attachment;
    if (ReadAttachment(attachment, one.Data, one.Size) < 0) return -1;
  }
  return 0;
}

void TCustomFFmpegOpt::AddAttachmentStreams(TOptContext& ctx, AVFormatContext* oc, std::vector<TAttachmentData>& read) {
  for (TAttachmentData& one : read) {
    TOutputStream& ost = NewAttachmentStream(ctx, oc, -1);
    ost.stream_copy = 0;
    ost.attachment_filename = one.Name;
    ost.finished = 1;
    AVCodecParameters* par = ost.stream->codecpar;
    par->extradata = one.Data.release();
    par->extradata_size = one.Size;
  }
}

int TCustomFFmpegOpt::TagAttachments(size_t firstStream) {
  for (size_t i = firstStream; i < FOutputStreams.size(); ++i) {
    const TOutputStream& ost = *FOutputStreams[i];
    if (ost.attachment_filename.empty()) continue;
    const int ret = lav::av_dict_set(&ost.stream->metadata, "filename",
                                     AttachmentTagName(ost.attachment_filename).c_str(), AV_DICT_DONT_OVERWRITE);
    if (ret < 0) {
      SetLastError(ErrorText(ost.attachment_filename, ret));
      return -1;
    }
  }
  return 0;
}

int TCustomFFmpegOpt::SetCopiedStreamFlags(AVFormatContext* oc, size_t firstStream) {
  // Copied streams and attachments get no encoder options, yet their flags
  // (such as the global header) still tell the muxer something. Only
  // "flags" itself counts, not a longer name such as "flags2".
  const AVDictionary* codecOptions = FOptions.FileGroup().CodecOptions.get();
  for (size_t i = firstStream; i < FOutputStreams.size(); ++i) {
    TOutputStream& ost = *FOutputStreams[i];
    if (!ost.stream_copy && ost.attachment_filename.empty()) continue;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = lav::av_dict_get(codecOptions, "flags", entry, AV_DICT_IGNORE_SUFFIX))) {
      const char* rest = entry->key + 5;
      if (*rest && (*rest != ':' || lav::avformat_match_stream_specifier(oc, ost.stream, rest + 1) <= 0)) continue;
      if (lav::av_opt_set(ost.enc_ctx.get(), "flags", entry->value, 0) < 0) {
        SetLastError("failed to set flags");
        return -1;
      }
    }
  }
  return 0;
}

int TCustomFFmpegOpt::FillOutputFileRecord(const TOptContext& ctx, TOutputFile& file, AVFormatOutputPtr container,
                                           const std::string& fileName) {
  AVFormatContext* oc = container.get();
  file.format_ctx.reset(std::move(container));
  file.first_stream = static_cast<int32_t>(FOutputStreams.size() - oc->nb_streams);
  file.recording_time = ctx.recording_time;
  if (ctx.recording_time != INT64_MAX) oc->duration = ctx.recording_time;
  file.start_time = ctx.start_time;
  file.limit_filesize = ctx.limit_filesize;
  file.shortest = ctx.shortest;
  if (const int ret = CopyDictionary(file.muxer_opts, FOptions.FileGroup().FormatOptions.get()); ret < 0) {
    SetLastError(ErrorText(fileName, ret));
    return -1;
  }
  return 0;
}

int TCustomFFmpegOpt::CreateTempOutputFile(TOutputFile& file, const std::string& chosenPath,
                                           const std::string& fileName) {
  // Two writers never share a file: one that another writer holds (a second
  // run of the same output) is refused, or, for a name the host chose as
  // free, gives way to the next name, as does a file that appeared since.
  std::string finalPath = chosenPath;
  int ret = 0;
  for (int tries = 0; tries < 10000; ++tries) {
    struct stat existing {};
    if (FOutputNaming && ::lstat(finalPath.c_str(), &existing) == 0) {
      finalPath = FOutputNaming(finalPath);
      continue;
    }
    ret = file.temp_file.Create(finalPath);
    if (ret != AVERROR(EBUSY) || !FOutputNaming) break;
    finalPath = FOutputNaming(finalPath);
  }
  if (ret == AVERROR(EBUSY)) {
    SetLastError(StrFormat("Output file %s is being written by another conversion", fileName.c_str()));
    return -1;
  }
  if (ret < 0) {
    SetLastError(ErrorText(fileName, ret));
    return -1;
  }
  if (finalPath != chosenPath)
    GlobalLogger().LogFmt(this, llWarning, "Output file %s was taken meanwhile; the output is %s", fileName.c_str(),
                          finalPath.c_str());
  file.final_path = finalPath;
  file.next_name = FOutputNaming;
  return 0;
}

int TCustomFFmpegOpt::OpenOutputIO(const TOptContext& ctx, TOutputFile& file, const std::string& fileName) {
  AVFormatContext* oc = file.format_ctx.get();
  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !lav::av_filename_number_test(oc->url)) {
    SetLastError(ErrorText(fileName, AVERROR(EINVAL)));
    return -1;
  }

  // An existing file is overwritten: "y" and "n" only concern dumped
  // attachments.
  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    // Only a file this opening brings into being may later be removed as
    // unwritten; one that was there before is the user's, empty or not (and
    // so is one whose presence cannot be told).
    const bool localFile = !IsUrlName(fileName);
    std::error_code statError;
    const bool existedBefore =
        localFile && std::filesystem::symlink_status(LocalPathOf(fileName), statError).type() !=
                         std::filesystem::file_type::not_found;
    // A plain file is written under a hidden name until the task has made it
    // whole, so that neither a half-written file nor the loss of an existing
    // one is ever seen under the real name. The container writes and (for a
    // second pass over the file) reopens by its URL, which names the
    // temporary file from here on.
    const TTempTarget temp = TempTargetFor(fileName);
    if (!temp.TempPath.empty()) {
      if (CreateTempOutputFile(file, temp.FinalPath, fileName) < 0) return -1;
      char* url = lav::av_strdup(file.temp_file.Path().c_str());
      if (!url) {
        SetLastError(ErrorText(fileName, AVERROR(ENOMEM)));
        return -1;
      }
      lav::av_free(oc->url);
      oc->url = url;
    }
    const auto writing = Deadline().ArmWrite();
    const int ret =
        lav::avio_open2(&oc->pb, oc->url, AVIO_FLAG_WRITE, &oc->interrupt_callback, TInOutPtr(file.muxer_opts));
    if (ret < 0) {
      SetLastError(ErrorText(fileName, ret));
      return -1;
    }
    file.file_created = temp.TempPath.empty() && localFile && !existedBefore ? 1 : 0;
  }

  // After the opening, which takes the options it knows out of the same
  // dictionary.
  if (ctx.mux_preload != 0) {
    const std::string preload =
        StrFormat("%" PRId64, static_cast<int64_t>(static_cast<double>(ctx.mux_preload) * AV_TIME_BASE));
    if (const int ret = SetDictEntry(file.muxer_opts, "preload", preload.c_str()); ret < 0) {
      SetLastError(ErrorText(fileName, ret));
      return -1;
    }
  }
  oc->max_delay = static_cast<int>(static_cast<double>(ctx.mux_max_delay) * AV_TIME_BASE);
  return 0;
}

int TCustomFFmpegOpt::ApplyMetadataMaps(TOptContext& ctx, AVFormatContext* oc) {
  // "file[sep]specifier" of an input; a negative file number only turns the
  // automatic copying off.
  for (const TSpecValue<std::string>& pair : ctx.metadata_map) {
    const char* rest = nullptr;
    const int inputIndex = LeadingNumber(pair.value.c_str(), &rest);
    if (inputIndex >= static_cast<int>(FInputFiles.size())) {
      SetLastError(StrFormat("Invalid input file index %d while processing metadata maps", inputIndex));
      return -1;
    }
    // "-map_metadata 0" and "-map_metadata -1" end with the number.
    if (*rest) ++rest;
    AVFormatContext* ic = inputIndex >= 0 ? FInputFiles[static_cast<size_t>(inputIndex)]->format_ctx.get() : nullptr;
    if (CopyMetadata(pair.specifier, rest, ctx, ic, oc) < 0) return -1;
  }
  return 0;
}

int TCustomFFmpegOpt::CopyChaptersOfInput(const TOptContext& ctx, TOutputFile& file, const std::string& fileName) {
  // Of the input named, or (automatic) of the first input that has any.
  int chapterSource = ctx.chapters_input_file;
  if (chapterSource >= static_cast<int>(FInputFiles.size())) {
    if (chapterSource != INT_MAX) {
      SetLastError(StrFormat("Invalid input file index %d in chapter mapping.", chapterSource));
      return -1;
    }
    chapterSource = -1;
    for (size_t i = 0; i < FInputFiles.size() && chapterSource < 0; ++i)
      if (FInputFiles[i]->format_ctx->nb_chapters > 0) chapterSource = static_cast<int>(i);
  }
  if (chapterSource < 0) return 0;
  const int ret = CopyChapters(*FInputFiles[static_cast<size_t>(chapterSource)], file, !ctx.metadata_chapters_manual);
  if (ret < 0) {
    SetLastError(ErrorText(fileName, ret));
    return -1;
  }
  return 0;
}

int TCustomFFmpegOpt::CopyAutomaticMetadata(const TOptContext& ctx, AVFormatContext* oc, size_t firstStream,
                                            const std::string& fileName) {
  int ret = 0;
  if (!ctx.metadata_global_manual && !FInputFiles.empty()) {
    ret = lav::av_dict_copy(&oc->metadata, FInputFiles[0]->format_ctx->metadata, AV_DICT_DONT_OVERWRITE);
    // The input's length and time of making are not those of the output.
    if (ret >= 0 && ctx.recording_time != INT64_MAX) ret = lav::av_dict_set(&oc->metadata, "duration", nullptr, 0);
    if (ret >= 0) ret = lav::av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
  }
  if (!ctx.metadata_streams_manual)
    for (size_t i = firstStream; i < FOutputStreams.size() && ret >= 0; ++i) {
      const TOutputStream& ost = *FOutputStreams[i];
      if (ost.source_index < 0) continue;
      ret = lav::av_dict_copy(&ost.stream->metadata, FInputStreams[static_cast<size_t>(ost.source_index)]->stream->metadata,
                              AV_DICT_DONT_OVERWRITE);
    }
  if (ret < 0) {
    SetLastError(ErrorText(fileName, ret));
    return -1;
  }
  return 0;
}

int TCustomFFmpegOpt::ApplyMetadataOptions(const TOptContext& ctx, AVFormatContext* oc, const std::string& fileName) {
  for (const TSpecValue<std::string>& pair : ctx.metadata) {
    const size_t equals = pair.value.find('=');
    if (equals == std::string::npos) {
      SetLastError(StrFormat("No \"=\" character in metadata string %s.", pair.value.c_str()));
      return -1;
    }
    const std::string key = pair.value.substr(0, equals);
    const std::string value = pair.value.substr(equals + 1);
    TMetadataSpecifier target;
    if (ParseMetadataSpecifier(pair.specifier, target) < 0) return -1;
    int ret = 0;
    switch (target.type) {
      case 's':
        for (unsigned i = 0; i < oc->nb_streams && ret >= 0; ++i) {
          const int match = lav::avformat_match_stream_specifier(oc, oc->streams[i], target.stream.c_str());
          if (match < 0) {
            SetLastError(ErrorText("check_stream_specifier", match));
            return -1;
          }
          if (match > 0) ret = SetMetadata(&oc->streams[i]->metadata, key, value);
        }
        break;
      case 'c':
        if (target.index < 0 || target.index >= static_cast<int>(oc->nb_chapters)) {
          SetLastError(StrFormat("Invalid chapter index %d in metadata specifier.", target.index));
          return -1;
        }
        ret = SetMetadata(&oc->chapters[target.index]->metadata, key, value);
        break;
      case 'g':
        ret = SetMetadata(&oc->metadata, key, value);
        break;
      default:
        SetLastError(StrFormat("Invalid metadata specifier %s.", pair.specifier.c_str()));
        return -1;
    }
    if (ret < 0) {
      SetLastError(ErrorText(fileName, ret));
      return -1;
    }
  }
  return 0;
}

TOutputStream& TCustomFFmpegOpt::NewOutputStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex,
                                                 AVMediaType type) {
  AVStream* st = lav::avformat_new_stream(oc, nullptr);
  if (!st) RaiseTaskError("Could not alloc stream.");
  const int index = static_cast<int>(oc->nb_streams) - 1;
  if (static_cast<size_t>(index) < ctx.streamid_map.size()) st->id = ctx.streamid_map[static_cast<size_t>(index)];
  st->codecpar->codec_type = type;

  TOutputStream& ost = NewRecord(FOutputStreams);
  ost.file_index = static_cast<int32_t>(FOutputFiles.size());
  ost.index = index;
  ost.stream = st;
  ost.last_pts = AV_NOPTS_VALUE;
  ost.last_dts = AV_NOPTS_VALUE;

  ChooseEncoder(ctx, oc, ost);
  // The encoder's own defaults (generic and private); the chosen codec id
  // stays, so that the set-up of the run can still name or find the encoder.
  ost.enc_ctx.reset(AVCodecContextPtr(lav::avcodec_alloc_context3(ost.encoder)));
  if (!ost.enc_ctx) RaiseTaskError("avcodec_alloc_context3() failed");
  AVCodecContext* enc = ost.enc_ctx.get();
  enc->codec_type = type;
  enc->codec_id = st->codecpar->codec_id;
  ost.ctx_prepared = 1;

  if (ost.encoder) {
    ost.encoder_opts = FilterCodecOptions(FOptions.FileGroup().CodecOptions.get(), enc->codec_id, oc, ost.encoder, st);
    ost.opts_owned = 1;
    // The strictness decides which pixel formats the filter graph offers the
    // encoder, before the encoder is opened with its options. A value the
    // context refuses leaves the default; the opening reports it.
    if (const AVDictionaryEntry* strict = lav::av_dict_get(ost.encoder_opts.get(), "strict", nullptr, 0))
      if (lav::av_opt_set(enc, "strict", strict->value, 0) < 0)
        GlobalLogger().LogFmt(this, llVerbose, "Strictness \"%s\" is left to the opening of the encoder",
                              strict->value);
  }

  ost.max_frames = INT64_MAX;
  MatchPerStream(ctx, &TOptContext::max_frames, oc, st, ost.max_frames);
  ost.copy_prior_start = -1;
  MatchPerStream(ctx, &TOptContext::copy_prior_start, oc, st, ost.copy_prior_start);

  // Bitstream filters are named here; their contexts need the stream's
  // final parameters, which the run's set-up has.
  std::string text;
  if (MatchPerStream(ctx, &TOptContext::bitstream_filters, oc, st, text)) {
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(',', start);
      const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const AVBitStreamFilter* filter = lav::av_bsf_get_by_name(name.c_str());
      if (!filter) RaiseTaskErrorFmt("Unknown bitstream filter \"%s\"", name.c_str());
      ost.bitstream_filters.emplace_back().filter = filter;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (ost.stream_copy && sourceIndex >= 0) {
    // Filters the text names are the user's whole chain; without them a
    // copy gets its headers where the container's readers look for them.
    const AVCodecParameters* source = FInputStreams.at(static_cast<size_t>(sourceIndex))->stream->codecpar;
    if (const char* name = CopyHeaderFilter(oc->oformat, source)) {
      const AVBitStreamFilter* filter = lav::av_bsf_get_by_name(name);
      if (!filter) RaiseTaskErrorFmt("Unknown bitstream filter \"%s\"", name);
      ost.bitstream_filters.emplace_back().filter = filter;
      GlobalLogger().LogFmt(this, llVerbose, "Copied stream #%d:%d goes through the bitstream filter %s",
                            static_cast<int>(FOutputFiles.size()), index, name);
    }
  }

  if (MatchPerStream(ctx, &TOptContext::codec_tags, oc, st, text)) {
    const uint32_t tag = CodecTagFromText(text);
    enc->codec_tag = tag;
    st->codecpar->codec_tag = tag;
  }

  double qscale = -1;
  MatchPerStream(ctx, &TOptContext::qscales, oc, st, qscale);
  if (qscale >= 0) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
  }

  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // Scaler and resampler settings of the file, for the stream's graph.
  const TFileOptionGroup& group = FOptions.FileGroup();
  ost.sws_flags = FOptions.ScalerFlags();
  ost.swr_filter_type = SWR_FILTER_TYPE_KAISER;
  ost.swr_dither_method = SWR_DITHER_NONE;
  ost.swr_dither_scale = 1.0;
  int ret = 0;
  if (SwsContext* scaler = group.ScalerOptions.get()) ret = lav::av_opt_get_int(scaler, "sws_flags", 0, &ost.sws_flags);
  if (SwrContext* resampler = group.ResamplerOptions.get()) {
    if (ret >= 0) ret = lav::av_opt_get_int(resampler, "filter_type", 0, &ost.swr_filter_type);
    if (ret >= 0) ret = lav::av_opt_get_int(resampler, "dither_method", 0, &ost.swr_dither_method);
    if (ret >= 0) ret = lav::av_opt_get_double(resampler, "dither_scale", 0, &ost.swr_dither_scale);
  }
  if (ret < 0) RaiseTaskError(ErrorText("av_opt_get", ret));

  ost.source_index = sourceIndex;
  if (sourceIndex >= 0) {
    TInputStream& ist = *FInputStreams.at(static_cast<size_t>(sourceIndex));
    ost.sync_stream = &ist;
    ist.discard = 0;
    ist.stream->discard = AVDISCARD_NONE;
  }
  return ost;
}

void TCustomFFmpegOpt::ChooseEncoder(TOptContext& ctx, AVFormatContext* oc, TOutputStream& ost) {
  AVStream* st = ost.stream;
  const AVMediaType type = st->codecpar->codec_type;
  std::string name;
  if (!MatchPerStream(ctx, &TOptContext::codec_names, oc, st, name)) {
    st->codecpar->codec_id = lav::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
    ost.encoder = lav::avcodec_find_encoder(st->codecpar->codec_id);
  } else if (name == "copy") {
    ost.stream_copy = 1;
  } else {
    ost.encoder = FindCodec(name, type, true);
    st->codecpar->codec_id = ost.encoder->id;
  }
}

void TCustomFFmpegOpt::ParseMatrix(const std::string& text, uint16_t* matrix) {
  const char* p = text.c_str();
  for (int i = 0;; ++i) {
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p || value < 1 || value > 255) RaiseTaskErrorFmt("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), i);
    matrix[i] = static_cast<uint16_t>(value);
    if (i == 63) break;
    p = std::strchr(p, ',');
    if (!p) RaiseTaskErrorFmt("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), i);
    ++p;
  }
}

TOutputStream& TCustomFFmpegOpt::NewVideoStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_VIDEO);
  AVStream* st = ost.stream;
  AVCodecContext* enc = ost.enc_ctx.get();
  std::string text;
  if (MatchPerStream(ctx, &TOptContext::frame_rates, oc, st, text) &&
      lav::av_parse_video_rate(&ost.frame_rate, text.c_str()) < 0)
    RaiseTaskErrorFmt("Invalid framerate value: %s", text.c_str());

  if (ost.stream_copy) {
    MatchPerStream(ctx, &TOptContext::copy_initial_nonkeyframes, oc, st, ost.copy_initial_nonkeyframes);
    return ost;
  }

  if (MatchPerStream(ctx, &TOptContext::frame_sizes, oc, st, text) &&
      lav::av_parse_video_size(&enc->width, &enc->height, text.c_str()) < 0)
    RaiseTaskErrorFmt("Invalid frame size: %s.", text.c_str());

  if (MatchPerStream(ctx, &TOptContext::frame_aspect_ratios, oc, st, text)) {
    AVRational ratio{0, 1};
    if (lav::av_parse_ratio(&ratio, text.c_str(), 255, 0, nullptr) < 0 || ratio.num <= 0 || ratio.den <= 0)
      RaiseTaskErrorFmt("Invalid aspect ratio: %s", text.c_str());
    ost.frame_aspect_ratio = static_cast<float>(av_q2d(ratio));
  }

  enc->bits_per_raw_sample = OptionValues().BitsPerRawSample;
  if (MatchPerStream(ctx, &TOptContext::pix_fmts, oc, st, text)) {
    // "+fmt": exactly that format, with no conversion in the graph.
    if (!text.empty() && text[0] == '+') {
      ost.keep_pix_fmt = 1;
      text.erase(0, 1);
    }
    if (!text.empty() && (enc->pix_fmt = lav::av_get_pix_fmt(text.c_str())) == AV_PIX_FMT_NONE)
      RaiseTaskErrorFmt("Unknown pixel format requested: %s.", text.c_str());
  }
  st->sample_aspect_ratio = enc->sample_aspect_ratio;
  if (OptionValues().IntraOnly) enc->gop_size = 0;

  // The codec context frees both matrices and the overrides.
  if (MatchPerStream(ctx, &TOptContext::intra_matrices, oc, st, text)) {
    enc->intra_matrix = static_cast<uint16_t*>(lav::av_mallocz(64 * sizeof(uint16_t)));
    if (!enc->intra_matrix) RaiseTaskError("Could not allocate memory for intra matrix.");
    ParseMatrix(text, enc->intra_matrix);
  }
  if (MatchPerStream(ctx, &TOptContext::inter_matrices, oc, st, text)) {
    enc->inter_matrix = static_cast<uint16_t*>(lav::av_mallocz(64 * sizeof(uint16_t)));
    if (!enc->inter_matrix) RaiseTaskError("Could not allocate memory for inter matrix.");
    ParseMatrix(text, enc->inter_matrix);
  }

  // "start,end,q/start,end,q/...": q > 0 a fixed quantiser, else a quality
  // factor of -q percent.
  if (MatchPerStream(ctx, &TOptContext::rc_overrides, oc, st, text)) {
    const size_t groups = static_cast<size_t>(std::count(text.begin(), text.end(), '/')) + 1;
    enc->rc_override = static_cast<RcOverride*>(lav::av_calloc(groups, sizeof(RcOverride)));
    if (!enc->rc_override) RaiseTaskError("av_mallocz() failed");
    size_t start = 0;
    int count = 0;
    for (;;) {
      const size_t slash = text.find('/', start);
      int values[3] = {};
      if (ScanIntegers(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start), ",,",
                       values, 3) != 3)
        RaiseTaskError("error parsing rc_override");
      RcOverride& entry = enc->rc_override[count++];
      entry.start_frame = values[0];
      entry.end_frame = values[1];
      entry.qscale = values[2] > 0 ? values[2] : 0;
      entry.quality_factor = values[2] > 0 ? 1.0f : static_cast<float>(-values[2] / 100.0);
      enc->rc_override_count = count;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }

  enc->intra_dc_precision = OptionValues().IntraDcPrecision - 8;
  if (OptionValues().DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;

  int pass = 0;
  if (MatchPerStream(ctx, &TOptContext::pass, oc, st, pass)) {
    int ret = 0;
    if (pass & 1) {
      enc->flags |= AV_CODEC_FLAG_PASS1;
      ret = SetDictEntry(ost.encoder_opts, "flags", "+pass1", AV_DICT_APPEND);
    }
    if ((pass & 2) && ret >= 0) {
      enc->flags |= AV_CODEC_FLAG_PASS2;
      ret = SetDictEntry(ost.encoder_opts, "flags", "+pass2", AV_DICT_APPEND);
    }
    if (ret < 0) RaiseTaskError(ErrorText("flags", ret));
  }

  MatchPerStream(ctx, &TOptContext::passlogfiles, oc, st, ost.logfile_prefix);
  MatchPerStream(ctx, &TOptContext::forced_key_frames, oc, st, ost.forced_keyframes);
  MatchPerStream(ctx, &TOptContext::force_fps, oc, st, ost.force_fps);
  ost.top_field_first = -1;
  MatchPerStream(ctx, &TOptContext::top_field_first, oc, st, ost.top_field_first);
  ost.avfilter = "null";
  MatchPerStream(ctx, &TOptContext::filters, oc, st, ost.avfilter);
  return ost;
}

TOutputStream& TCustomFFmpegOpt::NewAudioStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_AUDIO);
  if (ost.stream_copy) return ost;
  AVStream* st = ost.stream;
  AVCodecContext* enc = ost.enc_ctx.get();

  // A count alone: the layout follows from it when the graph is built.
  int32_t channels = 0;
  if (MatchPerStream(ctx, &TOptContext::channels, oc, st, channels)) {
    lav::av_channel_layout_uninit(&enc->ch_layout);
    enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    enc->ch_layout.nb_channels = channels;
  }
  std::string text;
  if (MatchPerStream(ctx, &TOptContext::sample_fmts, oc, st, text) &&
      (enc->sample_fmt = lav::av_get_sample_fmt(text.c_str())) == AV_SAMPLE_FMT_NONE)
    RaiseTaskErrorFmt("Invalid sample format \"%s\"", text.c_str());
  MatchPerStream(ctx, &TOptContext::sample_rates, oc, st, enc->sample_rate);
  ost.avfilter = "anull";
  MatchPerStream(ctx, &TOptContext::filters, oc, st, ost.avfilter);

  // The channels "map_channel" picks for this stream, in order.
  if (sourceIndex >= 0) {
    const TInputStream& ist = *FInputStreams[static_cast<size_t>(sourceIndex)];
    for (const TAudioChannelMap& map : ctx.channel_maps) {
      if (!(map.channel_idx == -1 || (map.file_idx == ist.file_index && map.stream_idx == ist.stream->index)) ||
          !(map.ofile_idx == -1 || map.ofile_idx == ost.file_index) ||
          !(map.ostream_idx == -1 || map.ostream_idx == ost.index))
        continue;
      if (ost.audio_channels_mapped < static_cast<int32_t>(ost.audio_channels_map.size()))
        ost.audio_channels_map[static_cast<size_t>(ost.audio_channels_mapped++)] = map.channel_idx;
      else
        GlobalLogger().LogFmt(this, llFatal, "Max channel mapping for output %d.%d reached", ost.file_index,
                              ost.index);
    }
  }
  return ost;
}

TOutputStream& TCustomFFmpegOpt::NewSubtitleStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_SUBTITLE);
  MatchPerStream(ctx, &TOptContext::copy_initial_nonkeyframes, oc, ost.stream, ost.copy_initial_nonkeyframes);
  std::string text;
  if (!ost.stream_copy && MatchPerStream(ctx, &TOptContext::frame_sizes, oc, ost.stream, text) &&
      lav::av_parse_video_size(&ost.enc_ctx->width, &ost.enc_ctx->height, text.c_str()) < 0)
    RaiseTaskErrorFmt("Invalid frame size: %s.", text.c_str());
  return ost;
}

TOutputStream& TCustomFFmpegOpt::NewDataStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_DATA);
  if (!ost.stream_copy) RaiseTaskError("Data stream encoding not supported yet (only streamcopy)");
  return ost;
}

TOutputStream& TCustomFFmpegOpt::NewAttachmentStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex) {
  TOutputStream& ost = NewOutputStream(ctx, oc, sourceIndex, AVMEDIA_TYPE_ATTACHMENT);
  ost.stream_copy = 1;
  return ost;
}

void TCustomFFmpegOpt::ConnectComplexOutput(TOutputFilter& ofilter, TOptContext& ctx, AVFormatContext* oc) {
  AVFilterInOut* pad = ofilter.out_tmp.get();
  TOutputStream* ost = nullptr;
  switch (lav::avfilter_pad_get_type(pad->filter_ctx->output_pads, pad->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO: ost = &NewVideoStream(ctx, oc, -1); break;
    case AVMEDIA_TYPE_AUDIO: ost = &NewAudioStream(ctx, oc, -1); break;
    default: RaiseTaskError("Only video and audio filters are supported currently.");
  }
  ost->source_index = -1;
  ost->filter = &ofilter;
  ofilter.ost = ost;
  if (ost->stream_copy)
    RaiseTaskErrorFmt("Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. "
                      "Filtering and streamcopy cannot be used together.",
                      ost->file_index, ost->index);
  if (ConfigureOutputFilter(*ofilter.graph, ofilter, pad) < 0) RaiseTaskError("Error configuring filter.");
  ofilter.out_tmp.reset();
}

void TCustomFFmpegOpt::DropOutputStreams(size_t keep) {
  if (FOutputStreams.size() <= keep) return;
  auto dropped = [&](const TOutputStream* ost) {
    for (size_t i = keep; i < FOutputStreams.size(); ++i)
      if (FOutputStreams[i].get() == ost) return true;
    return false;
  };
  for (const auto& graph : FFilterGraphs)
    for (const auto& output : graph->outputs)
      if (output->ost && dropped(output->ost)) output->ost = nullptr;
  for (size_t i = keep; i < FOutputStreams.size(); ++i) ReleaseOutputStream(*FOutputStreams[i]);
  FOutputStreams.resize(keep);
}

int TCustomFFmpegOpt::ParseMetadataSpecifier(const std::string& text, TMetadataSpecifier& specifier) {
  specifier = TMetadataSpecifier();
  if (text.empty()) return 0;
  auto fail = [this](const std::string& message) {
    SetLastError(message);
    GlobalLogger().Log(this, llFatal, message);
    return -1;
  };
  specifier.type = text[0];
  switch (text[0]) {
    case 'g':
      break;
    case 's':
      if (text.size() > 1 && text[1] != ':') return fail(StrFormat("Invalid metadata specifier %s.", text.c_str() + 1));
      specifier.stream = text.size() > 1 ? text.substr(2) : std::string();
      break;
    case 'c':
    case 'p':
      if (text.size() > 1 && text[1] == ':') specifier.index = LeadingNumber(text.c_str() + 2);
      break;
    default:
      return fail(StrFormat("Invalid metadata type %s.", text.substr(0, 1).c_str()));
  }
  return 0;
}

int TCustomFFmpegOpt::CopyMetadata(const std::string& outSpec, const std::string& inSpec, TOptContext& ctx,
                                   AVFormatContext* ic, AVFormatContext* oc) {
  TMetadataSpecifier in;
  TMetadataSpecifier out;
  if (ParseMetadataSpecifier(inSpec, in) < 0 || ParseMetadataSpecifier(outSpec, out) < 0) return -1;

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
  auto dictionaryOf = [this](const TMetadataSpecifier& which, AVFormatContext* s, AVDictionary**& dict) {
    switch (which.type) {
      case 'g':
        dict = &s->metadata;
        break;
      case 'c':
      case 'p': {
        const bool chapter = which.type == 'c';
        const int count = static_cast<int>(chapter ? s->nb_chapters : s->nb_programs);
        if (which.index < 0 || which.index >= count) {
          SetLastError(StrFormat("Invalid %s index %d while processing metadata maps.", chapter ? "chapter" : "program",
                                 which.index));
          return -1;
        }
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
  if (dictionaryOf(in, ic, source) < 0 || dictionaryOf(out, oc, target) < 0) return -1;

  if (in.type == 's') {
    for (unsigned i = 0; i < ic->nb_streams && !source; ++i) {
      const int match = lav::avformat_match_stream_specifier(ic, ic->streams[i], in.stream.c_str());
      if (match < 0) {
        SetLastError(ErrorText("check_stream_specifier", match));
        return match;
      }
      if (match > 0) source = &ic->streams[i]->metadata;
    }
    if (!source) {
      SetLastError(StrFormat("Stream specifier %s does not match  any streams.", in.stream.c_str()));
      return -1;
    }
  }

  int ret = 0;
  if (out.type == 's') {
    for (unsigned i = 0; i < oc->nb_streams && ret >= 0; ++i) {
      const int match = lav::avformat_match_stream_specifier(oc, oc->streams[i], out.stream.c_str());
      if (match < 0) {
        SetLastError(ErrorText("check_stream_specifier", match));
        return match;
      }
      if (match > 0) ret = lav::av_dict_copy(&oc->streams[i]->metadata, *source, AV_DICT_DONT_OVERWRITE);
    }
  } else {
    ret = lav::av_dict_copy(target, *source, AV_DICT_DONT_OVERWRITE);
  }
  if (ret < 0) {
    SetLastError(ErrorText(ret));
    return ret;
  }
  return 0;
}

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
    if (limit != INT64_MAX && in->start > limit + offset) break;

    auto* out = static_cast<AVChapter*>(lav::av_mallocz(sizeof(AVChapter)));
    if (!out) return AVERROR(ENOMEM);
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

int TCustomFFmpegOpt::PrepareJoin(TOptContext& ctx) {
  FJoinStreamCount = static_cast<int32_t>(FOutputFiles.at(0)->format_ctx->nb_streams);
  for (size_t k = 1; k < FInputFiles.size(); ++k) {
    if (AddJoinSegment(ctx, static_cast<int>(k)) >= 0) continue;
    // Nothing of the joined output stays; the borrowing segments go before
    // the first one, which owns the container and removes its empty file.
    while (!FOutputFiles.empty()) {
      ReleaseOutputFile(*FOutputFiles.back());
      FOutputFiles.pop_back();
    }
    DropOutputStreams(0);
    FJoin = false;
    FJoinStreamCount = 0;
    return -1;
  }
  int64_t total = 0;
  bool known = false;
  for (const auto& file : FInputFiles)
    if (file->format_ctx->duration != AV_NOPTS_VALUE) {
      total += file->format_ctx->duration;
      known = true;
    }
  FTotalDuration = known ? total : -1;
  return 0;
}

void TCustomFFmpegOpt::SettleTotalDuration() {
  if (FTotalDuration < 0) FTotalDuration = FMaxInputDuration;
}

int TCustomFFmpegOpt::AddJoinSegment(TOptContext& ctx, int inputFileIndex) {
  const size_t first = FOutputStreams.size();
  const int32_t fileIndex = static_cast<int32_t>(FOutputFiles.size());
  AddSegmentStreams(fileIndex);
  if (TakeSegmentSources(ctx, inputFileIndex, first) < 0) return -1;
  AddSegmentRecord();
  return fileIndex;
}

void TCustomFFmpegOpt::AddSegmentStreams(int32_t fileIndex) {
  for (size_t i = 0; i < static_cast<size_t>(FJoinStreamCount); ++i) {
    TOutputStream& copy = NewRecord(FOutputStreams);
    const TOutputStream& model = *FOutputStreams[i];
    CopySegmentStream(copy, model, fileIndex);
    if (const int ret = CopyDictionary(copy.encoder_opts, model.encoder_opts.get()); ret < 0)
      RaiseTaskError(ErrorText(ret));
  }
}

int TCustomFFmpegOpt::TakeSegmentSources(TOptContext& ctx, int inputFileIndex, size_t first) {
  // Each input stream taken fills the first new stream of its kind still
  // without source.
  auto fill = [&](int source, TInputStream* sync) {
    TInputStream& ist = *FInputStreams[static_cast<size_t>(source)];
    const AVMediaType type = ist.stream->codecpar->codec_type;
    for (size_t i = first; i < FOutputStreams.size(); ++i) {
      TOutputStream& ost = *FOutputStreams[i];
      if (ost.source_index >= 0 || ost.stream->codecpar->codec_type != type) continue;
      ost.source_index = source;
      ost.sync_stream = sync;
      ist.discard = 0;
      ist.stream->discard = AVDISCARD_NONE;
      return;
    }
  };

  const TInputFile& input = *FInputFiles.at(static_cast<size_t>(inputFileIndex));
  if (!ctx.stream_maps.empty()) {
    for (const TStreamMap& map : ctx.stream_maps) {
      if (map.disabled || !map.linklabel.empty() || map.file_index != inputFileIndex) continue;
      const int source = input.first_stream + map.stream_index;
      const AVMediaType type = FInputStreams[static_cast<size_t>(source)]->stream->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_VIDEO && ctx.video_disable) || (type == AVMEDIA_TYPE_AUDIO && ctx.audio_disable) ||
          (type == AVMEDIA_TYPE_SUBTITLE && ctx.subtitle_disable) || (type == AVMEDIA_TYPE_DATA && ctx.data_disable))
        continue;
      switch (type) {
        case AVMEDIA_TYPE_VIDEO:
        case AVMEDIA_TYPE_AUDIO:
        case AVMEDIA_TYPE_SUBTITLE:
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
          break;
        default:
          SetLastError(StrFormat("Cannot map stream #%d:%d - unsupported type.", map.file_index, map.stream_index));
          return -1;
      }
      const TInputFile& syncFile = *FInputFiles.at(static_cast<size_t>(map.sync_file_index));
      fill(source, FInputStreams.at(static_cast<size_t>(syncFile.first_stream + map.sync_stream_index)).get());
    }
  } else {
    AVFormatContext* oc = FOutputFiles.at(0)->format_ctx.get();
    if (const int source = BestVideoSource(oc, inputFileIndex); source >= 0)
      fill(source, FInputStreams[static_cast<size_t>(source)].get());
    if (const int source = BestAudioSource(inputFileIndex); source >= 0)
      fill(source, FInputStreams[static_cast<size_t>(source)].get());
    if (oc->oformat->subtitle_codec != AV_CODEC_ID_NONE)
      if (const int source = FirstSubtitleSource(inputFileIndex); source >= 0)
        fill(source, FInputStreams[static_cast<size_t>(source)].get());
  }

  for (size_t i = first; i < FOutputStreams.size(); ++i)
    if (FOutputStreams[i]->source_index < 0) {
      SetLastError("Cannot join files with diffrent steams state");
      return -1;
    }
  return 0;
}

void TCustomFFmpegOpt::AddSegmentRecord() {
  TOutputFile& segment = NewRecord(FOutputFiles);
  const TOutputFile& model = *FOutputFiles.front();
  segment.format_ctx.Borrow(model.format_ctx);
  if (const int ret = CopyDictionary(segment.muxer_opts, model.muxer_opts.get()); ret < 0)
    RaiseTaskError(ErrorText(ret));
  segment.first_stream = static_cast<int32_t>(FOutputStreams.size()) - FJoinStreamCount;
  segment.recording_time = model.recording_time;
  segment.start_time = model.start_time;
  segment.limit_filesize = model.limit_filesize;
  segment.shortest = model.shortest;
}
