// Preset files ("apre", "vpre", "spre", "fpre") and the preset lines they
// share with the inline preset text: what lands in the file's context and
// option dictionaries, the messages that name the file, the order against
// the option text and a target, and the missing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FFLog.h"
#include "FFmpegOptTestTask.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string WritePresetFile(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string path = folder + "/" + name;
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// What a parse left in the file's context and the file group.
std::string Outcome(TParse& p) {
  return StrFormat("codecs %s | codec options %s | format options %s", PairsText(p.Ctx.codec_names).c_str(),
                   DictText(p.CodecOptions()).c_str(), DictText(p.FormatOptions()).c_str());
}

// A file that uses every line rule: byte order mark, CR LF and LF line ends,
// blanks around lines, a comment, an empty line, codec keys in any case,
// codec and muxer library options, a value with "=" in it.
const char* const EveryRule =
    "\xEF\xBB\xBF"
    "vcodec=libx264\r\n"
    "# crf=51\r\n"
    "\r\n"
    "  Acodec=mp2  \n"
    "\tcrf=22\r\n"
    "SCODEC=mov_text\n"
    "x264-params=keyint=60:min-keyint=60\n"
    "packetsize=2048";

int64_t ScalerFlags(TParse& p) {
  int64_t flags = -1;
  if (SwsContext* holder = TEngineTestAccess::Options(p.Task).FileGroup().ScalerOptions.get()) {
    EXPECT_GE(lav::av_opt_get_int(holder, "sws_flags", 0, &flags), 0);
  }
  return flags;
}

}  // namespace

TEST(PresetFiles, EveryPresetOptionAppliesEveryLineOfTheFile) {
  LoadSystemLibraries();
  const std::string path = WritePresetFile(ScratchFolder(), "every.ffpreset", EveryRule);
  for (const char* option : {"apre", "vpre", "spre", "fpre"}) {
    SCOPED_TRACE(option);
    TLogCapture log;
    TParse p;
    ASSERT_EQ(p.Run(StrFormat(" -%s %s", option, path.c_str())), 0) << p.Task.LastError();
    // The letter of the option names a stream type, but selects nothing.
    EXPECT_EQ(Outcome(p),
              "codecs v=libx264;a=mp2;s=mov_text | codec options crf=22;x264-params=keyint=60:min-keyint=60 | "
              "format options packetsize=2048");
    EXPECT_EQ(log.Count(llInfo, StrFormat("Parse preset file: %s", path.c_str())), 1) << log.Text();
    EXPECT_TRUE(log.Contains(llDebug, "Applying preset crf with argument 22."));
    EXPECT_FALSE(log.Contains(llError, "")) << log.Text();
  }
}

TEST(PresetFiles, TheSameLinesInlineAndInAFileGiveTheSameResult) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const char* const texts[] = {
      EveryRule + 3,  // the byte order mark belongs to files only
      "vcodec=libx264\r\ncrf=22",
      "dcodec=copy\n\n#\nsws_flags=neighbor\nbf=2",
      "vcodec=mpeg4\nvcodec=mpeg2video\ng=10\ng=12",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TParse inline_;
    ASSERT_EQ(inline_.Run(" -y", text), 0) << inline_.Task.LastError();
    TParse file;
    ASSERT_EQ(file.Run(" -y -fpre " + WritePresetFile(folder, "same.txt", text)), 0) << file.Task.LastError();
    EXPECT_EQ(Outcome(file), Outcome(inline_));
    EXPECT_EQ(ScalerFlags(file), ScalerFlags(inline_));
  }

  // One line carries several through "<CRLF>" inline only.
  TParse p;
  ASSERT_EQ(p.Run("", "vcodec=libx264<CRLF>crf=22"), 0) << p.Task.LastError();
  EXPECT_EQ(Outcome(p), "codecs v=libx264 | codec options crf=22 | format options ");
}

TEST(PresetFiles, BadLinesNameTheFileStrictAndAreSkippedLenient) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const struct {
    const char* Line;
    const char* Message;  // the first %s is the file name (path or name alone), as the message takes it
    bool WholePath;
    const char* Code;
  } cases[] = {
      {"crf", "%s: Invalid syntax: \"crf\"", true, EinvalText},
      {"=5", "%s: Invalid syntax: \"=5\"", true, EinvalText},
      {"g=", "%s: Invalid syntax: \"g=\"", true, EinvalText},
      {"no_such_option=1",
       "%s: Invalid option or argument: \"no_such_option=1\", parsed as \"no_such_option\" = \"1\"", false,
       "Option not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    const std::string path =
        WritePresetFile(folder, "sub/bad.ffpreset", StrFormat("vcodec=libx264\n%s\nacodec=mp2\n", c.Line));
    const std::string message = StrFormat(c.Message, c.WholePath ? path.c_str() : "bad.ffpreset");
    {
      TLogCapture log;
      TParse p;
      EXPECT_LT(p.Run(" -vpre " + path), 0);
      const std::string failed = StrFormat("Failed to set value \"%s\" for option \"vpre\"", path.c_str());
      EXPECT_EQ(p.Task.LastError(), message + "\r\n" + failed + "\r\n" + c.Code);
      EXPECT_TRUE(log.Contains(llError, message)) << log.Text();
      // The lines before the bad one were applied, none after it.
      EXPECT_EQ(PairsText(p.Ctx.codec_names), "v=libx264");
    }
    TLogCapture log;
    TParse p;
    EXPECT_EQ(p.Run(" -vpre " + path + " -s 640x480", "", false), 0);
    EXPECT_TRUE(log.Contains(llError, message)) << log.Text();
    EXPECT_EQ(PairsText(p.Ctx.codec_names), "v=libx264;a=mp2");
    EXPECT_EQ(PairsText(p.Ctx.frame_sizes), "=640x480");
  }
}

TEST(PresetFiles, AMissingFileFails) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  for (const std::string& name : {std::string("missing.txt"), folder, folder + "/missing.txt", std::string()}) {
    SCOPED_TRACE(name);
    TLogCapture log;
    TParse p;
    EXPECT_EQ(p.Run(" -fpre \"" + name + "\""), AVERROR(EINVAL));
    const std::string message = StrFormat("Preset file \"%s\" not found", name.c_str());
    EXPECT_EQ(p.Task.LastError(),
              StrFormat("%s\r\nFailed to set value \"%s\" for option \"fpre\"\r\n%s", message.c_str(), name.c_str(),
                        EinvalText));
    EXPECT_TRUE(log.Contains(llError, message)) << log.Text();
  }

  TParse p;
  EXPECT_EQ(p.Run(" -fpre missing.txt -c:v mpeg4", "", false), 0);
  EXPECT_EQ(PairsText(p.Ctx.codec_names), "v=mpeg4");
}

TEST(PresetFiles, FileLinesTakeTheirPlaceInTheOptionText) {
  LoadSystemLibraries();
  const std::string path = WritePresetFile(ScratchFolder(), "x.ffpreset", "vcodec=libx264\ng=12\nmuxrate=1000000");
  const struct {
    std::string Text;
    const char* Video;
    const char* Gop;
    const char* Muxrate;
  } cases[] = {
      {" -c:v mpeg4 -vpre " + path, "libx264", "12", "1000000"},
      {" -vpre " + path + " -c:v mpeg4", "mpeg4", "12", "1000000"},
      // Library options of the text as well.
      {" -g 20 -muxrate 2000000 -vpre " + path, "libx264", "12", "1000000"},
      {" -vpre " + path + " -g 20 -muxrate 2000000", "libx264", "20", "2000000"},
      // Against a target: the later one wins.
      {" -target pal-dvd -vpre " + path, "libx264", "12", "1000000"},
      {" -vpre " + path + " -target pal-dvd", "mpeg2video", "15", "10080000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TParse p;
    ASSERT_EQ(p.Run(c.Text), 0) << p.Task.LastError();
    std::string video;
    p.Task.MatchCodecNameForType(p.Ctx, 'v', video);
    EXPECT_EQ(video, c.Video);
    EXPECT_EQ(DictValue(p.CodecOptions(), "g"), c.Gop);
    EXPECT_EQ(DictValue(p.FormatOptions(), "muxrate"), c.Muxrate);
  }
}

// The inline preset lines are applied between the text's library options
// and its file options: they override the first, a target overrides them,
// and an option written after the target overrides the target.
TEST(PresetFiles, InlineLinesAgainstTheTextAndATarget) {
  LoadSystemLibraries();
  const char* const presets = "g=30\nmuxrate=3000000";
  const struct {
    const char* Text;
    const char* Gop;
    const char* Muxrate;
  } cases[] = {
      {" -g 20 -muxrate 2000000", "30", "3000000"},
      {" -target pal-dvd", "15", "10080000"},
      {" -g 20 -muxrate 2000000 -target pal-dvd", "15", "10080000"},
      {" -target pal-dvd -g 20 -muxrate 2000000", "20", "2000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TParse p;
    ASSERT_EQ(p.Run(c.Text, presets), 0) << p.Task.LastError();
    EXPECT_EQ(DictValue(p.CodecOptions(), "g"), c.Gop);
    EXPECT_EQ(DictValue(p.FormatOptions(), "muxrate"), c.Muxrate);
  }
}
