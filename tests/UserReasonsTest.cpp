// The reasons the window shows: the engine's and the libraries' texts as
// they really reach a row or a box, each turned into a Chinese sentence
// the user can act on, with the original after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "FFUtils/ErrorText.h"
#include "LavApi.h"
#include "UserReasons.h"

TEST(UserReasons, EachReasonTheWindowMeetsGetsItsSentence) {
  const std::string output = "/media/disc/clip_(new).mkv";
  const struct {
    std::string Original;
    const char* Sentence;
  } cases[] = {
      {ErrorText("clip.mp4", AVERROR_INVALIDDATA), "文件已损坏或不是媒体文件"},
      {ErrorText("gone.mp4", AVERROR(ENOENT)), "找不到文件或文件夹，它可能已被移动、改名或删除"},
      {ErrorText(output, AVERROR(EROFS)), "输出文件夹不可写，请换一个输出文件夹"},
      {ErrorText("av_interleaved_write_frame()", AVERROR(ENOSPC)) +
           ". Please check error log message(reported by FFLogger) to find out more detail information.",
       "磁盘空间不足，请清理磁盘或换一个输出文件夹"},
      {ErrorText(output, AVERROR(EACCES)), "没有读写权限，请换一个输出文件夹或检查文件的权限"},
      {ErrorText(output, AVERROR(EINVAL)), "转换参数无效，或文件已损坏"},
      {"Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\nPlease prefix target with \"pal-\", \"ntsc-\" "
       "or \"film-\",\r\nor set a framerate with \"-r xxx\".",
       "这个文件没有视频，不能做成光盘"},
      {"Output file " + output + " would contain no stream: its options leave out every stream the input has",
       "这个文件没有所选格式能保存的内容（例如没有声音的文件不能转换成 MP3）"},
      {"still.png is a picture; a disc (SVCD) needs a video", "这个文件是图片，不能做成光盘"},
      {"Cannot join files with diffrent steams state", "这些文件的声音和画面不一致（例如有的没有声音），不能合并成一个文件"},
      {"Output file is empty, nothing was encoded", "没有转换出任何内容：文件可能已损坏，或没有可转换的音视频"},
      // The encoder's own refusal names the cause the log has: the cause wins.
      {"Error while opening encoder for output stream #0:0 (video) - maybe incorrect parameters such as bit_rate, "
       "rate, width or height. Please check error log message(reported by FFLogger) to find out more detail "
       "information.",
       "编码器不接受这些设置，请检查码率、画面尺寸或帧率"},
      {"Decoder (codec hevc) not found for input stream #0:0", "不支持这个文件的编码格式，无法解码"},
      {"Unrecognized option 'nosuchoption'", "转换参数有误，请检查码率等设置"},
      {"Something no table knows", "转换失败，原因见下面的说明和转换日志"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Original);
    EXPECT_EQ(ChineseReason(c.Original), c.Sentence);
    EXPECT_EQ(ReasonForUser(c.Original), std::string(c.Sentence) + "\n" + c.Original);
  }
  EXPECT_EQ(ReasonForUser(""), "转换失败，原因见下面的说明和转换日志");
  // The program's own words need no other.
  EXPECT_EQ(ReasonForUser("转换已停止，这个文件没有开始转换。"), "转换已停止，这个文件没有开始转换。");
  EXPECT_EQ(ReasonForUser("水印图片 /home/u/WaterMark.png 无法读取"), "水印图片 /home/u/WaterMark.png 无法读取");
}

// Whatever the system answers when an output is opened, written or renamed,
// the row says it in Chinese and names the code in words, never by number.
TEST(UserReasons, EveryOutputErrnoHasItsSentence) {
  const std::string general = ChineseReason("Something no table knows");
  for (const int code : {EPERM, EACCES, EROFS, EDQUOT, ENOSPC, EFBIG, ENAMETOOLONG, ELOOP, EISDIR, ENOTDIR, ENOENT,
                         EIO, ETXTBSY, EBUSY, EMFILE, ENFILE, EOPNOTSUPP}) {
    const std::string original = ErrorText("/media/out/clip_(new).mkv", AVERROR(code));
    SCOPED_TRACE(original);
    EXPECT_EQ(original.find("Error number"), std::string::npos);
    EXPECT_NE(ChineseReason(original), general);
  }
  EXPECT_EQ(ChineseReason(ErrorText("/media/out", AVERROR(EPERM))),
            "系统不允许在这里写入文件，请换一个输出文件夹或检查文件夹的属性");
}

// Each warning of a completed conversion gets its sentence, in its order.
TEST(UserReasons, WarningsOneALine) {
  const std::string shorter =
      "Output file #0 (/out/clip_(new).mkv) is shorter than its input: converted 00:00:00.03 of 00:00:04.00.";
  const std::string silent = "Output stream #0:1 (audio) of /out/clip_(new).mkv received no packets.";
  const std::string rate = "Output stream #0:0 (video) of /out/a.mpg averages 3438 kbit/s, above its maximum of 2516 "
                           "kbit/s: some players may stutter.";
  EXPECT_EQ(WarningsForUser(shorter + "\n" + silent + "\n" + rate + "\n"),
            "转换出的文件比原文件短很多，原文件可能已损坏\n" + shorter +
                "\n有一路声音或图像没有转换出任何内容，有些播放器可能打不开这个文件\n" + silent +
                "\n视频码率超过了光盘允许的上限，有些播放器可能会卡顿\n" + rate);
  EXPECT_EQ(WarningsForUser(""), "");
}
