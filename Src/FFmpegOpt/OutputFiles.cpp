// Opening the output files of a conversion task: the steps of one output's
// opening in order, under a guard that takes the output back when one fails,
// from the container and its attachments to the file opened for writing.
#include <sys/stat.h>

#include <cinttypes>
#include <climits>
#include <filesystem>

#include "FFUtils/ErrorText.h"
#include "FFmpegOpt/CustomFFmpegOpt.h"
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
                                     const std::string& fileName, const std::string& presets,
                                     const TOutputHooks& hooks) {
  const int ret = ParseOptions(ctx, optionText, "output file", presets);
  if (ret < 0) return ret;
  return TakeOpeningResult(OpenParsedOutput(ctx, join, fileName, hooks));
}

TOptResult TCustomFFmpegOpt::OpenParsedOutput(TOptContext& ctx, bool join, const std::string& fileName,
                                              const TOutputHooks& hooks) {
  if (FJoin || (join && FInputFiles.size() > 1 && !FOutputFiles.empty()))
    return {-1, "Cannot join more than one output file."};
  // The segments follow the inputs; the first one comes from input 0 alone.
  const bool joining = join && FInputFiles.size() > 1;
  if (TOptResult refused = RefuseOwnInput(fileName); refused.Failed()) return refused;
  if (ConfigureComplexFilterGraphs() < 0) return {-1, "Error configuring filters."};

  TOutputUndo undo(*this);
  AVFormatOutputPtr container;
  TOptResult step = AllocateOutputContainer(ctx, fileName, container);
  if (step.Failed()) return step;
  AVFormatContext* oc = container.get();
  ConnectUnlabelledOutputs(ctx, oc);
  // This library generation has no feed format any more: an output of
  // format "ffm" fails above, when the container is made.
  step = ctx.stream_maps.empty() ? SelectStreamsAutomatically(ctx, oc, joining) : MapStreams(ctx, oc, joining);
  if (step.Failed()) return step;
  std::vector<TAttachmentData> attachments;
  if ((step = ReadAttachments(ctx, attachments)).Failed()) return step;
  AddAttachmentStreams(ctx, oc, attachments);
  if ((step = TagAttachments(undo.FirstStream())).Failed()) return step;
  if ((step = SetCopiedStreamFlags(oc, undo.FirstStream())).Failed()) return step;

  TOutputFile& file = NewRecord(FOutputFiles);
  const int fileIndex = static_cast<int>(FOutputFiles.size()) - 1;
  if ((step = FillOutputFileRecord(ctx, file, std::move(container), fileName, hooks)).Failed()) return step;
  if ((step = OpenOutputIO(ctx, file, fileName)).Failed()) return step;
  if ((step = ApplyMetadataMaps(ctx, oc)).Failed()) return step;
  if ((step = CopyChaptersOfInput(ctx, file, fileName)).Failed()) return step;
  if ((step = CopyAutomaticMetadata(ctx, oc, undo.FirstStream(), fileName)).Failed()) return step;
  if ((step = ApplyMetadataOptions(ctx, oc, fileName)).Failed()) return step;

  if (joining) {
    // Undoes the whole output itself when it fails.
    if ((step = PrepareJoin(ctx)).Failed()) return step;
    FJoin = true;
  }
  undo.Keep();
  return fileIndex;
}

TOptResult TCustomFFmpegOpt::RefuseOwnInput(const std::string& fileName) {
  // Writing starts by truncating the output, so a task writing onto one of
  // its own inputs would destroy what it reads: refused before anything of
  // the output exists.
  std::vector<std::string> inputNames;
  for (const auto& input : FInputFiles)
    inputNames.push_back(input->format_ctx && input->format_ctx->url ? input->format_ctx->url : "");
  if (const int input = SameFileAsInput(fileName, inputNames); input >= 0)
    return {-1, StrFormat("Output file %s is the same file as input file #%d; it cannot be written over its own input.",
                          fileName.c_str(), input)};
  return 0;
}

TOptResult TCustomFFmpegOpt::AllocateOutputContainer(const TOptContext& ctx, const std::string& fileName,
                                                     AVFormatOutputPtr& container) {
  AVFormatContext* raw = nullptr;
  const int ret = lav::avformat_alloc_output_context2(&raw, nullptr, ctx.format.empty() ? nullptr : ctx.format.c_str(),
                                                      ToLibraryName(fileName).c_str());
  if (ret < 0 || !raw) return {-1, ErrorText(fileName, ret < 0 ? ret : AVERROR(ENOMEM))};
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

TOptResult TCustomFFmpegOpt::ReadAttachment(const std::string& attachment, AVMemoryPtr<uint8_t>& data, int& size) {
  auto reading = Deadline().ArmRead();
  AVIOContext* pb = nullptr;
  if (lav::avio_open2(&pb, ToLibraryName(attachment).c_str(), AVIO_FLAG_READ, &Deadline().ReadInterrupt(), nullptr) <
      0) {
    return {-1, StrFormat("Could not open attachment file %s.", attachment.c_str())};
  }
  AVIOOpenedPtr io(pb);
  const int64_t length = lav::avio_size(pb);
  if (length <= 0) return {-1, StrFormat("Could not get size of the attachment %s.", attachment.c_str())};
  // The bytes become the stream's extradata: an int-sized buffer followed
  // by the padding the library reads beyond the end.
  if (length <= INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    data.reset(static_cast<uint8_t*>(lav::av_mallocz(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE)));
  if (!data) return {-1, StrFormat("Attachment %s too large to fit into memory.", attachment.c_str())};
  reading.Rearm();
  for (int64_t got = 0; got < length;) {
    const int read = lav::avio_read(pb, data.get() + got, static_cast<int>(length - got));
    if (read <= 0) return {-1, ErrorText(attachment, read < 0 ? read : AVERROR_EOF)};
    got += read;
  }
  size = static_cast<int>(length);
  return 0;
}

TOptResult TCustomFFmpegOpt::ReadAttachments(const TOptContext& ctx, std::vector<TAttachmentData>& read) {
  for (const std::string& attachment : ctx.attachments) {
    TAttachmentData& one = read.emplace_back();
    one.Name = attachment;
    if (TOptResult result = ReadAttachment(attachment, one.Data, one.Size); result.Failed()) return result;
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

TOptResult TCustomFFmpegOpt::TagAttachments(size_t firstStream) {
  for (size_t i = firstStream; i < FOutputStreams.size(); ++i) {
    const TOutputStream& ost = *FOutputStreams[i];
    if (ost.attachment_filename.empty()) continue;
    const int ret = lav::av_dict_set(&ost.stream->metadata, "filename",
                                     AttachmentTagName(ost.attachment_filename).c_str(), AV_DICT_DONT_OVERWRITE);
    if (ret < 0) return {-1, ErrorText(ost.attachment_filename, ret)};
  }
  return 0;
}

TOptResult TCustomFFmpegOpt::SetCopiedStreamFlags(AVFormatContext* oc, size_t firstStream) {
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
      if (lav::av_opt_set(ost.enc_ctx.get(), "flags", entry->value, 0) < 0) return {-1, "failed to set flags"};
    }
  }
  return 0;
}

TOptResult TCustomFFmpegOpt::FillOutputFileRecord(const TOptContext& ctx, TOutputFile& file,
                                                  AVFormatOutputPtr container, const std::string& fileName,
                                                  const TOutputHooks& hooks) {
  AVFormatContext* oc = container.get();
  file.format_ctx.reset(std::move(container));
  file.first_stream = static_cast<int32_t>(FOutputStreams.size() - oc->nb_streams);
  file.recording_time = ctx.recording_time;
  if (ctx.recording_time != INT64_MAX) oc->duration = ctx.recording_time;
  file.start_time = ctx.start_time;
  file.limit_filesize = ctx.limit_filesize;
  file.shortest = ctx.shortest;
  // In before the file is created (OpenOutputIO), whose name follows them.
  file.hooks = hooks;
  if (const int ret = CopyDictionary(file.muxer_opts, FOptions.FileGroup().FormatOptions.get()); ret < 0)
    return {-1, ErrorText(fileName, ret)};
  return 0;
}

TOptResult TCustomFFmpegOpt::CreateTempOutputFile(TOutputFile& file, const std::string& chosenPath,
                                           const std::string& fileName) {
  // Two writers never share a file: one that another writer holds (a second
  // run of the same output) is refused, or, for a name the host chose as
  // free, gives way to the next name, as does a file that appeared since.
  const TNextOutputName& nextName = file.hooks.next_name;
  std::string finalPath = chosenPath;
  int ret = 0;
  for (int tries = 0; tries < 10000; ++tries) {
    struct stat existing {};
    if (nextName && ::lstat(finalPath.c_str(), &existing) == 0) {
      finalPath = nextName(finalPath);
      continue;
    }
    ret = file.temp_file.Create(finalPath);
    if (ret != AVERROR(EBUSY) || !nextName) break;
    finalPath = nextName(finalPath);
  }
  if (ret == AVERROR(EBUSY))
    return {-1, StrFormat("Output file %s is being written by another conversion", fileName.c_str())};
  if (ret < 0) return {-1, ErrorText(fileName, ret)};
  // The commit says so when the name the output went under is not this one.
  file.asked_path = chosenPath;
  file.final_path = finalPath;
  return 0;
}

TOptResult TCustomFFmpegOpt::OpenOutputIO(const TOptContext& ctx, TOutputFile& file, const std::string& fileName) {
  AVFormatContext* oc = file.format_ctx.get();
  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !lav::av_filename_number_test(oc->url))
    return {-1, ErrorText(fileName, AVERROR(EINVAL))};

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
      if (TOptResult created = CreateTempOutputFile(file, temp.FinalPath, fileName); created.Failed()) return created;
      char* url = lav::av_strdup(file.temp_file.Path().c_str());
      if (!url) return {-1, ErrorText(fileName, AVERROR(ENOMEM))};
      lav::av_free(oc->url);
      oc->url = url;
    }
    const auto writing = Deadline().ArmWrite();
    const int ret =
        lav::avio_open2(&oc->pb, oc->url, AVIO_FLAG_WRITE, &oc->interrupt_callback, TInOutPtr(file.muxer_opts));
    if (ret < 0) return {-1, ErrorText(fileName, ret)};
    file.file_created = temp.TempPath.empty() && localFile && !existedBefore ? 1 : 0;
  }

  // After the opening, which takes the options it knows out of the same
  // dictionary.
  if (ctx.mux_preload != 0) {
    const std::string preload =
        StrFormat("%" PRId64, static_cast<int64_t>(static_cast<double>(ctx.mux_preload) * AV_TIME_BASE));
    if (const int ret = SetDictEntry(file.muxer_opts, "preload", preload.c_str()); ret < 0)
      return {-1, ErrorText(fileName, ret)};
  }
  oc->max_delay = static_cast<int>(static_cast<double>(ctx.mux_max_delay) * AV_TIME_BASE);
  return 0;
}

void TCustomFFmpegOpt::SettleTotalDuration() {
  if (FTotalDuration < 0) FTotalDuration = FMaxInputDuration;
}
