// The option handlers with behaviour of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "FFLog.h"
#include "FFmpegOptTestTask.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "TestSupport.h"

// The test needs SSE2 in the detected flags so that "-sse2" has something to remove; without it
// the check at the end would pass for the wrong reason.
TEST(OptionHandlers, CpuFlagsChangeTheFlagsInForce) {
  LoadSystemLibraries();
  const int detected = lav::av_get_cpu_flags();
  if (!(detected & AV_CPU_FLAG_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
  // The destructor runs even when an ASSERT leaves the test early, so forced flags never leak into
  // later tests; -1 hands flag choice back to detection.
  struct TRestore {
    ~TRestore() { lav::av_force_cpu_flags(-1); }
  } restore;

  TParse p;
  // A leading "-" takes one flag away from the detected set rather than replacing the whole set.
  ASSERT_EQ(p.Run(" -cpuflags -sse2"), 0) << p.Task.LastError();
  EXPECT_EQ(lav::av_get_cpu_flags() & AV_CPU_FLAG_SSE2, 0);
  EXPECT_EQ(lav::av_get_cpu_flags() & AV_CPU_FLAG_MMX, detected & AV_CPU_FLAG_MMX);  // the rest stays

  TParse bad;
  // An unknown flag name makes Run return a negative code, and the error text starts with the
  // fixed prefix and quotes the argument.
  EXPECT_LT(bad.Run(" -cpuflags +nonsense"), 0);
  EXPECT_TRUE(bad.Task.LastError().starts_with("Failed to parse cpu flags \"+nonsense\": ")) << bad.Task.LastError();
}

TEST(OptionHandlers, DeinterlaceWarnsAndIsKept) {
  LoadSystemLibraries();
  TLogCapture log;
  TParse p;
  // The option is still parsed and stored as 1 even though it logs a deprecation warning.
  ASSERT_EQ(p.Run(" -deinterlace"), 0);
  EXPECT_TRUE(log.Contains(llWarning, "-deinterlace is deprecated, use -filter:v yadif instead")) << log.Text();
  EXPECT_EQ(p.Task.OptionValues().Deinterlace, 1);
}

// Each case checks three things: the layout is stored as a hex mask under "ch_layout" with the
// same stream specifier, nothing is stored under the old "channel_layout" key, and the channel
// count lands in Ctx.channels keyed by that specifier. For example, "5.1(side)" gives mask 0x60f
// and "=6", and ":a stereo" gives 0x3 and "a=2".
TEST(OptionHandlers, ChannelLayoutSetsTheLayoutAndTheChannelCount) {
  LoadSystemLibraries();
  const struct {
    const char* Text;
    const char* Key;
    const char* Layout;
    const char* Channels;
  } cases[] = {
      {" -channel_layout mono", "ch_layout", "0x4", "=1"},
      {" -channel_layout:a stereo", "ch_layout:a", "0x3", "a=2"},
      {" -channel_layout 5.1", "ch_layout", "0x3f", "=6"},
      {" -channel_layout 5.1(side)", "ch_layout", "0x60f", "=6"},
      {" -channel_layout 2c", "ch_layout", "0x3", "=2"},
      {" -channel_layout 0x7", "ch_layout", "0x7", "=3"},
      // A bare number keeps its old meaning: a channel mask, not a count.
      {" -channel_layout 3", "ch_layout", "0x3", "=2"},
      {" -channel_layout 4", "ch_layout", "0x4", "=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TParse p;
    ASSERT_EQ(p.Run(c.Text), 0) << p.Task.LastError();
    EXPECT_EQ(DictValue(p.CodecOptions(), c.Key), c.Layout);
    // The old key must be dropped, not kept next to the new one.
    EXPECT_EQ(DictValue(p.CodecOptions(), "channel_layout"), std::nullopt);
    EXPECT_EQ(PairsText(p.Ctx.channels), c.Channels);
  }

  for (const char* text : {" -channel_layout bogus", " -channel_layout 0"}) {
    SCOPED_TRACE(text);
    TLogCapture log;
    TParse p;
    EXPECT_EQ(p.Run(text), AVERROR(EINVAL));
    // Adding 17 skips " -channel_layout " (1 + 15 + 1 characters), which leaves just the rejected
    // argument. Mask 0 is rejected like an unknown name.
    const std::string message = std::string("Unknown channel layout: ") + (text + 17);
    // LastError puts CRLF at the end of each message, so the check is on the message plus "\r\n".
    EXPECT_TRUE(p.Task.LastError().starts_with(message + "\r\n")) << p.Task.LastError();
    EXPECT_TRUE(log.Contains(llError, message));
    // A rejected layout must not leave a partial channel count behind.
    EXPECT_TRUE(p.Ctx.channels.empty());
  }
}

// Names are matched without regard to case, so "DROP" and "Cfr" pass. The numbers -1, 0, 2 and 255
// are also accepted as they stand.
TEST(OptionHandlers, VSyncNamesAndNumbers) {
  LoadSystemLibraries();
  const struct {
    const char* Arg;
    int Method;
  } cases[] = {{"cfr", 1},  {"vfr", 2}, {"passthrough", 0}, {"drop", 255}, {"DROP", 255},
               {"Cfr", 1},  {"2", 2},   {"0", 0},           {"-1", -1},    {"255", 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arg);
    TParse p;
    ASSERT_EQ(p.Run(std::string(" -vsync ") + c.Arg), 0) << p.Task.LastError();
    EXPECT_EQ(p.Task.OptionValues().VideoSyncMethod, c.Method);
  }
  // The rejected values are 3, a name that isn't known, a non-integer and -2. After each failure
  // VideoSyncMethod must still hold its default of -1.
  for (const char* arg : {"3", "fast", "1.0", "-2"}) {
    SCOPED_TRACE(arg);
    TParse p;
    EXPECT_EQ(p.Run(std::string(" -vsync ") + arg), AVERROR(EINVAL));
    EXPECT_TRUE(p.Task.LastError().starts_with(StrFormat("The value for \"vsync\" was \"%s\" which is invalid", arg)));
    EXPECT_EQ(p.Task.OptionValues().VideoSyncMethod, -1);
  }
}

// The UTC time given is converted to the local zone named by TZ, written as "UTC±hh:mm", and the
// fractional seconds are rounded. So .6 turns 05 into 06 and .4 keeps 05, while the
// "20200102T030405Z" case shows the compact form is also read.
TEST(OptionHandlers, TimestampBecomesCreationTimeInLocalTime) {
  LoadSystemLibraries();
  const struct {
    const char* Zone;
    const char* Arg;
    const char* Metadata;
  } cases[] = {
      {"UTC0", "2020-01-02T03:04:05Z", "=creation_time=2020-01-02 03:04:05 UTC"},
      {"CST-8", "2020-01-02T03:04:05.6Z", "=creation_time=2020-01-02 11:04:06 UTC+08:00"},
      {"EST+5", "2020-01-02 03:04:05.4Z", "=creation_time=2020-01-01 22:04:05 UTC-05:00"},
      {"IST-5:30", "20200102T030405Z", "=creation_time=2020-01-02 08:34:05 UTC+05:30"},
      // The offset is the one in force at that date, whatever the season now.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2020-07-01T12:00:00Z", "=creation_time=2020-07-01 14:00:00 UTC+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2020-01-01T12:00:00Z", "=creation_time=2020-01-01 13:00:00 UTC+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + c.Arg);
    // TZ is set before each parse because the conversion reads the process zone. The value stays
    // set after the loop.
    ASSERT_EQ(setenv("TZ", c.Zone, 1), 0);
    TLogCapture log;
    TParse p;
    ASSERT_EQ(p.Run(std::string(" -timestamp \"") + c.Arg + "\""), 0) << p.Task.LastError();
    EXPECT_EQ(PairsText(p.Ctx.metadata), c.Metadata);
    EXPECT_TRUE(log.Contains(llWarning, "timestamp is deprecated, set the \"creation_time\" metadata tag instead."));
  }

  // "now" can't be compared with a fixed value, so only the format and the +08:00 offset of the
  // zone are checked.
  ASSERT_EQ(setenv("TZ", "CST-8", 1), 0);
  TParse now;
  ASSERT_EQ(now.Run(" -timestamp now"), 0);
  EXPECT_TRUE(std::regex_match(PairsText(now.Ctx.metadata),
                               std::regex("=creation_time=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\\+08:00")))
      << PairsText(now.Ctx.metadata);
}

// An unqualified -b or -profile is stored as the video variant and logs one "ambiguous" warning.
// Qualified forms pass through without a warning, and -timecode becomes the codec option
// gop_timecode.
TEST(OptionHandlers, RenamingHandlers) {
  LoadSystemLibraries();
  const struct {
    const char* Text;
    const char* CodecOptions;
    const char* Warning;
  } cases[] = {
      {" -b 800k", "b:v=800k", "Please use -b:a or -b:v, -b is ambiguous"},
      {" -b:a 64k -b:v 1M", "b:a=64k;b:v=1M", nullptr},
      {" -profile main", "profile:v=main", "Please use -profile:a or -profile:v, -profile is ambiguous"},
      {" -profile:a aac_low", "profile:a=aac_low", nullptr},
      {" -timecode 01:00:00:00", "gop_timecode=01:00:00:00", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    TParse p;
    ASSERT_EQ(p.Run(c.Text), 0) << p.Task.LastError();
    EXPECT_EQ(DictText(p.CodecOptions()), c.CodecOptions);
    // The count must be exactly one, so a handler that warned twice would fail this check.
    EXPECT_EQ(log.Count(llWarning, "ambiguous"), c.Warning ? 1 : 0) << log.Text();
    if (c.Warning) {
      EXPECT_TRUE(log.Contains(llWarning, c.Warning));
    }
  }

  TLogCapture log;
  TParse p;
  // -qscale with no specifier lands in qscales as "v=3" and warns. A timecode containing ';' shows
  // up in the global metadata, marked by the "g" specifier.
  ASSERT_EQ(p.Run(" -qscale 3 -timecode 10:00:00;00"), 0);
  EXPECT_EQ(PairsText(p.Ctx.qscales), "v=3");
  EXPECT_TRUE(log.Contains(llWarning, "Please use -q:a or -q:v, -qscale is ambiguous"));
  EXPECT_EQ(PairsText(p.Ctx.metadata), "g=timecode=10:00:00;00");
}

// The option task alone, without the engine, gives the stream map options
// their meaning while the output's text is parsed.
TEST(OptionHandlers, StreamMapOptionsTakeEffectWhileParsing) {
  LoadSystemLibraries();
  TParse p;
  {
    // The scope ends the input's option context before NextFile moves parsing on to the output's
    // options.
    TOptContextScope input(p.Task);
    ASSERT_EQ(p.Task.OpenInputFile(input.Context(), "", FixturePath(FixtureTwoStreamMkv), ""), 0)
        << p.Task.LastError();
  }
  p.NextFile();
  ASSERT_EQ(p.Run(" -map 0:v -map_channel 0.1.0 -streamid 0:5 -map [out] -vhook m.so -VideoHookBitsPixel 24"), 0)
      << p.Task.LastError();
  std::vector<std::string> maps;
  for (const TStreamMap& map : p.Ctx.stream_maps)
    maps.push_back(map.linklabel.empty() ? StrFormat("%d:%d", map.file_index, map.stream_index) : map.linklabel);
  // "-map 0:v" resolves to a concrete stream index in the opened fixture while parsing, whereas
  // "[out]" keeps only its link label. The -vhook options are accepted without adding any map.
  EXPECT_EQ(maps, (std::vector<std::string>{"0:0", "out"}));
  ASSERT_EQ(p.Ctx.channel_maps.size(), 1u);
  const TAudioChannelMap& channel = p.Ctx.channel_maps[0];
  EXPECT_EQ(StrFormat("%d.%d.%d", channel.file_idx, channel.stream_idx, channel.channel_idx), "0.1.0");
  // "-streamid 0:5" fills slot 0 of streamid_map with 5.
  EXPECT_EQ(p.Ctx.streamid_map, (std::vector<int32_t>{5}));
}

TEST(OptionHandlers, TaskWideTextsAndGraphs) {
  LoadSystemLibraries();
  TParse p;
  ASSERT_EQ(p.Run(" -vstats -filter_complex \"[0:v]null[v]\" -filter_complex anullsrc"), 0) << p.Task.LastError();
  // A bare -vstats makes up a file name with six digits. -filter_complex descriptions are kept at
  // task level in the order they were given.
  EXPECT_TRUE(std::regex_match(p.Task.OptionValues().VStatsFileName, std::regex("vstats_\\d{6}\\.log"))) << p.Task.OptionValues().VStatsFileName;
  EXPECT_EQ(GraphDescriptions(p.Task), (std::vector<std::string>{"[0:v]null[v]", "anullsrc"}));
  p.NextFile();
  // A quoted name keeps its space. After NextFile it replaces the generated name, because the
  // value is task-wide and not per file.
  ASSERT_EQ(p.Run(" -vstats_file \"my stats.log\""), 0);
  EXPECT_EQ(p.Task.OptionValues().VStatsFileName, "my stats.log");
}

TEST(OptionHandlers, MaxAllocLimitsTheLibraryAllocations) {
  LoadSystemLibraries();
  struct TRestore {
    // Resets the allocation ceiling to INT_MAX on exit so the limit can't starve later tests.
    ~TRestore() { lav::av_max_alloc(INT_MAX); }
  } restore;
  TParse p;
  ASSERT_EQ(p.Run(" -max_alloc 1000000"), 0) << p.Task.LastError();
  // 2000000 bytes is over the 1000000 limit, so av_malloc returns null, while 1000 bytes still
  // succeeds.
  AVMemoryPtr<> big(lav::av_malloc(2000000));
  EXPECT_EQ(big, nullptr);
  AVMemoryPtr<> small(lav::av_malloc(1000));
  EXPECT_NE(small, nullptr);
  p.NextFile();
  // A negative limit is rejected with EINVAL.
  EXPECT_EQ(p.Run(" -max_alloc -5"), AVERROR(EINVAL));
}

TEST(OptionHandlers, ProgressOpensItsOutput) {
  LoadSystemLibraries();
  const std::string file = ScratchFolder() + "/progress.txt";
  {
    TOptTask task;
    TOptContext ctx;
    task.PrepareOptContext(ctx);
    ASSERT_EQ(task.ParseOptions(ctx, " -progress \"" + file + "\"", "output file", ""), 0) << task.LastError();
    ASSERT_NE(task.OptionValues().ProgressIO, nullptr);
    // Opening the output arms the task's write deadline only for the open itself; it must be back
    // to NotArmed once parsing returns.
    EXPECT_EQ(task.WriteStartTime(), TCustomFFmpegOpt::NotArmed) << "the opening's time-out outlived it";
    lav::avio_printf(task.OptionValues().ProgressIO.get(), "frame=1\n");
    task.ReleaseOptContext(ctx);
  }
  // 8 bytes is the length of "frame=1\n". It only reaches the file if the IO context was flushed
  // and closed when the task was destroyed.
  EXPECT_EQ(std::filesystem::file_size(file), 8u);  // flushed and closed with the task
  {
    // The output asks the task's write deadline: a cancelled write ends.
    TLogCapture log;
    TOptTask task;
    TOptContext ctx;
    task.PrepareOptContext(ctx);
    ASSERT_EQ(task.ParseOptions(ctx, " -progress \"" + file + "\"", "output file", ""), 0) << task.LastError();
    // Arming the deadline with a start time of 0 makes the flush below give up. That is seen as
    // the "connecting/writing canceled" log line.
    TEngineTestAccess::Deadline(task).SetWriteStartTime(0);
    lav::avio_printf(task.OptionValues().ProgressIO.get(), "frame=1\n");
    lav::avio_flush(task.OptionValues().ProgressIO.get());
    EXPECT_TRUE(log.Contains(llInfo, "connecting/writing canceled")) << log.Text();
    task.ReleaseOptContext(ctx);
  }

  TLogCapture log;
  TParse p;
  // If the open fails, the error names the URL and the system reason, and ProgressIO stays null.
  EXPECT_LT(p.Run(" -progress /nonexistent-folder/progress.txt"), 0);
  EXPECT_EQ(p.Task.OptionValues().ProgressIO, nullptr);
  EXPECT_TRUE(log.Contains(llError, "Failed to open progress URL \"/nonexistent-folder/progress.txt\": "
                                    "No such file or directory"))
      << log.Text();
}

TEST(OptionHandlers, DeviceOptionsGoToTheDictionary) {
  LoadSystemLibraries();
  // Whether "standard" exists depends on the device classes linked into the format library, so the
  // test looks for it among the child classes before choosing which result to expect.
  const AVClass* formatClass = lav::avformat_get_class();
  const bool known = lav::av_opt_find(&formatClass, "standard", nullptr, 0,
                                      AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
  TLogCapture log;
  TParse p;
  // -tvstd always warns. It succeeds only when "standard" can be set, and otherwise fails with
  // AVERROR_OPTION_NOT_FOUND and a two-line error.
  const int ret = p.Run(" -tvstd pal", "", true);
  EXPECT_TRUE(log.Contains(llWarning, "This option is deprecated, use -standard."));
  if (known) {
    EXPECT_EQ(ret, 0) << p.Task.LastError();
    EXPECT_EQ(DictValue(p.FormatOptions(), "standard"), "pal");
  } else {
    EXPECT_EQ(ret, AVERROR_OPTION_NOT_FOUND);
    EXPECT_EQ(p.Task.LastError(), "Failed to set value \"pal\" for option \"tvstd\"\r\nOption not found");
  }
}
