/*
 * Tests how the engine task opens an output file. It turns option text into output stream records,
 * encoder contexts, container settings, metadata, chapters, attachments and joined outputs. Each
 * test first opens fixture inputs with TInputs::Open, whose return value is the new input's index,
 * and only then calls OpenOutput, because maps and metadata specifiers name inputs by those
 * indices. Failing cases go through FailedOutput, which reports whether the error was raised or
 * returned as text. The tests then check that no file or stream records and no file on disk
 * remain.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "EngineTestTask.h"
#include "FFLog.h"
#include "FFUtils/ErrorText.h"
#include "FFmpegOptTestTask.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Adds nothing to TEngineTest, so each test runs with that fixture's setup under this suite's
// name.
class OutputFilesTest : public TEngineTest {};

// Returns "-" for a missing key, so the tables below can write "-" for an absent tag; a tag that
// is present but empty comes back as "", which is a different result. Flags 0 makes av_dict_get
// match the key without regard to case.
std::string Tag(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* entry = lav::av_dict_get(dict, key, nullptr, 0);
  return entry ? entry->value : "-";
}

// An input of global metadata and three chapters of 1 s of sound, in the
// library's own metadata text format.
std::string WriteMetadataInput(const std::string& path) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void. The chapter START and END values count in TIMEBASE 1/1000, so the three chapters cover
  // 0-400, 400-700 and 700-1000 milliseconds with no gaps.
  EXPECT_TRUE(WriteFile(path,
                        ";FFMETADATA1\n"
                        "title=Meta title\n"
                        "creation_time=2020-01-02T03:04:05.000000Z\n"
                        "duration=00:00:01.000\n"
                        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=One\n"
                        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=700\ntitle=Two\n"
                        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=700\nEND=1000\ntitle=Three\n"));
  // Returning the path lets callers write the file and name it in one expression.
  return path;
}

// The chapters of a container as "start-end title;...".
std::string ChapterText(const AVFormatContext* oc) {
  // Stays empty when the container has no chapters, so "no chapters" compares equal to "".
  std::string text;
  for (unsigned i = 0; i < oc->nb_chapters; ++i) {
    const AVChapter* chapter = oc->chapters[i];
    // The separator goes before every chapter but the first; two chapters give e.g. "0-400
    // One;400-700 Two".
    if (!text.empty()) text += ";";
    // Start and end are printed in each chapter's own time base, unconverted, and a chapter
    // without a title shows "-" through Tag.
    text += StrFormat("%lld-%lld %s", static_cast<long long>(chapter->start), static_cast<long long>(chapter->end),
                      Tag(chapter->metadata, "title").c_str());
  }
  return text;
}

}  // namespace

// Each stream gets the encoder named for it, the container's usual one, or
// none as a copy; its encoder context has that encoder's defaults.
TEST_F(OutputFilesTest, EncodersAndCopies) {
  // One output opened per case; the expected encoder is given separately for stream 0 (video) and
  // stream 1 (audio).
  struct TCase {
    const char* Output;
    const char* Text;
    const char* VideoEncoder;  // nullptr: the container's usual codec; "copy"
    const char* AudioEncoder;
  };
  // Covers the container defaults of two formats, per-type and general codec options, the old
  // -vcodec/-acodec spellings, and a stream specifier ("-c:a:0 mp2") that overrides a general "-c
  // copy" for its stream only.
  const TCase cases[] = {
      {"out.mkv", "", nullptr, nullptr},
      {"out.avi", "", nullptr, nullptr},
      {"out.mkv", " -c:v mpeg4 -c:a copy", "mpeg4", "copy"},
      {"out.mkv", " -c copy -c:a:0 mp2", "copy", "mp2"},
      {"out.mkv", " -vcodec mpeg1video -acodec ac3", "mpeg1video", "ac3"},
      {"out.mkv", " -c:v h263p", "h263p", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Output) + c.Text);
    TInputs inputs;
    // Each case opens its own inputs, so output streams always start at index 0 and file index 0.
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out(c.Output), c.Text), 0) << inputs.Task.LastError();
    // The AVI fixture yields one video and one audio output stream, in that order, as the
    // codec_type check below relies on.
    ASSERT_EQ(inputs.Task.OutputStreams().size(), 2u);
    const AVOutputFormat* format = inputs.OutFile(0).format_ctx->oformat;
    const char* expected[] = {c.VideoEncoder, c.AudioEncoder};
    // The container's default codec IDs, used when a case names no encoder.
    const AVCodecID usual[] = {format->video_codec, format->audio_codec};
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const TOutputStream& ost = inputs.OutStream(i);
      ASSERT_TRUE(ost.enc_ctx);
      // Every stream, copied or encoded, owns its own codec context in a plain (non-joined)
      // output.
      EXPECT_TRUE(ost.enc_ctx.Owns());
      EXPECT_EQ(ost.enc_ctx->codec_type, i == 0 ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
      EXPECT_EQ(ost.ctx_prepared, 1);
      EXPECT_EQ(ost.file_index, 0);
      EXPECT_EQ(ost.index, static_cast<int>(i));
      // No packet has been written yet, so the last timestamp is still unset.
      EXPECT_EQ(ost.last_pts, AV_NOPTS_VALUE);
      const bool copy = expected[i] && std::string(expected[i]) == "copy";
      EXPECT_EQ(ost.stream_copy, copy ? 1 : 0);
      // A copied stream keeps no encoder options of its own, so opts_owned is 0 exactly when
      // stream_copy is 1.
      EXPECT_EQ(ost.opts_owned, copy ? 0 : 1);
      if (copy) {
        EXPECT_EQ(ost.encoder, nullptr);
        continue;
      }
      ASSERT_NE(ost.encoder, nullptr);
      // A named encoder is matched by name; with no name, only the codec ID is compared with the
      // container default, because several encoders may share one ID.
      if (expected[i])
        EXPECT_STREQ(ost.encoder->name, expected[i]);
      else
        EXPECT_EQ(ost.encoder->id, usual[i]);
      EXPECT_EQ(ost.enc_ctx->codec_id, ost.encoder->id);
      EXPECT_EQ(ost.enc_ctx->codec, ost.encoder) << "the encoder's own defaults";
    }
    // Containers that keep codec headers apart want them from the encoders.
    const bool globalHeader = (format->flags & AVFMT_GLOBALHEADER) != 0;
    // Only the video stream is checked; its global-header flag must follow the container's
    // AVFMT_GLOBALHEADER flag in both directions.
    EXPECT_EQ((inputs.OutStream(0).enc_ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, globalHeader);
  }
}

// What the video options of an output leave in its stream record and
// encoder context.
TEST_F(OutputFilesTest, VideoSettings) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  std::string matrix;
  // Builds 64 comma-separated coefficients 8, 9, ..., 71, so the first one is 8 and the last one
  // is 71, which are the two values checked below.
  for (int i = 0; i < 64; ++i) matrix += StrFormat("%s%d", i ? "," : "", i + 8);
  // Every video option at once on a single output, so one open exercises the whole option table.
  const std::string text =
      " -c:v mpeg4 -s 160x120 -aspect 16:9 -pix_fmt yuv420p -q:v 3 -intra -r 10 -pass 3 -passlogfile p"
      " -force_key_frames 0,1 -top 1 -force_fps -frames:v 7 -copypriorss:v 0 -tag:v XVID -dc 9 -psnr"
      " -bits_per_raw_sample 8 -vf hflip -intra_matrix " +
      matrix + " -inter_matrix " + matrix + " -rc_override 0,10,3/11,20,-50 -bsf:v null,noise -sws_flags bilinear";
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), text), 0) << inputs.Task.LastError();
  const TOutputStream& ost = inputs.OutStream(0);
  const AVCodecContext* enc = ost.enc_ctx.get();
  EXPECT_EQ(enc->width, 160);
  EXPECT_EQ(enc->height, 120);
  EXPECT_FLOAT_EQ(ost.frame_aspect_ratio, 16.0f / 9.0f);
  EXPECT_EQ(enc->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(ost.keep_pix_fmt, 0);
  EXPECT_TRUE(enc->flags & AV_CODEC_FLAG_QSCALE);
  // "-q:v 3" turns on fixed quality and stores it in lambda units: 3 times FF_QP2LAMBDA.
  EXPECT_EQ(enc->global_quality, 3 * FF_QP2LAMBDA);
  // "-intra" asks for key frames only, which the context expresses as a GOP size of 0.
  EXPECT_EQ(enc->gop_size, 0);
  EXPECT_EQ(av_cmp_q(ost.frame_rate, AVRational{10, 1}), 0);
  // "-pass 3" means both passes, so both pass flags are set and the encoder options get
  // "+pass1+pass2".
  EXPECT_TRUE(enc->flags & AV_CODEC_FLAG_PASS1);
  EXPECT_TRUE(enc->flags & AV_CODEC_FLAG_PASS2);
  EXPECT_EQ(DictValue(ost.encoder_opts.get(), "flags"), "+pass1+pass2");
  EXPECT_EQ(ost.logfile_prefix, "p");
  EXPECT_EQ(ost.forced_keyframes, "0,1");
  EXPECT_EQ(ost.top_field_first, 1);
  EXPECT_EQ(ost.force_fps, 1);
  EXPECT_EQ(ost.max_frames, 7);
  EXPECT_EQ(ost.copy_prior_start, 0);
  EXPECT_EQ(enc->codec_tag, MKTAG('X', 'V', 'I', 'D'));
  // "-dc 9" is stored relative to 8 bits: 9 - 8 = 1.
  EXPECT_EQ(enc->intra_dc_precision, 1);
  EXPECT_TRUE(enc->flags & AV_CODEC_FLAG_PSNR);
  EXPECT_EQ(enc->bits_per_raw_sample, 8);
  EXPECT_EQ(ost.avfilter, "hflip");
  ASSERT_NE(enc->intra_matrix, nullptr);
  ASSERT_NE(enc->inter_matrix, nullptr);
  EXPECT_EQ(enc->intra_matrix[0], 8);
  EXPECT_EQ(enc->inter_matrix[63], 71);
  // "0,10,3/11,20,-50" gives two entries. A positive third value is a quantizer, so the first
  // entry has qscale 3 and quality factor 1. A negative value is a percentage, so the second entry
  // has qscale 0 and quality factor -(-50)/100 = 0.5.
  ASSERT_EQ(enc->rc_override_count, 2);
  EXPECT_EQ(enc->rc_override[0].start_frame, 0);
  EXPECT_EQ(enc->rc_override[0].end_frame, 10);
  EXPECT_EQ(enc->rc_override[0].qscale, 3);
  EXPECT_FLOAT_EQ(enc->rc_override[0].quality_factor, 1.0f);
  EXPECT_EQ(enc->rc_override[1].qscale, 0);
  EXPECT_FLOAT_EQ(enc->rc_override[1].quality_factor, 0.5f);
  ASSERT_EQ(ost.bitstream_filters.size(), 2u);
  EXPECT_STREQ(ost.bitstream_filters[0].filter->name, "null");
  EXPECT_STREQ(ost.bitstream_filters[1].filter->name, "noise");
  // Only the filters' names are resolved at open time; the first filter's context must not exist
  // yet.
  EXPECT_FALSE(ost.bitstream_filters[0].ctx) << "made once the stream's parameters are known";
  EXPECT_EQ(ost.sws_flags, SWS_BILINEAR);
  // No resampler option is given, so these two are the defaults the output record starts with.
  EXPECT_EQ(ost.swr_filter_type, SWR_FILTER_TYPE_KAISER);
  EXPECT_EQ(ost.swr_dither_scale, 1.0);

  // The stream copy takes only what a copy can use.
  TInputs copy;
  ASSERT_EQ(copy.Open(FixturePath(FixtureAvi)), 0) << copy.Task.LastError();
  // A copied stream takes "-r" and "-copyinkf" but ignores the size and the filter, which need
  // decoding.
  ASSERT_EQ(copy.OpenOutput(Out("copy.mkv"), " -c copy -s 160x120 -r 10 -copyinkf -vf hflip"), 0)
      << copy.Task.LastError();
  EXPECT_EQ(copy.OutStream(0).enc_ctx->width, 0);
  EXPECT_EQ(copy.OutStream(0).frame_rate.num, 10);
  EXPECT_EQ(copy.OutStream(0).copy_initial_nonkeyframes, 1);
  EXPECT_EQ(copy.OutStream(0).avfilter, "");
}

// Input 1 is a subtitle file, so "-map 0:a -map 1" gives audio as output stream 0 and subtitles as
// output stream 1. Options with ":s" reach only the subtitle stream.
TEST_F(OutputFilesTest, AudioAndSubtitleSettings) {
  const std::string subtitles = Out("cue.srt");
  // One cue of 0.9 s, enough for the subtitle demuxer to find a stream.
  ASSERT_TRUE(WriteFile(subtitles, "1\n00:00:00,000 --> 00:00:00,900\nHello\n\n"));
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  ASSERT_EQ(inputs.Open(subtitles), 1) << inputs.Task.LastError();
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -map 0:a -map 1 -ac 1 -ar 22050 -sample_fmt s16 -af volume=2"
                                              " -c:s ass -s:s 640x480 -copyinkf:s"),
            0)
      << inputs.Task.LastError();
  const AVCodecContext* audio = inputs.OutStream(0).enc_ctx.get();
  EXPECT_EQ(audio->ch_layout.nb_channels, 1);
  // "-ac 1" sets only the channel count; the layout order stays unspecified.
  EXPECT_EQ(audio->ch_layout.order, AV_CHANNEL_ORDER_UNSPEC) << "the layout follows from the count in the graph";
  EXPECT_EQ(audio->sample_rate, 22050);
  EXPECT_EQ(audio->sample_fmt, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(inputs.OutStream(0).avfilter, "volume=2");
  const TOutputStream& subtitle = inputs.OutStream(1);
  EXPECT_EQ(subtitle.enc_ctx->codec_type, AVMEDIA_TYPE_SUBTITLE);
  EXPECT_EQ(subtitle.enc_ctx->width, 640);
  EXPECT_EQ(subtitle.enc_ctx->height, 480);
  EXPECT_EQ(subtitle.copy_initial_nonkeyframes, 1);
}

// Values the output cannot use raise at once, and nothing of the output
// stays: no records, no file.
TEST_F(OutputFilesTest, BadStreamSettingsRaise) {
  // 1 + 62 = 63 coefficients, one short of 64, so the error names index 62, the last one present.
  std::string shortMatrix = "16";
  for (int i = 1; i < 63; ++i) shortMatrix += ",16";
  // 64 coefficients whose first is 0, so the error names index 0.
  std::string zeroMatrix = "0";
  for (int i = 1; i < 64; ++i) zeroMatrix += ",16";
  // 63 + 1 = 64 coefficients whose last is 256, so the error names index 63.
  std::string wideMatrix = shortMatrix + ",256";
  struct TCase {
    std::string Text;
    std::string Raised;
  };
  // Each reason is matched character for character, so changing a message breaks its case here.
  const TCase cases[] = {
      {" -c:v nosuch", "Unknown encoder \"nosuch\""},
      {" -c:v mp2", "Invalid encoder type \"mp2\""},
      {" -bsf:v null,nosuch", "Unknown bitstream filter \"nosuch\""},
      {" -bsf:v null,", "Unknown bitstream filter \"\""},
      {" -s 12x", "Invalid frame size: 12x."},
      {" -r abc", "Invalid framerate value: abc"},
      {" -aspect 0", "Invalid aspect ratio: 0"},
      {" -aspect -4:3", "Invalid aspect ratio: -4:3"},
      {" -pix_fmt nosuch", "Unknown pixel format requested: nosuch."},
      {" -sample_fmt nosuch", "Invalid sample format \"nosuch\""},
      {" -rc_override 0,10", "error parsing rc_override"},
      {" -rc_override 0,10,3/x", "error parsing rc_override"},
      // Fewer than 64 coefficients, and coefficients the encoders cannot
      // divide by or the matrix cannot hold.
      {" -intra_matrix " + shortMatrix, "Syntax error in matrix \"" + shortMatrix + "\" at coeff 62"},
      {" -inter_matrix " + zeroMatrix, "Syntax error in matrix \"" + zeroMatrix + "\" at coeff 0"},
      {" -intra_matrix " + wideMatrix, "Syntax error in matrix \"" + wideMatrix + "\" at coeff 63"},
      {" -c:v copy -filter_complex [0:v]null[o] -map [o]",
       "Streamcopy requested for output stream 0:0, which is fed from a complex filtergraph. Filtering and "
       "streamcopy cannot be used together."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
    // The output opens in the test folder; Raised separates errors that are raised from errors
    // returned as text, and every case here must be raised.
    const TInputs::TFailure failure = inputs.FailedOutput(Out("out.mkv"), c.Text);
    EXPECT_TRUE(failure.Raised);
    EXPECT_EQ(failure.Text, c.Raised);
    EXPECT_TRUE(inputs.Task.OutputFiles().empty());
    EXPECT_TRUE(inputs.Task.OutputStreams().empty());
    // The failed open must also clear any filtergraph output it linked to one of its streams, or
    // the graph would still point at a removed record.
    for (const auto& graph : inputs.Task.FilterGraphs())
      for (const auto& output : graph->outputs) EXPECT_EQ(output->ost, nullptr);
    // Bad settings are caught before the file is created on disk.
    EXPECT_FALSE(fs::exists(Out("out.mkv")));
  }
}

// Only "flags" (for all streams or with a specifier of the stream) reaches
// copied streams, which have no encoder to take the codec options.
TEST_F(OutputFilesTest, FlagsOfCopiedStreams) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  // In an AVI with "-c copy", "-flags:a" must reach only the audio stream. "-flags2" must reach
  // neither stream, because only "flags" is passed on to copies.
  ASSERT_EQ(inputs.OpenOutput(Out("out.avi"), " -c copy -flags:a +global_header -flags2 +fast"), 0)
      << inputs.Task.LastError();
  EXPECT_FALSE(inputs.OutStream(0).enc_ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  EXPECT_TRUE(inputs.OutStream(1).enc_ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  EXPECT_EQ(inputs.OutStream(1).enc_ctx->flags2, 0) << "flags2 is no flags";

  TInputs bad;
  ASSERT_EQ(bad.Open(FixturePath(FixtureAvi)), 0) << bad.Task.LastError();
  // An unknown flag name is returned as text, not raised, and the output file must still not
  // appear.
  const TInputs::TFailure failure = bad.FailedOutput(Out("bad.avi"), " -c:v copy -flags +nosuchflag");
  EXPECT_FALSE(failure.Raised);
  EXPECT_EQ(failure.Text, "failed to set flags");
  EXPECT_FALSE(fs::exists(Out("bad.avi")));
}

// The output file's record, its container and the opened output; the
// host's hooks stay with the output they were given with.
TEST_F(OutputFilesTest, FileRecordAndContainer) {
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  TOutputHooks hooks;
  // The hooks are plain callables; the test calls them again through the file record to show that
  // those same callables were stored.
  hooks.next_name = [](const std::string& taken) { return NextNumberedName(taken, "new"); };
  hooks.incomplete_name = [](const std::string& name) { return NextNumberedName(name, "part"); };
  hooks.rate_floor_check = [](int64_t needed, int64_t asked) {
    return StrFormat("%" PRId64 ">%" PRId64, needed, asked);
  };
  // The fourth and fifth arguments, false and "", presumably stand for the join choice and a
  // further setting; passing them lets this test hand its hooks to the output.
  ASSERT_EQ(inputs.OpenOutput(Out("out.mpg"),
                              " -t 1.5 -ss 0.25 -fs 100000 -shortest -muxpreload 0.5 -muxdelay 0.1 -packetsize 2048",
                              false, "", hooks),
            0)
      << inputs.Task.LastError();
  const TOutputFile& file = inputs.OutFile(0);
  AVFormatContext* oc = file.format_ctx.get();
  EXPECT_EQ(file.first_stream, 0);
  // Times are kept in microseconds: "-t 1.5" becomes 1500000, and the container's duration gets
  // the same value.
  EXPECT_EQ(file.recording_time, 1500000);
  EXPECT_EQ(oc->duration, 1500000);
  // "-ss 0.25" becomes 250000 microseconds.
  EXPECT_EQ(file.start_time, 250000);
  EXPECT_EQ(file.limit_filesize, 100000);
  EXPECT_EQ(file.shortest, 1);
  // "-muxpreload 0.5" is passed to the muxer as the text "500000", in microseconds, while
  // "-muxdelay 0.1" goes straight into max_delay as 100000.
  EXPECT_EQ(DictValue(file.muxer_opts.get(), "preload"), "500000");
  EXPECT_EQ(DictValue(file.muxer_opts.get(), "packetsize"), "2048");
  EXPECT_EQ(oc->max_delay, 100000);
  // The container's interrupt callback must be the task deadline's write interrupt, so a blocked
  // write can be stopped.
  const AVIOInterruptCB& interrupt = TEngineTestAccess::Deadline(inputs.Task).WriteInterrupt();
  EXPECT_EQ(oc->interrupt_callback.opaque, interrupt.opaque);
  EXPECT_EQ(oc->interrupt_callback.callback, interrupt.callback);
  ASSERT_NE(oc->pb, nullptr);
  // A plain file is written under a hidden name beside its real one until
  // the run has made it whole.
  EXPECT_EQ(file.file_created, 0);
  EXPECT_EQ(file.final_path, Out("out.mpg"));
  // The hidden name is "." plus the file name plus ".part", in the same folder as the real file.
  EXPECT_EQ(file.temp_file.Path(), Out(".out.mpg.part"));
  EXPECT_TRUE(file.temp_file.Held());
  // The container's URL names the hidden file, not the final one.
  EXPECT_EQ(oc->url, file.temp_file.Path()) << "the muxer reopens its file by this name";
  EXPECT_TRUE(fs::exists(Out(".out.mpg.part")));
  EXPECT_FALSE(fs::exists(Out("out.mpg")));
  EXPECT_EQ(inputs.Task.TotalDuration(), 1500000) << "the total to convert is the length asked for";
  ASSERT_TRUE(file.hooks.next_name && file.hooks.incomplete_name && file.hooks.rate_floor_check);
  // NextNumberedName puts the given word in parentheses before the extension, so "out.mpg" becomes
  // "out_(new).mpg".
  EXPECT_EQ(file.hooks.next_name(Out("out.mpg")), Out("out_(new).mpg"));
  EXPECT_EQ(file.hooks.incomplete_name(Out("out.mpg")), Out("out_(part).mpg"));
  EXPECT_EQ(file.hooks.rate_floor_check(900, 800), "900>800");
  // CheckRecords returns "" when the task's file and stream records agree with each other.
  EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");

  // An existing file is overwritten ("n" only concerns dumped attachments),
  // but only once the run has made the new one. Opened without hooks, the
  // output has none of the previous one's: it keeps the name asked and
  // replaces the file when done.
  ASSERT_TRUE(WriteFile(Out("old.mkv"), "old bytes"));
  // This is the task's second output; its streams begin at 2 because the first output holds
  // streams 0 and 1.
  ASSERT_EQ(inputs.OpenOutput(Out("old.mkv"), " -n"), 1) << inputs.Task.LastError();
  EXPECT_EQ(inputs.OutFile(1).first_stream, 2);
  // The old file must still hold its old bytes while the new one is written beside it as
  // ".old.mkv.part".
  EXPECT_EQ(ReadFile(Out("old.mkv")), "old bytes");
  EXPECT_TRUE(fs::exists(Out(".old.mkv.part")));
  EXPECT_EQ(inputs.OutFile(1).final_path, Out("old.mkv"));
  EXPECT_FALSE(inputs.OutFile(1).hooks.next_name || inputs.OutFile(1).hooks.incomplete_name ||
               inputs.OutFile(1).hooks.rate_floor_check);

  // A format that writes no file of its own opens nothing.
  ASSERT_EQ(inputs.OpenOutput(Out("frame%03d.png"), " -map 0:v"), 2) << inputs.Task.LastError();
  EXPECT_EQ(inputs.OutFile(2).format_ctx->pb, nullptr);
  EXPECT_EQ(inputs.OutFile(2).file_created, 0);
  EXPECT_FALSE(inputs.OutFile(2).temp_file.Held());
  // The records must stay consistent after three outputs of different kinds.
  EXPECT_EQ(TEngineTestAccess::CheckRecords(inputs.Task), "");
}

// Failures of the container and of the opened output: the reason is the
// file name with the library's text, and nothing of the output stays.
TEST_F(OutputFilesTest, FailedOpenings) {
  struct TCase {
    std::string File;
    std::string Text;
    std::string Reason;
  };
  // The folder "missing" is never made, so opening a file inside it fails with ENOENT.
  const std::string missingFolder = Out("missing/out.mkv");
  // Each reason, apart from the metadata case, is the library error text joined to the file name
  // by ErrorText; the cases cover an unknown format, a name whose extension gives no format, a
  // missing folder and a format that needs a pattern.
  const TCase cases[] = {
      {Out("out.mkv"), " -f nosuchformat", ErrorText(Out("out.mkv"), AVERROR(EINVAL))},
      // This library generation has no feed format.
      {"http://localhost:8090/feed1.ffm", " -f ffm", ErrorText("http://localhost:8090/feed1.ffm", AVERROR(EINVAL))},
      {Out("out.xyz"), "", ErrorText(Out("out.xyz"), AVERROR(EINVAL))},
      {missingFolder, "", ErrorText(missingFolder, AVERROR(ENOENT))},
      // A format that writes numbered files needs a number in the name.
      {Out("chunk.webm"), " -f webm_chunk", ErrorText(Out("chunk.webm"), AVERROR(EINVAL))},
      {Out("out.mkv"), " -t 1 -metadata title", "No \"=\" character in metadata string title."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File + c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
    const TInputs::TFailure failure = inputs.FailedOutput(c.File, c.Text);
    EXPECT_FALSE(failure.Raised);
    EXPECT_EQ(failure.Text, c.Reason);
    EXPECT_TRUE(inputs.Task.OutputFiles().empty());
    EXPECT_TRUE(inputs.Task.OutputStreams().empty());
    // With no output left, the length to convert stays at -1.
    EXPECT_EQ(inputs.Task.TotalDuration(), -1) << "nothing known about the length yet";
  }
  // Every case above shares one folder, and none of them may leave a file or a hidden ".part" file
  // in it.
  EXPECT_TRUE(fs::is_empty(FFolder)) << "no output file is left behind";

  // A file that was there stays as it was when the opening fails before the
  // output is opened.
  ASSERT_TRUE(WriteFile(Out("keep.mkv"), "kept"));
  TInputs keep;
  ASSERT_EQ(keep.Open(FixturePath(FixtureAvi)), 0) << keep.Task.LastError();
  // An unknown encoder is raised before the output is opened, so the existing file keeps its
  // bytes.
  EXPECT_TRUE(keep.FailedOutput(Out("keep.mkv"), " -c:v nosuch").Raised);
  EXPECT_EQ(ReadFile(Out("keep.mkv")), "kept");

  // With a number pattern the same format opens.
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 0) << inputs.Task.LastError();
  // With "%03d" in the name, webm_chunk opens where the plain "chunk.webm" failed above.
  EXPECT_EQ(inputs.OpenOutput(Out("chunk%03d.webm"), " -f webm_chunk -map 0:v"), 0)
      << inputs.Task.LastError();
}

// "-metadata[:type[:which]] key=value" after the automatic copying; an
// empty value removes the key.
TEST_F(OutputFilesTest, MetadataOptions) {
  // The metadata input is opened first as input 0, ahead of the AVI, so its global tags and
  // chapters are the ones copied automatically.
  const std::string metadata = WriteMetadataInput(Out("meta.txt"));
  struct TCase {
    const char* Text;
    const char* Title;          // of the container
    const char* AudioLanguage;  // of output stream 1
    const char* VideoLanguage;
    const char* Chapters;
  };
  // An empty value removes the key ("title=" turns the title into "-"); "s" with no type reaches
  // every stream, and "c:N" addresses chapter N counted from 0.
  const TCase cases[] = {
      {"", "Meta title", "-", "-", "0-400 One;400-700 Two;700-1000 Three"},
      {" -metadata title=abc -metadata:s:a:0 language=chi", "abc", "chi", "-",
       "0-400 One;400-700 Two;700-1000 Three"},
      {" -metadata title= -metadata:s language=fre", "-", "fre", "fre", "0-400 One;400-700 Two;700-1000 Three"},
      {" -metadata:g title=G -metadata:s:v language=eng", "G", "-", "eng", "0-400 One;400-700 Two;700-1000 Three"},
      {" -metadata:c:1 title=Second -metadata:c:2 title=", "Meta title", "-", "-",
       "0-400 One;400-700 Second;700-1000 -"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(metadata, " -f ffmetadata"), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 1) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), c.Text), 0) << inputs.Task.LastError();
    const AVFormatContext* oc = inputs.OutFile(0).format_ctx.get();
    EXPECT_EQ(Tag(oc->metadata, "title"), c.Title);
    // creation_time is in the metadata input but must not reach the output; duration is copied.
    EXPECT_EQ(Tag(oc->metadata, "creation_time"), "-") << "the input's time of making is not the output's";
    EXPECT_EQ(Tag(oc->metadata, "duration"), "00:00:01.000");
    EXPECT_EQ(Tag(oc->streams[1]->metadata, "language"), c.AudioLanguage);
    EXPECT_EQ(Tag(oc->streams[0]->metadata, "language"), c.VideoLanguage);
    EXPECT_EQ(ChapterText(oc), c.Chapters);
  }

  struct TError {
    const char* Text;
    std::string Reason;
  };
  // Cases cover a missing "=", a chapter index past the three chapters, a program in a file that
  // has none, an unknown type letter, a type letter followed directly by more text, and a stream
  // specifier the library rejects.
  const TError errors[] = {
      {" -metadata title", "No \"=\" character in metadata string title."},
      {" -metadata:c:5 title=x", "Invalid chapter index 5 in metadata specifier."},
      {" -metadata:p:0 title=x", "Invalid metadata specifier p:0."},
      {" -metadata:x title=x", "Invalid metadata type x."},
      {" -metadata:sx title=x", "Invalid metadata specifier x."},
      {" -metadata:s:q title=x", ErrorText("check_stream_specifier", AVERROR(EINVAL))},
  };
  for (const TError& e : errors) {
    SCOPED_TRACE(e.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(metadata, " -f ffmetadata"), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 1) << inputs.Task.LastError();
    const TInputs::TFailure failure = inputs.FailedOutput(Out("out.mkv"), e.Text);
    EXPECT_FALSE(failure.Raised);
    EXPECT_EQ(failure.Text, e.Reason);
  }
  // None of the failed opens created the file.
  EXPECT_FALSE(fs::exists(Out("out.mkv")));
}

// "-map_metadata" names where metadata comes from, and turns off the
// automatic copying of what it names; a negative input only turns it off.
TEST_F(OutputFilesTest, MetadataMaps) {
  const std::string metadata = WriteMetadataInput(Out("meta.txt"));
  struct TCase {
    const char* Text;
    const char* Title;
    const char* VideoTitle;  // of output stream 0
    const char* AudioTitle;
    const char* Chapters;
  };
  // Once any stream map is given, the stream tags not named by it are dropped: "-map_metadata:s:v
  // 1:s:a" gives the video the audio's title and leaves the audio with none. A negative input only
  // turns copying off for the type it names.
  const TCase cases[] = {
      {"", "Meta title", "Video", "Audio", "0-400 One;400-700 Two;700-1000 Three"},
      {" -map_metadata -1", "-", "-", "-", "0-400 -;400-700 -;700-1000 -"},
      {" -map_metadata 1", "Avi title", "Video", "Audio", "0-400 One;400-700 Two;700-1000 Three"},
      {" -map_metadata:s:v 1:s:a", "Meta title", "Audio", "-", "0-400 One;400-700 Two;700-1000 Three"},
      {" -map_metadata:s 1:g", "-", "Avi title", "Avi title", "0-400 One;400-700 Two;700-1000 Three"},
      {" -map_metadata:g 0:c:1", "Two", "Video", "Audio", "0-400 -;400-700 -;700-1000 -"},
      {" -map_metadata:c -1", "Meta title", "Video", "Audio", "0-400 -;400-700 -;700-1000 -"},
      {" -map_metadata:s -1 -map_metadata:g 1", "Avi title", "-", "-", "0-400 One;400-700 Two;700-1000 Three"},
  };
  // Every title is set by hand on the AVI's records, so each table value shows which source it
  // came from.
  auto open = [&](TInputs& inputs) {
    ASSERT_EQ(inputs.Open(metadata, " -f ffmetadata"), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.Open(FixturePath(FixtureAvi)), 1) << inputs.Task.LastError();
    AVFormatContext* ic = inputs.File(1).format_ctx.get();
    ASSERT_GE(lav::av_dict_set(&ic->metadata, "title", "Avi title", 0), 0);
    ASSERT_GE(lav::av_dict_set(&ic->streams[0]->metadata, "title", "Video", 0), 0);
    ASSERT_GE(lav::av_dict_set(&ic->streams[1]->metadata, "title", "Audio", 0), 0);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    open(inputs);
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), c.Text), 0) << inputs.Task.LastError();
    const AVFormatContext* oc = inputs.OutFile(0).format_ctx.get();
    EXPECT_EQ(Tag(oc->metadata, "title"), c.Title);
    EXPECT_EQ(Tag(oc->streams[0]->metadata, "title"), c.VideoTitle);
    EXPECT_EQ(Tag(oc->streams[1]->metadata, "title"), c.AudioTitle);
    EXPECT_EQ(ChapterText(oc), c.Chapters);
  }

  struct TError {
    const char* Text;
    const char* Reason;
  };
  // Indices are checked against input 0's content: it has three chapters (so index 9 fails), no
  // programs, and no audio stream for "s:a" to match.
  const TError errors[] = {
      {" -map_metadata 5", "Invalid input file index 5 while processing metadata maps"},
      {" -map_metadata:g 0:c:9", "Invalid chapter index 9 while processing metadata maps."},
      {" -map_metadata:g 0:p:0", "Invalid program index 0 while processing metadata maps."},
      {" -map_metadata:c:0 1", "Invalid chapter index 0 while processing metadata maps."},
      {" -map_metadata:g 0:s:a", "Stream specifier a does not match  any streams."},
      {" -map_metadata 1:z", "Invalid metadata type z."},
  };
  for (const TError& e : errors) {
    SCOPED_TRACE(e.Text);
    TInputs inputs;
    open(inputs);
    const TInputs::TFailure failure = inputs.FailedOutput(Out("out.mkv"), e.Text);
    EXPECT_FALSE(failure.Raised);
    EXPECT_EQ(failure.Text, e.Reason);
  }
}

// Chapters of the chosen input, within the output's start and length and
// moved to its start.
TEST_F(OutputFilesTest, Chapters) {
  const std::string metadata = WriteMetadataInput(Out("meta.txt"));
  struct TCase {
    const char* Text;
    const char* Chapters;
  };
  // The WAV is input 0 and the metadata file is input 1, so chapters come from input 1 by default;
  // "-map_chapters 0" names the WAV, which has none, and -1 turns chapters off.
  const TCase cases[] = {
      {"", "0-400 One;400-700 Two;700-1000 Three"},
      {" -map_chapters 1", "0-400 One;400-700 Two;700-1000 Three"},
      {" -map_chapters 0", ""},
      {" -map_chapters -1", ""},
      {" -ss 0.5", "0-200 Two;200-500 Three"},
      {" -ss 0.5 -t 0.2", "0-200 Two;200-200 Three"},
      {" -t 0.3", "0-300 One"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureWav)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.Open(metadata, " -f ffmetadata"), 1) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), c.Text), 0) << inputs.Task.LastError();
    EXPECT_EQ(ChapterText(inputs.OutFile(0).format_ctx.get()), c.Chapters);
  }

  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureWav)), 0) << inputs.Task.LastError();
  // Only one input is open, so any chapter input index of 1 or more fails; 7 is simply far out of
  // range.
  const TInputs::TFailure failure = inputs.FailedOutput(Out("out.mkv"), " -map_chapters 7");
  EXPECT_EQ(failure.Text, "Invalid input file index 7 in chapter mapping.");
}

// "-attach": a stream that carries the file's bytes, named after the file.
TEST_F(OutputFilesTest, Attachments) {
  const std::string font = Out("font.ttf");
  const std::string bytes = FixtureAttachmentBytes();
  ASSERT_TRUE(WriteFile(font, bytes));
  TInputs inputs;
  ASSERT_EQ(inputs.Open(FixturePath(FixtureWav)), 0) << inputs.Task.LastError();
  // The attachment becomes output stream 1, after the WAV's audio, which is why "-metadata:s:1"
  // sets its MIME type.
  ASSERT_EQ(inputs.OpenOutput(Out("out.mkv"), " -attach " + font + " -metadata:s:1 mimetype=application/x-truetype-font"),
            0)
      << inputs.Task.LastError();
  ASSERT_EQ(inputs.Task.OutputStreams().size(), 2u);
  const TOutputStream& ost = inputs.OutStream(1);
  const AVCodecParameters* par = ost.stream->codecpar;
  EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_ATTACHMENT);
  ASSERT_EQ(par->extradata_size, static_cast<int>(bytes.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(par->extradata), bytes.size()), bytes);
  // The extradata is AV_INPUT_BUFFER_PADDING_SIZE bytes longer than the file, and those extra
  // bytes must be zero.
  EXPECT_EQ(std::string(AV_INPUT_BUFFER_PADDING_SIZE, '\0'),
            std::string(reinterpret_cast<const char*>(par->extradata) + bytes.size(), AV_INPUT_BUFFER_PADDING_SIZE))
      << "zero padding behind the bytes";
  // The filename tag keeps only the last part of the path, while the record keeps the full path.
  EXPECT_EQ(Tag(ost.stream->metadata, "filename"), "font.ttf");
  EXPECT_EQ(Tag(ost.stream->metadata, "mimetype"), "application/x-truetype-font");
  EXPECT_EQ(ost.attachment_filename, font);
  EXPECT_EQ(ost.stream_copy, 0);
  // Nothing feeds an attachment: it counts as finished from the start and has no source stream.
  EXPECT_EQ(ost.finished, 1);
  EXPECT_EQ(ost.source_index, -1);

  // A file that cannot be read whole into one stream is refused before any
  // memory is taken: a size beyond what the stream's byte count can hold,
  // given the padding, would wrap.
  const std::string empty = Out("empty.bin");
  const std::string huge = Out("huge.bin");
  ASSERT_TRUE(WriteFile(empty, ""));
  ASSERT_TRUE(WriteFile(huge, ""));
  // INT_MAX - padding + 1 bytes plus the padding is INT_MAX + 1, one past what an int byte count
  // can hold. The file is given this length by truncate, without writing anything.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE + 1), 0);
  struct TCase {
    std::string File;
    std::string Reason;
  };
  // A file of size 0 is reported as a size that cannot be read, not as an empty attachment.
  const TCase cases[] = {
      {Out("missing.bin"), "Could not open attachment file " + Out("missing.bin") + "."},
      {empty, "Could not get size of the attachment " + empty + "."},
      {huge, "Attachment " + huge + " too large to fit into memory."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TInputs failing;
    ASSERT_EQ(failing.Open(FixturePath(FixtureWav)), 0) << failing.Task.LastError();
    const TInputs::TFailure failure = failing.FailedOutput(Out("failed.mkv"), " -attach " + c.File);
    EXPECT_FALSE(failure.Raised);
    EXPECT_EQ(failure.Text, c.Reason);
    // A failed attachment leaves no stream record, not even for the WAV's audio that was mapped
    // first.
    EXPECT_TRUE(failing.Task.OutputStreams().empty());
  }
}

// A joined output: one segment of streams per input, each a copy of the
// first segment's streams that shares its container and encoders, mapped to
// the streams of its input in the same order.
TEST_F(OutputFilesTest, JoinedOutputs) {
  struct TCase {
    const char* Text;
    // Pairs are input file index and stream index within that file, listed in output stream order.
    const char* Sources;  // per output stream, "file:stream"
  };
  const TCase cases[] = {
      {"", "0:0 0:1 1:0 1:1"},
      {" -map 0:a -map 0:v -map 1:v -map 1:a", "0:1 0:0 1:1 1:0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 1) << inputs.Task.LastError();
    // The third argument true asks for a joined output: with two inputs, the task adds a second
    // file record for input 1.
    ASSERT_EQ(inputs.OpenOutput(Out("joined.mkv"), c.Text, true), 0) << inputs.Task.LastError();
    TEngineTask& task = inputs.Task;
    EXPECT_TRUE(task.Join());
    // The streams are split into two equal segments, one per input; JoinStreamCount is the size of
    // one segment.
    const size_t segment = task.OutputStreams().size() / 2;
    EXPECT_EQ(task.JoinStreamCount(), static_cast<int>(segment));
    ASSERT_EQ(task.OutputFiles().size(), 2u);
    // The second segment's file uses the first segment's container without owning it, so the
    // container is closed only once.
    EXPECT_EQ(inputs.OutFile(1).format_ctx.get(), inputs.OutFile(0).format_ctx.get());
    EXPECT_FALSE(inputs.OutFile(1).format_ctx.Owns());
    EXPECT_EQ(inputs.OutFile(1).first_stream, static_cast<int>(segment));
    std::string sources;
    for (size_t i = 0; i < task.OutputStreams().size(); ++i) {
      const TOutputStream& ost = inputs.OutStream(i);
      // source_index counts over all input streams, not within a file; the file and stream indices
      // come from the input record it points to.
      const TInputStream& ist = inputs.Stream(static_cast<size_t>(ost.source_index));
      sources += StrFormat("%s%d:%d", i ? " " : "", ist.file_index, ist.stream->index);
      // Every mapped input stream must be kept (discard 0), in both segments.
      EXPECT_EQ(ist.discard, 0);
      if (i < segment) continue;
      const TOutputStream& model = inputs.OutStream(i - segment);
      EXPECT_EQ(ost.file_index, 1);
      EXPECT_EQ(ost.index, model.index);
      EXPECT_EQ(ost.stream, model.stream);
      // The second segment reuses the first segment's stream, encoder context and encoder, without
      // owning the context.
      EXPECT_EQ(ost.enc_ctx.get(), model.enc_ctx.get());
      EXPECT_FALSE(ost.enc_ctx.Owns());
      EXPECT_EQ(ost.encoder, model.encoder);
      EXPECT_EQ(ost.avfilter, model.avfilter);
      EXPECT_EQ(DictText(ost.encoder_opts.get()), DictText(model.encoder_opts.get()));
      if (model.encoder_opts) {
        // The encoder options are equal in content but held in separate dictionaries, so each
        // segment can use up its own copy.
        EXPECT_NE(ost.encoder_opts.get(), model.encoder_opts.get()) << "each segment's own";
      }
    }
    EXPECT_EQ(sources, c.Sources);
    EXPECT_EQ(TEngineTestAccess::CheckRecords(task), "");
    const int64_t total = inputs.File(0).format_ctx->duration + inputs.File(1).format_ctx->duration;
    // The length to convert is the sum of both inputs' durations, because the output plays one
    // after the other.
    EXPECT_EQ(task.TotalDuration(), total);
  }

  // The sync part of a map reaches the segment's stream.
  TInputs synced;
  ASSERT_EQ(synced.Open(FixturePath(FixtureTwoStreamMkv)), 0) << synced.Task.LastError();
  ASSERT_EQ(synced.Open(FixturePath(FixtureTwoStreamMkv)), 1) << synced.Task.LastError();
  // ",0:a" after "1:v" names 0:a as the sync stream for that map.
  ASSERT_EQ(synced.OpenOutput(Out("synced.mkv"), " -map 0:v -map 1:v,0:a", true), 0) << synced.Task.LastError();
  // The check compares against the record at inputs.Stream(1), the second input stream counted
  // over all files.
  EXPECT_EQ(synced.OutStream(1).sync_stream, &synced.Stream(1));

  // One input: nothing to join.
  TInputs single;
  ASSERT_EQ(single.Open(FixturePath(FixtureTwoStreamMkv)), 0) << single.Task.LastError();
  ASSERT_EQ(single.OpenOutput(Out("single.mkv"), "", true), 0) << single.Task.LastError();
  // A joined open with a single input behaves like a plain one: no join and one file record.
  EXPECT_FALSE(single.Task.Join());
  EXPECT_EQ(single.Task.OutputFiles().size(), 1u);
}

TEST_F(OutputFilesTest, JoinFailures) {
  // An input that lacks a stream of the first segment: nothing of the
  // output stays, not even its file.
  {
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
    // The PNG input does not have the streams of the MKV's segment, so the second segment cannot
    // mirror the first.
    ASSERT_EQ(inputs.Open(FixturePath(FixturePng)), 1) << inputs.Task.LastError();
    const TInputs::TFailure failure = inputs.FailedOutput(Out("joined.mkv"), "", true);
    EXPECT_FALSE(failure.Raised);
    EXPECT_EQ(failure.Text, "Cannot join files with diffrent steams state");
    // After the failure the task is not joined and has no segment size.
    EXPECT_FALSE(inputs.Task.Join());
    EXPECT_EQ(inputs.Task.JoinStreamCount(), 0);
    EXPECT_TRUE(inputs.Task.OutputFiles().empty());
    EXPECT_TRUE(inputs.Task.OutputStreams().empty());
    EXPECT_FALSE(fs::exists(Out("joined.mkv")));
  }
  // One joined output per task, and none after a plain one.
  {
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 1) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("joined.mkv"), "", true), 0) << inputs.Task.LastError();
    // After a joined output, another output is refused even as a plain one; the count stays at the
    // joined output's two file records.
    EXPECT_EQ(inputs.FailedOutput(Out("second.mkv"), "", false).Text, "Cannot join more than one output file.");
    EXPECT_EQ(inputs.Task.OutputFiles().size(), 2u);
  }
  {
    TInputs inputs;
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 0) << inputs.Task.LastError();
    ASSERT_EQ(inputs.Open(FixturePath(FixtureTwoStreamMkv)), 1) << inputs.Task.LastError();
    ASSERT_EQ(inputs.OpenOutput(Out("plain.mkv")), 0) << inputs.Task.LastError();
    // A plain output opened first also rules out a joined one, and the refused file is never
    // created.
    EXPECT_EQ(inputs.FailedOutput(Out("joined.mkv"), "", true).Text, "Cannot join more than one output file.");
    EXPECT_FALSE(fs::exists(Out("joined.mkv")));
  }
}
