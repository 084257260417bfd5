/*
 * Lists a file's audio streams with their language tag, codec name, channel count and default
 * mark, and turns one of them into the menu's text. Track numbers count from 1 over the listed
 * sound tracks, not over all the file's streams.
 */
#include "SoundTracks.h"

#include "MyUtils.h"

std::vector<TSoundTrack> SoundTracksOf(const AVFormatContext* context) {
  std::vector<TSoundTrack> tracks;
  // A null context lists no tracks.
  if (!context) return tracks;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    TSoundTrack track;
    track.StreamIndex = static_cast<int>(i);
    if (const AVDictionaryEntry* language = lav::av_dict_get(stream->metadata, "language", nullptr, 0))
      track.Language = language->value;
    track.Codec = lav::avcodec_get_name(stream->codecpar->codec_id);
    track.Channels = stream->codecpar->ch_layout.nb_channels;
    track.Default = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// The first track marked default wins: with marks on tracks 2 and 3 of three, the result is 2.
int DefaultSoundTrack(const std::vector<TSoundTrack>& tracks) {
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].Default) return static_cast<int>(i) + 1;
  // With no mark the result falls back to track 1; only an empty list gives 0.
  return tracks.empty() ? 0 : 1;
}

namespace {

// The file information window's words for the channels.
std::string ChannelsText(int channels) {
  if (channels == 1) return "单声道";
  if (channels == 2) return "双声道";
  if (channels > 2) return StrFormat("%d 声道", channels);
  // Zero or fewer channels show as "-".
  return "-";
}

}  // namespace

std::string SoundTrackText(int number, const TSoundTrack& track) {
  // "und" is the containers' own word for a track nobody tagged.
  const std::string language = track.Language.empty() || track.Language == "und" ? "未知语言" : track.Language;
  return StrFormat("%d：%s，%s，%s%s", number, language.c_str(), track.Codec.c_str(),
                   ChannelsText(track.Channels).c_str(), track.Default ? "（默认）" : "");
}

