#include "Jobs/CleanPicture.h"

#include <algorithm>
#include <cstdlib>

#include "AVPtr.h"
#include "FFDecode.h"
#include "MyUtils.h"
#include "Jobs/OutputFormats.h"

namespace {

bool Interlaced(AVFieldOrder order) {
  return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

bool IsDisc(TOutputFormat format) { return format == ofVCD || format == ofDVD || format == ofSVCD; }

// The lines of a disc's picture under its norm (a TVNorm position).
int DiscHeight(int norm) { return norm == 2 ? 480 : 576; }

// MPEG-2 discs code fields, so an interlaced source keeps them, as long as
// its pictures keep their height: scaling an interlaced picture vertically
// mixes its two fields. VCD's MPEG-1 has no fields at all.
bool KeepsFields(const TOutputSettings& s, const TProbeResult& probe) {
  return IsDisc(s.Format) && s.Format != ofVCD && probe.VideoHeight == DiscHeight(s.TVNorm);
}

// The field the deinterlacer keeps first: the probe's order where it tells,
// else each picture's own flags.
int YadifParity(AVFieldOrder order) {
  if (order == AV_FIELD_TT || order == AV_FIELD_TB) return 0;
  if (order == AV_FIELD_BB || order == AV_FIELD_BT) return 1;
  return -1;
}

bool CropsFile(const TOutputSettings& s, const TProbeResult& probe) {
  const TPictureArea& a = probe.KeptArea;
  return s.AutoCrop && FormatCutsBars(s.Format) && !a.Empty() &&
         (a.Width != probe.VideoWidth || a.Height != probe.VideoHeight);
}

// Frees the crop detection's graph and the decoder's context together.
struct TScanState {
  AVCodecContextPtr Codec;
  AVFilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
  // The pictures' size the detection was set up for.
  int Width = 0;
  int Height = 0;
};

bool OpenCodec(const AVStream& stream, TScanState& state) {
  const AVCodec* codec = lav::avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) return false;
  state.Codec.reset(lav::avcodec_alloc_context3(codec));
  if (!state.Codec) return false;
  if (lav::avcodec_parameters_to_context(state.Codec.get(), stream.codecpar) < 0) return false;
  state.Codec->pkt_timebase = stream.time_base;
  return lav::avcodec_open2(state.Codec.get(), codec, nullptr) >= 0;
}

// buffer -> cropdetect -> buffersink for pictures like `frame`. The
// detection never resets, so the last picture's figures cover every picture
// fed; its 2-pixel rounding keeps bars of any even size exact.
bool OpenDetection(const AVFrame& frame, AVRational timeBase, TScanState& state) {
  state.Graph.reset(lav::avfilter_graph_alloc());
  if (!state.Graph) return false;
  state.Width = frame.width;
  state.Height = frame.height;
  const std::string args = StrFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame.width,
                                     frame.height, frame.format, timeBase.num, timeBase.den,
                                     std::max(frame.sample_aspect_ratio.num, 0), std::max(frame.sample_aspect_ratio.den, 1));
  AVFilterContext* detect = nullptr;
  return lav::avfilter_graph_create_filter(&state.Source, lav::avfilter_get_by_name("buffer"), "in", args.c_str(),
                                           nullptr, state.Graph.get()) >= 0 &&
         lav::avfilter_graph_create_filter(&detect, lav::avfilter_get_by_name("cropdetect"), "bars",
                                           "limit=24:round=2:reset_count=0:skip=0", nullptr, state.Graph.get()) >= 0 &&
         lav::avfilter_graph_create_filter(&state.Sink, lav::avfilter_get_by_name("buffersink"), "out", nullptr,
                                           nullptr, state.Graph.get()) >= 0 &&
         lav::avfilter_link(state.Source, 0, detect, 0) >= 0 && lav::avfilter_link(detect, 0, state.Sink, 0) >= 0 &&
         lav::avfilter_graph_config(state.Graph.get(), nullptr) >= 0;
}

// The first picture the stream decodes from the reading position; false
// at the end of the file or after a bounded number of packets.
bool DecodeNextPicture(AVFormatContext& file, int stream, TScanState& state, AVFrame& frame) {
  // Enough for a long group of pictures of a file whose key pictures are
  // far apart, few enough that a damaged file does not keep the scan going.
  constexpr int PacketLimit = 600;
  AVPacketPtr packet(lav::av_packet_alloc());
  if (!packet) return false;
  for (int read = 0; read < PacketLimit; ++read) {
    const int ret = lav::av_read_frame(&file, packet.get());
    if (ret < 0) return false;
    const bool ours = packet->stream_index == stream;
    const int sent = ours ? lav::avcodec_send_packet(state.Codec.get(), packet.get()) : 0;
    lav::av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
    if (ours && lav::avcodec_receive_frame(state.Codec.get(), &frame) >= 0) return true;
  }
  return false;
}

int MetadataNumber(const AVFrame& frame, const char* key) {
  const AVDictionaryEntry* entry = lav::av_dict_get(frame.metadata, key, nullptr, 0);
  return entry ? std::atoi(entry->value) : -1;
}

// The detection's edges after the pictures fed so far; empty while every
// picture was black all over.
TPictureArea DetectedArea(const AVFrame& frame) {
  const int x1 = MetadataNumber(frame, "lavfi.cropdetect.x1");
  const int x2 = MetadataNumber(frame, "lavfi.cropdetect.x2");
  const int y1 = MetadataNumber(frame, "lavfi.cropdetect.y1");
  const int y2 = MetadataNumber(frame, "lavfi.cropdetect.y2");
  if (x1 < 0 || y1 < 0 || x2 < x1 || y2 < y1) return TPictureArea();
  // Even offsets and sizes, taken from inside the picture's part.
  TPictureArea area;
  area.X = (x1 + 1) & ~1;
  area.Y = (y1 + 1) & ~1;
  area.Width = (x2 + 1 - area.X) & ~1;
  area.Height = (y2 + 1 - area.Y) & ~1;
  return area;
}

}  // namespace

bool DeinterlacesFile(const TOutputSettings& s, const TProbeResult& probe) {
  if (probe.VideoStreamIndex < 0 || probe.StillPicture || !FormatHasVideo(s.Format)) return false;
  switch (s.Deinterlace) {
    case dmOn:
      return true;
    case dmOff:
      return false;
    default:
      return Interlaced(probe.FieldOrder) && !KeepsFields(s, probe);
  }
}

TCleanPicture CleanPictureFor(const TOutputSettings& s, const TProbeResult& probe) {
  TCleanPicture clean;
  if (!FormatHasVideo(s.Format) || probe.VideoStreamIndex < 0) return clean;
  // Fields first, since cropping at an odd line would swap them; both before
  // any scaling, which would mix them.
  if (DeinterlacesFile(s, probe)) clean.Filters = StrFormat("yadif=0:%d:0", YadifParity(probe.FieldOrder));
  if (CropsFile(s, probe)) {
    const TPictureArea& a = probe.KeptArea;
    if (!clean.Filters.empty()) clean.Filters += ',';
    clean.Filters += StrFormat("crop=%d:%d:%d:%d", a.Width, a.Height, a.X, a.Y);
  }
  // An interlaced source kept as it is on a disc: the encoder codes fields.
  if (s.Deinterlace != dmOn && Interlaced(probe.FieldOrder) && KeepsFields(s, probe))
    clean.EncoderOptions = "-flags +ildct+ilme";
  return clean;
}

TPictureArea ScanPictureArea(TCustomDecoder& decoder) {
  AVFormatContext* file = decoder.FormatContext();
  const int stream = decoder.FirstVideoStreamIndex();
  if (!file || stream < 0) return TPictureArea();
  TScanState state;
  if (!OpenCodec(*file->streams[stream], state)) return TPictureArea();
  AVFramePtr frame(lav::av_frame_alloc());
  if (!frame) return TPictureArea();
  TPictureArea area;
  const int64_t duration = file->duration > 0 ? file->duration : 0;
  const int64_t start = file->start_time != AV_NOPTS_VALUE ? file->start_time : 0;
  for (int k = 0; k < BlackBarScanPictures; ++k) {
    // 10 %, 30 %, ... 90 % of the file: clear of opening and closing titles.
    const int64_t target = start + duration * (2 * k + 1) / (2 * BlackBarScanPictures);
    if (duration > 0 && lav::avformat_seek_file(file, -1, INT64_MIN, target, target, 0) < 0) break;
    lav::avcodec_flush_buffers(state.Codec.get());
    if (!DecodeNextPicture(*file, stream, state, *frame)) break;
    if (!state.Graph && !OpenDetection(*frame, file->streams[stream]->time_base, state)) break;
    // The detection counts only pictures of the size it was set up for.
    if (frame->width != state.Width || frame->height != state.Height ||
        lav::av_buffersrc_add_frame(state.Source, frame.get()) < 0)
      break;
    while (lav::av_buffersink_get_frame(state.Sink, frame.get()) >= 0) {
      const TPictureArea found = DetectedArea(*frame);
      if (!found.Empty()) area = found;
      lav::av_frame_unref(frame.get());
    }
    // A file without a known length gives one picture, from its start.
    if (duration <= 0) break;
  }
  return area;
}

bool FormatCutsBars(TOutputFormat format) { return FormatHasVideo(format) && !IsDisc(format); }

TPictureArea KeptAreaWhenAsked(const TOutputSettings& settings, TCustomDecoder& decoder) {
  return settings.AutoCrop && FormatCutsBars(settings.Format) ? ScanPictureArea(decoder) : TPictureArea();
}

std::string KeptSizeText(const TPictureArea& area, int width, int height) {
  if (area.Empty()) return "-";
  std::string sides;
  const auto side = [&sides](const char* name, int pixels) {
    if (pixels <= 0) return;
    sides += (sides.empty() ? "" : "，") + StrFormat("%s %d", name, pixels);
  };
  side("上", area.Y);
  side("下", height - area.Y - area.Height);
  side("左", area.X);
  side("右", width - area.X - area.Width);
  return StrFormat("%dx%d", area.Width, area.Height) + (sides.empty() ? "（无黑边）" : "（" + sides + "）");
}
