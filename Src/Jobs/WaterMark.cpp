#include "Jobs/WaterMark.h"

#include <cstdint>
#include <cstring>

#include "FFUtils/PictureLimit.h"
#include "FilterText.h"
#include "MyUtils.h"
#include "SideFile.h"

namespace {

const unsigned char PngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature and the header chunk: length, type, 13 bytes, checksum.
constexpr size_t PngHeadBytes = sizeof PngSignature + 4 + 4 + 13 + 4;

const char* const ReplaceAdvice = "请换一张 PNG 图片，或在“选项设置”中关闭水印。";

uint32_t BigEndian32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

uint32_t Crc32(const unsigned char* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Why the head of the file is not the head of a PNG picture this program
// draws; empty when it is. The header is checked whole (its checksum too),
// so a cut or damaged picture is named here rather than failing as the
// filters are opened, where nothing says which file was at fault.
std::string PngHeadProblem(const std::string& head) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  if (head.size() < sizeof PngSignature || std::memcmp(bytes, PngSignature, sizeof PngSignature) != 0)
    return "无法读取或不是 PNG 图片";
  if (head.size() < PngHeadBytes) return "已损坏";
  const unsigned char* chunk = bytes + sizeof PngSignature;
  if (BigEndian32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0 ||
      Crc32(chunk + 4, 4 + 13) != BigEndian32(chunk + 8 + 13))
    return "已损坏";
  const int64_t width = BigEndian32(chunk + 8), height = BigEndian32(chunk + 12);
  // PNG allows sizes up to 2^31 - 1 only.
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return "已损坏";
  if (width * height > MaxPicturePixels)
    return StrFormat("的尺寸 %lldx%lld 太大（上限 %lld 百万像素）", static_cast<long long>(width),
                     static_cast<long long>(height), static_cast<long long>(MaxPicturePixels / 1000000));
  return std::string();
}

}  // namespace

std::string WaterMarkGraph(const std::string& chain, const std::string& pictureFile) {
  // The picture is one frame: the overlay repeats it to the end. Scaled
  // against the main picture (scale2ref), so the fifth holds for whatever
  // size the chain before it made. In scale2ref iw and ih are the
  // reference's (the video), main_w and mdar the picture being scaled. The overlay's own 4:2:0 output: left to
  // choose, it would hand the encoder 4:4:4, which few players take.
  // The movie source is told the picture is one PNG: left to guess, it
  // reads a name with '%' in it as a numbered sequence and draws another
  // file ("b%d.png" draws "b1.png").
  return (chain.empty() ? std::string("null") : chain) + "[main];movie=filename=" + GraphOptionValue(pictureFile) +
         ":format_name=png_pipe,format=rgba[mark];"
         "[mark][main]scale2ref=w='min(main_w,iw/5)':h='ow/mdar'[scaled][base];"
         "[base][scaled]overlay=x='W-w-W/50':y='H-h-W/50'";
}

std::string WaterMarkProblem(const std::string& pictureFile) {
  const TSideFile head = ReadSideFile("水印图片", pictureFile, WaterMarkFileLimit, PngHeadBytes);
  if (!head.Read()) return head.Problem + ReplaceAdvice;
  if (const std::string problem = PngHeadProblem(head.Bytes); !problem.empty())
    return StrFormat("水印图片 %s %s：%s", pictureFile.c_str(), problem.c_str(), ReplaceAdvice);
  return std::string();
}
