#include "SubtitleTracks.h"

#include "MyUtils.h"

std::vector<TSubtitleTrack> SubtitleTracksOf(const AVFormatContext& context) {
  std::vector<TSubtitleTrack> tracks;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream& stream = *context.streams[i];
    const AVCodecParameters& codec = *stream.codecpar;
    if (codec.codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    TSubtitleTrack& track = tracks.emplace_back();
    track.StreamIndex = static_cast<int>(i);
    track.Codec = lav::avcodec_get_name(codec.codec_id);
    if (const AVDictionaryEntry* language = lav::av_dict_get(stream.metadata, "language", nullptr, 0))
      track.Language = language->value;
    // A codec the library does not describe is taken for pictures: text
    // would be drawn through a decoder the library does not have either.
    const AVCodecDescriptor* descriptor = lav::avcodec_descriptor_get(codec.codec_id);
    track.Picture = !descriptor || !(descriptor->props & AV_CODEC_PROP_TEXT_SUB);
  }
  return tracks;
}

std::string SubtitleTrackText(const TSubtitleTrack& track, int position) {
  std::string text = StrFormat("字幕轨 %d：", position + 1);
  if (!track.Language.empty()) text += track.Language + "，";
  return text + track.Codec + (track.Picture ? "（图像）" : "（文字）");
}
