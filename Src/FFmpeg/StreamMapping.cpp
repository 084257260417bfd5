// The "Stream mapping:" lines of a run: which input stream (or graph
// output) feeds which output stream, and through which codecs. Also logged
// when the set-up fails, so that the failure can be read against them.
#include "FFLog.h"
#include "FFUtils/Texts.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "MyUtils.h"

namespace {

// Returns "?" for a null codec, so a stream without a decoder or an encoder still gets a readable
// line.
const char* NameOr(const AVCodec* codec) { return codec ? codec->name : "?"; }

bool FedByComplexGraph(const TOutputStream& ost) {
  // A graph counts as complex only when it carries a description text; an output whose graph has
  // none is listed by its source stream instead.
  return ost.filter && ost.filter->graph && !ost.filter->graph->graph_desc.empty();
}

}  // namespace

void TCustomFFmpeg::LogStreamMapping() {
  // A joined output is one file, numbered 0, whatever segment a stream is of.
  const size_t fileCount = WrittenOutputCount();
  for (size_t i = 0; i < fileCount; ++i) {
    AVFormatContext* oc = OutputFiles()[i]->format_ctx.get();
    // The containers are dumped as outputs (last argument 1) before the mapping lines.
    lav::av_dump_format(oc, static_cast<int>(i), OutputFileName(*OutputFiles()[i]), 1);
  }

  TFFLogger& logger = GlobalLogger();
  logger.Log(this, llInfo, "Stream mapping:");
  // Graph numbers are added only when there is more than one graph to tell apart.
  const bool severalGraphs = FilterGraphs().size() > 1;

  for (const auto& ist : InputStreams())
    for (const TInputFilter* input : ist->filters) {
      // Inputs of graphs without a description are skipped here; their streams show up in the
      // output loop instead.
      if (!input->graph || input->graph->graph_desc.empty()) continue;
      std::string line = StrFormat("  Stream #%d:%d (%s) -> %s", ist->file_index, ist->stream->index,
                                   NameOr(ist->decoder), input->name.c_str());
      if (severalGraphs) line += StrFormat(" (graph %d)", input->graph->index);
      logger.Log(this, llInfo, line);
    }

  for (const auto& ost : OutputStreams()) {
    const int fileNumber = Join() ? 0 : ost->file_index;
    if (!ost->attachment_filename.empty()) {
      logger.Log(this, llInfo,
                 StrFormat("  File %s -> Stream #%d:%d", ost->attachment_filename.c_str(), fileNumber, ost->index));
      continue;
    }
    // Outputs fed by a complex graph are listed by graph output name, not by source, since no
    // single input stream feeds them.
    if (FedByComplexGraph(*ost)) {
      std::string line = "  " + ost->filter->name;
      if (severalGraphs) line += StrFormat(" (graph %d)", ost->filter->graph->index);
      line += StrFormat(" -> Stream #%d:%d (%s)", fileNumber, ost->index, NameOr(ost->encoder));
      logger.Log(this, llInfo, line);
      continue;
    }
    // An output with neither an attachment, a complex graph nor a source stream gets no line.
    if (ost->source_index < 0) continue;
    const TInputStream& ist = *InputStreams().at(static_cast<size_t>(ost->source_index));
    std::string line =
        StrFormat("  Stream #%d:%d -> #%d:%d", ist.file_index, ist.stream->index, fileNumber, ost->index);
    // The sync note appears only when the stream is synchronised to an input other than its own
    // source.
    if (ost->sync_stream && ost->sync_stream != &ist)
      line += StrFormat(" [sync #%d:%d]", ost->sync_stream->file_index, ost->sync_stream->stream->index);
    if (ost->stream_copy)
      line += " (copy)";
    else
      line += StrFormat(" (%s -> %s)", NameOr(ist.decoder), NameOr(ost->encoder));
    // Falls back to the stream's codec parameters when the output has no codec context.
    const int type = ost->enc_ctx ? ost->enc_ctx->codec_type : ost->stream->codecpar->codec_type;
    line += StrFormat(" (%s)", MediaTypeName(type).c_str());
    logger.Log(this, llInfo, line);
  }
}
