#include "UserReasons.h"

#include <algorithm>
#include <string_view>

namespace {

struct TReasonRow {
  std::string_view Found;  // a part of the original text
  const char* Sentence;
};

// Searched from the top, the first row whose text the original contains
// wins: the more particular texts come before the general ones they
// contain or appear with ("…: Invalid argument" after a named cause).
const TReasonRow ReasonRows[] = {
    // The disc targets decide the norm from the picture rate: without a
    // video stream there is none.
    {"Could not determine norm", "这个文件没有视频，不能做成光盘"},
    {"is a picture; a disc", "这个文件是图片，不能做成光盘"},
    {"Cannot join files with diffrent steams state", "这些文件的声音和画面不一致（例如有的没有声音），不能合并成一个文件"},
    {"would contain no stream", "这个文件没有所选格式能保存的内容（例如没有声音的文件不能转换成 MP3）"},
    {"is the same file as input", "输出文件就是输入文件本身，请换一个输出文件夹"},
    {"is being written by another conversion", "另一个转换正在写同名的输出文件，请稍后再试"},
    {"No space left on device", "磁盘空间不足，请清理磁盘或换一个输出文件夹"},
    {"File too large", "输出文件超过了磁盘允许的最大文件大小，请换一个输出文件夹"},
    {"Read-only file system", "输出文件夹不可写，请换一个输出文件夹"},
    {"Permission denied", "没有读写权限，请换一个输出文件夹或检查文件的权限"},
    {"Operation not permitted", "系统不允许在这里写入文件，请换一个输出文件夹或检查文件夹的属性"},
    {"Quota exceeded", "磁盘配额已用完，请清理磁盘或换一个输出文件夹"},
    {"Too many symbolic links", "路径中的符号链接太多或互相循环，请换一个输出文件夹"},
    {"Not a directory", "路径中有一段是文件而不是文件夹，请换一个输出文件夹"},
    {"Text file busy", "文件正被其他程序使用，请关闭那个程序后再试"},
    {"Device or resource busy", "文件正被其他程序使用，请关闭那个程序后再试"},
    {"Too many open files", "同时打开的文件太多，请减少同时转换的文件数后再试"},
    {"Operation not supported", "输出文件夹所在的文件系统不支持写入这种文件，请换一个输出文件夹"},
    {"No such file or directory", "找不到文件或文件夹，它可能已被移动、改名或删除"},
    {"File name too long", "文件名太长，请把文件改个短一些的名字"},
    {"Is a directory", "这是一个文件夹，不是媒体文件"},
    {"megapixels", "画面太大，本程序无法转换"},
    {"Output file is empty, nothing was encoded", "没有转换出任何内容：文件可能已损坏，或没有可转换的音视频"},
    {"The conversion stalled", "文件读完后没有转换出任何内容，文件可能已损坏"},
    {"Connection timed out", "读取文件超时，文件所在的磁盘或网络可能已断开"},
    {"Decoder (codec", "不支持这个文件的编码格式，无法解码"},
    {"Decoder not found", "不支持这个文件的编码格式，无法解码"},
    {"Encoder (codec", "缺少所选格式需要的编码器"},
    {"Encoder not found", "缺少所选格式需要的编码器"},
    {"Error opening filters", "无法处理这个文件的声音或图像，文件可能已损坏，或是不支持的格式"},
    {"Error while opening encoder", "编码器不接受这些设置，请检查码率、画面尺寸或帧率"},
    // The system's text of EINVAL carries the libraries' text of damaged
    // data: either can be meant.
    {"Invalid argument / Invalid data", "转换参数无效，或文件已损坏"},
    {"Invalid data found when processing input", "文件已损坏或不是媒体文件"},
    {"Demuxer not found", "无法识别这个文件的格式，它可能不是媒体文件"},
    {"Out of memory", "内存不足，请减少同时转换的文件数后再试"},
    {"Cannot allocate memory", "内存不足，请减少同时转换的文件数后再试"},
    {"I/O error", "读写文件出错，磁盘或设备可能有问题"},
    {"Missing argument for option", "转换参数有误，请检查码率等设置"},
    {"Unrecognized option", "转换参数有误，请检查码率等设置"},
    {"Invalid argument", "转换参数有误，请检查码率等设置"},
    // The warnings of a conversion that completed.
    {"is shorter than its input", "转换出的文件比原文件短很多，原文件可能已损坏"},
    {"received no packets", "有一路声音或图像没有转换出任何内容，有些播放器可能打不开这个文件"},
    {"above its maximum of", "视频码率超过了光盘允许的上限，有些播放器可能会卡顿"},
};

const char* const GeneralSentence = "转换失败，原因见下面的说明和转换日志";

}  // namespace

std::string ChineseReason(const std::string& original) {
  for (const TReasonRow& row : ReasonRows)
    if (original.find(row.Found) != std::string::npos) return row.Sentence;
  return GeneralSentence;
}

std::string ReasonForUser(const std::string& original) {
  // The program's own reasons are Chinese from their first word, though
  // they may name a file; the libraries' and the engine's start in English.
  const bool ownWords = !original.empty() && static_cast<unsigned char>(original.front()) >= 0x80;
  if (ownWords) return original;
  const std::string sentence = ChineseReason(original);
  return original.empty() ? sentence : sentence + "\n" + original;
}

std::string WarningsForUser(const std::string& lines) {
  std::string text;
  size_t begin = 0;
  while (begin < lines.size()) {
    size_t end = lines.find('\n', begin);
    if (end == std::string::npos) end = lines.size();
    if (end > begin) text += (text.empty() ? "" : "\n") + ReasonForUser(lines.substr(begin, end - begin));
    begin = end + 1;
  }
  return text;
}
