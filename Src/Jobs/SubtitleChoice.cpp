#include "Jobs/SubtitleChoice.h"

#include <filesystem>

#include "FilterText.h"
#include "MyUtils.h"
#include "Jobs/OutputFormats.h"

namespace {

// The subtitle files a video may have beside it, in the order looked for.
const char* const BesideExtensions[] = {".srt", ".ass", ".ssa", ".SRT", ".ASS", ".SSA"};

// The Chinese fonts of the packages the program depends on, the first
// installed one drawing.
const TSubtitleFont ChineseFonts[] = {
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "WenQuanYi Micro Hei"},
    {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "WenQuanYi Zen Hei"},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
};

bool HasTextTrack(const std::vector<TSubtitleTrack>& tracks) {
  for (const TSubtitleTrack& track : tracks)
    if (!track.Picture) return true;
  return false;
}

// The encoders that write a text track into the formats that keep tracks:
// Matroska takes the usual text and picture codecs as they are, and the
// others' text as SubRip; MP4 holds text in its own text tracks.
std::string KeptTrackCodec(const TSubtitleTrack& track, TOutputFormat format) {
  if (format == ofMP4) return "mov_text";
  static const char* const MatroskaCodecs[] = {"subrip", "ass", "ssa", "webvtt", "dvd_subtitle", "hdmv_pgs_subtitle",
                                              "dvb_subtitle"};
  for (const char* codec : MatroskaCodecs)
    if (track.Codec == codec) return "copy";
  return track.Picture ? "copy" : "srt";
}

// The track a burn draws; none when it draws a file, or a track the file
// no longer has.
const TSubtitleTrack* BurnedTrack(const TBurnSource& source, const std::vector<TSubtitleTrack>& tracks) {
  if (!source.File.empty() || source.Track < 0 || source.Track >= static_cast<int>(tracks.size())) return nullptr;
  return &tracks[static_cast<size_t>(source.Track)];
}

}  // namespace

std::string SubtitleFileBeside(const std::string& videoFile) {
  for (const char* extension : BesideExtensions) {
    const std::string candidate = std::filesystem::path(videoFile).replace_extension(extension).string();
    if (FileExists(candidate)) return candidate;
  }
  return std::string();
}

bool SubtitleKeepOffered(TOutputFormat format) { return format == ofMKV || format == ofMP4; }

std::string SubtitleChoiceText(const TSubtitleChoice& choice, const std::vector<TSubtitleTrack>& tracks) {
  switch (choice.Mode) {
    case sbKeep:
      return std::string("字幕：") + SubtitleModeItems[sbKeep];
    case sbBurn: {
      std::string what = "自动";
      if (!choice.File.empty())
        what = ExtractFileName(choice.File);
      else if (choice.Track >= 0 && choice.Track < static_cast<int>(tracks.size()))
        what = SubtitleTrackText(tracks[choice.Track], choice.Track);
      return std::string("字幕：") + SubtitleModeItems[sbBurn] + "（" + what + "）";
    }
    default:
      return std::string();
  }
}

TBurnSource SettleBurnSource(const TSubtitleChoice& choice, const std::string& videoFile,
                             const std::vector<TSubtitleTrack>& tracks) {
  if (!choice.File.empty()) return {choice.File, -1};
  if (choice.Track >= 0) return {std::string(), choice.Track};
  if (!tracks.empty()) return {std::string(), 0};
  return {SubtitleFileBeside(videoFile), -1};
}

std::string SubtitleProblem(const TSubtitleChoice& choice, TOutputFormat format, const TProbeResult& probe) {
  const std::vector<TSubtitleTrack>& tracks = probe.SubtitleTracks;
  if (choice.Mode == sbKeep) {
    if (!SubtitleKeepOffered(format))
      return StrFormat("%s 文件不能保留字幕轨：请选 MKV 或 MP4，或把字幕烧录到画面。", OutputFormatNames[format]);
    if (format == ofMP4 && !tracks.empty() && !HasTextTrack(tracks))
      return "此文件的字幕轨都是图像字幕，MP4 只能保留文字字幕：请选 MKV，或把字幕烧录到画面。";
    return std::string();
  }
  if (choice.Mode != sbBurn) return std::string();
  if (!FormatHasVideo(format) || probe.VideoStreamIndex < 0) return "输出没有画面，无法烧录字幕。";
  const TBurnSource source = SettleBurnSource(choice, probe.FileName, tracks);
  if (!source.Found()) return "没有可烧录的字幕：文件没有字幕轨，旁边也没有同名的 .srt、.ass 或 .ssa 字幕文件。";
  if (source.Track >= static_cast<int>(tracks.size())) return "所选的字幕轨已不在文件中。";
  return source.File.empty() ? std::string() : SubtitleFileProblem(source.File);
}

TSubtitleFont ChineseSubtitleFont() {
  for (const TSubtitleFont& font : ChineseFonts)
    if (FileExists(font.Folder)) return {ExtractFilePath(font.Folder), font.Family};
  return {};
}

std::string TextSubtitleFilter(const std::string& fileName, int track, const std::string& encoding,
                               const TSubtitleFont& font) {
  std::string filter = "subtitles=filename=" + GraphOptionValue(fileName);
  if (track >= 0) filter += StrFormat(":stream_index=%d", track);
  if (!encoding.empty()) filter += ":charenc=" + GraphOptionValue(encoding);
  // The font the style names is looked up in the folder first, so a
  // subtitle in Chinese does not depend on what the desktop would pick.
  if (!font.Family.empty())
    filter += ":fontsdir=" + GraphOptionValue(font.Folder) + ":force_style=" + GraphOptionValue("FontName=" + font.Family);
  return filter;
}

bool BurnsPictureTrack(const TSubtitleChoice& choice, const TProbeResult& probe) {
  if (choice.Mode != sbBurn) return false;
  const TSubtitleTrack* track =
      BurnedTrack(SettleBurnSource(choice, probe.FileName, probe.SubtitleTracks), probe.SubtitleTracks);
  return track && track->Picture;
}

TTextBurn TextBurn(const TSubtitleChoice& choice, const TProbeResult& probe) {
  if (choice.Mode != sbBurn) return {};
  const TBurnSource source = SettleBurnSource(choice, probe.FileName, probe.SubtitleTracks);
  if (!source.File.empty()) {
    std::shared_ptr<const TSubtitleCopy> copy = SharedSubtitleCopy(source.File, choice.Encoding);
    if (!copy->Problem().empty()) return {std::string(), nullptr, copy->Problem()};
    // The copy is UTF-8 whatever the file was.
    return {TextSubtitleFilter(copy->Path(), -1, std::string(), ChineseSubtitleFont()), std::move(copy), {}};
  }
  const TSubtitleTrack* track = BurnedTrack(source, probe.SubtitleTracks);
  if (!track || track->Picture) return {};
  // The track's text is in the container as its encoder wrote it (UTF-8 in
  // the usual containers), so the reader's own decoding is kept.
  const std::string filter = TextSubtitleFilter(probe.FileName, source.Track, std::string(), ChineseSubtitleFont());
  if (probe.StartUs == 0) return {filter, nullptr, {}};
  // The track is read with the times stored in the file, while the pictures
  // count from the file's start: they are moved to the stored times while
  // the text is drawn.
  const double start = static_cast<double>(probe.StartUs) / 1e6;
  return {StrFormat("setpts=round(PTS+%.6f/TB),%s,setpts=round(PTS-%.6f/TB)", start, filter.c_str(), start), nullptr,
          {}};
}

TTextBurn ApplySubtitleBurn(const TSubtitleChoice& choice, const TProbeResult& probe, TOutputSettings& settings) {
  if (choice.Mode != sbBurn) return {};
  const TSubtitleTrack* track =
      BurnedTrack(SettleBurnSource(choice, probe.FileName, probe.SubtitleTracks), probe.SubtitleTracks);
  if (track && track->Picture) {
    // Picture subtitles come as a stream of pictures of their own, laid over
    // the video where they were placed, before it is scaled; between two
    // subtitles and after the last the video goes on alone.
    settings.SubtitleOverlay =
        StrFormat("[0:%d][0:%d]overlay=eof_action=pass", probe.VideoStreamIndex, track->StreamIndex);
    return {};
  }
  TTextBurn burn = TextBurn(choice, probe);
  settings.SubtitleFilter = burn.Filter;
  return burn;
}

std::string SubtitleTrackMaps(const TSubtitleChoice& choice, TOutputFormat format, const TProbeResult& probe) {
  if (choice.Mode != sbKeep || !SubtitleKeepOffered(format) || probe.SubtitleTracks.empty()) return std::string();
  // Every track is named; the builder's "-sn" is taken back.
  std::string options = " -nosn";
  int kept = 0;
  for (const TSubtitleTrack& track : probe.SubtitleTracks) {
    if (format == ofMP4 && track.Picture) continue;
    options += StrFormat(" -map 0:%d -c:s:%d %s", track.StreamIndex, kept++, KeptTrackCodec(track, format).c_str());
  }
  return options;
}
