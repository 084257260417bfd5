#pragma once
// What becomes of a file's subtitles: none in the output, its subtitle
// tracks kept as tracks, or one set of subtitles drawn into the picture
// (a track of the file, or a subtitle file). The choice is one file's own
// (TFileOptions); this unit checks it against the file and the format and
// turns it into the output's options.
#include <memory>
#include <string>
#include <vector>

#include "Jobs/OutputSettings.h"
#include "Jobs/SubtitleText.h"
#include "MediaProbe.h"
#include "SubtitleTracks.h"

enum TSubtitleMode : int { sbNone, sbKeep, sbBurn };
inline constexpr const char* SubtitleModeItems[] = {"无字幕", "保留字幕轨", "烧录到画面"};
// The words of `vconv convert --subtitles`, in the same order.
inline constexpr const char* SubtitleModeWords[] = {"none", "keep", "burn"};

struct TSubtitleChoice {
  TSubtitleMode Mode = sbNone;
  // What sbBurn draws: File when it is set, else the track at Track
  // (counted among the file's subtitle tracks from 0). With neither, the
  // file's first subtitle track, else a subtitle file of the video's name
  // beside it.
  int Track = -1;
  std::string File;
  // The encoding File's text is read in ("GB18030", "BIG5"); empty to
  // tell it from the text (SubtitleText.h).
  std::string Encoding;

  bool operator==(const TSubtitleChoice&) const = default;
};

// The subtitle file of the video's own name beside it ("clip.srt", then
// ".ass", ".ssa", in either case); empty when there is none.
std::string SubtitleFileBeside(const std::string& videoFile);

// Whether the format can hold subtitle tracks of its own: MKV every kind,
// MP4 text tracks.
bool SubtitleKeepOffered(TOutputFormat format);

// The choice as the row's tooltip says it ("字幕：保留字幕轨"); empty for
// none.
std::string SubtitleChoiceText(const TSubtitleChoice& choice, const std::vector<TSubtitleTrack>& tracks);

// What a burn draws once the choice is settled against the file: the file
// or the track (an index into the tracks), or neither when there is
// nothing to draw.
struct TBurnSource {
  std::string File;
  int Track = -1;
  bool Found() const { return !File.empty() || Track >= 0; }
};
TBurnSource SettleBurnSource(const TSubtitleChoice& choice, const std::string& videoFile,
                             const std::vector<TSubtitleTrack>& tracks);

// Why the choice cannot be carried out for the file in the format, in the
// user's words; empty when it can.
std::string SubtitleProblem(const TSubtitleChoice& choice, TOutputFormat format, const TProbeResult& probe);

// A font that draws Chinese: its folder and family name, for the renderer;
// both empty when none of the fonts the package brings is installed (the
// renderer then asks the system for one).
struct TSubtitleFont {
  std::string Folder;
  std::string Family;
};
TSubtitleFont ChineseSubtitleFont();

// The filter that draws the text subtitles of the file (a subtitle file or
// a file holding a text track, `track` counted among its subtitle tracks
// from 0, -1 for a subtitle file) in the font; `encoding` is the text's
// encoding ("UTF-8", "GB18030"), empty to leave it to the reader.
std::string TextSubtitleFilter(const std::string& fileName, int track, const std::string& encoding,
                               const TSubtitleFont& font);

// Whether the choice burns a picture subtitle track, which is laid over the
// video as a stream of its own rather than drawn by a filter.
bool BurnsPictureTrack(const TSubtitleChoice& choice, const TProbeResult& probe);

// What a burn of text subtitles hands the engine: the filter that draws
// them into pictures that carry the file's own time, counted from its
// start, and for a subtitle file the copy of it the filter reads, which
// must be kept as long as the task. Problem says, naming the file, why a
// subtitle file cannot be drawn after all; the filter is then empty, as it
// is when the burn draws a picture track, or for no burn. Check
// SubtitleProblem first.
struct TTextBurn {
  std::string Filter;
  std::shared_ptr<const TSubtitleCopy> Copy;
  std::string Problem;
};
TTextBurn TextBurn(const TSubtitleChoice& choice, const TProbeResult& probe);

// Adds the choice to the task: a burn goes into the settings' picture
// filters (before the output's options are built from them). Kept tracks
// are maps of the output's options, with their codecs (" -nosn -map 0:3
// -c:s:0 srt"), empty when none are kept; the picture's and the sound's maps
// are the caller's (FileOptions.cpp), since other choices name streams too.
// Check SubtitleProblem first; the text burn is returned for its copy and
// problem.
TTextBurn ApplySubtitleBurn(const TSubtitleChoice& choice, const TProbeResult& probe, TOutputSettings& settings);
std::string SubtitleTrackMaps(const TSubtitleChoice& choice, TOutputFormat format, const TProbeResult& probe);
