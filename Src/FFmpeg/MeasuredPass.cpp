/*
 * Writes, reads and applies the one line a first pass leaves in the pass log. The reader reuses
 * MeasuredPassLine to reject any parsed field that is not positive, so a pass it returns has
 * nonzero frames, bytes and rate.
 */
#include "FFmpeg/MeasuredPass.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "MyUtils.h"

namespace {
constexpr const char* Tag = "measured-pass";
}  // namespace

std::string MeasuredPassLine(const TMeasuredPass& pass) {
  if (pass.AskedBitRate <= 0 || pass.Bytes <= 0 || pass.Frames <= 0 || pass.FrameRate.num <= 0 ||
      pass.FrameRate.den <= 0)
    return std::string();
  return StrFormat("%s bit_rate=%" PRId64 " bytes=%" PRId64 " frames=%" PRId64 " rate=%d/%d\n", Tag,
                   pass.AskedBitRate, pass.Bytes, pass.Frames, pass.FrameRate.num, pass.FrameRate.den);
}

std::optional<TMeasuredPass> ReadMeasuredPass(const std::string& log) {
  TMeasuredPass pass;
  int consumed = 0;
  const std::string format = std::string(Tag) + " bit_rate=%" SCNd64 " bytes=%" SCNd64 " frames=%" SCNd64 " rate=%d/%d%n";
  // %n is not counted in the result of 5. It stays 0 unless parsing reaches the end of the format.
  if (std::sscanf(log.c_str(), format.c_str(), &pass.AskedBitRate, &pass.Bytes, &pass.Frames, &pass.FrameRate.num,
                  &pass.FrameRate.den, &consumed) != 5 ||
      consumed <= 0 || MeasuredPassLine(pass).empty())
    return std::nullopt;
  return pass;
}

int64_t SecondPassBitRate(const TMeasuredPass& pass) {
  const double seconds = static_cast<double>(pass.Frames) * pass.FrameRate.den / pass.FrameRate.num;
  const double landed = static_cast<double>(pass.Bytes) * 8 / seconds;
  const double asked = static_cast<double>(pass.AskedBitRate);
  // Squaring corrects in proportion to the miss. For example, asked 1000000 and landed 800000 give
  // 1250000, which lies within 500000 to 1500000.
  const double corrected = std::clamp(asked * asked / landed, asked * 0.5, asked * 1.5);
  return static_cast<int64_t>(corrected);
}
