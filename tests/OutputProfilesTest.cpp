// The output profiles: option text and output names exactly as the format
// tabs give them, and what the engine makes of two of those texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "FFmpegOpt/OutputTarget.h"
#include "MakeFixtures.h"
#include "MediaProbe.h"
#include "MyUtils.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

TOutputSettings Settings(TOutputFormat format, int processors) {
  TOutputSettings settings;
  settings.Format = format;
  settings.ProcessorCount = processors;
  return settings;
}

}  // namespace

TEST(OutputProfiles, OptionTextOfEachSettingIsExact) {
  struct TCase {
    std::string Name;
    TOutputSettings Settings;
    int VideoStreamIndex;
    std::string Expected;
  };
  std::vector<TCase> cases;
  cases.push_back({"MKV defaults, 4 processors", Settings(ofMKV, 4), 0,
                   " -b:a 64k -b:v 800k -c:v libx264 -pix_fmt yuv420p -threads 4 -sn"});
  cases.push_back({"MKV defaults, 1 processor", Settings(ofMKV, 1), 0, " -b:a 64k -b:v 800k -c:v libx264 -pix_fmt yuv420p -sn"});
  {
    TOutputSettings s = Settings(ofWMV, 4);
    s.AudioChannels = 2;
    s.FrameRate = 3;
    cases.push_back({"WMV stereo 25", s, 0, " -b:a 64k -b:v 800k -g 250 -ac 2 -r 25 -c:a wmav2 -c:v wmv2 -sn"});
  }
  {
    TOutputSettings s = Settings(ofVCD, 4);
    s.TVNorm = 1;
    cases.push_back({"VCD PAL", s, 0, " -b:a 64k -b:v 800k -target pal-vcd -sn"});
  }
  {
    TOutputSettings s = Settings(ofDVD, 2);
    s.TVNorm = 2;
    cases.push_back({"DVD NTSC", s, 0, " -b:a 64k -b:v 800k -target ntsc-dvd -sn"});
  }
  cases.push_back({"SVCD without a norm", Settings(ofSVCD, 2), 0, " -b:a 64k -b:v 800k -target svcd -sn"});
  {
    TOutputSettings s = Settings(ofAVI, 2);
    s.FrameSize = 2;
    cases.push_back({"480x272 with video", s, 0, " -b:a 64k -b:v 800k -g 250 -c:v mpeg4 -vf \"scale=480:272\" -sn"});
    cases.push_back({"480x272 without video", s, -1, " -b:a 64k -b:v 800k -g 250 -c:v mpeg4 -sn"});
  }
  {
    TOutputSettings s = Settings(ofMKV, 2);
    s.Brightness = 10;
    cases.push_back({"brightness 10", s, 0,
                     " -b:a 64k -b:v 800k -c:v libx264 -pix_fmt yuv420p -vf \"nativeeq=10:0,nativeeq=0:0,nativehue=0:0\" -threads 2 -sn"});
  }
  {
    TOutputSettings s = Settings(ofAVI, 1);
    s.Contrast = -5;
    s.Saturation = 7;
    s.FrameSize = 6;
    s.AudioChannels = 1;
    s.FrameRate = 1;
    s.VideoBitRate = "1200";
    s.AudioBitRate = "96";
    // The norm belongs to the disc formats only.
    s.TVNorm = 1;
    cases.push_back({"everything on AVI", s, 1,
                     " -b:a 96k -b:v 1200k -g 250 -ac 1 -r 10 -c:v mpeg4 -vf \"nativeeq=0:0,nativeeq=0:-5,nativehue=0:7,scale=640:480\" -sn"});
  }
  // A disc fixes size, rate and channels: values left on the panel from an
  // AVI job stay off it, while bit rates and colour still go in.
  const struct {
    TOutputFormat Format;
    const char* Expected;
  } discs[] = {
      {ofVCD, " -b:a 96k -b:v 1200k -target pal-vcd -vf \"nativeeq=5:0,nativeeq=0:0,nativehue=0:0\" -sn"},
      {ofDVD, " -b:a 96k -b:v 1200k -target pal-dvd -vf \"nativeeq=5:0,nativeeq=0:0,nativehue=0:0\" -sn"},
      {ofSVCD, " -b:a 96k -b:v 1200k -target pal-svcd -vf \"nativeeq=5:0,nativeeq=0:0,nativehue=0:0\" -sn"},
  };
  for (const auto& disc : discs) {
    TOutputSettings s = Settings(disc.Format, 4);
    s.TVNorm = 1;
    s.FrameSize = 1;
    s.FrameRate = 2;
    s.AudioChannels = 1;
    s.VideoBitRate = "1200";
    s.AudioBitRate = "96";
    s.Brightness = 5;
    cases.push_back({OutputFormatNames[disc.Format], s, 0, disc.Expected});
  }
  const std::string vp9 = " -deadline good -cpu-used 4 -row-mt 1 -tile-columns 1";
  cases.push_back({"MP4 defaults", Settings(ofMP4, 4), 0,
                   " -b:a 64k -b:v 800k -movflags +faststart -c:a aac -c:v libx264 -pix_fmt yuv420p -threads 4 -sn"});
  const std::string webmDefaults = " -b:a 64k -b:v 800k -minrate 800k -maxrate 800k -bufsize 4800k" + vp9 + " -c:a libopus -c:v libvpx-vp9 -pix_fmt yuv420p -sn";
  cases.push_back({"WEBM defaults", Settings(ofWEBM, 4), 0, webmDefaults.c_str()});
  cases.push_back({"MP3 defaults", Settings(ofMP3, 4), 0, " -b:a 64k -vn -c:a libmp3lame -sn"});
  // The whole panel, colour included: MP3 keeps only the sound's settings.
  TOutputSettings panel;
  panel.FrameSize = 2;
  panel.AudioChannels = 1;
  panel.FrameRate = 3;
  panel.VideoBitRate = "1200";
  panel.AudioBitRate = "96";
  panel.Brightness = 10;
  panel.ProcessorCount = 2;
  const std::string chain = " -vf \"nativeeq=10:0,nativeeq=0:0,nativehue=0:0,scale=480:272\"";
  const std::string mp4Panel =
      " -b:a 96k -b:v 1200k -movflags +faststart -ac 1 -r 25 -c:a aac -c:v libx264 -pix_fmt yuv420p" + chain + " -threads 2 -sn";
  const std::string webmPanel =
      " -b:a 96k -b:v 1200k -minrate 1200k -maxrate 1200k -bufsize 7200k" + vp9 + " -ac 1 -r 25 -c:a libopus -c:v libvpx-vp9 -pix_fmt yuv420p" + chain + " -sn";
  panel.Format = ofMP4;
  cases.push_back({"MP4 with the panel", panel, 0, mp4Panel.c_str()});
  panel.Format = ofWEBM;
  cases.push_back({"WEBM with the panel", panel, 0, webmPanel.c_str()});
  panel.Format = ofMP3;
  cases.push_back({"MP3 with the panel", panel, 0, " -b:a 96k -vn -ac 1 -c:a libmp3lame -sn"});
  // The quality number replaces the bit rate where the encoder takes one; a
  // number outside the encoder's range, or none, gives its default.
  const struct {
    TOutputFormat Format;
    int Quality;
    const char* Expected;
  } qualities[] = {
      {ofMKV, 18, " -b:a 64k -crf 18 -c:v libx264 -pix_fmt yuv420p -threads 2 -sn"},
      {ofMKV, 52, " -b:a 64k -crf 23 -c:v libx264 -pix_fmt yuv420p -threads 2 -sn"},
      {ofMP4, -1, " -b:a 64k -crf 23 -movflags +faststart -c:a aac -c:v libx264 -pix_fmt yuv420p -threads 2 -sn"},
      {ofMP4, 0, " -b:a 64k -crf 0 -movflags +faststart -c:a aac -c:v libx264 -pix_fmt yuv420p -threads 2 -sn"},
      {ofWEBM, 63,
       " -b:a 64k -crf 63 -b:v 0 -deadline good -cpu-used 4 -row-mt 1 -tile-columns 1 -c:a libopus -c:v libvpx-vp9 -pix_fmt yuv420p"
       " -sn"},
      {ofWEBM, -1,
       " -b:a 64k -crf 31 -b:v 0 -deadline good -cpu-used 4 -row-mt 1 -tile-columns 1 -c:a libopus -c:v libvpx-vp9 -pix_fmt yuv420p"
       " -sn"},
      {ofAVI, 30, " -b:a 64k -b:v 800k -g 250 -c:v mpeg4 -sn"},
      {ofWMV, 30, " -b:a 64k -b:v 800k -g 250 -c:a wmav2 -c:v wmv2 -sn"},
      {ofMP3, 30, " -b:a 64k -vn -c:a libmp3lame -sn"},
  };
  {
    // After the scaling, so the mark is a fifth of the written picture;
    // the disc tabs get it too, a file without video does not.
    const char* const mark =
        R"([main];movie=filename=/wm/\\:\\\'a\,\"b\[1\].png:format_name=png_pipe,format=rgba[mark];)"
        "[mark][main]scale2ref=w='min(main_w,iw/5)':h='ow/mdar'[scaled][base];"
        "[base][scaled]overlay=x='W-w-W/50':y='H-h-W/50'\"";
    TOutputSettings avi = Settings(ofAVI, 1);
    avi.FrameSize = 1;
    avi.WaterMarkFile = "/wm/:'a,\"b[1].png";
    cases.push_back({"watermark after the size", avi, 0,
                     std::string(" -b:a 64k -b:v 800k -g 250 -c:v mpeg4 -vf \"scale=320:240") + mark + " -sn"});
    cases.push_back({"watermark without video", avi, -1, " -b:a 64k -b:v 800k -g 250 -c:v mpeg4 -sn"});
    TOutputSettings dvd = avi;
    dvd.Format = ofDVD;
    cases.push_back({"watermark on a disc", dvd, 0,
                     std::string(" -b:a 64k -b:v 800k -target dvd -vf \"null") + mark + " -sn"});
  }
  {
    // Each encoder's own speed settings; the sound-only format has none.
    struct TSpeedCase {
      TOutputFormat Format;
      TEncodeSpeed Speed;
      const char* Expected;
    };
    const TSpeedCase speeds[] = {
        {ofMKV, esFast, " -b:a 64k -b:v 800k -preset veryfast -c:v libx264 -pix_fmt yuv420p -sn"},
        {ofMKV, esBest, " -b:a 64k -b:v 800k -preset slow -c:v libx264 -pix_fmt yuv420p -sn"},
        {ofMP4, esFast, " -b:a 64k -b:v 800k -movflags +faststart -preset veryfast -c:a aac -c:v libx264 -pix_fmt yuv420p -sn"},
        {ofWEBM, esFast,
         " -b:a 64k -b:v 800k -deadline realtime -cpu-used 8 -row-mt 1 -tile-columns 1 -c:a libopus -c:v libvpx-vp9 -pix_fmt yuv420p -sn"},
        {ofWEBM, esBest,
         " -b:a 64k -b:v 800k -minrate 800k -maxrate 800k -bufsize 4800k -deadline good -cpu-used 1 -row-mt 1 -tile-columns 1 -c:a libopus -c:v libvpx-vp9 -pix_fmt yuv420p -sn"},
        {ofAVI, esFast, " -b:a 64k -b:v 800k -g 250 -c:v mpeg4 -sn"},
        {ofAVI, esBest, " -b:a 64k -b:v 800k -g 250 -bf 2 -c:v mpeg4 -sn"},
        {ofDVD, esBest, " -b:a 64k -b:v 800k -target dvd -mbd rd -trellis 1 -cmp 2 -subcmp 2 -sn"},
        {ofWMV, esBest, " -b:a 64k -b:v 800k -g 250 -c:a wmav2 -c:v wmv2 -sn"},
        {ofMP3, esBest, " -b:a 64k -vn -c:a libmp3lame -sn"},
    };
    for (const TSpeedCase& c : speeds) {
      TOutputSettings s = Settings(c.Format, 1);
      s.Speed = c.Speed;
      cases.push_back({std::string(OutputFormatNames[c.Format]) + " " + EncodeSpeedItems[c.Speed], s, 0, c.Expected});
    }
  }
  for (const auto& q : qualities) {
    TOutputSettings s = Settings(q.Format, 2);
    s.VideoRateMode = vrmQuality;
    s.VideoQuality = q.Quality;
    cases.push_back({OutputFormatNames[q.Format], s, 0, q.Expected});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(BuildOptionText(c.Settings, c.VideoStreamIndex), c.Expected);
  }
}

TEST(OutputProfiles, OutputNamesFollowTheFolderAndAreNumberedPastExistingFiles) {
  const std::string folder = ScratchFolder();
  ASSERT_TRUE(WriteFile(folder + "/clip_(new).mkv", "x"));
  ASSERT_TRUE(WriteFile(folder + "/clip_(new_1).mkv", "x"));
  // A dangling link is taken as well: writing through it would land elsewhere.
  ASSERT_EQ(symlink("/nonexistent/target", (folder + "/clip_(new).avi").c_str()), 0);
  // A conversion still running writes under a hidden name, which it holds;
  // its real name is taken all the same. A hidden file nobody holds is a
  // killed conversion's left-over and takes nothing.
  const std::string writing = ScratchFolder("-writing");
  TTempOutputFile running;
  ASSERT_EQ(running.Create(writing + "/clip_(new).mkv"), 0);
  const std::string leftOver = ScratchFolder("-left-over");
  ASSERT_TRUE(WriteFile(leftOver + "/.clip_(new).mkv.part", "x"));
  const std::string input = "/media/in/clip.avi";
  struct TCase {
    const char* Name;
    TOutputFormat Format;
    int TVNorm;
    std::string OutputFolder;
    std::string Input;
    std::string Expected;
  };
  const TCase cases[] = {
      {"numbered past two existing", ofMKV, 0, folder + "/", input, folder + "/clip_(new_2).mkv"},
      {"past a dangling link", ofAVI, 0, folder + "/", input, folder + "/clip_(new_1).avi"},
      {"VCD PAL", ofVCD, 1, folder + "/", input, folder + "/clip_(new)_pal 制试_vcd.mpg"},
      {"DVD without a norm", ofDVD, 0, folder + "/", input, folder + "/clip_(new)_自动_dvd.mpg"},
      {"SVCD NTSC", ofSVCD, 2, folder + "/", input, folder + "/clip_(new)_ntsc 制试_svcd.mpg"},
      {"stored folder without its separator", ofWMV, 0, folder, input, folder + "/clip_(new).wmv"},
      {"past a file being written", ofMKV, 0, writing, input, writing + "/clip_(new_1).mkv"},
      {"over a left-over", ofMKV, 0, leftOver, input, leftOver + "/clip_(new).mkv"},
      {"beside the input", ofMKV, 0, SameAsInputFolder, folder + "/clip.avi", folder + "/clip_(new_2).mkv"},
      {"a dot in a folder is no extension", ofMKV, 0, SameAsInputFolder, "/media/v.1/clip", "/media/v.1/clip_(new).mkv"},
      {"only the last extension goes", ofAVI, 0, folder, "/media/in/a.b.mp4", folder + "/a.b_(new).avi"},
      {"MP4", ofMP4, 0, folder, input, folder + "/clip_(new).mp4"},
      {"WEBM", ofWEBM, 0, folder, input, folder + "/clip_(new).webm"},
      {"MP3", ofMP3, 0, folder, input, folder + "/clip_(new).mp3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOutputSettings settings;
    settings.Format = c.Format;
    settings.TVNorm = c.TVNorm;
    settings.OutputFolder = c.OutputFolder;
    EXPECT_EQ(BuildOutputFileName(settings, c.Input), c.Expected);
  }
}

// An input name near the file system's limit: the base is cut so that the
// name with its suffix and extension fits, by whole characters and no more
// than needed, and the file can be made; the numbered names fit as well.
TEST(OutputProfiles, LongInputNamesAreCutToFit) {
  const std::string folder = ScratchFolder();
  TOutputSettings settings;
  settings.OutputFolder = folder;
  for (const std::string character : {"x", "é", "制"}) {
    SCOPED_TRACE(character);
    std::string stem;
    while (stem.size() + character.size() <= 250) stem += character;
    for (const std::string suffix : {"_(new).mkv", "_(new_1).mkv"}) {
      const std::string name = BuildOutputFileName(settings, "/in/" + stem + ".avi");
      const std::string fileName = ExtractFileName(name);
      EXPECT_LE(fileName.size(), size_t{NAME_MAX});
      EXPECT_GT(fileName.size(), NAME_MAX - character.size());
      ASSERT_TRUE(fileName.ends_with(suffix)) << fileName;
      const std::string kept = fileName.substr(0, fileName.size() - suffix.size());
      EXPECT_TRUE(stem.starts_with(kept));
      EXPECT_EQ(kept.size() % character.size(), 0u);
      EXPECT_TRUE(WriteFile(name, "x")) << name;
    }
  }
}

// A stopped output's name says it is incomplete, and still fits.
TEST(OutputProfiles, IncompleteOutputNames) {
  EXPECT_EQ(IncompleteOutputName("/out/clip_(new).mkv"), "/out/clip_(new)_(未完成).mkv");
  EXPECT_EQ(IncompleteOutputName("/out/clip_(new)_pal 制试_vcd.mpg"), "/out/clip_(new)_pal 制试_vcd_(未完成).mpg");
  EXPECT_EQ(IncompleteOutputName("/out.d/clip"), "/out.d/clip_(未完成)");
  const std::string longName = "/out/" + std::string(NAME_MAX - 4, 'x') + ".mkv";
  const std::string cut = IncompleteOutputName(longName);
  EXPECT_EQ(ExtractFileName(cut).size(), size_t{NAME_MAX});
  EXPECT_TRUE(cut.ends_with("x_(未完成).mkv")) << cut;
}

// Names handed out in one batch count as taken before their files exist.
TEST(OutputProfiles, TheNamePredicateDecidesWhatIsTaken) {
  TOutputSettings settings;
  settings.OutputFolder = "/out";
  std::vector<std::string> taken{"/out/clip_(new).mkv"};
  const auto isTaken = [&taken](const std::string& name) {
    return std::find(taken.begin(), taken.end(), name) != taken.end();
  };
  EXPECT_EQ(BuildOutputFileName(settings, "/in/clip.mp4", isTaken), "/out/clip_(new_1).mkv");
}

TEST(OutputProfiles, RecordsCarryNameOptionsAndForcedFormat) {
  TProbeResult probe;
  probe.FileName = "/in/clip.avi";
  probe.VideoStreamIndex = -1;
  TOutputSettings settings = Settings(ofAVI, 1);
  settings.OutputFolder = "/out/";
  settings.FrameSize = 1;
  const TOutputOptions output = BuildOutputOptions(settings, probe, [](const std::string&) { return false; });
  EXPECT_EQ(output.FileName, "/out/clip_(new).avi");
  EXPECT_EQ(output.Options, " -b:a 64k -b:v 800k -g 250 -c:v mpeg4 -sn");
  EXPECT_EQ(output.Presets, "");
  EXPECT_EQ(output.BitsPixel, 32);
  EXPECT_FALSE(output.VideoInputHook || output.VideoOutputHook || output.AudioInputHook || output.AudioOutputHook ||
               output.FrameInputHook || output.FrameOutputHook || output.Join);

  const TInputOptions input = BuildInputOptions(probe);
  EXPECT_EQ(input.FileName, "/in/clip.avi");
  EXPECT_EQ(input.Options, "");
  EXPECT_EQ(input.Presets, "");
  probe.ForceFormat = "s16le";
  EXPECT_EQ(BuildInputOptions(probe).Options, " -f s16le");
}

// Only absolute paths are folders; the sentinel and paths of another system
// never become folders under the working directory.
TEST(OutputProfiles, OnlyAbsoluteFoldersExistOrAreCreated) {
  const std::string scratch = ScratchFolder();
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch);
  for (const char* folder : {SameAsInputFolder, "D:\\out\\", "relative/out", ""}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(CreateOutputFolder(folder));
    EXPECT_FALSE(OutputFolderExists(folder));
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(scratch));

  const std::string nested = scratch + "/a/b/";
  EXPECT_FALSE(OutputFolderExists(nested));
  EXPECT_TRUE(CreateOutputFolder(nested));
  EXPECT_TRUE(OutputFolderExists(nested));
  EXPECT_TRUE(OutputFolderExists(scratch));
  ASSERT_TRUE(WriteFile(scratch + "/file", "x"));
  EXPECT_FALSE(OutputFolderExists(scratch + "/file"));
  EXPECT_FALSE(CreateOutputFolder(scratch + "/file/sub"));
}

// A folder is checked by writing into it, so a read-only one is refused
// where it is chosen and not by every row later.
TEST(OutputProfiles, OutputFolderWritableTellsWhy) {
  const std::string folder = ScratchFolder();
  ASSERT_TRUE(WriteFile(folder + "/file", "x"));
  EXPECT_EQ(OutputFolderWritable(folder), 0);
  EXPECT_EQ(OutputFolderWritable(SameAsInputFolder), 0);
  EXPECT_EQ(OutputFolderWritable(folder + "/missing"), -ENOENT);
  EXPECT_EQ(OutputFolderWritable(folder + "/file"), -ENOTDIR);
  EXPECT_EQ(OutputFolderWritable("relative"), -ENOENT);
  // Nothing is left behind by the check.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  // Permission bits bind everyone but the superuser, who writes anyway.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(OutputFolderWritable(folder), geteuid() == 0 ? 0 : -EACCES);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

// The engine makes what the texts ask for, with the encoders this system's
// libraries have.
TEST(OutputProfiles, WmvAndPalVcdTextsGiveTheirCodecs) {
  LoadSystemLibraries();
  for (const char* encoder : {"libx264", "wmv2", "wmav2", "mpeg1video", "mpeg2video", "mp2", "ac3"})
    EXPECT_NE(lav::avcodec_find_encoder_by_name(encoder), nullptr) << encoder;

  const std::string folder = ScratchFolder();
  struct TCase {
    TOutputFormat Format;
    int TVNorm;
    const char* VideoCodec;
    const char* VideoSize;
    const char* AudioCodec;
  };
  const TCase cases[] = {{ofWMV, 0, "wmv2", "320x240", "wmav2"}, {ofVCD, 1, "mpeg1video", "352x288", "mp2"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(OutputFormatNames[c.Format]);
    TOutputSettings settings = Settings(c.Format, 2);
    settings.TVNorm = c.TVNorm;
    settings.OutputFolder = folder;
    TProbeResult probe;
    probe.FileName = FixturePath(FixtureMp4);
    probe.VideoStreamIndex = 0;
    const TOutputOptions output = BuildOutputOptions(settings, probe);
    const TRunResult run = RunProgram(VCONV_PROGRAM, {"run", probe.FileName, output.FileName, output.Options}, folder);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;

    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(output.FileName)) << decoder.LastErrMsg();
    const TMediaDescription description = ReadMediaDescription(decoder.FileInfoText());
    EXPECT_EQ(description.VideoCodec, c.VideoCodec);
    EXPECT_EQ(description.VideoSize, c.VideoSize);
    EXPECT_EQ(description.AudioCodec, c.AudioCodec);
  }
}

namespace {

// What decoding a file back gives: per kind, the codec's name, the sample
// rate of the sound, and how many pictures and sound samples came out.
struct TDecoded {
  std::string VideoCodec, AudioCodec;
  int SampleRate = 0;
  int Pictures = 0;
  int64_t Samples = 0;
};

TDecoded DecodeBack(const std::string& path) {
  TDecoded decoded;
  AVFormatInputPtr input = OpenMedia(path);
  if (!input) return decoded;
  std::vector<AVCodecContextPtr> decoders(input->nb_streams);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    const AVCodec* codec = lav::avcodec_find_decoder(par->codec_id);
    if (!codec || (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)) continue;
    AVCodecContextPtr dec(lav::avcodec_alloc_context3(codec));
    if (!dec || lav::avcodec_parameters_to_context(dec.get(), par) < 0 ||
        lav::avcodec_open2(dec.get(), codec, nullptr) < 0) {
      ADD_FAILURE() << path << ": no decoder for stream " << i;
      continue;
    }
    (par->codec_type == AVMEDIA_TYPE_VIDEO ? decoded.VideoCodec : decoded.AudioCodec) =
        lav::avcodec_get_name(par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) decoded.SampleRate = par->sample_rate;
    decoders[i] = std::move(dec);
  }
  AVPacketPtr pkt(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  const auto drain = [&](AVCodecContext* dec) {
    while (lav::avcodec_receive_frame(dec, frame.get()) >= 0) {
      if (dec->codec_type == AVMEDIA_TYPE_VIDEO)
        ++decoded.Pictures;
      else
        decoded.Samples += frame->nb_samples;
      lav::av_frame_unref(frame.get());
    }
  };
  while (lav::av_read_frame(input.get(), pkt.get()) >= 0) {
    AVCodecContext* dec = decoders[static_cast<size_t>(pkt->stream_index)].get();
    if (dec && lav::avcodec_send_packet(dec, pkt.get()) >= 0) drain(dec);
    lav::av_packet_unref(pkt.get());
  }
  for (const AVCodecContextPtr& dec : decoders)
    if (dec && lav::avcodec_send_packet(dec.get(), nullptr) >= 0) drain(dec.get());
  return decoded;
}

// The top-level boxes of an MP4 file in their order.
std::vector<std::string> TopLevelBoxes(const std::string& bytes) {
  std::vector<std::string> boxes;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

std::string ConvertWithProfile(const TOutputSettings& settings, const std::string& input) {
  TProbeResult probe;
  probe.FileName = input;
  probe.VideoStreamIndex = 0;
  const TOutputOptions output = BuildOutputOptions(settings, probe);
  const TRunResult run =
      RunProgram(VCONV_PROGRAM, {"run", input, output.FileName, output.Options}, settings.OutputFolder);
  EXPECT_EQ(run.ExitCode, 0) << output.Options << "\n" << run.Err;
  return output.FileName;
}

}  // namespace

// The new tabs' texts, run by the engine on the 44.1 kHz H.264 + AAC
// fixture and decoded back: Opus takes no 44.1 kHz sound, so the WebM's
// sound must have been resampled to a rate it does take.
TEST(OutputProfiles, Mp4WebmAndMp3TextsConvertAndDecodeBack) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  struct TCase {
    TOutputFormat Format;
    const char* VideoCodec;
    const char* AudioCodec;
  };
  const TCase cases[] = {{ofMP4, "h264", "aac"}, {ofWEBM, "vp9", "opus"}, {ofMP3, "", "mp3"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(OutputFormatNames[c.Format]);
    TOutputSettings settings = Settings(c.Format, 2);
    settings.OutputFolder = folder;
    const std::string output = ConvertWithProfile(settings, FixturePath(FixtureMp4));
    const TDecoded decoded = DecodeBack(output);
    EXPECT_EQ(decoded.VideoCodec, c.VideoCodec);
    EXPECT_EQ(decoded.AudioCodec, c.AudioCodec);
    // MP4 holds a constant rate: the last picture may fall to the rate's
    // rounding, as on any constant-rate output.
    EXPECT_NEAR(decoded.Pictures, *c.VideoCodec ? FixtureFrameCount : 0, 1);
    // The sound's length survives, give or take the encoders' padding.
    ASSERT_GT(decoded.SampleRate, 0);
    EXPECT_NEAR(static_cast<double>(decoded.Samples) / decoded.SampleRate,
                static_cast<double>(FixtureSampleCount) / FixtureSampleRate, 0.1);
    if (c.Format == ofWEBM) EXPECT_EQ(decoded.SampleRate, 48000);
    if (c.Format == ofMP4) {
      const std::vector<std::string> boxes = TopLevelBoxes(ReadFile(output));
      const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
      EXPECT_LT(moov, std::find(boxes.begin(), boxes.end(), "mdat")) << ::testing::PrintToString(boxes);
    }
  }
}

// The constant-quality mode really steers the encoders: a lower number (a
// better picture) gives a larger file.
TEST(OutputProfiles, LowerQualityNumberGivesALargerFile) {
  LoadSystemLibraries();
  for (const TOutputFormat format : {ofMP4, ofWEBM}) {
    SCOPED_TRACE(OutputFormatNames[format]);
    std::vector<uintmax_t> sizes;
    for (const int quality : {10, 45}) {
      TOutputSettings settings = Settings(format, 2);
      settings.OutputFolder = ScratchFolder(StrFormat("-%d", quality));
      settings.VideoRateMode = vrmQuality;
      settings.VideoQuality = quality;
      sizes.push_back(std::filesystem::file_size(ConvertWithProfile(settings, FixturePath(FixtureMp4))));
    }
    EXPECT_GT(sizes[0], sizes[1]);
  }
}

// The bit-rate boxes take what the builder can put before its "k": whole
// kilobits a second in the command line's range, nothing else.
TEST(OutputProfiles, BitRateTextsTheBuilderCanUse) {
  const struct {
    const char* Text;
    std::optional<int> Kbit;
  } cases[] = {
      {"800", 800},         {"1", 1},           {"100000", 100000}, {"0", std::nullopt},
      {"100001", std::nullopt}, {"1.5M", std::nullopt}, {"800k", std::nullopt}, {" 800", std::nullopt},
      {"+800", std::nullopt},   {"-5", std::nullopt},   {"", std::nullopt},     {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(BitRateKbitOf(c.Text), c.Kbit);
  }
  const std::string rule = "请输入 1 到 100000 kbit/s 之间的码率，如 1500、1500k 或 1.5M";
  EXPECT_EQ(BitRateRuleText(), rule);
  // What a user types: a unit is taken and turned into whole kbit/s; the
  // rest is refused with the reason, never cut to the digits in front.
  const struct {
    const char* Text;
    std::optional<int> Kbit;
    std::string Problem;
  } typed[] = {
      {"1500", 1500, ""},
      {"1500k", 1500, ""},
      {"1500K", 1500, ""},
      {" 1500 k ", 1500, ""},
      {"1.5M", 1500, ""},
      {"1.5m", 1500, ""},
      {"96 kbps", 96, ""},
      {"800 kb/s", 800, ""},
      {"2 Mbit/s", 2000, ""},
      {"1.5MB/s", std::nullopt, "“1.5MB/s”不是码率：" + rule},
      {"kbps", std::nullopt, "“kbps”不是码率：" + rule},
      {"0.0015M", 2, ""},
      {"128.4", 128, ""},
      {"100M", 100000, ""},
      {"", std::nullopt, "请输入码率：" + rule},
      {"abc", std::nullopt, "“abc”不是码率：" + rule},
      {"1.5G", std::nullopt, "“1.5G”不是码率：" + rule},
      {"-5", std::nullopt, "“-5”不是码率：" + rule},
      {"1e3", std::nullopt, "“1e3”不是码率：" + rule},
      {"1.2.3k", std::nullopt, "“1.2.3k”不是码率：" + rule},
      {"M", std::nullopt, "“M”不是码率：" + rule},
      {"0.4", std::nullopt, "0.4 超出范围：" + rule},
      {"101M", std::nullopt, "101M 超出范围：" + rule},
  };
  for (const auto& c : typed) {
    SCOPED_TRACE(c.Text);
    const TTypedBitRate rate = TypedBitRateOf(c.Text);
    EXPECT_EQ(rate.Kbit, c.Kbit);
    EXPECT_EQ(rate.Problem, c.Problem);
  }
  // Each codec's own scale; the tab's first codec when the chosen one is
  // not offered there (H.264 on WEBM makes VP9).
  const struct {
    TOutputFormat Format;
    TVideoCodec Codec;
    const char* Rule;
  } rules[] = {
      {ofMKV, vcH264, "0–51，数值越小，画质越好"}, {ofMP4, vcH265, "0–51，数值越小，画质越好"},
      {ofWEBM, vcH264, "0–63，数值越小，画质越好"}, {ofMKV, vcAV1, "1–63，数值越小，画质越好"},
      {ofAVI, vcH265, ""},
  };
  for (const auto& r : rules) {
    TOutputSettings settings;
    settings.Format = r.Format;
    settings.VideoCodec = r.Codec;
    SCOPED_TRACE(OutputFormatNames[r.Format]);
    EXPECT_EQ(QualityRuleText(settings), r.Rule);
  }
}

// With the norm "自动" a disc is named after the norm its target really
// uses, and the option text asks for that norm, so the two cannot differ.
TEST(OutputProfiles, AutomaticDiscNormIsSettledFromTheInputsPictureRate) {
  const struct {
    const char* Name;
    TOutputFormat Format;
    int TVNorm;
    AVRational Rate;
    const char* FileName;
    const char* Target;
  } cases[] = {
      {"PAL rate", ofVCD, 0, {25, 1}, "/out/clip_(new)_pal 制试_vcd.mpg", " -target pal-vcd "},
      {"NTSC rate", ofDVD, 0, {30000, 1001}, "/out/clip_(new)_ntsc 制试_dvd.mpg", " -target ntsc-dvd "},
      {"film rate", ofSVCD, 0, {24000, 1001}, "/out/clip_(new)_ntsc 制试_svcd.mpg", " -target ntsc-svcd "},
      {"nearer PAL", ofVCD, 0, {20, 1}, "/out/clip_(new)_pal 制试_vcd.mpg", " -target pal-vcd "},
      {"chosen norm wins", ofVCD, 2, {25, 1}, "/out/clip_(new)_ntsc 制试_vcd.mpg", " -target ntsc-vcd "},
      // Nothing decides: the engine says why when it converts.
      {"no video", ofVCD, 0, {0, 1}, "/out/clip_(new)_自动_vcd.mpg", " -target vcd "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOutputSettings settings = Settings(c.Format, 1);
    settings.TVNorm = c.TVNorm;
    settings.OutputFolder = "/out";
    TProbeResult probe;
    probe.FileName = "/in/clip.mp4";
    probe.VideoStreamIndex = c.Rate.num ? 0 : -1;
    probe.VideoFrameRate = c.Rate;
    const TOutputOptions output = BuildOutputOptions(settings, probe, [](const std::string&) { return false; });
    EXPECT_EQ(output.FileName, c.FileName);
    EXPECT_NE(output.Options.find(c.Target), std::string::npos) << output.Options;
  }
  TOutputSettings mkv = Settings(ofMKV, 1);
  EXPECT_EQ(DiscNormFor(mkv, {25, 1}), 0);
}

// A 10-bit 4:4:4 source made into files that phones and browsers play:
// the re-encoded video is 8-bit 4:2:0.
TEST(OutputProfiles, ReencodedVideoIsEightBitFourTwoZero) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  for (const TOutputFormat format : {ofMKV, ofMP4, ofWEBM}) {
    SCOPED_TRACE(OutputFormatNames[format]);
    TOutputSettings settings = Settings(format, 2);
    settings.OutputFolder = folder;
    TProbeResult probe;
    probe.FileName = folder + "/deep.lavfi";
    probe.VideoStreamIndex = 0;
    const TOutputOptions output = BuildOutputOptions(settings, probe);
    const TRunResult run =
        RunProgram(VCONV_PROGRAM,
                   {"run", "--input-options", "-f lavfi", "testsrc2=d=1:s=320x240:r=25,format=yuv444p10le",
                    output.FileName, output.Options},
                   folder);
    ASSERT_EQ(run.ExitCode, 0) << output.Options << "\n" << run.Err;
    AVFormatInputPtr written = OpenMedia(output.FileName);
    ASSERT_TRUE(written);
    ASSERT_GE(written->nb_streams, 1u);
    EXPECT_EQ(written->streams[0]->codecpar->format, AV_PIX_FMT_YUV420P)
        << lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(written->streams[0]->codecpar->format));
  }
}
