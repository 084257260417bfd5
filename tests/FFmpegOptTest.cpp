// The option table and the option-text parser: lookup, groups, values,
// strict and lenient modes, presets, messages and per-stream lookups.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOptTestTask.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

// Position of the first captured line at the level containing the text, or -1.
int LinePosition(TLogCapture& log, TLogLevel level, const std::string& text) {
  // The captured lines are copied and scanned in order, so comparing the results of two calls
  // shows which line was logged first.
  const std::vector<TCapturedLine> lines = log.Lines();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].Level == level && lines[i].Text.find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> GroupKeys(const std::vector<TGroupEntry>& entries) {
  std::vector<std::string> keys;
  // Rendering each entry as "key=arg" lets a whole group be compared as one vector; flag options
  // appear with the argument "1", as in "y=1".
  for (const TGroupEntry& entry : entries) keys.push_back(entry.Key + "=" + entry.Arg);
  return keys;
}

}  // namespace

TEST(FFmpegOptTable, LookupIsByNameBeforeTheSpecifierAndFirstMatchWins) {
  LoadSystemLibraries();
  TOptTask task;
  task.BuildOptionTable();
  const std::vector<TOptionEntry>& table = task.OptionTable();
  // The table has 155 rows. Rebuilding must keep the same storage, which the address check below
  // relies on.
  ASSERT_EQ(table.size(), 155u);
  task.BuildOptionTable();  // a second call changes nothing
  EXPECT_EQ(&task.OptionTable()[0], &table[0]);

  // Each name must find a row with that name at or before itself; only the second "stats" row
  // resolves to the earlier one.
  for (const TOptionEntry& entry : table) {
    SCOPED_TRACE(entry.name);
    const TOptionEntry* found = task.FindOption(entry.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, entry.name);
    EXPECT_LE(found, &entry);  // only the second "stats" is shadowed
    if (found != &entry) {
      EXPECT_EQ(entry.name, "stats");
    }
  }

  // Lookup ignores everything from the first ':', is case-sensitive, and matches only whole names,
  // so "cod" and "" find nothing.
  EXPECT_EQ(task.FindOption("c:v"), task.FindOption("c"));
  EXPECT_EQ(task.FindOption("b:a:0"), task.FindOption("b"));
  EXPECT_EQ(task.FindOption("C"), nullptr);          // case-sensitive
  EXPECT_EQ(task.FindOption("cod"), nullptr);        // full length only
  EXPECT_EQ(task.FindOption("codecs")->help, "show available codecs");
  EXPECT_EQ(task.FindOption(""), nullptr);
}

TEST(FFmpegOptGroups, TaskWideAndPerFileOptionsGoToTheirGroups) {
  LoadSystemLibraries();
  TParse p;
  // The run is lenient, so "-report_not_here", which neither the table nor the libraries know, is
  // skipped and appears in neither group.
  ASSERT_EQ(p.Run(" -y -ss 1 -c:v mpeg4 -vcodec h263 -report_not_here 1 -h topic -threads 2", "", false), 0);
  TFFOptions& options = TEngineTestAccess::Options(p.Task);
  EXPECT_EQ(GroupKeys(options.GlobalGroup().Entries), (std::vector<std::string>{"y=1", "h=topic"}));
  EXPECT_EQ(GroupKeys(options.FileGroup().Entries),
            (std::vector<std::string>{"ss=1", "c:v=mpeg4", "vcodec=h263"}));
  // Unknown to the table, known to the codecs: collected for the file.
  EXPECT_EQ(DictValue(p.CodecOptions(), "threads"), "2");
}

TEST(FFmpegOptValues, PerStreamListsKeepEveryOccurrenceWithItsSpecifier) {
  LoadSystemLibraries();
  const struct {
    const char* Text;
    std::function<std::string(const TOptContext&)> List;
    const char* Pairs;
  } cases[] = {
      {" -c:v mpeg4 -c:a copy -vcodec mpeg4 -c copy", [](const TOptContext& c) { return PairsText(c.codec_names); },
       "v=mpeg4;a=copy;v=mpeg4;=copy"},
      {" -acodec mp2 -scodec srt -dcodec copy -codec:v:0 x", [](const TOptContext& c) { return PairsText(c.codec_names); },
       "a=mp2;s=srt;d=copy;v:0=x"},
      {" -vframes 10 -aframes 20 -dframes 30 -frames:s 5", [](const TOptContext& c) { return PairsText(c.max_frames); },
       "v=10;a=20;d=30;s=5"},
      {" -vf scale=2:2 -af volume=2 -filter:v:1 null", [](const TOptContext& c) { return PairsText(c.filters); },
       "v=scale=2:2;a=volume=2;v:1=null"},
      {" -vtag XVID -atag 0x55 -stag tx3g", [](const TOptContext& c) { return PairsText(c.codec_tags); },
       "v=XVID;a=0x55;s=tx3g"},
      {" -absf aac_adtstoasc -vbsf h264_mp4toannexb -bsf:v null", [](const TOptContext& c) { return PairsText(c.bitstream_filters); },
       "a=aac_adtstoasc;v=h264_mp4toannexb;v=null"},
      {" -q 2 -aq 3 -qscale:a 4 -q:v 1.5", [](const TOptContext& c) { return PairsText(c.qscales); },
       "=2;a=3;a=4;v=1.5"},
      {" -ar 44100 -ar:a:1 22050", [](const TOptContext& c) { return PairsText(c.sample_rates); }, "=44100;a:1=22050"},
      {" -copyinkf -copyinkf:a -nocopyinkf:v", [](const TOptContext& c) { return PairsText(c.copy_initial_nonkeyframes); },
       "=1;a=1;v=0"},
      {" -top -1 -top:v:0 1", [](const TOptContext& c) { return PairsText(c.top_field_first); }, "=-1;v:0=1"},
      {" -itsscale 0.5 -itsscale:1 2", [](const TOptContext& c) { return PairsText(c.ts_scales); }, "=0.5;1=2"},
      {" -metadata title=x -metadata:s:a:0 language=eng", [](const TOptContext& c) { return PairsText(c.metadata); },
       "=title=x;s:a:0=language=eng"},
      // Quoted arguments arrive whole, without their quotes.
      {" -metadata title=\"a \\\"b\\\" c\"", [](const TOptContext& c) { return PairsText(c.metadata); },
       "=title=a \"b\" c"},
      {" -vf \"scale=160:120,setdar=4/3\"", [](const TOptContext& c) { return PairsText(c.filters); },
       "v=scale=160:120,setdar=4/3"},
  };
  // Each case parses into a fresh TParse, so the list holds only that text's pairs. PairsText
  // joins "specifier=value" with ';'. Media-letter aliases like -vcodec store their letter as the
  // specifier, and an option with no specifier stores an empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TParse p;
    ASSERT_EQ(p.Run(c.Text), 0) << p.Task.LastError();
    EXPECT_EQ(c.List(p.Ctx), c.Pairs);
  }
}

TEST(FFmpegOptValues, PlainFieldsAndTimes) {
  LoadSystemLibraries();
  const struct {
    const char* Text;
    std::function<int64_t(const TOptContext&)> Field;
    int64_t Value;
  } cases[] = {
      {" -ss 0.5", [](const TOptContext& c) { return c.start_time; }, 500000},
      {" -ss 00:00:00.5", [](const TOptContext& c) { return c.start_time; }, 500000},
      {" -ss 00:01:30", [](const TOptContext& c) { return c.start_time; }, 90000000},
      {" -ss_microsecond 1500000", [](const TOptContext& c) { return c.start_time; }, 1500000},
      {" -TimeStart 0.5", [](const TOptContext& c) { return c.start_time; }, 500000},
      {" -timestart 1.5", [](const TOptContext& c) { return c.start_time; }, 1500000},
      // Half a microsecond rounds to the even neighbour.
      {" -TimeStart 0.0000025", [](const TOptContext& c) { return c.start_time; }, 2},
      {" -TimeStart 0.0000035", [](const TOptContext& c) { return c.start_time; }, 4},
      {" -t 1", [](const TOptContext& c) { return c.recording_time; }, 1000000},
      {" -TimeLength 1", [](const TOptContext& c) { return c.recording_time; }, 1000000},
      {" -timelength 2.25", [](const TOptContext& c) { return c.recording_time; }, 2250000},
      {" -t_microsecond 7", [](const TOptContext& c) { return c.recording_time; }, 7},
      {" -itsoffset -1.5", [](const TOptContext& c) { return c.input_ts_offset; }, -1500000},
      {" -itsoffset_microsecond 42", [](const TOptContext& c) { return c.input_ts_offset; }, 42},
      {" -fs 1048576", [](const TOptContext& c) { return c.limit_filesize; }, 1048576},
      {" -map_chapters 1", [](const TOptContext& c) { return c.chapters_input_file; }, 1},
      {" -re -shortest", [](const TOptContext& c) { return c.rate_emu + c.shortest; }, 2},
      {" -vn -an -sn -dn", [](const TOptContext& c) { return c.video_disable + c.audio_disable + c.subtitle_disable + c.data_disable; }, 4},
      {"", [](const TOptContext& c) { return c.recording_time; }, INT64_MAX},
      {"", [](const TOptContext& c) { return c.chapters_input_file; }, INT32_MAX},
  };
  // Durations are stored in microseconds: "0.5" gives 500000 and "00:01:30" gives 90000000, while
  // the _microsecond forms take whole microseconds. With an empty text, recording_time stays
  // INT64_MAX and chapters_input_file stays INT32_MAX.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TParse p;
    ASSERT_EQ(p.Run(c.Text), 0) << p.Task.LastError();
    EXPECT_EQ(c.Field(p.Ctx), c.Value);
  }

  TParse p;
  ASSERT_EQ(p.Run(" -f matroska -muxdelay 0.25 -muxpreload 1.5 -attach a.ttf -attach b.ttf"), 0);
  EXPECT_EQ(p.Ctx.format, "matroska");
  EXPECT_FLOAT_EQ(p.Ctx.mux_max_delay, 0.25f);
  EXPECT_FLOAT_EQ(p.Ctx.mux_preload, 1.5f);
  // Each -attach adds one entry, in the order written.
  EXPECT_EQ(p.Ctx.attachments, (std::vector<std::string>{"a.ttf", "b.ttf"}));
}

TEST(FFmpegOptValues, TaskWideFieldsAndBooleans) {
  LoadSystemLibraries();
  TParse p;
  // PrintStats is 1 before any parsing, so the -nostats at the end is what brings it to 0.
  ASSERT_EQ(p.Task.OptionValues().PrintStats, 1);
  ASSERT_EQ(p.Run(" -y -n -dump -hex -copyts -xerror -intra -psnr -qphist -isync -async 1 -copytb 0 -vol 512"
                  " -vdt 3 -dc 10 -bits_per_raw_sample 12 -adrift_threshold 0.5 -dts_delta_threshold 2.5"
                  " -dts_error_threshold 99 -nostats"),
            0)
      << p.Task.LastError();
  const TTaskOptionValues& t = p.Task.OptionValues();
  // Each of the ten boolean options sets its field to 1, so they add up to 10.
  EXPECT_EQ(t.Overwrite + t.NoOverwrite + t.PacketDump + t.HexDump + t.CopyTs + t.ExitOnError + t.IntraOnly +
                t.DoPsnr + t.QpHist + t.InputSync,
            10);
  EXPECT_EQ(t.AudioSyncMethod, 1);
  EXPECT_EQ(t.CopyTb, 0);
  EXPECT_EQ(t.AudioVolume, 512);
  EXPECT_EQ(t.VideoDiscard, 3);
  EXPECT_EQ(t.IntraDcPrecision, 10);
  EXPECT_EQ(t.BitsPerRawSample, 12);
  EXPECT_FLOAT_EQ(t.AudioDriftThreshold, 0.5f);
  EXPECT_FLOAT_EQ(t.DtsDeltaThreshold, 2.5f);
  EXPECT_FLOAT_EQ(t.DtsErrorThreshold, 99.0f);
  EXPECT_EQ(t.PrintStats, 0);
  EXPECT_EQ(t.DebugTs, 0);

  // "-noy" clears what "-y" set; "-stats" reaches only the first "stats" row.
  p.NextFile();
  ASSERT_EQ(p.Run(" -noy -stats"), 0);
  EXPECT_EQ(t.Overwrite, 0);
  EXPECT_EQ(t.PrintStats, 1);
  EXPECT_EQ(t.DebugTs, 0);
}

TEST(FFmpegOptValues, ConversionFailuresFailTheFileInBothModes) {
  LoadSystemLibraries();
  const struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {" -ar abc", "Expected integer for \"ar\" but found \"abc\""},
      {" -ar:a 1.5", "Expected integer for \"ar:a\" but found \"1.5\""},
      {" -ar 99999999999", "Expected integer for \"ar\" but found \"99999999999\""},
      {" -y -c:v mpeg4 -vol 2x", "Expected integer for \"vol\" but found \"2x\""},
      {" -frames:v ten", "Expected int64 for \"frames:v\" but found \"ten\""},
      {" -muxdelay 0,5", "Expected float for \"muxdelay\" but found \"0,5\""},
      {" -q:v high", "Expected double for \"q:v\" but found \"high\""},
      {" -ss soon", "Invalid duration specification for \"ss\": \"soon\""},
      {" -qscale x", "Expected double for \"q:v\" but found \"x\""},
      {" -timestamp someday", "Invalid date specification for \"timestamp\": \"someday\""},
  };
  // Every case runs in both modes. A conversion failure always returns EINVAL, with the message as
  // LastError and as a fatal log line. "99999999999" fails because it exceeds the integer range.
  // "-qscale x" is reported under the name "q:v".
  for (const bool strict : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Text) + (strict ? " strict" : " lenient"));
      TLogCapture log;
      TParse p;
      EXPECT_EQ(p.Run(c.Text, "", strict), AVERROR(EINVAL));
      EXPECT_EQ(p.Task.LastError(), c.Message);
      EXPECT_TRUE(log.Contains(llFatal, c.Message));
      // No half-made pair is left behind.
      EXPECT_TRUE(p.Ctx.sample_rates.empty());
      EXPECT_TRUE(p.Ctx.qscales.empty());
    }
  }
}

TEST(FFmpegOptModes, StrictFailsOnWhatLenientSkips) {
  LoadSystemLibraries();
  const char* const skippable[] = {
      " -foo 1 -c:v mpeg4",   // unknown option, then a stray token
      " -vsync 3 -c:v mpeg4",  // a failing task-wide handler
      " -croptop 10 -c:v mpeg4",
      " -channel_layout nowhere -c:v mpeg4",  // a failing per-file handler before the codec
      " -c:v mpeg4 -channel_layout nowhere",
      " -c:v mpeg4 stray",
      " -c:v mpeg4 \"\"",
      " -c:v mpeg4 -nofoo",
      " -c:v mpeg4 -s",  // missing argument at the end
  };
  for (const char* text : skippable) {
    SCOPED_TRACE(text);
    {
      TParse p;
      // In strict mode every one of these texts fails and leaves a reason.
      EXPECT_LT(p.Run(text, "", true), 0);
      EXPECT_FALSE(p.Task.LastError().empty());
    }
    TParse p;
    // The preset "kept" reason shows that lenient skipping never writes LastError.
    p.Task.SetLastError("kept");
    EXPECT_EQ(p.Run(text, "", false), 0);
    // The "-c:v mpeg4" pair is still parsed, whether it comes before or after the skipped part.
    EXPECT_EQ(PairsText(p.Ctx.codec_names), "v=mpeg4");
    EXPECT_EQ(p.Task.LastError(), "kept");
  }

  // The presets still count after a skipped option.
  TParse p;
  // A skipped option does not stop the presets: "acodec=mp2" still lands.
  EXPECT_EQ(p.Run(" -vsync 3", "acodec=mp2", false), 0);
  EXPECT_EQ(PairsText(p.Ctx.codec_names), "a=mp2");
}

TEST(FFmpegOptModes, UnknownOptionInLenientModeLogsBothTokens) {
  LoadSystemLibraries();
  TLogCapture log;
  TParse p;
  ASSERT_EQ(p.Run(" -foo 1 -c:v mpeg4", "", false), 0);
  // In lenient mode, both "foo" and its argument "1" are refused, and the argument's line must
  // come after the option's.
  const int unrecognized = LinePosition(log, llError, "Unrecognized option \"foo\".");
  const int invalid = LinePosition(log, llError, "Invalid option 1 found while parsing options, ignore");
  EXPECT_GE(unrecognized, 0) << log.Text();
  EXPECT_GT(invalid, unrecognized) << log.Text();

  TParse strict;
  // Strict mode stops at "foo", so "-c:v mpeg4" is never reached. Its reason uses single quotes,
  // while the log line above uses double quotes.
  EXPECT_EQ(strict.Run(" -foo 1 -c:v mpeg4"), AVERROR(EINVAL));
  EXPECT_EQ(strict.Task.LastError(), "Unrecognized option 'foo'");
  EXPECT_TRUE(strict.Ctx.codec_names.empty());
}

TEST(FFmpegOptModes, LibraryRefusalFailsInBothModes) {
  LoadSystemLibraries();
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    TLogCapture log;
    TParse p;
    // A value the library rejects fails even in lenient mode. LastError is the library's reason
    // line, then CRLF, then ErrorText of the returned code.
    const int ret = p.Run(" -sws_flags no_such_flag -c:v mpeg4", "", strict);
    EXPECT_LT(ret, 0);
    EXPECT_NE(ret, AVERROR_OPTION_NOT_FOUND);
    EXPECT_EQ(p.Task.LastError(), "Error setting option \"sws_flags\"\r\n" + ErrorText(ret));
    EXPECT_TRUE(log.Contains(llError, "Error parsing option \"sws_flags\" with argument \"no_such_flag\"."));
  }
}

TEST(FFmpegOptMessages, FailuresLeaveTheirReasonInLastError) {
  LoadSystemLibraries();
  const std::string einval = EinvalText;
  const struct {
    const char* Text;
    int Result;
    std::string LastError;
    const char* LogLine;
  } cases[] = {
      // A missing argument and an unknown option name the option alone.
      {" -c:v mpeg4 -s", AVERROR(EINVAL), "Missing argument for option 's'", "Missing argument for option \"s\"."},
      {" -vsync 3", AVERROR(EINVAL),
       "The value for \"vsync\" was \"3\" which is invalid\r\nFailed to set value \"3\" for option \"vsync\"\r\n" + einval,
       "Failed to set value \"3\" for option \"vsync\""},
      {" -loglevel loud", AVERROR(EINVAL),
       "Invalid loglevel \"loud\". Possible levels are numbers or:\r\n\"quiet\"\r\n\"panic\"\r\n\"fatal\"\r\n"
       "\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n\"debug\"\r\n\r\n"
       "Failed to set value \"loud\" for option \"loglevel\"\r\n" + einval,
       "\"verbose\""},
      {" -c:v mpeg4 stray", AVERROR(EINVAL), "Failed to parse options on stray\r\n" + einval,
       "Failed to parse options on stray"},
      {" \"\" -c:v mpeg4", AVERROR(EINVAL), "Failed to parse options\r\n" + einval, "Failed to parse options"},
      {" -", AVERROR(EINVAL), "Failed to parse options on -\r\n" + einval, "Failed to parse options on -"},
      {" -nofoo", AVERROR(EINVAL), "Unrecognized option 'nofoo'", "Unrecognized option \"nofoo\"."},
      {" -croptop 10", AVERROR(EINVAL), "Failed to set value \"10\" for option \"croptop\"\r\n" + einval,
       "Option \"croptop\" has been removed, use the crop filter instead"},
      {" -max_alloc lots", AVERROR(EINVAL),
       "Invalid max_alloc \"lots\".\r\nFailed to set value \"lots\" for option \"max_alloc\"\r\n" + einval,
       "Invalid max_alloc \"lots\"."},
      {" -TimeStart soon", AVERROR(EINVAL),
       "Expected double for \"TimeStart\" but found \"soon\"\r\nFailed to set value \"soon\" for option \"TimeStart\"\r\n" +
           einval,
       "Expected double for \"TimeStart\" but found \"soon\""},
  };
  // The parts of a reason are joined with "\r\n", often ending in the EINVAL text. The log line
  // may be at error or fatal level.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    TParse p;
    EXPECT_EQ(p.Run(c.Text), c.Result);
    EXPECT_EQ(p.Task.LastError(), c.LastError);
    EXPECT_GT(log.Count(llError, c.LogLine) + log.Count(llFatal, c.LogLine), 0) << log.Text();
    // The fatal line is the last line of the reason: the error text, or the
    // message that is the whole reason.
    EXPECT_TRUE(log.Contains(llFatal, c.LastError.substr(c.LastError.rfind('\n') + 1))) << log.Text();
  }
}

TEST(FFmpegOptLogLevel, LevelNamesAndNumbers) {
  LoadSystemLibraries();
  const struct {
    const char* Text;
    TLogLevel Level;
  } cases[] = {
      {" -loglevel debug", llDebug},  {" -loglevel 48", llDebug}, {" -loglevel -8", llQuiet},
      {" -loglevel quiet", llQuiet},  {" -v error", llError},     {" -v 20", llError},
      {" -loglevel 1000", llDebug},   {" -loglevel -100", llQuiet}, {" -v info -loglevel warning", llWarning},
      {" -loglevel panic", llPanic},  {" -v verbose", llVerbose},
  };
  // Numbers outside the named levels are clamped, so 1000 gives llDebug and -100 gives llQuiet;
  // with several level options, the last one wins. The level is reset first because it is global.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    GlobalLogger().SetLogLevel(llInfo);
    TParse p;
    EXPECT_EQ(p.Run(c.Text), 0) << p.Task.LastError();
    EXPECT_EQ(GlobalLogger().LogLevel(), c.Level);
  }

  // "trace" is not one of the names; neither is a mixed-case name.
  for (const char* text : {" -loglevel trace", " -loglevel Debug", " -v 4.5"}) {
    SCOPED_TRACE(text);
    TParse p;
    EXPECT_EQ(p.Run(text), AVERROR(EINVAL));
    EXPECT_TRUE(p.Task.LastError().starts_with("Invalid loglevel"));
  }
}

TEST(FFmpegOptLogLevel, TheLevelIsInForceWhileTheRestIsParsed) {
  LoadSystemLibraries();
  {
    TLogCapture log(false, llInfo);
    TParse p;
    ASSERT_EQ(p.Run(" -c:v mpeg4 -loglevel debug"), 0);
    // Although -loglevel comes after -c:v, the debug line for -c:v is captured, so the level is
    // applied before the other options are read.
    EXPECT_TRUE(log.Contains(llDebug, "Reading option \"-c:v\" ... matched as option \"c\" (codec name) with argument \"mpeg4\"."))
        << log.Text();
  }
  {
    // An option argument that reads "-v" is not the option "v".
    TLogCapture log(false, llInfo);
    TParse p;
    ASSERT_EQ(p.Run(" -metadata -v debug", "", false), 0);
    // "-v" is taken as the argument of -metadata, so the level stays llInfo and the metadata pair
    // is "=-v"; the leftover "debug" is skipped as a stray token in this lenient run.
    EXPECT_EQ(GlobalLogger().LogLevel(), llInfo);
    EXPECT_EQ(PairsText(p.Ctx.metadata), "=-v");
    EXPECT_FALSE(log.Contains(llDebug, "Reading option"));
  }
}

TEST(FFmpegOptSplit, RefusedAndIgnoredRowsTakeTheirArguments) {
  LoadSystemLibraries();
  const struct {
    const char* Text;
    int Result;
    TLogLevel Level;
    const char* LogLine;
  } cases[] = {
      {" -h x", 0, llWarning, "options \"h\" not supported, ignore"},
      {" --help x", 0, llWarning, "options \"-help\" not supported, ignore"},
      {" -? -y", 0, llWarning, "options \"?\" not supported, ignore"},  // swallows "-y" unchecked
      {" -version", 0, llWarning, "options \"version\" not supported, ignore"},
      {" -AudioHook x -VideoInputHook y -Join 1", 0, llDebug, "matched as option \"Join\" (Join) with argument \"1\"."},
      {" -report", AVERROR(EINVAL), llError, "options \"report\" not supported"},
      {" -benchmark -y", AVERROR(EINVAL), llError, "options \"benchmark\" not supported"},
      {" -timelimit 10", AVERROR(EINVAL), llError, "options \"timelimit\" not supported"},
      {" -pre x", AVERROR(EINVAL), llError, "options \"pre\" not supported"},
      {" -padcolor red", AVERROR(EINVAL), llError, "Option \"padcolor\" has been removed, use the pad filter instead"},
      {" -cropright 2", AVERROR(EINVAL), llError, "Option \"cropright\" has been removed, use the crop filter instead"},
      {" -sameq", AVERROR(EINVAL), llWarning,
       "Option \"sameq\" was removed. If you are looking for an option to preserve the quality (which is not what "
       "-sameq was for), use -qscale 0 or an equivalent quality factor option."},
      {" -same_quant", AVERROR(EINVAL), llWarning, "(which is not what -same_quant was for)"},
  };
  // Rows that are ignored return 0 with a warning; rows that are refused return EINVAL. Either way
  // the row takes its argument, so "-h x" leaves no stray "x".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogCapture log;
    TParse p;
    EXPECT_EQ(p.Run(c.Text), c.Result) << p.Task.LastError();
    EXPECT_TRUE(log.Contains(c.Level, c.LogLine)) << log.Text();
    // No case may set Overwrite: the "-y" after "-?" is swallowed as its argument, and after
    // "-benchmark" the run has already failed.
    EXPECT_EQ(p.Task.OptionValues().Overwrite, 0);
  }
}

TEST(FFmpegOptPresets, PresetLinesSitBetweenTaskWideAndFileOptions) {
  LoadSystemLibraries();
  TParse p;
  // A table option of the text beats the preset line; a library option of
  // the preset line beats the text's.
  ASSERT_EQ(p.Run(" -c:v mpeg4 -g 10 -y", "# comment\n\n  vcodec=libx264 \r\ng=20<CRLF>ACODEC=mp2", true), 0)
      << p.Task.LastError();
  // Preset pairs come before the text's own pairs, so per-stream matching, where the last pair
  // wins, picks the text's mpeg4. The upper-case "ACODEC" line still yields a=mp2.
  EXPECT_EQ(PairsText(p.Ctx.codec_names), "v=libx264;a=mp2;v=mpeg4");
  EXPECT_EQ(DictValue(p.CodecOptions(), "g"), "20");
  // The task-wide -y from the text is applied alongside the presets.
  EXPECT_EQ(p.Task.OptionValues().Overwrite, 1);

  // Only the presets when the option text is empty.
  TParse presetsOnly;
  TLogCapture log;
  // Lines may be split by "\n", "\r\n" or a literal "<CRLF>"; "sws_flags" reaches the file group's
  // scaler holder, not a dictionary.
  ASSERT_EQ(presetsOnly.Run("", "vcodec=libx264<CRLF>bf=2<CRLF>sws_flags=neighbor"), 0)
      << presetsOnly.Task.LastError();
  EXPECT_EQ(PairsText(presetsOnly.Ctx.codec_names), "v=libx264");
  EXPECT_EQ(DictValue(presetsOnly.CodecOptions(), "bf"), "2");
  SwsContext* scaler = TEngineTestAccess::Options(presetsOnly.Task).FileGroup().ScalerOptions.get();
  ASSERT_NE(scaler, nullptr);
  int64_t flags = 0;
  ASSERT_GE(lav::av_opt_get_int(scaler, "sws_flags", 0, &flags), 0);
  EXPECT_EQ(flags, SWS_POINT);
  EXPECT_TRUE(log.Contains(llInfo, "ParsePresets for output file:\r\nvcodec=libx264<CRLF>bf=2<CRLF>sws_flags=neighbor"))
      << log.Text();
  EXPECT_TRUE(log.Contains(llDebug, "Applying preset bf with argument 2."));
}

TEST(FFmpegOptPresets, BadLinesFailStrictAndAreSkippedLenient) {
  LoadSystemLibraries();
  const struct {
    const char* Presets;
    std::string LastError;
  } cases[] = {
      {"crf", "Invalid syntax: \"crf\"\r\n" + std::string(EinvalText)},
      {"=5", "Invalid syntax: \"=5\"\r\n" + std::string(EinvalText)},
      {"g=", "Invalid syntax: \"g=\"\r\n" + std::string(EinvalText)},
      {"no_such_option=1",
       "Invalid option or argument: \"no_such_option=1\", parsed as \"no_such_option\" = \"1\"\r\nOption not found"},
      {"vcodec=", "Invalid syntax: \"vcodec=\"\r\n" + std::string(EinvalText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Presets);
    {
      TParse p;
      // A preset line without '=', with an empty key or with an empty value fails as invalid
      // syntax; an unknown key fails with "Option not found".
      EXPECT_LT(p.Run(" -y", c.Presets), 0);
      EXPECT_EQ(p.Task.LastError(), c.LastError);
    }
    TParse p;
    // In lenient mode the bad line is skipped and parsing goes on to the next preset line.
    EXPECT_EQ(p.Run(" -y", std::string(c.Presets) + "\nacodec=mp2", false), 0);
    EXPECT_TRUE(PairsText(p.Ctx.codec_names).ends_with("a=mp2")) << PairsText(p.Ctx.codec_names);
  }
}

TEST(FFmpegOptContext, PerFileOptionsEndWithTheFileTaskWideOnesStay) {
  LoadSystemLibraries();
  TParse p;
  ASSERT_EQ(p.Run(" -y -vsync cfr -threads 2 -c:v mpeg4 -ss 1 -filter_complex nullsrc[out]"), 0);
  // -filter_complex is task-wide, so its graph is still held by the task after the file ends.
  EXPECT_EQ(GraphDescriptions(p.Task), (std::vector<std::string>{"nullsrc[out]"}));
  // NextFile clears the per-file context (codec names, start time, codec options, file group
  // entries) and points Ctx.group at the task's file group.
  p.NextFile();
  EXPECT_TRUE(p.Ctx.codec_names.empty());
  EXPECT_EQ(p.Ctx.start_time, 0);
  EXPECT_EQ(p.Ctx.group, &TEngineTestAccess::Options(p.Task).FileGroup());
  EXPECT_EQ(p.CodecOptions(), nullptr);
  EXPECT_TRUE(TEngineTestAccess::Options(p.Task).FileGroup().Entries.empty());

  // A number no longer changes the sync method once a file chose one.
  ASSERT_EQ(p.Run(" -vsync 3 -c:a mp2"), 0) << p.Task.LastError();
  EXPECT_EQ(p.Task.OptionValues().Overwrite, 1);
  // The first file's "cfr" had set the method to 1, and the later "3" leaves it there.
  EXPECT_EQ(p.Task.OptionValues().VideoSyncMethod, 1);
  EXPECT_EQ(PairsText(p.Ctx.codec_names), "a=mp2");
}

TEST(FFmpegOptParseOption, SingleOptionsOutsideTheText) {
  LoadSystemLibraries();
  TParse p;
  // Code is 1 when the option takes the argument and 0 for a boolean, which takes none.
  EXPECT_EQ(p.Task.ParseOption(&p.Ctx, "c:a", "aac").Code, 1);
  EXPECT_EQ(p.Task.ParseOption(&p.Ctx, "y", "0").Code, 0);  // a boolean under its own name is always 1
  EXPECT_EQ(p.Task.OptionValues().Overwrite, 1);
  EXPECT_EQ(p.Task.ParseOption(&p.Ctx, "noy", std::nullopt).Code, 0);
  EXPECT_EQ(p.Task.OptionValues().Overwrite, 0);
  EXPECT_EQ(PairsText(p.Ctx.codec_names), "a=aac");

  // Unknown names and missing arguments are returned as EINVAL with a double-quoted reason; only a
  // failed conversion throws, and it also sets LastError.
  const TOptResult unknown = p.Task.ParseOption(&p.Ctx, "nothing_like_it", "1");
  EXPECT_EQ(unknown.Code, AVERROR(EINVAL));
  EXPECT_EQ(unknown.Reason, "Unrecognized option \"nothing_like_it\"");
  const TOptResult missing = p.Task.ParseOption(&p.Ctx, "ar", std::nullopt);
  EXPECT_EQ(missing.Code, AVERROR(EINVAL));
  EXPECT_EQ(missing.Reason, "Missing argument for option \"ar\"");
  EXPECT_THROW(p.Task.ParseOption(&p.Ctx, "ar", "x"), FFmpegException);
  EXPECT_EQ(p.Task.LastError(), "Expected integer for \"ar\" but found \"x\"");
}

namespace {

// An output context with a video and an audio stream.
struct TTwoStreams {
  // Context owns the muxer context; Video and Audio point into it and are freed with it.
  AVFormatOutputPtr Context;
  AVStream* Video = nullptr;
  AVStream* Audio = nullptr;

  TTwoStreams() {
    AVFormatContext* raw = nullptr;
    EXPECT_GE(lav::avformat_alloc_output_context2(&raw, nullptr, "matroska", nullptr), 0);
    Context.reset(raw);
    Video = lav::avformat_new_stream(raw, nullptr);
    Audio = lav::avformat_new_stream(raw, nullptr);
    EXPECT_TRUE(Video && Audio);
    // Only the media type is set, which is all that specifier matching reads here.
    Video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    Audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  }
};

}  // namespace

TEST(FFmpegOptMatch, TheLastMatchingPairWins) {
  LoadSystemLibraries();
  TTwoStreams streams;
  TParse p;
  ASSERT_EQ(p.Run(" -c:v mpeg4 -c:a copy -vcodec h263 -ar:a 44100 -ar 22050 -s:a 1x1 -tag:1 abcd"), 0);
  TOptTask& t = p.Task;
  std::string codec;
  // The pairs are scanned in order, and the last one matching the stream wins: "-vcodec h263"
  // comes after "-c:v mpeg4".
  EXPECT_TRUE(t.MatchPerStream(p.Ctx, &TOptContext::codec_names, streams.Context.get(), streams.Video, codec));
  EXPECT_EQ(codec, "h263");
  EXPECT_TRUE(t.MatchPerStream(p.Ctx, &TOptContext::codec_names, streams.Context.get(), streams.Audio, codec));
  EXPECT_EQ(codec, "copy");
  int32_t rate = 0;
  EXPECT_TRUE(t.MatchPerStream(p.Ctx, &TOptContext::sample_rates, streams.Context.get(), streams.Audio, rate));
  EXPECT_EQ(rate, 22050);  // the later pair without specifier matches every stream

  std::string size = "default";
  // When no pair matches, the result is false and the output keeps its earlier value. "-s:a" does
  // not apply to video, and "-tag:1" matches only stream index 1, the audio stream.
  EXPECT_FALSE(t.MatchPerStream(p.Ctx, &TOptContext::frame_sizes, streams.Context.get(), streams.Video, size));
  EXPECT_EQ(size, "default");
  std::string tag;
  EXPECT_FALSE(t.MatchPerStream(p.Ctx, &TOptContext::codec_tags, streams.Context.get(), streams.Video, tag));
  EXPECT_TRUE(t.MatchPerStream(p.Ctx, &TOptContext::codec_tags, streams.Context.get(), streams.Audio, tag));
  EXPECT_EQ(tag, "abcd");

  // The input side asks by media type before streams exist.
  EXPECT_TRUE(t.MatchCodecNameForType(p.Ctx, 'v', codec));
  EXPECT_EQ(codec, "h263");
  EXPECT_FALSE(t.MatchCodecNameForType(p.Ctx, 's', codec));

  // "-c copy" without specifier wins over everything before it.
  ASSERT_EQ(p.Task.ParseOption(&p.Ctx, "c", "copy").Code, 1);
  EXPECT_TRUE(t.MatchPerStream(p.Ctx, &TOptContext::codec_names, streams.Context.get(), streams.Video, codec));
  EXPECT_EQ(codec, "copy");
  EXPECT_TRUE(t.MatchCodecNameForType(p.Ctx, 'v', codec));
  EXPECT_EQ(codec, "h263");  // only a pair written for the type counts here

  // The bad specifier is accepted when parsed and fails only when matched, by throwing and setting
  // LastError.
  ASSERT_EQ(p.Task.ParseOption(&p.Ctx, "r:zz", "25").Code, 1);
  std::string frameRate;
  EXPECT_THROW(t.MatchPerStream(p.Ctx, &TOptContext::frame_rates, streams.Context.get(), streams.Video, frameRate),
               FFmpegException);
  EXPECT_EQ(t.LastError(), "Invalid stream specifier: zz.");
}

// Library options too: of a key with and without a stream specifier, the
// one written later is what the stream's encoder gets, whatever keys are
// replaced in between; flags written twice add up.
TEST(FFmpegOptMatch, TheLaterLibraryOptionWinsForTheStream) {
  LoadSystemLibraries();
  TTwoStreams streams;
  const struct {
    const char* Text;
    const char* Video;  // the encoder options of the video stream ("g" is for video only)
    const char* Audio;
  } cases[] = {
      {" -g 5 -maxrate 1000000 -maxrate:v 2000000 -g 6", "g=6;maxrate=2000000", "maxrate=1000000"},
      {" -g 5 -maxrate:v 2000000 -maxrate 1000000 -g 6", "g=6;maxrate=1000000", "maxrate=1000000"},
      {" -bufsize:a 9 -bufsize 8 -bufsize:a 7 -bufsize 6", "bufsize=6", "bufsize=6"},
      {" -b:v 1M -maxrate 3M -b:a 64k -b:v 2M", "b=2M;maxrate=3M", "b=64k;maxrate=3M"},
      {" -flags +ilme -g 5 -flags +cgop", "flags=+ilme+cgop;g=5", "flags=+ilme+cgop"},
  };
  // Trace of the first case. "-maxrate:v 2000000" is written after "-maxrate 1000000", so video
  // gets 2000000 and audio, which only the plain pair reaches, keeps 1000000. In the third case
  // the last write is the unspecified "bufsize 6", so both streams get 6.
  const AVCodec* video = lav::avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  const AVCodec* audio = lav::avcodec_find_encoder(AV_CODEC_ID_MP2);
  ASSERT_TRUE(video && audio);
  // In key order, so that the table does not depend on the filter's.
  const auto sorted = [](const AVDictionaryPtr& dict) {
    std::map<std::string, std::string> map;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = lav::av_dict_get(dict.get(), "", entry, AV_DICT_IGNORE_SUFFIX))) map[entry->key] = entry->value;
    std::string text;
    for (const auto& [key, value] : map) text += (text.empty() ? "" : ";") + key + "=" + value;
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TParse p;
    ASSERT_EQ(p.Run(c.Text), 0) << p.Task.LastError();
    EXPECT_EQ(sorted(FilterCodecOptions(p.CodecOptions(), video->id, streams.Context.get(), video, streams.Video)),
              c.Video);
    EXPECT_EQ(sorted(FilterCodecOptions(p.CodecOptions(), audio->id, streams.Context.get(), audio, streams.Audio)),
              c.Audio);
  }
}

TEST(FFmpegOptErrors, TaskErrorsAndUnconsumedOptions) {
  LoadSystemLibraries();
  TLogCapture log;
  TOptTask task;
  try {
    // The text is formatted printf-style. The same string becomes the exception text and LastError
    // and is logged as fatal.
    task.RaiseTaskErrorFmt("Could not open %s #%d", "file", 2);
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Could not open file #2");
  }
  EXPECT_EQ(task.LastError(), "Could not open file #2");
  EXPECT_TRUE(log.Contains(llFatal, "Could not open file #2"));
  EXPECT_THROW(task.RaiseCodecExperimental(), FFmpegException);
  EXPECT_EQ(task.LastError(), "abort codec experimental");

  AVDictionary* raw = nullptr;
  ASSERT_GE(lav::av_dict_set(&raw, "leftover", "1", 0), 0);
  ASSERT_GE(lav::av_dict_set(&raw, "second", "1", 0), 0);
  AVDictionaryPtr dict(raw);
  task.SetLastError("");
  // A null dictionary means nothing was left over, so LastError stays empty.
  task.CheckConsumedOptions(nullptr);
  EXPECT_EQ(task.LastError(), "");
  try {
    // Strict mode throws, naming "leftover", the first key inserted.
    task.CheckConsumedOptions(dict.get());
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Option leftover not found.");
  }
  task.SetStrict(false);
  task.SetLastError("");
  // Lenient mode only logs a warning and leaves LastError empty.
  EXPECT_NO_THROW(task.CheckConsumedOptions(dict.get()));
  EXPECT_EQ(task.LastError(), "") << "a skipped option is no failure of the task";
  EXPECT_TRUE(log.Contains(llWarning, "Option leftover not found.")) << log.Text();
}

TEST(FFmpegOptThreads, EachParsingThreadKeepsItsOwnReason) {
  LoadSystemLibraries();
  // Two tasks failing with different reasons at the same time: neither may
  // see or wipe the other's pending message.
  auto work = [](const std::string& text, const std::string& expected, bool& ok) {
    // Each thread repeats the failing parse up to 200 times, stopping at the first wrong result.
    // The flags go through std::ref because std::thread copies its arguments; each flag is written
    // by one thread only and read after join.
    ok = true;
    for (int i = 0; i < 200 && ok; ++i) {
      TParse p;
      ok = p.Run(text) < 0 && p.Task.LastError() == expected;
    }
  };
  bool okA = false, okB = false;
  std::thread a(work, " -vsync 7",
                "The value for \"vsync\" was \"7\" which is invalid\r\nFailed to set value \"7\" for option \"vsync\"\r\n" +
                    std::string(EinvalText),
                std::ref(okA));
  std::thread b(work, " -c:v mpeg4 stray", "Failed to parse options on stray\r\n" + std::string(EinvalText),
                std::ref(okB));
  a.join();
  b.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}
