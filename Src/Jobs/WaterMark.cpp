#include "Jobs/WaterMark.h"

#include <cstring>
#include <fstream>

#include "FilterText.h"
#include "MyUtils.h"

namespace {

const unsigned char PngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

std::string WaterMarkGraph(const std::string& chain, const std::string& pictureFile) {
  // The picture is one frame: the overlay repeats it to the end. Scaled
  // against the main picture (scale2ref), so the fifth holds for whatever
  // size the chain before it made. In scale2ref iw and ih are the
  // reference's (the video), main_w and mdar the picture being scaled. The overlay's own 4:2:0 output: left to
  // choose, it would hand the encoder 4:4:4, which few players take.
  return (chain.empty() ? std::string("null") : chain) + "[main];movie=filename=" + GraphOptionValue(pictureFile) +
         ",format=rgba[mark];[mark][main]scale2ref=w='min(main_w,iw/5)':h='ow/mdar'[scaled][base];"
         "[base][scaled]overlay=x='W-w-W/50':y='H-h-W/50'";
}

std::string WaterMarkProblem(const std::string& pictureFile) {
  std::ifstream file(pictureFile, std::ios::binary);
  char head[sizeof PngSignature] = {};
  if (!file.read(head, sizeof head) || std::memcmp(head, PngSignature, sizeof head) != 0)
    return StrFormat("水印图片 %s 无法读取或不是 PNG 图片：请换一张 PNG 图片，或在“选项设置”中关闭水印。",
                     pictureFile.c_str());
  return std::string();
}
