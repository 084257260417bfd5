// Disc targets: the settings of every target and norm as the file's context
// and option dictionaries hold them after the option text is parsed, the
// libraries' acceptance of those settings, the norm taken from the opened
// inputs, and the failures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "EngineTestTask.h"
#include "FFLog.h"
#include "FFmpegOptTestTask.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "TestSupport.h"

namespace {

using TDictMap = std::map<std::string, std::string>;

TDictMap DictMap(const AVDictionary* dict) {
  TDictMap map;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = lav::av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX))) map[entry->key] = entry->value;
  return map;
}

const char* const UndeterminedNorm =
    "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
    "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
    "or set a framerate with \"-r xxx\".";

// Inputs opened into a task, then the option text of an output parsed into
// a file context of that task, as the output opening starts.
struct TOutputParse {
  TInputs Inputs;
  TOptContext Ctx;

  explicit TOutputParse(bool strict = true) : Inputs(strict) {}
  ~TOutputParse() { Inputs.Task.ReleaseOptContext(Ctx); }

  void Open(const std::string& input) {
    const size_t options = input.find('|');
    const std::string file = options == std::string::npos ? input : input.substr(0, options);
    const std::string text = options == std::string::npos ? std::string() : input.substr(options + 1);
    ASSERT_GE(Inputs.Open(file, text), 0) << input << ": " << Inputs.Task.LastError();
  }
  int Run(const std::string& text) {
    Inputs.Task.PrepareOptContext(Ctx);
    return Inputs.Task.ParseOptions(Ctx, text, "output file", "");
  }
  TEngineTask& Task() { return Inputs.Task; }
  const AVDictionary* CodecOptions() { return TEngineTestAccess::Options(Task()).FileGroup().CodecOptions.get(); }
  const AVDictionary* FormatOptions() { return TEngineTestAccess::Options(Task()).FileGroup().FormatOptions.get(); }
  std::string CodecName(char type) {
    std::string name;
    Task().MatchCodecNameForType(Ctx, type, name);
    return name;
  }
};

// Inputs: a fixture name, or a lavfi graph with " -f lavfi" after a '|'.
std::string Lavfi(const char* rate) { return StrFormat("testsrc=d=1:s=320x240:r=%s| -f lavfi", rate); }

struct TTargetCase {
  const char* Target;
  const char* VideoCodec;  // "" when the target names none
  const char* AudioCodec;
  const char* Format;
  const char* Size;
  const char* Rate;
  const char* PixFmt;   // "" when the target sets none
  const char* Rates;    // sample rates list as "=48000"
  const char* Layouts;  // channel counts as "=2", "" when none
  TDictMap Codec;
  TDictMap Muxer;
  float Preload;
};

TDictMap VcdCodec(const char* gop) {
  return {{"g", gop},          {"b:v", "1150000"},     {"maxrate", "1150000"},
          {"minrate", "1150000"}, {"bufsize", "327680"}, {"b:a", "224000"}};
}
const TDictMap VcdMuxer = {{"packetsize", "2324"}, {"muxrate", "1411200"}};
TDictMap SvcdCodec(const char* gop) {
  return {{"g", gop},         {"b:v", "2040000"},      {"maxrate", "2516000"}, {"minrate", "0"},
          {"bufsize", "1835008"}, {"non_linear_quant", "1"}, {"qmax", "28"},    {"scan_offset", "1"},
          {"b:a", "224000"}};
}
const TDictMap SvcdMuxer = {{"packetsize", "2324"}};
TDictMap DvdCodec(const char* gop) {
  return {{"g", gop},      {"b:v", "6000000"},     {"maxrate", "9000000"},        {"minrate", "0"},
          {"bufsize", "1835008"}, {"non_linear_quant", "1"}, {"qmax", "28"}, {"b:a", "448000"}};
}
const TDictMap DvdMuxer = {{"packetsize", "2048"}, {"muxrate", "10080000"}};

const std::vector<TTargetCase>& TargetCases() {
  static const std::vector<TTargetCase> cases = {
      {"pal-vcd", "mpeg1video", "mp2", "vcd", "352x288", "25", "", "=44100", "=2", VcdCodec("15"), VcdMuxer, 0.44f},
      {"ntsc-vcd", "mpeg1video", "mp2", "vcd", "352x240", "30000/1001", "", "=44100", "=2", VcdCodec("18"), VcdMuxer,
       0.44f},
      {"film-vcd", "mpeg1video", "mp2", "vcd", "352x240", "24000/1001", "", "=44100", "=2", VcdCodec("18"), VcdMuxer,
       0.44f},
      {"pal-svcd", "mpeg2video", "mp2", "svcd", "480x576", "25", "yuv420p", "=44100", "", SvcdCodec("15"), SvcdMuxer,
       0.6f},
      {"ntsc-svcd", "mpeg2video", "mp2", "svcd", "480x480", "30000/1001", "yuv420p", "=44100", "", SvcdCodec("18"),
       SvcdMuxer, 0.6f},
      {"film-svcd", "mpeg2video", "mp2", "svcd", "480x480", "24000/1001", "yuv420p", "=44100", "", SvcdCodec("18"),
       SvcdMuxer, 0.6f},
      {"pal-dvd", "mpeg2video", "ac3", "dvd", "720x576", "25", "yuv420p", "=48000", "", DvdCodec("15"), DvdMuxer, 0},
      {"ntsc-dvd", "mpeg2video", "ac3", "dvd", "720x480", "30000/1001", "yuv420p", "=48000", "", DvdCodec("18"),
       DvdMuxer, 0},
      {"film-dvd", "mpeg2video", "ac3", "dvd", "720x480", "24000/1001", "yuv420p", "=48000", "", DvdCodec("18"),
       DvdMuxer, 0},
      {"pal-dv", "", "", "dv", "720x576", "25", "yuv420p", "=48000", "=2", {}, {}, 0},
      {"ntsc-dv", "", "", "dv", "720x480", "30000/1001", "yuv411p", "=48000", "=2", {}, {}, 0},
      {"film-dv", "", "", "dv", "720x480", "24000/1001", "yuv411p", "=48000", "=2", {}, {}, 0},
      {"pal-dv50", "", "", "dv", "720x576", "25", "yuv422p", "=48000", "=2", {}, {}, 0},
      {"ntsc-dv50", "", "", "dv", "720x480", "30000/1001", "yuv422p", "=48000", "=2", {}, {}, 0},
      {"film-dv50", "", "", "dv", "720x480", "24000/1001", "yuv422p", "=48000", "=2", {}, {}, 0},
  };
  return cases;
}

// Whether the option is one the object of that class (or, with a private
// class, the codec or muxer itself) would consume.
bool HasOption(const AVClass* generic, const AVClass* privateClass, const std::string& name) {
  for (const AVClass* cls : {generic, privateClass})
    if (cls && lav::av_opt_find(static_cast<void*>(&cls), name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      return true;
  return false;
}

}  // namespace

TEST(Targets, EveryTargetAndNormSetsItsColumnWithoutLookingAtTheInputs) {
  LoadSystemLibraries();
  for (const TTargetCase& c : TargetCases()) {
    SCOPED_TRACE(c.Target);
    TLogCapture log;
    TOutputParse p;
    ASSERT_EQ(p.Run(StrFormat(" -target %s", c.Target)), 0) << p.Task().LastError();
    EXPECT_EQ(p.CodecName('v'), c.VideoCodec);
    EXPECT_EQ(p.CodecName('a'), c.AudioCodec);
    EXPECT_EQ(p.Ctx.codec_names.size(), (*c.VideoCodec != 0) + (*c.AudioCodec != 0));
    EXPECT_EQ(p.Ctx.format, c.Format);
    // Every value is for all streams: no specifier.
    EXPECT_EQ(PairsText(p.Ctx.frame_sizes), StrFormat("=%s", c.Size));
    EXPECT_EQ(PairsText(p.Ctx.frame_rates), StrFormat("=%s", c.Rate));
    EXPECT_EQ(PairsText(p.Ctx.pix_fmts), *c.PixFmt ? StrFormat("=%s", c.PixFmt) : "");
    EXPECT_EQ(PairsText(p.Ctx.sample_rates), c.Rates);
    EXPECT_EQ(PairsText(p.Ctx.channels), c.Layouts);
    EXPECT_EQ(DictMap(p.CodecOptions()), c.Codec);
    EXPECT_EQ(DictMap(p.FormatOptions()), c.Muxer);
    EXPECT_FLOAT_EQ(p.Ctx.mux_preload, c.Preload);
    EXPECT_FALSE(log.Contains(llInfo, "for target.")) << "a prefixed target asks no input";
  }
}

// What a target sets must be usable as set: the encoders and muxers exist in
// the libraries, take the picture format, frame rate and sample rate, and
// consume every codec and muxer option (strict mode fails a file on an
// option nothing consumed).
TEST(Targets, TheLibrariesAcceptEveryTargetSetting) {
  LoadSystemLibraries();
  for (const TTargetCase& c : TargetCases()) {
    SCOPED_TRACE(c.Target);
    const AVOutputFormat* muxer = lav::av_guess_format(c.Format, nullptr, nullptr);
    ASSERT_NE(muxer, nullptr);
    const AVCodec* video = *c.VideoCodec ? lav::avcodec_find_encoder_by_name(c.VideoCodec)
                                         : lav::avcodec_find_encoder(muxer->video_codec);
    const AVCodec* audio = *c.AudioCodec ? lav::avcodec_find_encoder_by_name(c.AudioCodec)
                                         : lav::avcodec_find_encoder(muxer->audio_codec);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(audio->type, AVMEDIA_TYPE_AUDIO);
    if (*c.PixFmt) {
      const AVPixelFormat wanted = lav::av_get_pix_fmt(c.PixFmt);
      bool supported = false;
      for (const AVPixelFormat* f = video->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) supported |= *f == wanted;
      EXPECT_TRUE(supported) << video->name << " " << c.PixFmt;
    }
    AVRational rate{};
    ASSERT_GE(lav::av_parse_video_rate(&rate, c.Rate), 0);
    if (video->supported_framerates) {
      bool supported = false;
      for (const AVRational* r = video->supported_framerates; r->num; ++r) supported |= av_cmp_q(*r, rate) == 0;
      EXPECT_TRUE(supported) << video->name << " " << c.Rate;
    }
    const int sampleRate = std::stoi(std::string(c.Rates).substr(1));
    if (audio->supported_samplerates) {
      bool supported = false;
      for (const int* r = audio->supported_samplerates; *r; ++r) supported |= *r == sampleRate;
      EXPECT_TRUE(supported) << audio->name << " " << sampleRate;
    }
    for (const auto& [key, value] : c.Codec) {
      const size_t colon = key.find(':');
      const std::string name = key.substr(0, colon);
      const bool audioOnly = colon != std::string::npos && key.substr(colon + 1) == "a";
      const AVCodec* codec = audioOnly ? audio : video;
      EXPECT_TRUE(HasOption(lav::avcodec_get_class(), codec->priv_class, name)) << codec->name << " " << key;
    }
    for (const auto& [key, value] : c.Muxer)
      EXPECT_TRUE(HasOption(lav::avformat_get_class(), muxer->priv_class, key)) << muxer->name << " " << key;
    if (c.Preload != 0) {
      EXPECT_TRUE(HasOption(nullptr, muxer->priv_class, "preload")) << muxer->name;
    }
  }
}

TEST(Targets, NormOfFrameRate) {
  LoadSystemLibraries();
  using T = TCustomFFmpegOpt;
  const struct {
    AVRational Rate;
    T::TVideoNorm Norm;
  } cases[] = {
      {{25, 1}, T::vnPal},
      {{50, 2}, T::vnPal},
      {{50, 1}, T::vnPal},  // nearer to 29.97, but a PAL field rate
      {{2497, 100}, T::vnPal},
      {{30000, 1001}, T::vnNtsc},
      {{2997, 100}, T::vnNtsc},
      {{30, 1}, T::vnNtsc},
      {{60000, 1001}, T::vnNtsc},
      {{24000, 1001}, T::vnNtsc},  // nearer to 25, but a film rate shown on NTSC sets
      {{24, 1}, T::vnNtsc},
      // Other rates go to the nearer of 25 and 29.97.
      {{15, 1}, T::vnPal},
      {{10, 1}, T::vnPal},
      {{27, 1}, T::vnPal},
      {{28, 1}, T::vnNtsc},
      {{48, 1}, T::vnNtsc},
      {{120, 1}, T::vnNtsc},
      {{1, 2}, T::vnPal},
      // Clock ticks, not pictures: H.264's field clock of a 25 fps stream is
      // a real 50, but a 1/1000 or 1/65535 clock says nothing.
      {{1000, 1}, T::vnUndetermined},
      {{65535, 1}, T::vnUndetermined},
      {{90000, 1}, T::vnUndetermined},
      // No rate known (cover pictures): no division by zero.
      {{0, 1}, T::vnUndetermined},
      {{0, 0}, T::vnUndetermined},
      {{1, 0}, T::vnUndetermined},
      {{-25, 1}, T::vnUndetermined},
      {{25, -1}, T::vnUndetermined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StrFormat("%d/%d", c.Rate.num, c.Rate.den));
    EXPECT_EQ(T::NormOfFrameRate(c.Rate), c.Norm);
  }
}

// Which of a stream's rates decides: the average, else the base rate; a
// rate that is a clock's tick is passed over; cover pictures and sound
// decide nothing.
TEST(Targets, NormOfVideoStream) {
  LoadSystemLibraries();
  using T = TCustomFFmpegOpt;
  const struct {
    const char* Name;
    AVMediaType Type;
    int Disposition;
    AVRational Average;
    AVRational Base;
    T::TVideoNorm Norm;
  } cases[] = {
      {"average first", AVMEDIA_TYPE_VIDEO, 0, {25, 1}, {30, 1}, T::vnPal},
      {"base without average", AVMEDIA_TYPE_VIDEO, 0, {0, 0}, {30000, 1001}, T::vnNtsc},
      {"clock average", AVMEDIA_TYPE_VIDEO, 0, {1000, 1}, {25, 1}, T::vnPal},
      {"no rate", AVMEDIA_TYPE_VIDEO, 0, {0, 0}, {0, 0}, T::vnUndetermined},
      {"cover", AVMEDIA_TYPE_VIDEO, AV_DISPOSITION_ATTACHED_PIC, {25, 1}, {25, 1}, T::vnUndetermined},
      {"sound", AVMEDIA_TYPE_AUDIO, 0, {25, 1}, {25, 1}, T::vnUndetermined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AVFormatContextPtr container(lav::avformat_alloc_context());
    ASSERT_TRUE(container);
    AVStream* st = lav::avformat_new_stream(container.get(), nullptr);
    ASSERT_NE(st, nullptr);
    st->codecpar->codec_type = c.Type;
    st->disposition = c.Disposition;
    st->avg_frame_rate = c.Average;
    st->r_frame_rate = c.Base;
    TInputStream ist;
    ist.stream = st;
    EXPECT_EQ(T::NormOfVideoStream(ist), c.Norm);
  }
}

TEST(Targets, WithoutPrefixTheFirstInputVideoStreamWithANormDecides) {
  LoadSystemLibraries();
  const struct {
    std::vector<std::string> Inputs;
    const char* Target;
    const char* Assumed;
    const char* Size;
    const char* Rate;
    const char* Gop;
  } cases[] = {
      // Everyday inputs, whose codec time bases are no frame rates: H.264
      // counts fields, MPEG-4 in AVI and VP8 count in fine clocks.
      {{FixtureAvi}, "svcd", "PAL", "480x576", "25", "15"},
      {{FixtureMp4}, "dvd", "PAL", "720x576", "25", "15"},
      {{FixtureMp4At30}, "svcd", "NTSC", "480x480", "30000/1001", "18"},
      {{FixtureWebm}, "vcd", "PAL", "352x288", "25", "15"},
      {{FixtureWebmAt30}, "dvd", "NTSC", "720x480", "30000/1001", "18"},
      {{Lavfi("30000/1001")}, "vcd", "NTSC", "352x240", "30000/1001", "18"},
      {{Lavfi("50")}, "vcd", "PAL", "352x288", "25", "15"},
      {{Lavfi("60")}, "svcd", "NTSC", "480x480", "30000/1001", "18"},
      // Other rates: the nearer norm.
      {{Lavfi("15")}, "dvd", "PAL", "720x576", "25", "15"},
      {{Lavfi("28")}, "dvd", "NTSC", "720x480", "30000/1001", "18"},
      // A film-rate input makes an NTSC disc, not a film one.
      {{Lavfi("24000/1001")}, "dvd", "NTSC", "720x480", "30000/1001", "18"},
      {{Lavfi("25")}, "dv50", "PAL", "720x576", "25", nullptr},
      // Sound decides nothing, and the search goes on into later files.
      {{FixtureWav, FixtureAvi}, "dvd", "PAL", "720x576", "25", "15"},
      // The cover picture has no rate of its own.
      {{FixtureCoverMkv, Lavfi("30000/1001")}, "dvd", "NTSC", "720x480", "30000/1001", "18"},
      {{FixtureMp4At30, FixtureAvi}, "vcd", "NTSC", "352x240", "30000/1001", "18"},
      // The first deciding stream ends the search.
      {{Lavfi("30000/1001"), FixtureAvi}, "svcd", "NTSC", "480x480", "30000/1001", "18"},
      {{FixtureTwoStreamMkv, Lavfi("30000/1001")}, "svcd", "PAL", "480x576", "25", "15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StrFormat("%s after %s", c.Target, c.Inputs.front().c_str()));
    TOutputParse p;
    for (const std::string& input : c.Inputs)
      ASSERT_NO_FATAL_FAILURE(p.Open(input.find('|') == std::string::npos ? FixturePath(input) : input));
    TLogCapture log;
    ASSERT_EQ(p.Run(StrFormat(" -target %s", c.Target)), 0) << p.Task().LastError();
    EXPECT_EQ(log.Count(llInfo, StrFormat("Assuming %s for target.", c.Assumed)), 1) << log.Text();
    EXPECT_EQ(PairsText(p.Ctx.frame_sizes), StrFormat("=%s", c.Size));
    EXPECT_EQ(PairsText(p.Ctx.frame_rates), StrFormat("=%s", c.Rate));
    EXPECT_EQ(DictValue(p.CodecOptions(), "g"), c.Gop ? std::optional<std::string>(c.Gop) : std::nullopt);
  }

  // A prefix wins over the inputs, and nothing is assumed.
  TOutputParse p;
  ASSERT_NO_FATAL_FAILURE(p.Open(Lavfi("30000/1001")));
  TLogCapture log;
  ASSERT_EQ(p.Run(" -target pal-dvd"), 0) << p.Task().LastError();
  EXPECT_EQ(PairsText(p.Ctx.frame_sizes), "=720x576");
  EXPECT_FALSE(log.Contains(llInfo, "for target.")) << log.Text();
}

TEST(Targets, WithoutPrefixAndWithoutADecidingInputTheNormErrorIsRaised) {
  LoadSystemLibraries();
  const std::vector<std::string> cases[] = {
      {},
      {FixtureWav},
      {FixtureCoverMkv},  // a picture of unknown rate is no crash
      {FixtureWav, FixtureCoverMkv},
  };
  for (const std::vector<std::string>& inputs : cases) {
    SCOPED_TRACE(inputs.empty() ? "no input" : inputs.back());
    TOutputParse p;
    for (const std::string& input : inputs) ASSERT_NO_FATAL_FAILURE(p.Open(FixturePath(input)));
    TLogCapture log;
    EXPECT_EQ(p.Run(" -target dvd"), AVERROR(EINVAL));
    EXPECT_EQ(p.Task().LastError(), UndeterminedNorm);
    EXPECT_TRUE(log.Contains(llFatal, UndeterminedNorm)) << log.Text();
    EXPECT_FALSE(log.Contains(llInfo, "for target."));
    EXPECT_TRUE(p.Ctx.format.empty());
    EXPECT_EQ(p.CodecOptions(), nullptr);
  }

  // The cover really is a video stream, so the case above asks it.
  TInputs cover;
  ASSERT_GE(cover.Open(FixturePath(FixtureCoverMkv)), 0) << cover.Task.LastError();
  bool coverSeen = false;
  for (const auto& ist : cover.Task.InputStreams())
    coverSeen |= ist->stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                 (ist->stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  EXPECT_TRUE(coverSeen);
}

TEST(Targets, UnknownNamesFailAndSetNothing) {
  LoadSystemLibraries();
  const struct {
    const char* Target;
    const char* Name;  // in the message
  } cases[] = {
      {"pal-dvdr", "dvdr"}, {"dvdr", "dvdr"},       {"pal-DVD", "DVD"}, {"PAL-dvd", "PAL-dvd"},
      {"ntsc-", ""},        {"film-dv5", "dv5"},    {"dv50x", "dv50x"}, {"pal-pal-vcd", "pal-vcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    TOutputParse p;
    // The norm is found before the name is looked at.
    ASSERT_NO_FATAL_FAILURE(p.Open(FixturePath(FixtureAvi)));
    TLogCapture log;
    EXPECT_EQ(p.Run(StrFormat(" -target %s", c.Target)), AVERROR(EINVAL));
    const std::string message = StrFormat("Unknown target: %s", c.Name);
    EXPECT_EQ(p.Task().LastError(), StrFormat("%s\r\nFailed to set value \"%s\" for option \"target\"\r\n%s",
                                              message.c_str(), c.Target, EinvalText));
    EXPECT_TRUE(log.Contains(llError, message)) << log.Text();
    EXPECT_TRUE(p.Ctx.format.empty());
    EXPECT_TRUE(p.Ctx.codec_names.empty());
    EXPECT_EQ(p.CodecOptions(), nullptr);
    EXPECT_EQ(p.FormatOptions(), nullptr);
  }

  // Lenient mode skips the target and keeps the rest.
  TOutputParse p(false);
  EXPECT_EQ(p.Run(" -target pal-dvdr -s 640x480"), 0);
  EXPECT_EQ(PairsText(p.Ctx.frame_sizes), "=640x480");
  EXPECT_TRUE(p.Ctx.format.empty());
}

TEST(Targets, OptionsAfterTheTargetOverrideItAndOptionsBeforeItDoNot) {
  LoadSystemLibraries();
  TOutputParse p;
  // The disc tab's option text: its bit rates come before the target, the
  // channel count and the frame rate after it.
  ASSERT_EQ(p.Run(" -b:a 128k -b:v 1000k -target pal-dvd -ac 1 -r 24 -sn"), 0) << p.Task().LastError();
  EXPECT_EQ(DictValue(p.CodecOptions(), "b:a"), "448000");
  EXPECT_EQ(DictValue(p.CodecOptions(), "b:v"), "6000000");
  EXPECT_EQ(PairsText(p.Ctx.channels), "=1");
  EXPECT_EQ(PairsText(p.Ctx.frame_rates), "=25;=24");

  p.Task().ReleaseOptContext(p.Ctx);
  ASSERT_EQ(p.Run(" -s 640x480 -c:a ac3 -f mpeg -target ntsc-svcd -c:v mpeg1video -b:v 1500k -pix_fmt yuv422p"), 0)
      << p.Task().LastError();
  EXPECT_EQ(PairsText(p.Ctx.frame_sizes), "=640x480;=480x480");
  EXPECT_EQ(p.CodecName('a'), "mp2");
  EXPECT_EQ(p.CodecName('v'), "mpeg1video");
  EXPECT_EQ(p.Ctx.format, "svcd");
  EXPECT_EQ(DictValue(p.CodecOptions(), "b:v"), "1500k");
  EXPECT_EQ(PairsText(p.Ctx.pix_fmts), "=yuv420p;=yuv422p");

  // A second target replaces the first one's keys.
  p.Task().ReleaseOptContext(p.Ctx);
  ASSERT_EQ(p.Run(" -target pal-vcd -target ntsc-dvd"), 0) << p.Task().LastError();
  EXPECT_EQ(p.Ctx.format, "dvd");
  EXPECT_EQ(DictMap(p.FormatOptions()), (TDictMap{{"packetsize", "2048"}, {"muxrate", "10080000"}}));
  EXPECT_EQ(DictValue(p.CodecOptions(), "minrate"), "0");
  EXPECT_EQ(DictValue(p.CodecOptions(), "g"), "18");
}

// SVCD and DVD players know 4:3 and 16:9 pictures only: those targets flag
// the source's nearest shape, taking pixels of unknown shape as square,
// unless the text asked for an aspect before the target. VCD flags nothing.
TEST(Targets, DiscTargetsFlagTheNearestDiscShapeOfTheSource) {
  LoadSystemLibraries();
  struct TCase {
    const char* Input;  // "" for none
    const char* Text;
    const char* Aspects;
  };
  const TCase cases[] = {
      {"testsrc=d=1:s=320x240| -f lavfi", " -target pal-dvd", "=4:3"},
      {"testsrc=d=1:s=640x360| -f lavfi", " -target ntsc-dvd", "=16:9"},
      {"testsrc=d=1:s=640x360| -f lavfi", " -target pal-svcd", "=16:9"},
      // 720x576 with wide pixels is a 16:9 picture.
      {"testsrc=d=1:s=720x576,setsar=64/45| -f lavfi", " -target pal-dvd", "=16:9"},
      {"testsrc=d=1:s=640x360| -f lavfi", " -aspect 4:3 -target pal-dvd", "=4:3"},
      {"testsrc=d=1:s=640x360| -f lavfi", " -target pal-dvd -aspect 4:3", "=16:9;=4:3"},
      {"testsrc=d=1:s=640x360| -f lavfi", " -target pal-vcd", ""},
      {"", " -target pal-dvd", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Input) + c.Text);
    TOutputParse p;
    if (*c.Input) p.Open(c.Input);
    ASSERT_EQ(p.Run(c.Text), 0) << p.Task().LastError();
    EXPECT_EQ(PairsText(p.Ctx.frame_aspect_ratios), c.Aspects);
  }
}

// Whichever of a target and an option is written later sets the value:
// table options, the codecs' options and the muxer's alike. The disc tabs
// write their bit rates before the target and rely on the target's.
TEST(Targets, TheLaterOfTargetAndOptionSetsTheValue) {
  LoadSystemLibraries();
  const struct {
    const char* Option;
    const char* Value;
    bool Muxer;  // a format option, else a codec option
    const char* TargetValue;
  } cases[] = {
      {"maxrate", "8000000", false, "9000000"},
      {"bufsize", "1000000", false, "1835008"},
      {"g", "12", false, "15"},
      {"qmax", "31", false, "28"},
      {"non_linear_quant", "0", false, "1"},  // an option of the MPEG-2 encoder only
      {"b:v", "5000k", false, "6000000"},     // a table option, stored with the codec options
      {"b:a", "192k", false, "448000"},
      {"packetsize", "4096", true, "2048"},
      {"muxrate", "20000000", true, "10080000"},
  };
  for (const auto& c : cases) {
    for (const bool after : {false, true}) {
      const std::string option = StrFormat("-%s %s", c.Option, c.Value);
      const std::string text = after ? " -target pal-dvd " + option : " " + option + " -target pal-dvd";
      SCOPED_TRACE(text);
      TOutputParse p;
      ASSERT_EQ(p.Run(text), 0) << p.Task().LastError();
      const AVDictionary* dict = c.Muxer ? p.FormatOptions() : p.CodecOptions();
      EXPECT_EQ(DictValue(dict, c.Option), after ? c.Value : c.TargetValue);
      // The target's other values stay.
      EXPECT_EQ(DictValue(p.CodecOptions(), "bufsize"), c.Option == std::string("bufsize") && after ? c.Value : "1835008");
      EXPECT_EQ(DictValue(p.FormatOptions(), "packetsize"),
                c.Option == std::string("packetsize") && after ? c.Value : "2048");
    }
  }
}

// An option written after a target is stored as it would be without one:
// flags add up, a specifier is kept, scaler options reach the file's
// scaler settings, and a value the scaler refuses fails the file.
TEST(Targets, OptionsAfterTheTargetAreStoredAsAnyOther) {
  LoadSystemLibraries();
  {
    TOutputParse p;
    ASSERT_EQ(p.Run(" -flags +ilme -target pal-dvd -flags +cgop -maxrate:v 8000000 -sws_flags neighbor"), 0)
        << p.Task().LastError();
    EXPECT_EQ(DictValue(p.CodecOptions(), "flags"), "+ilme+cgop");
    EXPECT_EQ(DictValue(p.CodecOptions(), "maxrate:v"), "8000000");
    EXPECT_EQ(DictValue(p.CodecOptions(), "maxrate"), "9000000");
    SwsContext* scaler = TEngineTestAccess::Options(p.Task()).FileGroup().ScalerOptions.get();
    ASSERT_NE(scaler, nullptr);
    int64_t flags = 0;
    ASSERT_GE(lav::av_opt_get_int(scaler, "sws_flags", 0, &flags), 0);
    EXPECT_EQ(flags, SWS_POINT);
  }
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    TLogCapture log;
    TOutputParse p(strict);
    EXPECT_LT(p.Run(" -target pal-dvd -sws_flags nonsense"), 0);
    EXPECT_TRUE(p.Task().LastError().starts_with("Error setting option \"sws_flags\"")) << p.Task().LastError();
    EXPECT_TRUE(log.Contains(llError, "Error parsing option \"sws_flags\" with argument \"nonsense\".")) << log.Text();
  }
}

// The later value is the one the encoder and the muxer are opened with,
// also when the option names the video streams only.
TEST(Targets, TheLaterValueReachesTheEncoderAndTheMuxer) {
  LoadSystemLibraries();
  const struct {
    const char* Text;
    int64_t MaxRate;
    int Gop;
    int PacketSize;
    int64_t MuxRate;
  } cases[] = {
      {" -maxrate 8000000 -g 12 -packetsize 4096 -muxrate 20000000 -target pal-dvd", 9000000, 15, 2048, 10080000},
      {" -target pal-dvd -maxrate 8000000 -g 12 -packetsize 4096 -muxrate 20000000", 8000000, 12, 4096, 20000000},
      {" -maxrate:v 8000000 -g:v 12 -target pal-dvd", 9000000, 15, 2048, 10080000},
      {" -target pal-dvd -maxrate:v 8000000 -g:v 12", 8000000, 12, 2048, 10080000},
      // Replacing the target's "g" must not move the later "maxrate:v"
      // before the target's "maxrate".
      {" -target pal-dvd -maxrate:v 8000000 -g 12", 8000000, 12, 2048, 10080000},
  };
  const std::string folder = ScratchFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs in;
    ASSERT_GE(in.Open(FixturePath(FixtureAvi)), 0) << in.Task.LastError();
    ASSERT_EQ(in.OpenOutput(folder + "/out.mpg", std::string(c.Text) + " -an -sn -y"), 0) << in.Task.LastError();
    ASSERT_EQ(SetupFailure(in.Task.PrepareStreams()), "");
    const AVCodecContext* encoder = in.OutStream(0).enc_ctx.get();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->rc_max_rate, c.MaxRate);
    EXPECT_EQ(encoder->gop_size, c.Gop);
    AVFormatContext* muxer = in.OutFile(0).format_ctx.get();
    ASSERT_NE(muxer, nullptr);
    EXPECT_EQ(muxer->packet_size, c.PacketSize);
    int64_t muxRate = 0;
    ASSERT_GE(lav::av_opt_get_int(muxer->priv_data, "muxrate", 0, &muxRate), 0);
    EXPECT_EQ(muxRate, c.MuxRate);
  }
}
