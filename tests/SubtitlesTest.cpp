// Subtitles from outside: "vconv convert --subtitles" run as scripts run
// it, and its outputs decoded. Burned subtitles are found by comparing the
// picture with the same conversion without them; both are encoded without
// loss, so only the subtitles can differ.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "OwnedTempFolder.h"
#include "Jobs/SubtitleText.h"
#include "Jobs/SubtitleChoice.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

// The file's picture shown at the time (seconds from the output's start);
// nullptr, with a failure, when it has none.
AVFramePtr PictureAt(const std::string& path, double seconds) {
  TFFDecoder decoder;
  if (!decoder.LoadFile(path) || decoder.FirstVideoStreamIndex() < 0) {
    ADD_FAILURE() << path << ": " << decoder.LastErrMsg();
    return nullptr;
  }
  AVFormatContext* ic = decoder.FormatContext();
  const int index = decoder.FirstVideoStreamIndex();
  const AVStream* stream = ic->streams[index];
  const AVCodec* codec = lav::avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContextPtr dec(codec ? lav::avcodec_alloc_context3(codec) : nullptr);
  if (!dec || lav::avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0 ||
      lav::avcodec_open2(dec.get(), codec, nullptr) < 0) {
    ADD_FAILURE() << "no decoder for the video of " << path;
    return nullptr;
  }
  const double start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time / 1e6 : 0.0;
  AVPacketPtr packet(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  AVFramePtr shown;
  const auto takeFrames = [&] {
    while (lav::avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      const double time = frame->best_effort_timestamp * av_q2d(stream->time_base) - start;
      // The picture on screen at the time: the last one that began by then.
      if (time <= seconds + 0.001 || !shown) {
        if (!shown) shown.reset(lav::av_frame_alloc());
        lav::av_frame_unref(shown.get());
        lav::av_frame_move_ref(shown.get(), frame.get());
      } else {
        lav::av_frame_unref(frame.get());
      }
    }
  };
  while (lav::av_read_frame(ic, packet.get()) >= 0) {
    if (packet->stream_index == index && lav::avcodec_send_packet(dec.get(), packet.get()) >= 0) takeFrames();
    lav::av_packet_unref(packet.get());
  }
  if (lav::avcodec_send_packet(dec.get(), nullptr) >= 0) takeFrames();
  if (!shown) ADD_FAILURE() << path << ": no picture";
  return shown;
}

// Luma samples of the rows [top, bottom) that differ by more than a little.
int ChangedSamples(const AVFrame& a, const AVFrame& b, int top, int bottom) {
  int changed = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < a.width; ++x)
      changed += std::abs(a.data[0][y * a.linesize[0] + x] - b.data[0][y * b.linesize[0] + x]) > 24;
  return changed;
}

// Converts the input into a folder of its own with lossless pictures and
// the arguments; the output's path, empty with a failure when it did not
// complete.
// With several inputs (after "--join") every one of them completes.
std::string Converted(const std::vector<std::string>& inputs, const std::vector<std::string>& extra,
                      const std::string& format = "MKV") {
  static int runs = 0;
  const std::string out = ScratchFolder(StrFormat("-out%d", ++runs));
  std::vector<std::string> args = {"convert", "--format", format, "--video-quality", "0", "-o", out};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), inputs.begin(), inputs.end());
  const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
  // A fixture whose container claims more than its streams hold completes
  // with a warning that says so.
  std::string completed;
  for (const std::string& input : inputs)
    completed += std::regex_replace(input, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                 ": completed( with 1 warning)?\n";
  EXPECT_TRUE(std::regex_match(run.Out, std::regex(completed))) << run.Out << run.Err;
  if (run.ExitCode != 0) return std::string();
  for (const auto& entry : std::filesystem::directory_iterator(out)) return entry.path().string();
  return std::string();
}

std::string Converted(const std::string& input, const std::vector<std::string>& extra, const std::string& format = "MKV") {
  return Converted(std::vector<std::string>{input}, extra, format);
}

std::string WrittenSrt(const std::string& name, const std::string& bytes) {
  const std::string path = ScratchFolder("-srt") + "/" + name;
  EXPECT_TRUE(WriteFile(path, bytes));
  return path;
}

std::string OneLineSrt(const std::string& from, const std::string& to, const std::string& text) {
  return "1\r\n" + from + " --> " + to + "\r\n" + text + "\r\n\r\n";
}

struct TKeptTrack {
  std::string Codec;
  std::string Language;
  std::vector<int64_t> StartsMs;
};

// The subtitle tracks of a file and when each of their subtitles starts,
// in milliseconds from the file's first picture (a muxer may shift every
// stream alike).
std::vector<TKeptTrack> SubtitleTracksIn(const std::string& path) {
  TFFDecoder decoder;
  if (!decoder.LoadFile(path) || decoder.FirstVideoStreamIndex() < 0) {
    ADD_FAILURE() << path << ": " << decoder.LastErrMsg();
    return {};
  }
  AVFormatContext* ic = decoder.FormatContext();
  const int video = decoder.FirstVideoStreamIndex();
  std::vector<TKeptTrack> tracks;
  std::vector<int> trackOfStream(ic->nb_streams, -1);
  for (const TSubtitleTrack& track : SubtitleTracksOf(*ic)) {
    trackOfStream[track.StreamIndex] = static_cast<int>(tracks.size());
    tracks.push_back({track.Codec, track.Language, {}});
  }
  int64_t firstPictureMs = INT64_MAX;
  AVPacketPtr packet(lav::av_packet_alloc());
  while (lav::av_read_frame(ic, packet.get()) >= 0) {
    const int64_t ms =
        lav::av_rescale_q(packet->pts, ic->streams[packet->stream_index]->time_base, AVRational{1, 1000});
    const int track = trackOfStream[packet->stream_index];
    if (packet->stream_index == video) firstPictureMs = std::min(firstPictureMs, ms);
    // MP4 fills the gaps of a text track with empty texts of two bytes.
    if (track >= 0 && packet->size > 2) tracks[track].StartsMs.push_back(ms);
    lav::av_packet_unref(packet.get());
  }
  for (TKeptTrack& track : tracks)
    for (int64_t& start : track.StartsMs) start -= firstPictureMs;
  return tracks;
}

}  // namespace

// The encoding told from the bytes, and the text they read as in it.
TEST(Subtitles, EncodingToldAndDecoded) {
  const struct {
    std::string Bytes;
    const char* Encoding;
    std::string Text;
  } cases[] = {
      {"", "UTF-8", ""},
      {"plain ASCII", "UTF-8", "plain ASCII"},
      {"\xEF\xBB\xBF中文字幕", "UTF-8", "中文字幕"},
      {"\xF0\x9F\x98\x80", "UTF-8", "\xF0\x9F\x98\x80"},  // past the first plane
      {std::string("\xFF\xFE" "C\0" "\xE9\0" "-\0" "\x2D\x4E", 10), "UTF-16LE", "Cé-中"},
      {std::string("\xFE\xFF" "\0C" "\0\xE9" "\xD8\x3D\xDE\x00", 10), "UTF-16BE", "Cé\xF0\x9F\x98\x80"},
      {"\xD6\xD0\xCE\xC4\xD7\xD6\xC4\xBB\xA3\xAC", "GB18030", "中文字幕，"},  // GBK, with a full-width comma
      {"Caf\xE9 cr\xE8me", "WINDOWS-1252", "Café crème"},
      {"\x93quoted\x94 \x80 5", "WINDOWS-1252", "“quoted” € 5"},
      // Valid GB18030, but no Chinese: Latin-1 letters before other letters.
      {"na\xEFve \xE9l\xE8ve", "WINDOWS-1252", "naïve élève"},
      {"\xE4\xB8", "GB18030", "涓"},  // a UTF-8 character cut short reads as a hanzi
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(SubtitleEncodingOf(c.Bytes), c.Encoding);
    std::string text;
    EXPECT_TRUE(DecodeSubtitleText(c.Bytes, c.Encoding, text));
    EXPECT_EQ(text, c.Text);
  }
  // An encoding named by the user: what the converter knows, and bytes
  // that are no text in it refused.
  std::string text;
  EXPECT_TRUE(DecodeSubtitleText("\xA4\xA4\xA4\xE5", "BIG5", text));
  EXPECT_EQ(text, "中文");
  EXPECT_FALSE(DecodeSubtitleText("\xC3", "UTF-8", text));
  EXPECT_TRUE(SubtitleEncodingKnown("latin1"));
  EXPECT_FALSE(SubtitleEncodingKnown("NO-SUCH-ENCODING"));
}

// What the renderer is asked to draw stays within the bounds, each cut
// said once; a text within them goes over as it was.
TEST(Subtitles, TextBoundedForTheRenderer) {
  const std::string srtCue = "1\n00:00:01,000 --> 00:00:02,000\nline\n\n";
  std::string crowded;  // 250 cues at once, then one after them
  for (int k = 0; k < 250; ++k) crowded += StrFormat("%d\n00:00:01,000 --> 00:00:05,000\ncue %d\n\n", k + 1, k);
  crowded += "251\n00:00:05,000 --> 00:00:06,000\nlater\n\n";
  const std::string assHead = "[Script Info]\nPlayResY: 720\n\n[V4+ Styles]\n"
                              "Format: Name, Fontname, Fontsize, PrimaryColour\n";
  std::string manyStyles = assHead;
  for (int k = 0; k < 120; ++k) manyStyles += StrFormat("Style: S%d,Arial,40,&H00FFFFFF\n", k);
  const std::string events = "\n[Events]\nFormat: Layer, Start, End, Style, Text\n";
  const struct {
    const char* What;
    std::string Text;
    std::vector<std::string> Kept;     // found in the bounded text
    std::vector<std::string> Dropped;  // not found in it
    size_t Cuts;
  } cases[] = {
      {"within the bounds", srtCue, {srtCue}, {}, 0},
      {"a long line", "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(5000, 'x') + "中\n\n",
       {std::string(4096, 'x') + "\n"}, {std::string(4097, 'x')}, 1},
      {"a long line cut within a character", "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(4095, 'x') + "中\n\n",
       {std::string(4095, 'x') + "\n"}, {"中"}, 1},
      {"too many styles", manyStyles + events, {"Style: S99,"}, {"Style: S100,"}, 1},
      {"tall fonts", assHead + "Style: Big,Arial,5000,&H00FFFFFF\n" + events +
           "Dialogue: 0,0:00:01.00,0:00:02.00,Big,{\\fs900\\fscx50}huge {\\fs30}small\n",
       {"Style: Big,Arial,360,&H00FFFFFF", "{\\fs360\\fscx50}huge {\\fs30}small"}, {"5000", "900"}, 1},
      {"a SubRip font too tall", "1\n00:00:01,000 --> 00:00:02,000\n<font size=\"300\">big</font>\n\n",
       {"<font size=\"144\">big</font>"}, {"300"}, 1},
      {"crowded cues", crowded, {"cue 199\n", "251\n00:00:05,000 --> 00:00:06,000\nlater\n"}, {"cue 200\n", "\n201\n"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TBoundedSubtitle bounded = BoundSubtitleText(c.Text);
    for (const std::string& kept : c.Kept) EXPECT_NE(bounded.Text.find(kept), std::string::npos) << kept;
    for (const std::string& dropped : c.Dropped) EXPECT_EQ(bounded.Text.find(dropped), std::string::npos) << dropped;
    EXPECT_EQ(bounded.Cuts.size(), c.Cuts);
  }
}

// Subtitles drawn at their time and nowhere else, also in a cut piece: the
// piece starts later, and the subtitles stay with their pictures.
TEST(Subtitles, BurnedTextShowsAtItsTimeOnly) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureMp4);
  const std::string srt = WrittenSrt("lines.srt", OneLineSrt("00:00:01,000", "00:00:01,400", "SUBTITLE LINE"));
  const struct {
    std::vector<std::string> Cut;
    double Start;  // of the piece, in the file
  } cases[] = {{{}, 0.0}, {{"--start", "0.6", "--end", "1.8"}, 0.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Start);
    std::vector<std::string> burn = c.Cut;
    burn.insert(burn.end(), {"--subtitles", "burn", "--subtitle-file", srt});
    const std::string plain = Converted(input, c.Cut);
    const std::string burned = Converted(input, burn);
    ASSERT_FALSE(plain.empty() || burned.empty());
    for (const double fileTime : {0.7, 1.2, 1.6}) {
      SCOPED_TRACE(fileTime);
      const AVFramePtr without = PictureAt(plain, fileTime - c.Start);
      const AVFramePtr with = PictureAt(burned, fileTime - c.Start);
      ASSERT_TRUE(without && with);
      ASSERT_EQ(with->height, 240);
      const bool shown = fileTime > 1.0 && fileTime < 1.4;
      if (shown) {
        EXPECT_GT(ChangedSamples(*without, *with, 160, 240), 200) << "the line is drawn at the bottom";
        EXPECT_EQ(ChangedSamples(*without, *with, 0, 120), 0) << "and nowhere else";
      } else {
        EXPECT_EQ(ChangedSamples(*without, *with, 0, 240), 0);
      }
    }
  }
}

// A batch drawing one subtitle file into many files keeps one copy of it
// while the file is unchanged; a changed file, or another encoding, gets its
// own. The copy goes with its last holder.
TEST(Subtitles, OneCopyPerSubtitleFileAsItIs) {
  LoadSystemLibraries();
  const std::string srt = WrittenSrt("shared.srt", OneLineSrt("00:00:00,000", "00:00:01,000", "one"));
  std::shared_ptr<const TSubtitleCopy> first = SharedSubtitleCopy(srt, "");
  ASSERT_EQ(first->Problem(), "");
  const std::string path = first->Path();
  EXPECT_EQ(ReadFile(path), "1\n00:00:00,000 --> 00:00:01,000\none\n\n");
  EXPECT_EQ(SharedSubtitleCopy(srt, "")->Path(), path);
  EXPECT_NE(SharedSubtitleCopy(srt, "WINDOWS-1252")->Path(), path);
  ASSERT_TRUE(WriteFile(srt, OneLineSrt("00:00:00,000", "00:00:01,000", "two, longer")));
  const std::shared_ptr<const TSubtitleCopy> changed = SharedSubtitleCopy(srt, "");
  EXPECT_NE(changed->Path(), path);
  EXPECT_NE(ReadFile(changed->Path()).find("two, longer"), std::string::npos);
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// What was cut from a subtitle file is said: a "warning:" line for each
// kind of cut, and the count on the file's line.
TEST(Subtitles, CutsAreSaidAsWarnings) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureMp4);
  const std::string srt = WrittenSrt(
      "cut.srt", OneLineSrt("00:00:00,000", "00:00:01,000", "<font size=\"500\">" + std::string(5000, 'x') + "</font>"));
  const std::string out = ScratchFolder("-cut");
  const TRunResult run = RunProgram(
      VCONV_PROGRAM, {"convert", "--subtitles", "burn", "--subtitle-file", srt, "-o", out, input}, ScratchFolder("-run"));
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, input + ": completed with 2 warnings\n") << run.Err;
  const std::string err = "\n" + run.Err;
  EXPECT_NE(err.find("\nwarning: 字幕文件 " + srt + "：1 行超过 4096 字节，已截断。\n"), std::string::npos) << run.Err;
  EXPECT_NE(err.find("\nwarning: 字幕文件 " + srt + "：1 处字号超过画面高度的一半，已缩小。\n"), std::string::npos)
      << run.Err;
}

// A file in any of the encodings told apart draws exactly what the same
// words in UTF-8 draw, and other words draw otherwise: the glyphs are the
// text's, not one box for every character. A named encoding is read as
// such.
TEST(Subtitles, FileInAnyEncodingDrawsLikeItsUtf8Text) {
  LoadSystemLibraries();
  const std::string input = FixturePath(FixtureMp4);
  const auto burnedPicture = [&](const std::string& name, const std::string& bytes,
                                 const std::vector<std::string>& extra = {}) {
    const std::string srt = WrittenSrt(name, bytes);
    std::vector<std::string> args = {"--subtitles", "burn", "--subtitle-file", srt};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string output = Converted(input, args);
    return output.empty() ? nullptr : PictureAt(output, 0.5);
  };
  const auto srtOf = [](const std::string& text) { return OneLineSrt("00:00:00,000", "00:00:02,000", text); };
  const auto utf16le = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
  };
  const std::string plainOutput = Converted(input, {});
  ASSERT_FALSE(plainOutput.empty());
  const AVFramePtr plain = PictureAt(plainOutput, 0.5);
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Utf8;
    std::string Other;
    std::vector<std::string> Extra;
    int Differs;  // samples at least that the other words change: only accents tell the Latin-1 ones apart
  } cases[] = {
      {"gbk.srt", srtOf("\xD6\xD0\xCE\xC4\xD7\xD6\xC4\xBB"), "中文字幕", "汉字测试", {}, 100},
      {"latin1.srt", srtOf("Caf\xE9 cr\xE8me br\xFBl\xE9" "e"), "Café crème brûlée", "Cafe creme brulee", {}, 10},
      {"utf16.srt", utf16le(srtOf("Cafe au lait")), "Cafe au lait", "Cafe creme", {}, 100},
      {"big5.srt", srtOf("\xA4\xA4\xA4\xE5\xA6\x72\xB9\xF5"), "中文字幕", "汉字测试", {"--subtitle-charset", "BIG5"}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const AVFramePtr encoded = burnedPicture(c.Name, c.Bytes, c.Extra);
    const AVFramePtr utf8 = burnedPicture("utf8.srt", srtOf(c.Utf8));
    const AVFramePtr other = burnedPicture("other.srt", srtOf(c.Other));
    ASSERT_TRUE(encoded && utf8 && other && plain);
    EXPECT_GT(ChangedSamples(*plain, *utf8, 160, 240), 200);
    EXPECT_EQ(ChangedSamples(*encoded, *utf8, 0, 240), 0);
    EXPECT_GT(ChangedSamples(*other, *utf8, 160, 240), c.Differs);
  }
}

// The file's own tracks drawn: the first one when none is named, text or
// pictures, each at its time.
TEST(Subtitles, BurnsTheFilesFirstTrack) {
  LoadSystemLibraries();
  const struct {
    const char* Fixture;
    int Top, Bottom;  // where the first subtitle is drawn
  } cases[] = {{FixtureSubtitleMkv, FixtureSubtitles[0].Y, FixtureSubtitles[0].Y + FixtureSubtitles[0].Height},
               {FixtureTextSubtitleMkv, 160, 240},
               {FixtureLateTextSubtitleMkv, 160, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fixture);
    const std::string input = FixturePath(c.Fixture);
    const std::string plain = Converted(input, {});
    const std::string burned = Converted(input, {"--subtitles", "burn"});
    ASSERT_FALSE(plain.empty() || burned.empty());
    const AVFramePtr shownWithout = PictureAt(plain, 0.32);
    const AVFramePtr shownWith = PictureAt(burned, 0.32);
    const AVFramePtr betweenWithout = PictureAt(plain, 0.56);
    const AVFramePtr betweenWith = PictureAt(burned, 0.56);
    ASSERT_TRUE(shownWithout && shownWith && betweenWithout && betweenWith);
    EXPECT_GT(ChangedSamples(*shownWithout, *shownWith, c.Top, c.Bottom), 200);
    EXPECT_EQ(ChangedSamples(*betweenWithout, *betweenWith, 0, 240), 0);
  }
}

// In a join, a file's subtitles are drawn into its own pictures at its own
// times, counted in its piece, however late its timestamps start and
// wherever the piece lands in the joined output; the file before it, with
// nothing to burn, is left as it is.
TEST(Subtitles, BurnedIntoOneFileOfAJoin) {
  LoadSystemLibraries();
  const std::string first = FixturePath(FixtureMp4);
  const std::string second = FixturePath(FixtureLateTextSubtitleMkv);
  const struct {
    std::vector<std::string> Cut;
    double Start, Length;  // of each piece, in its file
    std::vector<std::pair<double, bool>> Seconds;  // in the second piece: a line shown then?
  } cases[] = {
      // The lines run 0.2-0.5 and 0.6-0.9 s into the file.
      {{}, 0.0, 2.0, {{0.1, false}, {0.35, true}, {0.75, true}}},
      // From 0.6 s on the second line is shown at once and ends 0.3 s into
      // the piece.
      {{"--start", "0.6", "--end", "1.0"}, 0.6, 0.4, {{0.12, true}, {0.38, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Start);
    std::vector<std::string> join = c.Cut;
    join.push_back("--join");
    std::vector<std::string> burn = join;
    burn.insert(burn.end(), {"--subtitles", "burn"});
    const std::string plain = Converted({first, second}, join);
    const std::string burned = Converted({first, second}, burn);
    ASSERT_FALSE(plain.empty() || burned.empty());
    std::vector<std::pair<double, bool>> checks = {{0.1, false}, {0.32, false}};
    for (const auto& [seconds, shown] : c.Seconds) checks.push_back({c.Length + seconds, shown});
    for (const auto& [at, shown] : checks) {
      SCOPED_TRACE(at);
      const AVFramePtr without = PictureAt(plain, at);
      const AVFramePtr with = PictureAt(burned, at);
      ASSERT_TRUE(without && with);
      if (shown) {
        EXPECT_GT(ChangedSamples(*without, *with, 160, 240), 200) << "the line is drawn at the bottom";
        EXPECT_EQ(ChangedSamples(*without, *with, 0, 120), 0) << "and nowhere else";
      } else {
        EXPECT_EQ(ChangedSamples(*without, *with, 0, 240), 0);
      }
    }
  }
}

// Every subtitle track kept, each subtitle at its time: Matroska copies
// them, MP4 writes text tracks of its own.
TEST(Subtitles, KeptTracksArePresentAndTimed) {
  LoadSystemLibraries();
  std::vector<int64_t> chineseStarts, boxStarts;
  for (const TFixtureTextLine& line : FixtureTextLines) chineseStarts.push_back(line.StartMs);
  for (const TFixtureSubtitle& box : FixtureSubtitles) boxStarts.push_back(box.StartMs);
  // The pictures of a re-encoded video are placed on the frame rate's grid,
  // so the subtitles may move against them by less than a picture.
  const int FrameMs = 1000 / FixtureFrameRate;
  const struct {
    const char* Fixture;
    const char* Format;
    std::vector<TKeptTrack> Tracks;
  } cases[] = {
      {FixtureTextSubtitleMkv, "MKV", {{"subrip", "chi", chineseStarts}, {"subrip", "", {300}}}},
      {FixtureTextSubtitleMkv, "MP4", {{"mov_text", "chi", chineseStarts}, {"mov_text", "", {300}}}},
      {FixtureSubtitleMkv, "MKV", {{"dvd_subtitle", "", boxStarts}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Fixture) + " " + c.Format);
    const std::string output = Converted(FixturePath(c.Fixture), {"--subtitles", "keep"}, c.Format);
    ASSERT_FALSE(output.empty());
    const std::vector<TKeptTrack> tracks = SubtitleTracksIn(output);
    ASSERT_EQ(tracks.size(), c.Tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
      EXPECT_EQ(tracks[i].Codec, c.Tracks[i].Codec);
      // MP4 writes "und" for a track without a language.
      if (!c.Tracks[i].Language.empty()) {
        EXPECT_EQ(tracks[i].Language, c.Tracks[i].Language);
      }
      ASSERT_EQ(tracks[i].StartsMs.size(), c.Tracks[i].StartsMs.size());
      for (size_t k = 0; k < tracks[i].StartsMs.size(); ++k)
        EXPECT_NEAR(tracks[i].StartsMs[k], c.Tracks[i].StartsMs[k], FrameMs);
    }
  }
}

// What each choice hands the engine, and the files it cannot be carried
// out for, skipped with the reason.
TEST(Subtitles, PrintedOptionsAndSkipReasons) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder("-beside");
  const std::string video = folder + "/clip.mp4";
  ASSERT_TRUE(WriteFile(video, ReadFile(FixturePath(FixtureMp4))));
  const std::string besideSrt = folder + "/clip.srt";
  const std::string fifo = folder + "/fifo.srt", large = folder + "/large.srt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(large, ""));
  ASSERT_EQ(truncate(large.c_str(), (20 << 20) + 1), 0);
  const std::string notSubtitles = folder + "/notes.srt", empty = folder + "/empty.srt";
  ASSERT_TRUE(WriteFile(notSubtitles, "Just a note.\nNo times in it.\n"));
  ASSERT_TRUE(WriteFile(empty, "\r\n"));
  const struct {
    const char* Fixture;  // nullptr: the copy with or without clip.srt beside it
    bool Beside;
    std::vector<std::string> Args;
    std::string Expected;  // in the printed options, or the skip reason
  } cases[] = {
      {FixtureTextSubtitleMkv, false, {"--subtitles", "keep"},
       " -map 0:0 -map 0:1 -nosn -map 0:2 -c:s:0 copy -map 0:3 -c:s:1 copy"},
      {FixtureTextSubtitleMkv, false, {"--format", "MP4", "--subtitles", "keep"},
       " -map 0:0 -map 0:1 -nosn -map 0:2 -c:s:0 mov_text -map 0:3 -c:s:1 mov_text"},
      {FixtureTextSubtitleMkv, false, {"--subtitles", "burn"}, "subtitles=filename="},
      {FixtureSubtitleMkv, false, {"--subtitles", "burn"}, "-filter_complex \"[0:0][0:1]overlay=eof_action=pass\""},
      // The renderer reads a copy of the file, in UTF-8 and within bounds.
      {nullptr, true, {"--subtitles", "burn"}, "subtitles=filename=" + RunTempBase().string() + "/vconv-subtitles-"},
      {FixtureSubtitleMkv, false, {"--format", "MP4", "--subtitles", "keep"},
       "skipped: 此文件的字幕轨都是图像字幕，MP4 只能保留文字字幕：请选 MKV，或把字幕烧录到画面。"},
      {nullptr, false, {"--subtitles", "burn"},
       "skipped: 没有可烧录的字幕：文件没有字幕轨，旁边也没有同名的 .srt、.ass 或 .ssa 字幕文件。"},
      {nullptr, false, {"--subtitles", "burn", "--subtitle-file", folder + "/missing.srt"},
       "skipped: 字幕文件 " + folder + "/missing.srt 无法读取：No such file or directory。"},
      // Files that would never end, or never open, are refused unread.
      {nullptr, false, {"--subtitles", "burn", "--subtitle-file", "/dev/zero"},
       "skipped: 字幕文件 /dev/zero 不是普通文件。"},
      {nullptr, false, {"--subtitles", "burn", "--subtitle-file", fifo}, "skipped: 字幕文件 " + fifo + " 不是普通文件。"},
      {nullptr, false, {"--subtitles", "burn", "--subtitle-file", folder}, "skipped: 字幕文件 " + folder + " 不是普通文件。"},
      {nullptr, false, {"--subtitles", "burn", "--subtitle-file", large},
       "skipped: 字幕文件 " + large + " 文件太大（上限 20 MB）。"},
      // Text the libraries find no subtitles in is refused naming the file,
      // before the engine would fail to build its filters.
      {nullptr, false, {"--subtitles", "burn", "--subtitle-file", notSubtitles},
       "skipped: 字幕文件 " + notSubtitles + " 无法读取："},
      {nullptr, false, {"--subtitles", "burn", "--subtitle-file", empty}, "skipped: 字幕文件 " + empty + " 是空的。"},
      {nullptr, false, {"--subtitles", "burn", "--subtitle-file", besideSrt, "--subtitle-charset", "UTF-16BE"},
       "skipped: 字幕文件 " + besideSrt + " 不是 UTF-16BE 编码的文字。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    std::filesystem::remove(besideSrt);
    if (c.Beside || c.Args.back() == "UTF-16BE") {
      ASSERT_TRUE(WriteFile(besideSrt, OneLineSrt("00:00:00,000", "00:00:01,000", "x")));
    }
    std::vector<std::string> args{"convert", "--print-options", "-o", ScratchFolder("-out")};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(c.Fixture ? FixturePath(c.Fixture) : video);
    const TRunResult run = RunProgram(VCONV_PROGRAM, args, ScratchFolder("-run"));
    EXPECT_NE(run.Out.find(c.Expected), std::string::npos) << run.Out << run.Err;
  }
}
