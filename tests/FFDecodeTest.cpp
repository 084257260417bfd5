/*
 * Exercises the decoder component end to end: the description text that FileInfoText builds and
 * the way an application cuts values out of it by field position, loading and the counts it
 * yields, failures, option routing, the thread of the pre-probe event, time-outs and cancelling on
 * named pipes, the info records and seeking. Format contexts are either opened by LoadFile from
 * files on disk or built by hand and attached with SetFormatContext, in which case the test keeps
 * ownership. SplitLines and JoinLines turn the CR LF text into lines and back, TApplicationRules
 * reads it the way the application does, and TPipeLoad runs a blocking load on its own thread. The
 * fixture loads the libraries before each test; the one plain test without them checks that
 * loading raises.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "FFDecode.h"
#include "FFDecode/FileInfoText.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FFUtils.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "SyncCall.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The test named DecoderWithoutLibraries below does not use this fixture, so nothing in it calls
// LoadSystemLibraries.
class DecoderTest : public testing::Test {
protected:
  void SetUp() override { LoadSystemLibraries(); }
};

// Cuts the text at each CR LF. A trailing piece without CR LF is not returned and fails the check,
// because start then stops short of the end. Example: "a\r\nb\r\n" gives {"a", "b"} with start at
// 6, equal to the size; empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the text must end with CR LF";
  return lines;
}

// The inverse of SplitLines: every line gets its own CR LF, so any result meets SplitLines' rule
// that the text ends with one; an empty list gives "".
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The application's reading of the description text: fields between commas
// (quoted parts are not split, empty fields do not exist) and the
// extraction rules by position, each result trimmed.
class TApplicationRules {
public:
  explicit TApplicationRules(std::string text) : FText(std::move(text)) {}

  // First takes the whole match from "Duration:" to the first comma, and the inner search then
  // runs from its first colon up to that comma. Example: "Duration: 00:00:02.016," gives ":
  // 00:00:02.016"; dropping the colon and trimming leaves "00:00:02.016".
  std::string Duration() const {
    const std::string match = First("Duration:(.*?),");
    return Trim(Drop(First(":[^,]*", match), 1));
  }
  // The whole match runs to the next blank, so "bitrate: 227 kb/s" gives "bitrate: 227"; dropping
  // the 8 characters of "bitrate:" and trimming leaves "227". Last keeps the final match in the
  // text.
  std::string BitRate() const { return Trim(Drop(Last("bitrate:\\s?(\\S*)"), 8)); }
  // In ECMAScript regexes '.' stops at CR and LF, so the match ends with its own line. Dropping
  // the 10 characters of "File Size:" leaves the size text.
  std::string FileSize() const { return Trim(Drop(Last("File Size:(.*)"), 10)); }
  // The outer search ends at the first comma after "Video:"; the inner one stops at the first
  // parenthesis or comma, so "Video: mpeg4 (Simple Profile) (...)," gives "Video: mpeg4 ", and
  // dropping 6 and trimming leaves "mpeg4".
  std::string VideoCodec() const { return Trim(Drop(First("Video:[^(),]*", First("Video:(.*?),")), 6)); }
  std::string VideoSizeField() const { return VideoField(2); }
  // Field 2 of the golden text is " 320x240 [SAR 1:1 DAR 4:3]". The greedy "(.*)S" runs to the
  // last S, giving " 320x240 [S" (11 characters); cutting 3 leaves " 320x240", trimmed to
  // "320x240". A field without "SAR" is only trimmed.
  std::string VideoSize() const {
    const std::string field = VideoField(2);
    if (field.find("SAR") == std::string::npos) return Trim(field);
    const std::string upToS = First("(.*)S", field);
    return Trim(upToS.substr(0, upToS.size() >= 3 ? upToS.size() - 3 : 0));
  }
  // The match runs from "DAR" up to the closing bracket, so "DAR 4:3" becomes "4:3"; a field
  // without DAR gives the fixed unknown text.
  std::string DisplayAspect() const {
    const std::string dar = First("DAR[^\\]]*", VideoField(2));
    return dar.empty() ? "未知" : Trim(Drop(dar, 3));
  }
  // Fields 3 and 4 are read by position only: a video line without its bit-rate item would move
  // the frame rate into field 3.
  std::string FrameRate() const { return Trim(VideoField(4)); }
  std::string VideoBitRate() const { return Trim(VideoField(3)); }
  std::string AudioCodec() const { return Trim(Drop(First("Audio:[^(),]*", First("Audio:(.*?),")), 6)); }
  // In "Audio: mp2 (...), 44100 Hz, stereo, s16p, 64 kb/s, ..." field 1 is the rate, 2 the layout,
  // 3 the sample format and 4 the bit rate.
  std::string AudioBitRate() const { return Trim(AudioField(4)); }
  std::string SampleRate() const { return Trim(AudioField(1)); }
  // Only the exact layout names "stereo" and "mono" map to their fixed texts; any other layout,
  // e.g. "3 channels", gives "-".
  std::string Channels() const {
    const std::string field = Trim(AudioField(2));
    return field == "stereo" ? "双声道" : field == "mono" ? "单声道" : "-";
  }

  // Commas inside single or double quotes do not split, and the quote characters stay in the
  // field. Parentheses and brackets are no quotes, so a comma inside them does split. Fields keep
  // their surrounding blanks.
  static std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::string current;
    char quote = 0;
    for (const char c : text) {
      if (quote) {
        current += c;
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
        current += c;
      } else if (c == ',') {
        // An empty piece is dropped, so ",,a" gives {"a"}; the fields after a dropped piece move
        // down by one index.
        if (!current.empty()) fields.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    if (!current.empty()) fields.push_back(current);
    return fields;
  }

private:
  // A string of blanks only gives "", since find_first_not_of then returns npos.
  static std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  }
  // A string no longer than n gives "", so a match that is only its label yields nothing.
  static std::string Drop(const std::string& s, size_t n) { return s.size() > n ? s.substr(n) : std::string(); }
  std::string First(const char* pattern) const { return First(pattern, FText); }
  // Returns the whole match (group 0), not the parenthesised group, and "" when nothing matches;
  // the regex is built anew on each call.
  static std::string First(const char* pattern, const std::string& text) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match.str(0) : std::string();
  }
  // Walks all non-overlapping matches and keeps the last; "" when there is none.
  std::string Last(const char* pattern) const {
    std::string last;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(FText.begin(), FText.end(), re); it != std::sregex_iterator(); ++it)
      last = it->str(0);
    return last;
  }
  // An index past the last field gives "", so a short line yields empty values instead of failing.
  std::string Field(const char* pattern, size_t index) const {
    const std::vector<std::string> fields = SplitFields(First(pattern));
    return index < fields.size() ? fields[index] : std::string();
  }
  // The greedy ".*" runs to the last comma of the first line holding "Video:", because '.' does
  // not cross line ends; the items after that comma are not part of the fields.
  std::string VideoField(size_t index) const { return Field("Video:(.*),", index); }
  std::string AudioField(size_t index) const { return Field("Audio:(.*),", index); }

  std::string FText;
};

// A format context made by hand, for the layouts no small media file
// produces (programs, stream ids, dispositions, odd time bases). The decoder
// only gets it attached and never frees it.
struct TContextFree {
  // The deleter lets the test own contexts it builds by hand; avformat_free_context also frees
  // their streams, programs and tags.
  void operator()(AVFormatContext* p) const { lav::avformat_free_context(p); }
};
using TSyntheticContext = std::unique_ptr<AVFormatContext, TContextFree>;

// The input format is looked up by name so that the text shows its names. The URL is copied with
// av_strdup because the context frees it itself. Start and duration are set to AV_NOPTS_VALUE so
// that the text says "N/A" unless a caller sets them.
TSyntheticContext MakeContext(const char* formatName, const char* url) {
  TSyntheticContext ctx(lav::avformat_alloc_context());
  EXPECT_NE(ctx, nullptr);
  ctx->iformat = lav::av_find_input_format(formatName);
  EXPECT_NE(ctx->iformat, nullptr);
  ctx->url = lav::av_strdup(url);
  ctx->start_time = AV_NOPTS_VALUE;
  ctx->duration = AV_NOPTS_VALUE;
  return ctx;
}

// Adds a stream with no codec attached; the id is what the text shows in brackets for formats that
// show ids, e.g. 0x1e0 as [0x1e0].
AVStream* AddStream(AVFormatContext* ctx, AVMediaType type, AVCodecID id, int streamId, AVRational timeBase) {
  AVStream* st = lav::avformat_new_stream(ctx, nullptr);
  EXPECT_NE(st, nullptr);
  st->id = streamId;
  st->time_base = timeBase;
  st->codecpar->codec_type = type;
  st->codecpar->codec_id = id;
  return st;
}

// ASSERT_GE in a void helper returns only from SetTag, not from the calling test; with flags 0 the
// dictionary keeps copies of key and value.
void SetTag(AVDictionary** metadata, const char* key, const char* value) {
  ASSERT_GE(lav::av_dict_set(metadata, key, value, 0), 0);
}

// A transport stream's worth of streams: H.264 video, MP2 audio with a
// language, subtitles with a language and a title.
TSyntheticContext MakeBroadcastContext() {
  TSyntheticContext ctx = MakeContext("mpegts", "synthetic.ts");
  // In microseconds: -0.5 s and 10 s. The text shows the duration as "00:00:10.005" because of the
  // 5 ms rounding checked in DurationLine.
  ctx->start_time = -500000;
  ctx->duration = 10000000;
  SetTag(&ctx->metadata, "title", "News at ten");

  AVStream* video = AddStream(ctx.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 0x1e0, AVRational{1, 90000});
  video->codecpar->format = AV_PIX_FMT_YUV420P;
  video->codecpar->width = 720;
  video->codecpar->height = 480;
  // 720x480 with SAR 8:9 gives a display ratio of 5760:4320, which is 4:3 as the stream line
  // shows.
  video->sample_aspect_ratio = AVRational{8, 9};
  video->avg_frame_rate = AVRational{30000, 1001};
  video->r_frame_rate = AVRational{30000, 1001};
  video->disposition = AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED;
  // In the 1/90000 time base these are -0.5 s and 10 s, the same span as the container's.
  video->start_time = -45000;
  video->duration = 900000;

  AVStream* audio = AddStream(ctx.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2, 0x1c0, AVRational{1, 90000});
  audio->codecpar->sample_rate = 48000;
  // Two channels in the default order give the "stereo" layout name.
  lav::av_channel_layout_default(&audio->codecpar->ch_layout, 2);
  audio->codecpar->format = AV_SAMPLE_FMT_S16P;
  audio->codecpar->bit_rate = 192000;
  SetTag(&audio->metadata, "language", "eng");

  AVStream* subtitle = AddStream(ctx.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVB_SUBTITLE, 0x1bd, AVRational{1, 90000});
  SetTag(&subtitle->metadata, "language", "ger");
  SetTag(&subtitle->metadata, "title", "Untertitel");
  return ctx;
}

// 8 kHz mono unsigned 8-bit PCM WAV of the given number of samples.
std::string MonoWav(uint32_t samples) {
  // The helpers write the low byte first, as RIFF needs. The RIFF size 36 + samples is the file
  // size without the first 8 bytes; the fmt chunk is PCM, 1 channel, 8000 Hz, 8000 bytes per
  // second, 1-byte blocks, 8 bits. Bytes of 0x80 are silence in unsigned 8-bit PCM.
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string bytes = "RIFF" + le32(36 + samples) + "WAVE";
  bytes += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8);
  bytes += "data" + le32(samples) + std::string(samples, '\x80');
  return bytes;
}

// The next video packet's time in seconds after a seek.
double NextVideoPacketTime(AVFormatContext* ctx, bool& keyFrame) {
  // Packets of other streams are released and skipped; an EAGAIN answer counts as an attempt, so
  // the loop always ends after 10000 reads. The pts is used, falling back to the dts, and
  // converted with the stream's own time base; keyFrame is set only when a video packet is found.
  AVPacketPtr packet(lav::av_packet_alloc());
  for (int attempts = 0; attempts < 10000; ++attempts) {
    const int ret = lav::av_read_frame(ctx, packet.get());
    if (ret == AVERROR(EAGAIN)) continue;
    if (ret < 0) {
      ADD_FAILURE() << "no video packet after the seek: " << ErrorText(ret);
      return -1;
    }
    const AVStream* st = ctx->streams[packet->stream_index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const double seconds = static_cast<double>(ts) * av_q2d(st->time_base);
      lav::av_packet_unref(packet.get());
      return seconds;
    }
    lav::av_packet_unref(packet.get());
  }
  ADD_FAILURE() << "the reader kept asking to try again";
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The description text

// The whole text of a generated AVI, and the values the application cuts out
// of it by position.
TEST_F(DecoderTest, GoldenAviTextAndTheFieldsTheApplicationReads) {
  const std::string path = FixturePath(FixtureGoldenAvi);
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(path)) << decoder.LastErrMsg();
  const std::string text = decoder.FileInfoText();
  // Each line ends with CR LF; stream lines are indented by two blanks and carry the time base
  // after the index.
  const std::string expected = JoinLines({
      "File Name: " + path,
      "Format Name: avi",
      "Format Long Name: AVI (Audio Video Interleaved)",
      "File Size: " + SizeToText(FileSizeByName(path)),
      "Duration: 00:00:02.016, start: 0.000000, bitrate: 227 kb/s",
      "  Stream #0, 1/25: Video: mpeg4 (Simple Profile) (FMP4 / 0x34504D46), yuv420p, 320x240 [SAR 1:1 DAR 4:3], "
      "146 kb/s, 25 fps, 25 tbr, 25 tbn, 25 tbc, start: 0.000000, duration: 00:00:02.005",
      "  Stream #1, 32/1225: Audio: mp2 (P[0][0][0] / 0x0050), 44100 Hz, stereo, s16p, 64 kb/s, start: 0.000000, "
      "duration: 00:00:02.016",
  });
  EXPECT_EQ(text, expected);

  // The same text is then read with the application's rules, so a change to item order or
  // separators shows up here.
  const TApplicationRules rules(text);
  EXPECT_EQ(rules.Duration(), "00:00:02.016");
  EXPECT_EQ(rules.BitRate(), "227");
  EXPECT_EQ(rules.FileSize(), SizeToText(FileSizeByName(path)));
  EXPECT_EQ(rules.VideoCodec(), "mpeg4");
  // The raw field keeps its leading blank, since SplitFields does not trim.
  EXPECT_EQ(rules.VideoSizeField(), " 320x240 [SAR 1:1 DAR 4:3]");
  EXPECT_EQ(rules.VideoSize(), "320x240");
  EXPECT_EQ(rules.DisplayAspect(), "4:3");
  EXPECT_EQ(rules.VideoBitRate(), "146 kb/s");
  EXPECT_EQ(rules.FrameRate(), "25 fps");
  EXPECT_EQ(rules.AudioCodec(), "mp2");
  EXPECT_EQ(rules.SampleRate(), "44100 Hz");
  EXPECT_EQ(rules.Channels(), "双声道");
  EXPECT_EQ(rules.AudioBitRate(), "64 kb/s");
}

// Colour tags make the library's own codec description insert a
// parenthesised list with commas after the pixel format, which would move
// the size out of its field.
TEST_F(DecoderTest, ColourTaggedVideoKeepsTheFieldPositions) {
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureColourMkv))) << decoder.LastErrMsg();
  // Checks first that the tags are in the file, so that the test cannot pass on a file without
  // them.
  const AVCodecParameters* par = decoder.FormatContext()->streams[0]->codecpar;
  ASSERT_EQ(par->color_space, AVCOL_SPC_BT709) << "the fixture lost its colour tags";
  ASSERT_EQ(par->color_range, AVCOL_RANGE_MPEG);

  const std::string text = decoder.FileInfoText();
  std::string videoLine;
  for (const std::string& line : SplitLines(text))
    if (line.find("Video:") != std::string::npos) videoLine = line;
  // With no colour list after "yuv420p", field 2 is "320x240"; it holds no DAR, so DisplayAspect
  // gives the fixed unknown text.
  EXPECT_EQ(videoLine.substr(videoLine.find("Video:")),
            "Video: h264 (High), yuv420p, 320x240, 25 fps, 25 tbr, 1k tbn, 50 tbc, start: 0.000000");
  const TApplicationRules rules(text);
  EXPECT_EQ(rules.VideoCodec(), "h264");
  EXPECT_EQ(rules.VideoSize(), "320x240");
  EXPECT_EQ(rules.DisplayAspect(), "未知");
}

// The library prints more codec details at higher log levels; the text must
// not change with the process-wide level, which any task may raise.
TEST_F(DecoderTest, TextDoesNotDependOnTheLibraryLogLevel) {
  for (const char* fixture : {FixtureGoldenAvi, FixtureColourMkv, FixtureMp4}) {
    SCOPED_TRACE(fixture);
    std::vector<std::string> texts;
    // Each fixture is opened once at each level and every text compared with the first; the level
    // is process-wide, so it is put back to AV_LOG_INFO before the next fixture.
    for (const int level : {AV_LOG_INFO, AV_LOG_VERBOSE, AV_LOG_DEBUG}) {
      lav::av_log_set_level(level);
      TFFDecoder decoder;
      ASSERT_TRUE(decoder.LoadFile(FixturePath(fixture))) << decoder.LastErrMsg();
      texts.push_back(decoder.FileInfoText());
    }
    lav::av_log_set_level(AV_LOG_INFO);
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2], texts[0]);
  }
}

// Container tags, chapters and their tags from a metadata text file.
TEST_F(DecoderTest, MetadataBlocksAndChaptersFromAFile) {
  const std::string folder = ScratchFolder();
  struct TCase {
    const char* Name;
    const char* Content;
    // The lines start after the file name, the two format name lines and the size line, hence
    // index 4 below.
    std::vector<std::string> Expected;  // the lines after "File Size:"
  } cases[] = {
      {"two-lines.txt",
       ";FFMETADATA1\ntitle=a\\\nb\nlanguage=eng\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Intro\n",
       {"Metadata:", "  title           : a", "                  : b",
        "Duration: 00:00:01.505, start: 0.000000, bitrate: 0 kb/s", "Chapter #0: start 0.000000, end 1.500000",
        "  Metadata:", "    title           : Intro"}},
      {"language-only.txt", ";FFMETADATA1\nlanguage=eng\n", {"Duration: N/A, start: 0.000000, bitrate: N/A"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = folder + "/" + c.Name;
    WriteFile(path, c.Content);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(path, "ffmetadata")) << decoder.LastErrMsg();
    std::vector<std::string> lines = SplitLines(decoder.FileInfoText());
    ASSERT_GE(lines.size(), 4u);
    // A metadata file is read from disk, so its size is the length of the written text.
    EXPECT_EQ(lines[3], "File Size: " + SizeToText(static_cast<int64_t>(std::strlen(c.Content))));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.Expected);
  }
}

// Control characters in tag values: a line feed continues the value under
// the same column, a carriage return becomes a blank, the others vanish; a
// piece longer than 255 bytes is cut, never inside a UTF-8 sequence.
TEST_F(DecoderTest, MetadataValuesWithControlCharactersAndLongPieces) {
  // 18 blanks and ": " line up with the value column of "  comment         : " (two blanks, the
  // key padded to 16, then ": ").
  const std::string continuation = std::string(18, ' ') + ": ";
  std::string e200;
  // "é" is 2 bytes in UTF-8, so e200 is 400 bytes; a cut at 255 would split the 128th character,
  // so the expected value is 254 bytes, 127 whole characters.
  for (int i = 0; i < 200; ++i) e200 += "é";
  struct TCase {
    const char* Name;
    std::string Value;
    std::vector<std::string> Lines;
  } cases[] = {
      {"line feed", "a\nb", {"  comment         : a", continuation + "b"}},
      {"trailing line feed", "a\n", {"  comment         : a", continuation}},
      {"carriage return", "a\rb", {"  comment         : a b"}},
      {"CR LF", "a\r\nb", {"  comment         : a ", continuation + "b"}},
      {"dropped controls", "a\bb\vc\fd", {"  comment         : abcd"}},
      {"long ASCII", std::string(300, 'x'), {"  comment         : " + std::string(255, 'x')}},
      {"long UTF-8", e200, {"  comment         : " + e200.substr(0, 254)}},
      {"each piece cut", std::string(300, 'x') + "\n" + "y", {"  comment         : " + std::string(255, 'x'), continuation + "y"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSyntheticContext ctx = MakeContext("mpegts", "synthetic.ts");
    SetTag(&ctx->metadata, "comment", c.Value.c_str());
    TFFDecoder decoder;
    decoder.SetFormatContext(ctx.get());
    const std::vector<std::string> lines = SplitLines(decoder.FileInfoText());
    ASSERT_GE(lines.size(), 5u + c.Lines.size());
    EXPECT_EQ(lines[4], "Metadata:");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 5 + c.Lines.size()), c.Lines);
  }
}

// The duration is rounded up by 5 ms before it is cut to milliseconds; a
// container without duration or bit rate says "N/A".
TEST_F(DecoderTest, DurationLine) {
  const std::string folder = ScratchFolder();
  const std::string wav = folder + "/59.996s.wav";
  // 479968 samples at 8000 Hz are 59.996 s; adding 5 ms gives 60.001 s, printed as "00:01:00.001".
  // At 8000 bytes per second the bit rate is 64 kb/s.
  WriteFile(wav, MonoWav(479968));
  struct TCase {
    std::string Path;
    const char* Format;
    const char* Line;
  } cases[] = {
      {wav, "", "Duration: 00:01:00.001, bitrate: 64 kb/s"},
      {FixturePath(FixturePng), "", "Duration: N/A, bitrate: N/A"},
      {FixturePath(FixtureGoldenAvi), "", "Duration: 00:00:02.016, start: 0.000000, bitrate: 227 kb/s"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(c.Path, c.Format)) << decoder.LastErrMsg();
    std::string line;
    for (const std::string& l : SplitLines(decoder.FileInfoText()))
      if (l.rfind("Duration:", 0) == 0) line = l;
    EXPECT_EQ(line, c.Line);
  }
}

// Stream ids of a format that shows them (in lower-case hex), languages, the stream's own
// aspect ratio, non-integer rates, a 90 kHz time base, dispositions, a start
// just below 0 and a program that lists only some streams.
TEST_F(DecoderTest, StreamLinesOfAHandMadeContext) {
  TSyntheticContext ctx = MakeBroadcastContext();
  // Program 1 lists streams 0 and 1 only, so stream 2 appears under "No Program". The attached
  // context has no file on disk, hence "0 Byte".
  AVProgram* program = lav::av_new_program(ctx.get(), 1);
  ASSERT_NE(program, nullptr);
  SetTag(&program->metadata, "name", "News");
  lav::av_program_add_stream_index(ctx.get(), 1, 0);
  lav::av_program_add_stream_index(ctx.get(), 1, 1);

  TFFDecoder decoder;
  decoder.SetFormatContext(ctx.get());
  EXPECT_EQ(decoder.FileInfoText(),
            JoinLines({
                "File Name: synthetic.ts",
                "Format Name: mpegts",
                "Format Long Name: MPEG-TS (MPEG-2 Transport Stream)",
                "File Size: 0 Byte",
                "Metadata:",
                "  title           : News at ten",
                "Duration: 00:00:10.005, start: -0.500000, bitrate: N/A",
                "Program 1 News",
                "  Metadata:",
                "    name            : News",
                "  Stream #0[0x1e0], 1/90000: Video: h264, yuv420p, 720x480, SAR 8:9 DAR 4:3, 29.97 fps, 29.97 tbr, "
                "90k tbn (default) (forced), start: -0.500000, duration: 00:00:10.005",
                "  Stream #1[0x1c0](eng), 1/90000: Audio: mp2, 48000 Hz, stereo, s16p, 192 kb/s",
                "No Program",
                "  Stream #2[0x1bd](ger), 1/90000: Subtitle: dvb_subtitle",
                "  Metadata:",
                "    title           : Untertitel",
            }));
}

// Each stream once: in its program's order, then those no program lists.
TEST_F(DecoderTest, ProgramLayouts) {
  struct TCase {
    const char* Name;
    std::vector<std::vector<int>> Programs;
    // A stream head is the character after the 10-character prefix "  Stream #", which is its
    // index as long as it has one digit.
    std::vector<std::string> Heads;  // "P" program, "N" no program, digits: stream lines
  } cases[] = {
      {"no programs", {}, {"0", "1", "2"}},
      {"all listed", {{2, 0}, {1}}, {"P", "2", "0", "P", "1"}},
      {"some listed", {{1}}, {"P", "1", "N", "0", "2"}},
      {"empty program", {{}}, {"P", "N", "0", "1", "2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSyntheticContext ctx = MakeBroadcastContext();
    for (size_t p = 0; p < c.Programs.size(); ++p) {
      // Program ids are 1, 2, ... in case order. An empty program still prints its header, and all
      // streams then follow "No Program".
      ASSERT_NE(lav::av_new_program(ctx.get(), static_cast<int>(p + 1)), nullptr);
      for (int index : c.Programs[p]) lav::av_program_add_stream_index(ctx.get(), static_cast<int>(p + 1), index);
    }
    TFFDecoder decoder;
    decoder.SetFormatContext(ctx.get());
    std::vector<std::string> heads;
    for (const std::string& line : SplitLines(decoder.FileInfoText())) {
      if (line.rfind("Program ", 0) == 0) heads.push_back("P");
      if (line == "No Program") heads.push_back("N");
      if (line.rfind("  Stream #", 0) == 0) heads.push_back(line.substr(10, 1));
    }
    EXPECT_EQ(heads, c.Heads);
  }
}

// The codec item from the stream parameters alone: the items the library
// adds in this generation (colour details, "none" for an unknown pixel
// format, reference frames) never appear.
TEST_F(DecoderTest, CodecDescriptionItems) {
  struct TCase {
    const char* Name;
    std::function<void(AVCodecParameters&)> Set;
    const char* Expected;
  } cases[] = {
      {"video without format or size",
       [](AVCodecParameters& p) { p.codec_type = AVMEDIA_TYPE_VIDEO; p.codec_id = AV_CODEC_ID_MPEG4; },
       "Video: mpeg4"},
      {"colour details stay out",
       [](AVCodecParameters& p) {
         p.codec_type = AVMEDIA_TYPE_VIDEO; p.codec_id = AV_CODEC_ID_H264; p.format = AV_PIX_FMT_YUV420P;
         p.width = 1280; p.height = 720; p.color_range = AVCOL_RANGE_MPEG; p.color_space = AVCOL_SPC_BT709;
         p.color_primaries = AVCOL_PRI_BT709; p.color_trc = AVCOL_TRC_BT709; p.field_order = AV_FIELD_PROGRESSIVE;
         p.video_delay = 2; p.bit_rate = 1200000;
       },
       "Video: h264, yuv420p, 1280x720, 1200 kb/s"},
      {"profile, tag, fewer bits than the format holds",
       [](AVCodecParameters& p) {
         p.codec_type = AVMEDIA_TYPE_VIDEO; p.codec_id = AV_CODEC_ID_HEVC; p.profile = FF_PROFILE_HEVC_MAIN_10;
         p.codec_tag = FourCC('h', 'v', 'c', '1'); p.format = AV_PIX_FMT_YUV420P10LE; p.bits_per_raw_sample = 8;
         // 720x576 with SAR 16:15 gives 11520:8640, i.e. DAR 4:3. "(8 bpc)" appears because 8 raw
         // bits are fewer than the 10 the pixel format holds; the next case, with 10 bits, shows
         // none.
         p.width = 720; p.height = 576; p.sample_aspect_ratio = AVRational{16, 15};
       },
       "Video: hevc (Main 10) (hvc1 / 0x31637668), yuv420p10le (8 bpc), 720x576 [SAR 16:15 DAR 4:3]"},
      {"as many bits as the format holds",
       [](AVCodecParameters& p) {
         p.codec_type = AVMEDIA_TYPE_VIDEO; p.codec_id = AV_CODEC_ID_HEVC; p.format = AV_PIX_FMT_YUV420P10LE;
         p.bits_per_raw_sample = 10;
       },
       "Video: hevc, yuv420p10le"},
      {"PCM rate from the sample size",
       [](AVCodecParameters& p) {
         // For PCM the bit rate follows from the sample size: 48000 Hz x 2 channels x 16 bits =
         // 1536000 bit/s, printed as 1536 kb/s.
         p.codec_type = AVMEDIA_TYPE_AUDIO; p.codec_id = AV_CODEC_ID_PCM_S16LE; p.codec_tag = 1; p.sample_rate = 48000;
         lav::av_channel_layout_default(&p.ch_layout, 2); p.format = AV_SAMPLE_FMT_S16;
       },
       "Audio: pcm_s16le ([1][0][0][0] / 0x0001), 48000 Hz, stereo, s16, 1536 kb/s"},
      {"audio without rate, layout or format",
       [](AVCodecParameters& p) {
         // A layout with an unspecified order and no named layout prints only its channel count.
         p.codec_type = AVMEDIA_TYPE_AUDIO; p.codec_id = AV_CODEC_ID_AAC; p.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
         p.ch_layout.nb_channels = 3;
       },
       "Audio: aac, 3 channels"},
      {"64-bit bit rate",
       [](AVCodecParameters& p) { p.codec_type = AVMEDIA_TYPE_DATA; p.codec_id = AV_CODEC_ID_NONE; p.bit_rate = 5000000000000; },
       "Data: none, 5000000000 kb/s"},
      {"subtitle", [](AVCodecParameters& p) { p.codec_type = AVMEDIA_TYPE_SUBTITLE; p.codec_id = AV_CODEC_ID_SUBRIP; },
       "Subtitle: subrip"},
      {"unknown type", [](AVCodecParameters& p) { p.codec_type = AVMEDIA_TYPE_UNKNOWN; }, "Unknown: none"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh parameters for each case, so no field set by an earlier case leaks into the next.
    AVCodecParametersPtr par(lav::avcodec_parameters_alloc());
    ASSERT_NE(par, nullptr);
    c.Set(*par);
    EXPECT_EQ(CodecDescription(par.get()), c.Expected);
  }
}

TEST_F(DecoderTest, RateItemsAndStartTimes) {
  const struct {
    AVRational Rate;
    const char* Expected;
  } rates[] = {
      {{25, 1}, ", 25 fps"},     {{30000, 1001}, ", 29.97 fps"}, {{24000, 1001}, ", 23.98 fps"},
      {{90000, 1}, ", 90k fps"}, {{12800, 1}, ", 12800 fps"},    {{1000, 1}, ", 1k fps"},
      {{0, 1}, ""},              {{25, 0}, ""},
  };
  for (const auto& r : rates) {
    SCOPED_TRACE(StrFormat("%d/%d", r.Rate.num, r.Rate.den));
    EXPECT_EQ(RateItem(r.Rate, "fps"), r.Expected);
  }
  const struct {
    int64_t Microseconds;
    const char* Expected;
  } starts[] = {
      {0, "0.000000"},          {123, "0.000123"},   {1500000, "1.500000"}, {-1, "-0.000001"},
      {-500000, "-0.500000"},   {-1500000, "-1.500000"}, {-1000000, "-1.000000"},
  };
  for (const auto& s : starts) {
    SCOPED_TRACE(s.Microseconds);
    EXPECT_EQ(StartTimeText(s.Microseconds), s.Expected);
  }
}

// ---------------------------------------------------------------------------
// Loading, counts and failures

TEST_F(DecoderTest, CountsWhileLoadedAndAfterClosing) {
  const std::string path = FixturePath(FixtureUnicodeAvi);
  TFFDecoder decoder;
  // The forced format name is kept as ForceFormat while this file is loaded.
  ASSERT_TRUE(decoder.LoadFile(path, "avi")) << decoder.LastErrMsg();
  EXPECT_TRUE(decoder.OwnsContext());
  EXPECT_EQ(decoder.FileName(), path);
  EXPECT_EQ(decoder.FormatName(), "avi");
  EXPECT_EQ(decoder.ForceFormat(), "avi");
  EXPECT_EQ(decoder.FileSize(), FileSizeByName(path));
  EXPECT_EQ(decoder.StreamCount(), 2);
  EXPECT_EQ(decoder.ProgramCount(), 0);
  EXPECT_EQ(decoder.VideoStreamCount(), 1);
  EXPECT_EQ(decoder.AudioStreamCount(), 1);
  EXPECT_EQ(decoder.SubtitleStreamCount(), 0);
  EXPECT_EQ(decoder.FirstVideoStreamIndex(), 0);
  EXPECT_EQ(decoder.FirstAudioStreamIndex(), 1);
  EXPECT_EQ(decoder.FirstSubtitleStreamIndex(), -1);
  EXPECT_TRUE(decoder.IsVideoStream(0));
  EXPECT_FALSE(decoder.IsVideoStream(1));
  EXPECT_EQ(SplitLines(decoder.FileInfoText()).at(0), "File Name: " + path);

  // A detected format leaves ForceFormat empty.
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureWav))) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.ForceFormat(), "");
  EXPECT_EQ(decoder.FirstVideoStreamIndex(), -1);
  EXPECT_EQ(decoder.FirstAudioStreamIndex(), 0);

  decoder.CloseFile();
  EXPECT_EQ(decoder.FormatContext(), nullptr);
  // After CloseFile every count, first index and the size read -1.
  for (const int64_t value :
       {decoder.FileSize(), int64_t{decoder.StreamCount()}, int64_t{decoder.ProgramCount()},
        int64_t{decoder.AudioStreamCount()}, int64_t{decoder.VideoStreamCount()},
        int64_t{decoder.SubtitleStreamCount()}, int64_t{decoder.FirstAudioStreamIndex()},
        int64_t{decoder.FirstVideoStreamIndex()}, int64_t{decoder.FirstSubtitleStreamIndex()}})
    EXPECT_EQ(value, -1);
}

// Formats without a file of their own (the image sequence reader) still
// report the size of the file named.
TEST_F(DecoderTest, FileSizeOfAFormatWithoutFile) {
  const std::string path = FixturePath(FixturePng);
  TFFDecoder decoder;
  // The image reader has no file of its own, so the size must come from the name given.
  ASSERT_TRUE(decoder.LoadFile(path, "image2")) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FileSize(), FileSizeByName(path));
}

TEST_F(DecoderTest, OperationsWithoutAFile) {
  TFFDecoder decoder;
  // Each operation must fail alone, set the last error and log its own warning, so the log is
  // cleared before each.
  const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
      {"FileInfoText", [&] { return !decoder.FileInfoText().empty(); }},
      {"FileName", [&] { return !decoder.FileName().empty(); }},
      {"FormatName", [&] { return !decoder.FormatName().empty(); }},
      {"IsVideoStream", [&] { return decoder.IsVideoStream(0); }},
      {"Seek", [&] { return decoder.Seek(0, {}); }},
      {"GetVideoStreamInfo", [&] { TVideoStreamInfo info; return decoder.GetVideoStreamInfo(info); }},
  };
  TLogCapture log;
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    log.Clear();
    EXPECT_FALSE(operation());
    EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
    EXPECT_TRUE(log.Contains(llWarning, "file not loaded.")) << log.Text();
  }
  // Even on failure the record is reset: the stale title is cleared and the numbers take their
  // defaults, AV_NOPTS_VALUE for the start and -1 for the others.
  TFileStreamInfo info;
  info.Title = "stale";
  EXPECT_FALSE(decoder.GetFileStreamInfo(info));
  EXPECT_EQ(info.StartTime, AV_NOPTS_VALUE);
  EXPECT_EQ(info.Duration, -1);
  EXPECT_EQ(info.BitRate, -1);
  EXPECT_EQ(info.Year, -1);
  EXPECT_EQ(info.Track, -1);
  EXPECT_EQ(info.Title, "");
}

TEST_F(DecoderTest, LoadFailures) {
  const std::string folder = ScratchFolder();
  const std::string missing = folder + "/missing.avi";
  const std::string empty = folder + "/empty.avi";
  WriteFile(empty, "");
  const std::string garbage = folder + "/garbage.bin";
  std::string noise;
  // A fixed pseudo-random byte pattern, the same on each run, that no format reader recognises.
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  WriteFile(garbage, noise);
  const std::string truncatedAvi = folder + "/truncated.avi";
  // Copies of valid files cut to their first 100 and 200 bytes, which open but fail during
  // probing.
  WriteFile(truncatedAvi, ReadFile(FixturePath(FixtureGoldenAvi)).substr(0, 100));
  const std::string truncatedMp4 = folder + "/truncated.mp4";
  WriteFile(truncatedMp4, ReadFile(FixturePath(FixtureMp4)).substr(0, 200));

  struct TCase {
    std::string Path;
    std::string Format;
    std::string Message;
    bool Logged;
  } cases[] = {
      // Fails before the file is touched: a missing file would say so.
      {missing, "xyz", "Unknown input format: xyz", true},
      {missing, "", missing + ": No such file or directory", false},
      {folder, "", folder + ": Is a directory", false},
      {empty, "", empty + ": Invalid data found when processing input", false},
      {garbage, "", garbage + ": Invalid data found when processing input", false},
      {truncatedAvi, "", truncatedAvi + ": Invalid data found when processing input", false},
      {truncatedMp4, "", truncatedMp4 + ": Invalid data found when processing input", false},
  };
  TLogCapture log;
  TFFDecoder decoder;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path + " / " + c.Format);
    // A loaded file first, to see that a failure leaves nothing behind.
    ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureGoldenAvi), "avi")) << decoder.LastErrMsg();
    log.Clear();
    EXPECT_FALSE(decoder.LoadFile(c.Path, c.Format));
    EXPECT_EQ(decoder.LastErrMsg(), c.Message);
    // Only the unknown format name is logged at error level; the failures of the file itself are
    // only returned.
    EXPECT_EQ(log.Contains(llError, c.Message), c.Logged) << log.Text();
    EXPECT_EQ(decoder.FormatContext(), nullptr);
    EXPECT_EQ(decoder.StreamCount(), -1);
    EXPECT_EQ(decoder.ForceFormat(), "");
  }
}

// A plain test without the fixture's LoadSystemLibraries: loading raises EFFError instead of
// returning false.
TEST(DecoderWithoutLibraries, LoadingRaises) {
  TFFDecoder decoder;
  try {
    decoder.LoadFile(FixturePath(FixtureGoldenAvi));
    FAIL() << "no exception";
  } catch (const EFFError& e) {
    EXPECT_STREQ(e.what(), "Library avcodec not loaded.");
  }
}

// Options routed before the load: the ones the format did not take are
// logged, the scaler flags reach the converter, and the options are gone
// after the load, whether it succeeded or failed.
TEST_F(DecoderTest, OptionsApplyToOneLoad) {
  TLogCapture log;
  TFFDecoder decoder;
  // The converter starts with bicubic scaling.
  EXPECT_EQ(decoder.FormatConverter().ScalerFlags(), SWS_BICUBIC);
  // Options are routed by name: pixel_format is not taken by the AVI reader and is logged as
  // ignored, probesize is a general format option and is taken, and sws_flags goes to the
  // converter.
  ASSERT_EQ(decoder.Options().RouteOption("pixel_format", "gray"), 0);  // a raw-video reader's option
  ASSERT_EQ(decoder.Options().RouteOption("probesize", "100000"), 0);
  ASSERT_EQ(decoder.Options().RouteOption("sws_flags", "bilinear"), 0);
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureGoldenAvi))) << decoder.LastErrMsg();
  EXPECT_TRUE(log.Contains(llError, "Option pixel_format not found, ignored.")) << log.Text();
  EXPECT_FALSE(log.Contains(llError, "Option probesize")) << log.Text();
  EXPECT_EQ(decoder.FormatConverter().ScalerFlags(), SWS_BILINEAR);
  // The format options are emptied by the load, so they apply to this one load only.
  EXPECT_EQ(lav::av_dict_count(decoder.Options().FormatOptions()), 0);

  // A failed load empties them too.
  ASSERT_EQ(decoder.Options().RouteOption("pixel_format", "gray"), 0);
  EXPECT_FALSE(decoder.LoadFile(ScratchFolder() + "/missing.avi"));
  EXPECT_EQ(lav::av_dict_count(decoder.Options().FormatOptions()), 0);

  // Reset options carry the default scaler flags again.
  log.Clear();
  // Without options routed anew, the scaler flags are back to bicubic and no ignored option is
  // logged.
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureGoldenAvi))) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FormatConverter().ScalerFlags(), SWS_BICUBIC);
  EXPECT_FALSE(log.Contains(llError, "not found, ignored.")) << log.Text();
}

// The event before the stream probe runs in the main thread when asked to,
// else on the loading thread, and sees the opened context.
TEST_F(DecoderTest, BeforeFindStreamInfoEventThread) {
  for (const bool inMainThread : {true, false}) {
    SCOPED_TRACE(inMainThread);
    TFFDecoder decoder;
    decoder.SetTriggerEventInMainThread(inMainThread);
    std::thread::id eventThread;
    AVFormatContext* seen = nullptr;
    int streamsSeen = -1;
    decoder.OnBeforeFindStreamInfo = [&](TFFBaseComponent* sender, AVFormatContext* ctx) {
      EXPECT_EQ(sender, &decoder);
      eventThread = std::this_thread::get_id();
      seen = ctx;
      streamsSeen = static_cast<int>(ctx->nb_streams);
    };
    std::atomic<bool> done{false};
    bool loaded = false;
    std::thread::id loaderThread;
    // The main thread waits in WaitFor while the loader runs, so an event asked for in the main
    // thread has to be delivered while it waits. The thread is joined only after done is set, and
    // that join makes loaded and the event's captures safe to read.
    std::thread loader([&] {
      loaderThread = std::this_thread::get_id();
      loaded = decoder.LoadFile(FixturePath(FixtureGoldenAvi));
      done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    loader.join();
    ASSERT_TRUE(loaded) << decoder.LastErrMsg();
    EXPECT_EQ(seen, decoder.FormatContext());
    // The AVI headers already give both streams before the probe runs.
    EXPECT_EQ(streamsSeen, 2);
    EXPECT_EQ(eventThread, inMainThread ? std::this_thread::get_id() : loaderThread);
  }
}

// ---------------------------------------------------------------------------
// Time-outs, cancelling and named pipes

namespace {

// Loads a named pipe on a thread of its own. Should the load not end, a
// writer that comes and goes gives the reader its end of file, so that a
// failing test still finishes.
class TPipeLoad {
public:
  // FPath is declared before FThread, so it is moved in before the thread starts in the body;
  // FDone and FLoaded are initialised before the body as well. FLoaded is a plain bool read only
  // after the join.
  TPipeLoad(TFFDecoder& decoder, std::string path) : FPath(std::move(path)) {
    FThread = std::thread([this, &decoder] {
      FLoaded = decoder.LoadFile(FPath);
      FDone = true;
    });
  }
  // Finish joins the thread on every path, since destroying a joinable std::thread would end the
  // program.
  ~TPipeLoad() { Finish(); }

  // Reports whether the load ended within WaitFor's time; the thread is joined in any case.
  bool Wait() {
    const bool ended = WaitFor([this] { return FDone.load(); });
    Finish();
    return ended;
  }
  bool Loaded() const { return FLoaded; }

private:
  void Finish() {
    if (!FThread.joinable()) return;
    if (!FDone) {
      // Opening a FIFO for writing with O_NONBLOCK fails when no reader has it open, hence the
      // check on fd; a writer that opens and closes again gives a waiting reader its end of file.
      const int fd = ::open(FPath.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    FThread.join();
  }

  std::string FPath;
  std::thread FThread;
  std::atomic<bool> FDone{false};
  bool FLoaded = false;
};

}  // namespace

// A pipe nobody writes: the open would wait for ever without the reader
// that asks the interrupt callback.
TEST_F(DecoderTest, PipeWithoutWriterTimesOut) {
  const std::string path = MakePipe(ScratchFolder(), "silent.fifo");
  TLogCapture log;
  TFFDecoder decoder;
  // 1000 in the unit of the 30000 default checked below.
  decoder.SetTimeout(1000);
  TPipeLoad load(decoder, path);
  ASSERT_TRUE(load.Wait()) << "the load did not end";
  EXPECT_FALSE(load.Loaded());
  // The interrupt callback ends the open, so the message is the library's text for an immediate
  // exit, after the path.
  EXPECT_EQ(decoder.LastErrMsg(), path + ": Immediate exit requested");
  EXPECT_TRUE(log.Contains(llInfo, "connecting/reading timeout")) << log.Text();
  // INT64_MAX means no interrupt timer is armed; after the load it is reset to that.
  EXPECT_EQ(decoder.InterruptStart(), INT64_MAX);
}

TEST_F(DecoderTest, ZeroInterruptStartCancelsTheLoad) {
  const std::string path = MakePipe(ScratchFolder(), "cancelled.fifo");
  TLogCapture log;
  TFFDecoder decoder;
  ASSERT_EQ(decoder.Timeout(), 30000);
  TPipeLoad load(decoder, path);
  // The load arms the timer once its open begins; setting it to 0 then cancels, which the log
  // reports as cancelled, not as a time-out.
  ASSERT_TRUE(WaitFor([&] { return decoder.InterruptStart() != INT64_MAX; }));
  decoder.SetInterruptStart(0);
  ASSERT_TRUE(load.Wait()) << "the load did not end";
  EXPECT_FALSE(load.Loaded());
  EXPECT_TRUE(log.Contains(llInfo, "connecting/reading canceled")) << log.Text();
  EXPECT_FALSE(log.Contains(llInfo, "connecting/reading timeout")) << log.Text();
}

// A pipe that is written: the media comes through, and the end of the
// writer is the end of the file.
TEST_F(DecoderTest, PipeWithAWriterLoads) {
  const std::string path = MakePipe(ScratchFolder(), "tone.fifo");
  // The writer feeds the WAV bytes into the pipe; once it closes, the reader sees the end of the
  // file.
  TPipeWriter writer(path, ReadFile(FixturePath(FixtureWav)));
  ASSERT_TRUE(writer.Opened());
  TFFDecoder decoder;
  decoder.SetTimeout(20000);
  const bool loaded = decoder.LoadFile(path);
  EXPECT_TRUE(loaded) << decoder.LastErrMsg();
  if (loaded) {
    EXPECT_EQ(decoder.FormatName(), "wav");
    EXPECT_EQ(decoder.AudioStreamCount(), 1);
    EXPECT_NE(decoder.FileInfoText().find("Audio: pcm_s16le"), std::string::npos);
  }
  decoder.CloseFile();
}

// ---------------------------------------------------------------------------
// The records

TEST_F(DecoderTest, VideoStreamInfoOfAFile) {
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureGoldenAvi))) << decoder.LastErrMsg();
  // Index -1 asks for the first video stream, so it must give the same record as index 0.
  for (const int index : {-1, 0}) {
    SCOPED_TRACE(index);
    TVideoStreamInfo info;
    ASSERT_TRUE(decoder.GetVideoStreamInfo(info, index)) << decoder.LastErrMsg();
    EXPECT_EQ(info.CodecName, "mpeg4(MPEG-4 part 2)");
    EXPECT_EQ(info.Language, "");
    EXPECT_EQ(info.Width, FixtureWidth);
    EXPECT_EQ(info.Height, FixtureHeight);
    EXPECT_EQ(info.PixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(info.StartTime, 0);
    EXPECT_EQ(info.StartTimeUS, 0);
    // The duration is in the stream's time base, here frames, while DurationUS is in microseconds.
    EXPECT_EQ(info.Duration, FixtureFrameCount);
    EXPECT_EQ(info.DurationUS, 2000000);
    EXPECT_GE(info.BitRate, 146000);  // "146 kb/s" in the text
    EXPECT_LT(info.BitRate, 147000);
    EXPECT_EQ(av_cmp_q(info.SampleAspectRatio, AVRational{1, 1}), 0);
    EXPECT_EQ(av_cmp_q(info.DisplayAspectRatio, AVRational{4, 3}), 0);
    EXPECT_FLOAT_EQ(info.SampleAspect, 1.0f);
    EXPECT_FLOAT_EQ(info.DisplayAspect, 4.0f / 3.0f);
    EXPECT_EQ(av_cmp_q(info.FrameRate, AVRational{FixtureFrameRate, 1}), 0);
  }
}

TEST_F(DecoderTest, VideoStreamInfoFailuresKeepTheDefaults) {
  struct TCase {
    const char* Fixture;
    int Index;
    const char* Message;
  } cases[] = {
      {FixtureWav, -1, "no video stream."},
      {FixtureGoldenAvi, 2, "stream index #2 is invalid."},
      {FixtureGoldenAvi, 1, "stream #1 is not video stream."},
  };
  TLogCapture log;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(FixturePath(c.Fixture))) << decoder.LastErrMsg();
    TVideoStreamInfo info;
    // The stale values show that a failing call resets the record to its defaults instead of
    // leaving earlier contents.
    info.CodecName = "stale";
    info.Width = 7;
    EXPECT_FALSE(decoder.GetVideoStreamInfo(info, c.Index));
    EXPECT_EQ(decoder.LastErrMsg(), c.Message);
    EXPECT_TRUE(log.Contains(llError, c.Message)) << log.Text();
    EXPECT_EQ(info.CodecName, "");
    EXPECT_EQ(info.Width, -1);
    EXPECT_EQ(info.StartTimeUS, -1);
    EXPECT_EQ(info.PixFmt, AV_PIX_FMT_NONE);
    EXPECT_FLOAT_EQ(info.SampleAspect, -1.0f);
    EXPECT_EQ(info.FrameRate.num, 0);
    EXPECT_EQ(info.FrameRate.den, 1);
  }
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureGoldenAvi))) << decoder.LastErrMsg();
  EXPECT_FALSE(decoder.IsVideoStream(2));
  EXPECT_EQ(decoder.LastErrMsg(), "stream index #2 is invalid.");
}

// A broken time base is repaired for the conversion only: the stream may
// belong to a context that another component is demuxing.
TEST_F(DecoderTest, VideoStreamInfoLeavesTheStreamTimeBaseAlone) {
  TSyntheticContext ctx = MakeContext("mpegts", "synthetic.ts");
  // The time base 2/0 is invalid; the conversion repairs it only for itself, and with it start 3
  // and duration 5 come out as 3 s and 5 s.
  AVStream* st = AddStream(ctx.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 0x100, AVRational{2, 0});
  st->start_time = 3;
  st->duration = 5;
  st->r_frame_rate = AVRational{25, 1};
  TFFDecoder decoder;
  decoder.SetFormatContext(ctx.get());
  TVideoStreamInfo info;
  ASSERT_TRUE(decoder.GetVideoStreamInfo(info)) << decoder.LastErrMsg();
  EXPECT_EQ(info.StartTimeUS, 3000000);
  EXPECT_EQ(info.DurationUS, 5000000);
  EXPECT_EQ(st->time_base.num, 2);
  EXPECT_EQ(st->time_base.den, 0);
  // With no average frame rate set, the record takes the base rate r_frame_rate.
  EXPECT_EQ(av_cmp_q(info.FrameRate, AVRational{25, 1}), 0);  // no average rate: the base rate
  EXPECT_NE(decoder.FileInfoText().find("Stream #0[0x100], 1/0: Video: h264"), std::string::npos);
}

// 64-bit bit rates land in the records' 32-bit fields clamped, not wrapped.
TEST_F(DecoderTest, BitRatesClampToThirtyTwoBits) {
  const struct {
    int64_t BitRate;
    int32_t Expected;
  } cases[] = {{5000000000, INT32_MAX}, {-5000000000, INT32_MIN}, {1234567, 1234567}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.BitRate);
    TSyntheticContext ctx = MakeContext("mpegts", "synthetic.ts");
    ctx->bit_rate = c.BitRate;
    AddStream(ctx.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 1, AVRational{1, 90000})->codecpar->bit_rate = c.BitRate;
    TFFDecoder decoder;
    decoder.SetFormatContext(ctx.get());
    TFileStreamInfo file;
    ASSERT_TRUE(decoder.GetFileStreamInfo(file));
    EXPECT_EQ(file.BitRate, c.Expected);
    TVideoStreamInfo video;
    ASSERT_TRUE(decoder.GetVideoStreamInfo(video));
    EXPECT_EQ(video.BitRate, c.Expected);
  }
}

TEST_F(DecoderTest, FileStreamInfoTags) {
  const std::string folder = ScratchFolder();
  const struct {
    const char* Year;
    const char* Track;
    int32_t ExpectedYear;
    int32_t ExpectedTrack;
  } cases[] = {{"2001", "3", 2001, 3}, {"", "3/12", 0, 0}, {"abc", "-5", 0, -5}, {"99999999999", "+7", 0, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Year) + " / " + c.Track);
    std::string content = ";FFMETADATA1\ntitle=T\nauthor=A\ncopyright=C\ncomment=K\nalbum=L\nGENRE=G\n";
    if (*c.Year) content += std::string("year=") + c.Year + "\n";
    content += std::string("track=") + c.Track + "\n";
    const std::string path = folder + "/tags.txt";
    WriteFile(path, content);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(path, "ffmetadata")) << decoder.LastErrMsg();
    TFileStreamInfo info;
    ASSERT_TRUE(decoder.GetFileStreamInfo(info));
    EXPECT_EQ(info.Year, c.ExpectedYear);
    EXPECT_EQ(info.Track, c.ExpectedTrack);
    EXPECT_EQ(info.Title + info.Author + info.Copyright + info.Comment + info.Album + info.Genre, "TACKLG");
    // A file of tags only has no duration, so the record keeps -1.
    EXPECT_EQ(info.Duration, -1);
  }
}

// ---------------------------------------------------------------------------
// Attached contexts and seeking

TEST_F(DecoderTest, AttachedContextIsNeitherClosedNorSeeked) {
  TSyntheticContext ctx = MakeBroadcastContext();
  TLogCapture log;
  {
    TFFDecoder decoder;
    decoder.SetFormatContext(ctx.get());
    // An attached context is not owned; its file size is 0 since no file was opened.
    EXPECT_FALSE(decoder.OwnsContext());
    EXPECT_EQ(decoder.FormatContext(), ctx.get());
    EXPECT_EQ(decoder.FileName(), "synthetic.ts");
    EXPECT_EQ(decoder.StreamCount(), 3);
    EXPECT_EQ(decoder.SubtitleStreamCount(), 1);
    EXPECT_EQ(decoder.FirstSubtitleStreamIndex(), 2);
    EXPECT_EQ(decoder.FileSize(), 0);
    try {
      // Seek raises here instead of returning false, and also sets the last error and logs a
      // warning.
      decoder.Seek(0, {});
      ADD_FAILURE() << "no exception";
    } catch (const EFFError& e) {
      EXPECT_STREQ(e.what(), "file cannot be seeked, handle is readonly.");
    }
    EXPECT_EQ(decoder.LastErrMsg(), "file cannot be seeked, handle is readonly.");
    EXPECT_TRUE(log.Contains(llWarning, "file cannot be seeked, handle is readonly.")) << log.Text();
    // CloseFile only detaches; attaching again and then destroying the decoder lets go of the
    // context a second time.
    decoder.CloseFile();
    EXPECT_EQ(decoder.StreamCount(), -1);
    decoder.SetFormatContext(ctx.get());
  }
  // Still whole: the decoder let go of it twice without freeing it.
  EXPECT_EQ(ctx->nb_streams, 3u);
}

TEST_F(DecoderTest, ImageSequencesAreNotSeeked) {
  TLogCapture log;
  TFFDecoder decoder;
  // The format name is given in upper case and still loads; the message names it in lower case.
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixturePng), "IMAGE2")) << decoder.LastErrMsg();
  EXPECT_FALSE(decoder.Seek(0, {}));
  EXPECT_EQ(decoder.LastErrMsg(), "\"image2\" format cannot to be seeked.");
  EXPECT_TRUE(log.Contains(llInfo, "\"image2\" format cannot to be seeked.")) << log.Text();
}

// Seeking lands on a key frame at or before the position, also past the
// last key frame and past the end.
TEST_F(DecoderTest, SeekLandsOnAKeyFrameAtOrBeforeThePosition) {
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(FixturePath(FixtureColourMkv))) << decoder.LastErrMsg();
  // Seek positions are in microseconds. The lower bound uses the last frame for targets past it,
  // so a seek to 10 s must land within one key frame distance of the last frame.
  const double lastFrame = (FixtureColourMkvFrameCount - 1) / static_cast<double>(FixtureFrameRate);
  const double gop = 12.0 / FixtureFrameRate;  // the fixture writer's key frame distance
  TLogCapture log;
  for (const TSeekFlags flags : {TSeekFlags{}, TSeekFlags{sfBackward}}) {
    for (const double target : {0.0, 1.5, 0.7, lastFrame, 10.0}) {
      SCOPED_TRACE(StrFormat("%.2f s, flags %u", target, flags.ToBits()));
      log.Clear();
      ASSERT_TRUE(decoder.Seek(static_cast<int64_t>(target * 1000000), flags)) << decoder.LastErrMsg();
      bool key = false;
      const double at = NextVideoPacketTime(decoder.FormatContext(), key);
      EXPECT_TRUE(key);
      EXPECT_LE(at, target + 0.001);
      EXPECT_GT(at, std::min(target, lastFrame) - gop - 0.001);
      // Each seek logs its current and target position exactly once.
      EXPECT_EQ(log.Count(llDebug, "TFFDecoder.Seek(): current position "), 1) << log.Text();
      EXPECT_EQ(log.Count(llDebug, "TFFDecoder.Seek(): seek to position "), 1) << log.Text();
    }
  }
}

TEST_F(DecoderTest, FailedSeeksAreReported) {
  const std::string metadata = ScratchFolder() + "/tags.txt";
  WriteFile(metadata, ";FFMETADATA1\ntitle=T\n");
  struct TCase {
    std::string Path;
    const char* Format;
    int64_t Position;
    TSeekFlags Flags;
    const char* Message;
  } cases[] = {
      // The MP4 reader refuses byte positions.
      {FixturePath(FixtureMp4), "", 1000, {sfByte}, "TFFDecoder.Seek(): could not seek to position 1000 bytes"},
      // Nothing to seek in without a stream.
      {metadata, "ffmetadata", 1500000, {}, "TFFDecoder.Seek(): could not seek to position 1.500 seconds"},
  };
  TLogCapture log;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(c.Path, c.Format)) << decoder.LastErrMsg();
    log.Clear();
    EXPECT_FALSE(decoder.Seek(c.Position, c.Flags));
    EXPECT_EQ(decoder.LastErrMsg(), c.Message);
    EXPECT_TRUE(log.Contains(llError, c.Message)) << log.Text();
  }
}
