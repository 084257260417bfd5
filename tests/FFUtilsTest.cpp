/*
 * Exercises the FFmpeg helper layer: handing owned pointers to library calls, routing named
 * options into codec, container, scaler and resampler holders, filtering codec options per stream,
 * turning errors, times, zones and codecs into text, and reading files and growing arrays. Almost
 * every test first binds the `lav::` entry points with LoadSystemLibraries. That binding lasts for
 * the whole process, so one test can only run before any other has bound them. DictToMap and
 * MapToDict convert between std::map and AVDictionary, so a test can compare a whole dictionary in
 * one expectation. TStreamContext builds a format context whose streams carry only a media type
 * and a codec id.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FFLog.h"
#include "FFUtils.h"
#include "MyUtils.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

using TDict = std::map<std::string, std::string>;

// Walks every entry by asking for the empty key with AV_DICT_IGNORE_SUFFIX and passing the
// previous entry back in, so each call returns the next one; the std::map then orders keys, which
// makes comparisons independent of insertion order.
TDict DictToMap(const AVDictionary* dict) {
  TDict result;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = lav::av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX))) result[entry->key] = entry->value;
  return result;
}

// Each failed insertion is a non-fatal test failure; for an empty map av_dict_set is never called,
// so the returned owner holds null rather than an empty dictionary.
AVDictionaryPtr MapToDict(const TDict& map) {
  AVDictionary* dict = nullptr;
  for (const auto& [key, value] : map) EXPECT_GE(lav::av_dict_set(&dict, key.c_str(), value.c_str(), 0), 0);
  return AVDictionaryPtr(dict);
}


// A format context with one stream per codec id: an output one (options
// are filtered for encoders) or an input one (for decoders).
struct TStreamContext {
  // Only one of Output and Input is set, chosen by the constructor flag; Context points to
  // whichever one owns the context, and never owns it itself.
  AVFormatOutputPtr Output;
  AVFormatInputPtr Input;
  AVFormatContext* Context = nullptr;

  // An output context gets the matroska muxer, so filtered options are checked against encoders;
  // an input context is a bare allocation with no demuxer, so options are checked against
  // decoders. Failures are reported with EXPECT, so the test continues even if a stream is
  // missing.
  TStreamContext(bool output, std::initializer_list<std::pair<AVMediaType, AVCodecID>> streams) {
    if (output) {
      AVFormatContext* raw = nullptr;
      EXPECT_GE(lav::avformat_alloc_output_context2(&raw, nullptr, "matroska", nullptr), 0);
      Output.reset(raw);
      Context = raw;
    } else {
      Input.reset(lav::avformat_alloc_context());
      Context = Input.get();
    }
    for (const auto& [type, id] : streams) {
      AVStream* st = lav::avformat_new_stream(Context, nullptr);
      EXPECT_NE(st, nullptr);
      // Only codec_type and codec_id are filled in; the helpers under test read nothing else from
      // these streams.
      st->codecpar->codec_type = type;
      st->codecpar->codec_id = id;
    }
  }
};

}  // namespace

// ---- TInOutPtr -----------------------------------------------------------

// The owner holds afterwards exactly what the call left in its pointer: a
// grown dictionary, the part a failing call had already written, or none
// when the call freed it.
TEST(InOutPtr, OwnerTakesWhatTheCallLeft) {
  LoadSystemLibraries();
  struct TCase {
    TDict Before;
    const char* Text;  // parsed into the dictionary, ':'-separated pairs
    bool Fails;
    TDict After;
  } cases[] = {
      {{{"a", "1"}}, "b=2", false, {{"a", "1"}, {"b", "2"}}},
      {{}, "c=3", false, {{"c", "3"}}},
      {{{"a", "1"}}, "d=4:broken", true, {{"a", "1"}, {"d", "4"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    AVDictionaryPtr owner = MapToDict(c.Before);
    // TInOutPtr passes the address of a raw pointer and afterwards lets the owner adopt whatever
    // pointer the call left. In the third case, "d=4" is parsed into the dictionary before
    // "broken" fails for lack of a separator. So After still holds both a and d, even though ret
    // is negative.
    const int ret = lav::av_dict_parse_string(TInOutPtr(owner), c.Text, "=", ":", 0);
    EXPECT_EQ(ret < 0, c.Fails) << ret;
    EXPECT_EQ(DictToMap(owner.get()), c.After);
  }

  // Removing the last key frees the dictionary: the owner is left empty.
  AVDictionaryPtr owner = MapToDict({{"a", "1"}});
  // A null value deletes key "a". The library frees a dictionary that has become empty and nulls
  // the pointer, so the owner must end up null rather than still holding the freed address.
  ASSERT_GE(lav::av_dict_set(TInOutPtr(owner), "a", nullptr, 0), 0);
  EXPECT_EQ(owner, nullptr);
}

// ---- TFFOptions ----------------------------------------------------------

TEST(FFOptions, RouteOptionReachesTheLayersThatKnowTheName) {
  LoadSystemLibraries();
  TLogCapture log;
  struct TCase {
    const char* Name;
    const char* Value;
    int Result;
    const char* CodecValue;   // nullptr: not in the codec options
    const char* FormatValue;  // nullptr: not in the container options
  } cases[] = {
      {"b:v", "800k", 0, "800k", nullptr},           // found as "b", kept with its specifier
      {"crf", "20", 0, "20", nullptr},               // a private option of one encoder
      {"vb:0", "3M", 0, "3M", nullptr},              // found as "b" after the media letter
      {"strict", "-2", 0, "-2", "-2"},               // both layers
      {"fflags", "+genpts", 0, nullptr, "+genpts"},  // container only
      {"sws_flags", "bilinear", 0, nullptr, nullptr},
      {"dither_method", "triangular", 0, nullptr, nullptr},
      {"nosuch", "1", AVERROR_OPTION_NOT_FOUND, nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh TFFOptions for each case keeps each dictionary down to the one option under test;
    // Init must come before RouteOption.
    TFFOptions options;
    options.Init();
    // Clearing per case lets the log counts below refer to this routing alone.
    log.Clear();
    std::string reason;
    EXPECT_EQ(options.RouteOption(c.Name, c.Value, &reason), c.Result);
    const TDict codec = DictToMap(options.CodecOptions());
    const TDict format = DictToMap(options.FormatOptions());
    // Requiring a size of exactly one or zero also proves the option went to no other key in that
    // layer.
    EXPECT_EQ(codec.size(), c.CodecValue ? 1u : 0u);
    if (c.CodecValue) {
      // The key is stored as written, specifier included: "b:v" stays "b:v" and "vb:0" stays
      // "vb:0", even though it was recognised as "b".
      EXPECT_EQ(DictValueOr(options.CodecOptions(), c.Name, "-"), c.CodecValue);
    }
    EXPECT_EQ(format.size(), c.FormatValue ? 1u : 0u);
    if (c.FormatValue) {
      EXPECT_EQ(DictValueOr(options.FormatOptions(), c.Name, "-"), c.FormatValue);
    }
    // The double routing is told, and only then.
    EXPECT_EQ(log.Count(llVerbose, "Routing " + std::string(c.Name) + " to codec and muxer layer"),
              c.CodecValue && c.FormatValue ? 1 : 0);
    // Any "Routing " line at all is counted, so only the case that routes to both layers may log
    // one.
    EXPECT_EQ(log.Count(llVerbose, "Routing "), c.CodecValue && c.FormatValue ? 1 : 0);
    // A successful route leaves reason empty, and so does the "nosuch" case: not-found is reported
    // by its code alone.
    EXPECT_TRUE(reason.empty());
  }

  TFFOptions options;
  options.Init();
  // Scaler and resampler options are not stored in a dictionary. They are set on their option
  // holders, so reading them back as integers checks the parsed value: "bilinear" becomes
  // SWS_BILINEAR and "triangular" becomes SWR_DITHER_TRIANGULAR.
  ASSERT_EQ(options.RouteOption("sws_flags", "bilinear"), 0);
  ASSERT_EQ(options.RouteOption("dither_method", "triangular"), 0);
  int64_t value = 0;
  ASSERT_GE(lav::av_opt_get_int(options.ScalerOptions(), "sws_flags", 0, &value), 0);
  EXPECT_EQ(value, SWS_BILINEAR);
  ASSERT_GE(lav::av_opt_get_int(options.ResamplerOptions(), "dither_method", 0, &value), 0);
  EXPECT_EQ(value, SWR_DITHER_TRIANGULAR);
}

TEST(FFOptions, FlagsOptionsAccumulateOthersAreReplaced) {
  LoadSystemLibraries();
  TFFOptions options;
  options.Init();
  ASSERT_EQ(options.RouteOption("flags", "+global_header"), 0);
  ASSERT_EQ(options.RouteOption("flags", "+bitexact"), 0);
  ASSERT_EQ(options.RouteOption("b:v", "800k"), 0);
  ASSERT_EQ(options.RouteOption("b:v", "1M"), 0);
  ASSERT_EQ(options.RouteOption("fflags", "+genpts"), 0);
  ASSERT_EQ(options.RouteOption("fflags", "+igndts"), 0);
  // Flag options are appended, so the two "flags" values join as "+global_header+bitexact" and
  // "fflags" as "+genpts+igndts". A plain option is replaced, so the second "b:v" leaves "1M".
  EXPECT_EQ(DictToMap(options.CodecOptions()), (TDict{{"flags", "+global_header+bitexact"}, {"b:v", "1M"}}));
  EXPECT_EQ(DictToMap(options.FormatOptions()), (TDict{{"fflags", "+genpts+igndts"}}));
}

TEST(FFOptions, BadScalerValueGivesItsReason) {
  LoadSystemLibraries();
  TLogCapture log;
  TFFOptions options;
  options.Init();
  std::string reason;
  // The name is known but its value is rejected, so the code is negative yet not
  // AVERROR_OPTION_NOT_FOUND. The reason text equals the single error line that is logged.
  const int ret = options.RouteOption("sws_flags", "no_such_flag", &reason);
  EXPECT_LT(ret, 0);
  EXPECT_NE(ret, AVERROR_OPTION_NOT_FOUND);
  EXPECT_EQ(reason, "Error setting option \"sws_flags\"");
  EXPECT_EQ(log.Count(llError, "Error setting option \"sws_flags\""), 1);
}

TEST(FFOptions, DebugOptionsRaiseTheLoggerLevel) {
  LoadSystemLibraries();
  for (const char* name : {"debug", "fdebug"}) {
    SCOPED_TRACE(name);
    // The logger level is global, so it is reset before each name; otherwise the second iteration
    // would find llDebug already set by the first.
    GlobalLogger().SetLogLevel(llInfo);
    TFFOptions options;
    options.Init();
    EXPECT_EQ(options.RouteOption(name, "0"), 0);
    EXPECT_EQ(GlobalLogger().LogLevel(), llDebug);
  }
}

TEST(FFOptions, InitWithoutLibrariesMakesNoHolder) {
  // Whether the libraries are bound is process-wide state, so this case can only be checked when
  // no earlier test has loaded them.
  if (lav::sws_getContext) GTEST_SKIP() << "an earlier test of this process bound the libraries";
  TFFOptions options;
  options.Init();
  EXPECT_EQ(options.ScalerOptions(), nullptr);
  EXPECT_EQ(options.ResamplerOptions(), nullptr);
  // Clear must also cope with holders that were never created.
  options.Clear();
}

TEST(FFOptions, GroupsOfOneParse) {
  LoadSystemLibraries();
  TFFOptions options;
  // ResetGroups creates the scaler and resampler holders by itself; Init is not called here.
  options.ResetGroups();
  ASSERT_NE(options.ScalerOptions(), nullptr);
  ASSERT_NE(options.ResamplerOptions(), nullptr);

  // The bool selects the group: false puts the entry in the global group and true in the file
  // group.
  options.AddGroupEntry(nullptr, false, "y", "");
  options.AddGroupEntry(nullptr, true, "c:v", "libx264");
  options.AddGroupEntry(nullptr, true, "ss", "5");
  ASSERT_EQ(options.RouteOption("b:v", "1M"), 0);
  ASSERT_EQ(options.RouteOption("fflags", "+genpts"), 0);
  ASSERT_EQ(options.RouteOption("sws_flags", "neighbor"), 0);
  // Raw pointers are kept so the checks below can compare identity once CloseFileGroup has moved
  // ownership.
  SwsContext* scaler = options.ScalerOptions();
  SwrContext* resampler = options.ResamplerOptions();

  // CloseFileGroup moves the collected dictionaries and both holders into the file group, then
  // starts empty dictionaries and new holders for the next file.
  options.CloseFileGroup();
  const TFileOptionGroup& file = options.FileGroup();
  ASSERT_EQ(options.GlobalGroup().Entries.size(), 1u);
  EXPECT_EQ(options.GlobalGroup().Entries[0].Key, "y");
  ASSERT_EQ(file.Entries.size(), 2u);
  EXPECT_EQ(file.Entries[0].Key, "c:v");
  EXPECT_EQ(file.Entries[0].Arg, "libx264");
  EXPECT_EQ(file.Entries[1].Key, "ss");
  // The collected options moved into the file group; fresh, empty ones
  // collect the next file's.
  EXPECT_EQ(DictToMap(file.CodecOptions.get()), (TDict{{"b:v", "1M"}}));
  EXPECT_EQ(DictToMap(file.FormatOptions.get()), (TDict{{"fflags", "+genpts"}}));
  EXPECT_EQ(file.ScalerOptions.get(), scaler);
  EXPECT_EQ(file.ResamplerOptions.get(), resampler);
  int64_t flags = 0;
  ASSERT_GE(lav::av_opt_get_int(file.ScalerOptions.get(), "sws_flags", 0, &flags), 0);
  // "neighbor" is stored as SWS_POINT.
  EXPECT_EQ(flags, SWS_POINT);
  EXPECT_EQ(options.CodecOptions(), nullptr);
  EXPECT_EQ(options.FormatOptions(), nullptr);
  EXPECT_NE(options.ScalerOptions(), nullptr);
  // The new scaler holder must be a different object from the one now owned by the file group.
  EXPECT_NE(options.ScalerOptions(), scaler);
  EXPECT_NE(options.ResamplerOptions(), nullptr);

  // The file group still holds the last file's options.
  EXPECT_THROW(options.CloseFileGroup(), EAssertionFailed);

  // ResetGroups empties both groups and releases the file group's options, so the check that
  // refused the second close passes again.
  options.ResetGroups();
  EXPECT_TRUE(options.GlobalGroup().Entries.empty());
  EXPECT_TRUE(options.FileGroup().Entries.empty());
  EXPECT_EQ(options.FileGroup().CodecOptions, nullptr);
  EXPECT_EQ(options.FileGroup().ScalerOptions, nullptr);
  EXPECT_NE(options.ScalerOptions(), nullptr);
  EXPECT_NO_THROW(options.CloseFileGroup());
}

// ---- Codec options per stream --------------------------------------------

TEST(FFUtilsStreams, FilterCodecOptionsPerStream) {
  LoadSystemLibraries();
  const AVDictionaryPtr opts = MapToDict({{"b:v", "1M"}, {"b:a", "128k"}, {"crf", "20"}, {"threads", "2"}});
  TStreamContext output(true, {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264}, {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC}});
  const AVCodec* x264 = lav::avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(x264, nullptr);

  // For the video stream, "b:v" matches and is stored without its specifier as "b", while "b:a"
  // does not match. "crf" survives as a private option of libx264, and "threads" is a generic
  // codec option.
  AVDictionaryPtr video = FilterCodecOptions(opts.get(), AV_CODEC_ID_H264, output.Context, x264, output.Context->streams[0]);
  EXPECT_EQ(DictToMap(video.get()), (TDict{{"b", "1M"}, {"crf", "20"}, {"threads", "2"}}));
  // No codec given: the encoder of the id, whose private options lack "crf".
  AVDictionaryPtr audio = FilterCodecOptions(opts.get(), AV_CODEC_ID_AAC, output.Context, nullptr, output.Context->streams[1]);
  EXPECT_EQ(DictToMap(audio.get()), (TDict{{"b", "128k"}, {"threads", "2"}}));

  // Decoding: "b" is an encoding option, so only "threads" remains.
  TStreamContext input(false, {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264}});
  // The input context makes the filter check options against the decoder.
  AVDictionaryPtr decoding = FilterCodecOptions(opts.get(), AV_CODEC_ID_H264, input.Context, nullptr, input.Context->streams[0]);
  EXPECT_EQ(DictToMap(decoding.get()), (TDict{{"threads", "2"}}));

  // The media-type letter is dropped when only the rest is a codec option.
  const AVDictionaryPtr prefixed = MapToDict({{"vb", "3M"}, {"ab", "96k"}});
  // "vb" is stored as "b" because 'v' matches the video stream; "ab" does not appear in the result
  // for this video stream.
  AVDictionaryPtr stripped = FilterCodecOptions(prefixed.get(), AV_CODEC_ID_H264, output.Context, x264, output.Context->streams[0]);
  EXPECT_EQ(DictToMap(stripped.get()), (TDict{{"b", "3M"}}));
}

TEST(FFUtilsStreams, FilterCodecOptionsHasNoResultWhen) {
  LoadSystemLibraries();
  TStreamContext output(true, {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264}, {AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE}});
  const struct {
    const char* Why;
    TDict Options;
    int Stream;
  } cases[] = {
      {"a specifier is invalid", {{"b:v", "1M"}, {"crf:zz", "20"}}, 0},
      {"no option applies", {{"b:a", "128k"}, {"nosuch", "1"}}, 0},
      {"there is no codec", {{"b", "1M"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    const AVDictionaryPtr opts = MapToDict(c.Options);
    AVStream* st = output.Context->streams[c.Stream];
    EXPECT_EQ(FilterCodecOptions(opts.get(), st->codecpar->codec_id, output.Context, nullptr, st), nullptr);
  }
}

TEST(FFUtilsStreams, FindStreamInfoOptionsOnePerStream) {
  LoadSystemLibraries();
  TStreamContext empty(false, {});
  const AVDictionaryPtr opts = MapToDict({{"threads:v", "2"}, {"threads:a", "1"}});
  // With no streams there is no array at all: Data() is null, not a pointer to zero elements.
  TStreamOptions none = FindStreamInfoOptions(empty.Context, opts.get());
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Data(), nullptr);

  TStreamContext input(false, {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264},
                               {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP3},
                               {AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE}});
  // The result has one slot per stream, in stream order; each slot holds only the options whose
  // specifier matches that stream, with the specifier removed.
  TStreamOptions perStream = FindStreamInfoOptions(input.Context, opts.get());
  ASSERT_EQ(perStream.Count(), 3u);
  ASSERT_NE(perStream.Data(), nullptr);
  // A video stream's probe decodes no picture larger than the limit.
  EXPECT_EQ(DictToMap(perStream.At(0)), (TDict{{"max_pixels", "100000000"}, {"threads", "2"}}));
  EXPECT_EQ(DictToMap(perStream.At(1)), (TDict{{"threads", "1"}}));
  // The data stream has no codec, so its slot stays null.
  EXPECT_EQ(perStream.At(2), nullptr);

  // Moving transfers the array, and the source then reports Empty.
  TStreamOptions moved = std::move(perStream);
  EXPECT_EQ(moved.Count(), 3u);
  EXPECT_TRUE(perStream.Empty());
}

TEST(FFUtilsStreams, MatchStreamSpecifier) {
  LoadSystemLibraries();
  TStreamContext input(false, {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264}, {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC}});
  AVStream* audio = input.Context->streams[1];
  // The result is 1 for a match and 0 for no match, and negative for an unparsable specifier; "1"
  // matches by stream index.
  EXPECT_EQ(MatchStreamSpecifier(input.Context, audio, "a"), 1);
  EXPECT_EQ(MatchStreamSpecifier(input.Context, audio, "1"), 1);
  EXPECT_EQ(MatchStreamSpecifier(input.Context, audio, "v"), 0);
  EXPECT_LT(MatchStreamSpecifier(input.Context, audio, "zz"), 0);
}

// ---- Texts -----------------------------------------------------------------

TEST(FFUtilsTexts, ErrorText) {
  // An empty prefix gives the bare text, and any other prefix gives "prefix: text". Codes -22 and
  // -10022 share one combined text. -10112 and -11004 give their Winsock names. Any code without a
  // text, including 0 and AVERROR_HTTP_NOT_FOUND, falls back to "Error number N occurred".
  const struct {
    const char* Prefix;
    int Code;
    const char* Text;
  } cases[] = {
      {"", AVERROR_EOF, "End of file"},
      {"", AVERROR_OPTION_NOT_FOUND, "Option not found"},
      {"", AVERROR_BUG2, "Internal bug, should not have happened"},
      {"", AVERROR_EXPERIMENTAL,
       "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},
      {"", -22, "Invalid argument / Invalid data found when processing input"},
      {"", -10022, "Invalid argument / Invalid data found when processing input"},
      {"", AVERROR(EAGAIN), "Resource temporarily unavailable / Try again"},
      {"", AVERROR(ENOMEM), "Not enough space / Out of memory"},
      {"", -131, "State not recoverable"},
      {"", -10112, "WSAEREFUSED"},
      {"", -11004, "WSANO_DATA"},
      {"", -1234, "Error number -1234 occurred"},
      {"", AVERROR_HTTP_NOT_FOUND, "Error number -875574520 occurred"},
      {"", 0, "Error number 0 occurred"},
      {"x", -2, "x: No such file or directory"},
      {"open", -1234, "open: Error number -1234 occurred"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(ErrorText(c.Prefix, c.Code), c.Text);
  }
  // The one-argument overload has no prefix.
  EXPECT_EQ(ErrorText(-5), "I/O error");
}

TEST(FFUtilsTexts, TimeAndFramePeriod) {
  // TimeText works in microseconds and does not wrap hours at 24. Worked case: 3723004000 µs plus
  // 5000 is 3723.009 s, which is 1 h 2 min 3 s and .009. 994999 plus 5000 gives .999, while 995000
  // carries over to a whole second.
  const struct {
    int64_t Microseconds;
    const char* Text;
  } times[] = {
      {3723004000, "01:02:03.009"},  // 5 ms are added before splitting
      {0, "00:00:00.005"},
      {994999, "00:00:00.999"},
      {995000, "00:00:01.000"},
      {int64_t{360000} * 1000000, "100:00:00.005"},
      {AV_NOPTS_VALUE, "N/A"},
  };
  for (const auto& c : times) {
    SCOPED_TRACE(c.Microseconds);
    EXPECT_EQ(TimeText(c.Microseconds), c.Text);
  }

  // The period is in microseconds, truncated: 30000/1001 gives 1001000000/30000 = 33366.67, which
  // becomes 33366. A rate with a zero numerator or denominator falls back to 40000.
  const struct {
    AVRational Rate;
    int64_t Period;
  } rates[] = {{{0, 0}, 40000}, {{25, 0}, 40000}, {{0, 1}, 40000}, {{30000, 1001}, 33366}, {{50, 1}, 20000}};
  for (const auto& c : rates) {
    SCOPED_TRACE(testing::Message() << c.Rate.num << "/" << c.Rate.den);
    EXPECT_EQ(FramePeriod(c.Rate), c.Period);
  }
}

TEST(FFUtilsTexts, TimeTextInConvertsTheTimeBase) {
  LoadSystemLibraries();
  // TimeTextIn rescales to microseconds, then formats like TimeText. So 61 s of 1/90000 ticks
  // gives 00:01:01.005, and 1500 ms gives 1.5 s plus the 5 ms, which is 1.505.
  EXPECT_EQ(TimeTextIn(90000 * 61, AVRational{1, 90000}), "00:01:01.005");
  EXPECT_EQ(TimeTextIn(1500, AVRational{1, 1000}), "00:00:01.505");
  EXPECT_EQ(TimeTextIn(2000000, AV_TIME_BASE_Q), "00:00:02.005");
  EXPECT_EQ(TimeTextIn(AV_NOPTS_VALUE, AVRational{1, 90000}), "N/A");
}

TEST(FFUtilsTexts, TimeZone) {
  // Bias is in minutes and is UTC minus local time, so a zone ahead of UTC has a negative bias.
  // LocalOffsetDays is the same offset in days with the sign flipped.
  const struct {
    const char* Zone;
    const char* Text;
    int Bias;
  } zones[] = {
      {"UTC0", "UTC", 0},
      {"IST-5:30", "UTC+05:30", -330},  // east of Greenwich: local time is ahead of UTC
      {"CST-8", "UTC+08:00", -480},
      {"EST+5", "UTC-05:00", 300},
  };
  for (const auto& c : zones) {
    SCOPED_TRACE(c.Zone);
    // TZ is set before each case's calls so they read this case's zone.
    ASSERT_EQ(setenv("TZ", c.Zone, 1), 0);
    EXPECT_EQ(TimeZoneText(), c.Text);
    EXPECT_EQ(TimeZoneText(c.Bias), c.Text);
    EXPECT_EQ(TimeZoneBias(), c.Bias);
    EXPECT_DOUBLE_EQ(LocalOffsetDays(), -c.Bias / 1440.0);
    // 86400 + 43200 seconds after the epoch is 1.5 days. The result is 25569 plus 1.5 plus the
    // local offset: for EST+5 that offset is -300/1440, about -0.2083 days.
    EXPECT_DOUBLE_EQ(UnixToLocalDateTime(86400 + 43200), 25569.0 + 1.5 - c.Bias / 1440.0);
  }
}

TEST(FFUtilsTexts, NamesAndTimeStamps) {
  const std::pair<int, const char*> types[] = {{AVMEDIA_TYPE_VIDEO, "Video"},   {AVMEDIA_TYPE_AUDIO, "Audio"},
                                               {AVMEDIA_TYPE_DATA, "Data"},     {AVMEDIA_TYPE_SUBTITLE, "Subtitle"},
                                               {AVMEDIA_TYPE_ATTACHMENT, "Attachment"},
                                               {AVMEDIA_TYPE_UNKNOWN, "Unknown"}, {5, "Unknown"}};
  // Every value outside the known media types, such as 5, gives "Unknown".
  for (const auto& [type, name] : types) EXPECT_EQ(MediaTypeName(type), name) << type;

  EXPECT_EQ(TsToText(AV_NOPTS_VALUE), "NOPTS");
  // Without a time base the raw ticks are printed; with one, seconds are printed to six
  // significant digits. For example 135000/90000 gives 1.5, 1/3 gives 0.333333, and 123456789 s
  // switches to exponent form.
  EXPECT_EQ(TsToText(-9000000000LL), "-9000000000");
  EXPECT_EQ(TsToText(AV_NOPTS_VALUE, AVRational{1, 90000}), "NOPTS");
  EXPECT_EQ(TsToText(135000, AVRational{1, 90000}), "1.5");
  EXPECT_EQ(TsToText(1, AVRational{1, 3}), "0.333333");
  EXPECT_EQ(TsToText(123456789, AVRational{1, 1}), "1.23457e+08");

  // The first character goes in the lowest byte: 'X' (0x58) is last in 0x44495658.
  EXPECT_EQ(FourCC('X', 'V', 'I', 'D'), 0x44495658u);
  EXPECT_FALSE(RegisterProtocolOnce("unicode"));
}

TEST(FFUtilsTexts, DictValueOr) {
  LoadSystemLibraries();
  const AVDictionaryPtr dict = MapToDict({{"language", "eng"}, {"title", ""}});
  EXPECT_EQ(DictValueOr(dict.get(), "language", "und"), "eng");
  // An empty stored value is returned as it is; the fallback is used only when the key is absent.
  EXPECT_EQ(DictValueOr(dict.get(), "title", "none"), "");
  // The whole key must match, so "lang" does not match "language".
  EXPECT_EQ(DictValueOr(dict.get(), "lang", "und"), "und");  // whole keys only
  // A null dictionary gives the fallback.
  EXPECT_EQ(DictValueOr(nullptr, "language", "und"), "und");
}

TEST(FFUtilsTexts, CodecNameText) {
  LoadSystemLibraries();
  // The text takes the form "name(long name)". With Encoder set, the id's encoder is named
  // instead, here libx264. A given codec is used even when the id is NONE. An id without a codec,
  // like MPEG2TS, gives the bare id name.
  const AVCodec* h264Decoder = lav::avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(h264Decoder, nullptr);
  const struct {
    AVCodecID Id;
    uint32_t Tag;
    const AVCodec* Codec;
    bool Encoder;
    const char* Text;
  } cases[] = {
      {AV_CODEC_ID_H264, 0, nullptr, false, "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)"},
      {AV_CODEC_ID_H264, 0, nullptr, true, "libx264(libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)"},
      {AV_CODEC_ID_NONE, 0, h264Decoder, false, "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)"},
      {AV_CODEC_ID_MPEG2TS, 0, nullptr, false, "mpeg2ts"},
      {AV_CODEC_ID_NONE, FourCC('X', 'V', 'I', 'D'), nullptr, false, "XVID / 0x44495658"},
      {AV_CODEC_ID_NONE, FourCC('a', 'b', ' ', '~'), nullptr, false, "ab ~ / 0x7E206261"},
      {AV_CODEC_ID_NONE, FourCC('X', 'V', 'I', '\x7f'), nullptr, false, "0x7f495658"},
      {AV_CODEC_ID_NONE, 1, nullptr, false, "0x0001"},
      {AV_CODEC_ID_NONE, 0, nullptr, false, "0x0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(CodecNameText(c.Id, c.Tag, c.Codec, c.Encoder), c.Text);
  }

  // The parameters overload reads the type, tag and id from codecpar; the id stays NONE after
  // allocation, so the tag is what gets shown.
  AVCodecParametersPtr par(lav::avcodec_parameters_alloc());
  ASSERT_NE(par, nullptr);
  par->codec_type = AVMEDIA_TYPE_DATA;
  par->codec_tag = FourCC('X', 'V', 'I', 'D');
  EXPECT_EQ(CodecNameText(par.get(), nullptr, false), "XVID / 0x44495658");
}

// ---- Files and arrays ------------------------------------------------------

TEST(FFUtilsFiles, ReadWholeFile) {
  LoadSystemLibraries();
  TLogCapture log;
  const std::string folder = ScratchFolder();
  const struct {
    const char* Name;
    std::string Content;
  } files[] = {{"empty.txt", ""}, {"three.bin", std::string("a\0c", 3)}};
  for (const auto& c : files) {
    SCOPED_TRACE(c.Name);
    const std::string path = folder + "/" + c.Name;
    // The temporary stream is flushed and closed at the end of the statement, before ReadWholeFile
    // opens the file.
    std::ofstream(path, std::ios::binary) << c.Content;
    AVMemoryPtr<uint8_t> buffer;
    int size = -1;
    ASSERT_EQ(ReadWholeFile(path, buffer, size), 0);
    ASSERT_NE(buffer, nullptr);
    // The buffer gets one extra zero byte that is counted in size. So an empty file still gives a
    // non-null buffer with size 1, and content with an embedded NUL is returned in full.
    ASSERT_EQ(size, static_cast<int>(c.Content.size()) + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()), c.Content.size()), c.Content);
    EXPECT_EQ(buffer.get()[c.Content.size()], 0);
  }

  const std::string missing = folder + "/missing.txt";
  AVMemoryPtr<uint8_t> buffer;
  int size = 7;
  // A missing file gives -1, a null buffer and size reset to 0 (from 7), and logs one error naming
  // the quoted path.
  EXPECT_EQ(ReadWholeFile(missing, buffer, size), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(log.Count(llError, "Cannot read file \"" + missing + "\""), 1);
}

TEST(FFUtilsFiles, GrowArray) {
  LoadSystemLibraries();
  int count = 2;
  AVMemoryPtr<int32_t> array(static_cast<int32_t*>(lav::av_malloc(2 * sizeof(int32_t))));
  ASSERT_NE(array, nullptr);
  array.get()[0] = 11;
  array.get()[1] = 22;
  // Dirty memory first, so the zero-fill is what makes the new elements 0.
  array.reset(GrowArray(array.release(), count, 64));
  for (int i = 2; i < 64; ++i) array.get()[i] = -1;
  count = 2;
  // count is both input and output: it goes in as the current length and comes back as 5.
  array.reset(GrowArray(array.release(), count, 5));
  ASSERT_EQ(count, 5);
  EXPECT_EQ(array.get()[0], 11);
  EXPECT_EQ(array.get()[1], 22);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(array.get()[i], 0) << i;

  // Never shrinks.
  int32_t* before = array.get();
  // A request below the current count returns the same pointer and leaves count unchanged.
  EXPECT_EQ(GrowArray(before, count, 3), before);
  EXPECT_EQ(count, 5);

  int32_t* kept = array.get();
  try {
    // This size is refused with "Array too big.", and count stays 5.
    GrowArray(kept, count, INT_MAX / 4);
    FAIL() << "no exception";
  } catch (const EFFError& e) {
    EXPECT_STREQ(e.what(), "Array too big.");
  }
  EXPECT_EQ(count, 5);

  // The allocator's limit stands in for memory running out.
  lav::av_max_alloc(64);
  try {
    GrowArray(kept, count, 100);
    FAIL() << "no exception";
  } catch (const EFFError& e) {
    EXPECT_STREQ(e.what(), "Could not alloc buffer.");
  }
  // The allocator limit is process-wide, so it is put back for later tests; the old array is still
  // intact after the failed growth.
  lav::av_max_alloc(INT_MAX);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(array.get()[0], 11);
}
