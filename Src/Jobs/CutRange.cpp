#include "Jobs/CutRange.h"

#include <cinttypes>
#include <vector>

#include "MyUtils.h"

int64_t TCutRange::LengthUs(int64_t fileDurationUs) const {
  const int64_t end = EndUs >= 0 ? EndUs : fileDurationUs;
  return end > StartUs ? end - StartUs : 0;
}

int64_t TCutRange::CopyBeginUs() const {
  if (StartUs <= 0) return 0;
  return CopyStartUs >= 0 && CopyStartUs <= StartUs ? CopyStartUs : StartUs;
}

int64_t TCutRange::CopiedLengthUs(int64_t fileDurationUs) const {
  return TCutRange{CopyBeginUs(), EndUs}.LengthUs(fileDurationUs);
}

namespace {

// A plain decimal number, read by hand so that no locale's decimal comma
// gets in: digits with at most one point.
std::optional<double> DecimalNumber(const std::string& text) {
  double whole = 0, fraction = 0, scale = 1;
  bool point = false, digit = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
      if (point) {
        scale /= 10;
        fraction += (c - '0') * scale;
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  return whole + fraction;
}

// Microseconds as seconds with six decimals, whatever the locale.
std::string SecondsText(int64_t us) { return StrFormat("%" PRId64 ".%06" PRId64, us / 1000000, us % 1000000); }

std::vector<std::string> SplitAtColons(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The input read from `beginUs` to the range's end. Microseconds as they
// are: a key picture's time cut to milliseconds would seek to the key
// picture before it.
void ApplyInputPiece(const TCutRange& range, int64_t beginUs, TInputOptions& input) {
  if (beginUs > 0) input.Options += " -ss " + SecondsText(beginUs);
  if (range.EndUs >= 0) input.Options += " -t " + SecondsText(range.EndUs - beginUs);
}

}  // namespace

std::optional<int64_t> ParseTimeText(const std::string& text) {
  const std::vector<std::string> parts = SplitAtColons(text);
  if (parts.size() > 3) return std::nullopt;
  double seconds = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::optional<double> value = DecimalNumber(parts[i]);
    // Hours and minutes are whole; minutes and seconds after a colon stay
    // below 60.
    if (!value || (!last && parts[i].find('.') != std::string::npos) || (i > 0 && *value >= 60)) return std::nullopt;
    seconds = seconds * 60 + *value;
  }
  if (seconds > 1e9) return std::nullopt;
  return static_cast<int64_t>(seconds * 1000000.0 + 0.5);
}

std::string FormatTimeText(int64_t us) {
  if (us < 0) us = 0;
  const int64_t ms = (us + 500) / 1000;
  return StrFormat("%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000, ms / 60000 % 60,
                   ms / 1000 % 60, ms % 1000);
}

std::string CutRangeText(const TCutRange& range, int64_t fileDurationUs) {
  const int64_t end = range.EndUs >= 0 ? range.EndUs : fileDurationUs;
  return "截取片段：" + FormatTimeText(range.StartUs) + " - " + (end > 0 ? FormatTimeText(end) : "结束");
}

std::string CutRangeProblem(const TCutRange& range, int64_t fileDurationUs, AVRational frameRate) {
  const bool knownLength = fileDurationUs > 0;
  if (range.StartUs < 0) return "开始时间不能为负。";
  if (knownLength && range.StartUs >= fileDurationUs)
    return "开始时间在文件结束（" + FormatTimeText(fileDurationUs) + "）处或之后。";
  if (range.EndUs >= 0 && range.EndUs <= range.StartUs) return "结束时间必须在开始时间之后。";
  if (knownLength && range.EndUs > fileDurationUs)
    return "结束时间在文件结束（" + FormatTimeText(fileDurationUs) + "）之后。";
  const int64_t frameUs =
      frameRate.num > 0 && frameRate.den > 0 ? static_cast<int64_t>(1000000.0 * frameRate.den / frameRate.num) : 0;
  const int64_t length = range.LengthUs(fileDurationUs);
  if (frameUs > 0 && (range.EndUs >= 0 || knownLength) && length < frameUs)
    return "片段短于一帧（" + FormatTimeText(frameUs) + "）。";
  return std::string();
}

void ApplyCutRange(const TCutRange& range, TOutputOptions& output) {
  if (range.StartUs > 0) output.Options += " -ss " + SecondsText(range.StartUs);
  if (range.EndUs >= 0) output.Options += " -t " + SecondsText(range.EndUs - range.StartUs);
}

void ApplyCopyCutRange(const TCutRange& range, TInputOptions& input, TOutputOptions& output) {
  if (range.Whole()) return;
  // From the key picture when it was read, so that the task's length is
  // what is written; else from the start, which the seek takes back to it.
  const int64_t begin = range.CopyBeginUs();
  if (begin > 0) input.Options += " -ss " + SecondsText(begin);
  if (range.EndUs >= 0) output.Options += " -t " + SecondsText(range.EndUs - begin);
  output.Options += " -avoid_negative_ts make_zero";
}

void ApplyCopiedPiece(const TCutRange& range, TInputOptions& input) {
  ApplyInputPiece(range, range.CopyBeginUs(), input);
}

void ApplyEncodedPiece(const TCutRange& range, TInputOptions& input) { ApplyInputPiece(range, range.StartUs, input); }
