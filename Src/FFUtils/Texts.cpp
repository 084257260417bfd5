/*
 * Formats times, time stamps, time-zone offsets and codec names as text, converting other time
 * bases to microseconds first. Time-zone text, the local offset and local date-times all derive
 * from TimeZoneBias, which reads the current zone each time it is called.
 */
#include "FFUtils/Texts.h"

#include <cinttypes>
#include <ctime>

#include "MyUtils.h"

std::string TimeText(int64_t microseconds) {
  if (microseconds == AV_NOPTS_VALUE) return "N/A";
  // The 5 ms is added with saturation at INT64_MAX. For example 1234567 µs becomes 1239567 and
  // reads "00:00:01.239".
  const int64_t u = microseconds > INT64_MAX - 5000 ? INT64_MAX : microseconds + 5000;
  const int64_t seconds = u / 1000000;
  const int64_t hours = seconds / 3600;
  const int64_t minutes = (seconds / 60) % 60;
  const int64_t secs = seconds % 60;
  // This is the millisecond part, 0 to 999; the product stays below 10^9, so it cannot overflow.
  const int64_t millis = (u % 1000000) * 1000 / 1000000;
  // Precision .2 and .3 pad integers with zeros; hours may run to more than two digits.
  return StrFormat("%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64, hours, minutes, secs, millis);
}

std::string TimeTextIn(int64_t value, AVRational timeBase) {
  // Values already in microseconds skip the rescale, and AV_NOPTS_VALUE passes through unchanged
  // to give "N/A".
  if (value != AV_NOPTS_VALUE && (timeBase.num != 1 || timeBase.den != AV_TIME_BASE))
    value = lav::av_rescale_q(value, timeBase, AV_TIME_BASE_Q);
  return TimeText(value);
}

int64_t FramePeriod(AVRational rate) {
  // 30000/1001 fps gives 1001000000 / 30000 = 33366 µs, truncated.
  if (rate.num != 0 && rate.den != 0) return int64_t{1000000} * rate.den / rate.num;
  return 1000000 / 25;
}

int TimeZoneBias() {
  // A changed TZ must count: localtime_r alone may keep the zone it read first.
  tzset();
  const time_t now = time(nullptr);
  struct tm local {};
  if (!localtime_r(&now, &local)) return 0;
  // tm_gmtoff is seconds east of UTC, so UTC+8 gives 28800 and a bias of -480. A failed conversion
  // counts as UTC.
  return static_cast<int>(-local.tm_gmtoff / 60);
}

std::string TimeZoneText(int biasMinutes) {
  // Worked in seconds. A bias of -330 gives b = -19800, which reads "UTC+05:30".
  const int b = biasMinutes * 60;
  if (b == 0) return "UTC";
  const int a = b < 0 ? -b : b;
  // The bias counts from local time to UTC; the label shows local time
  // against UTC, so a negative bias (east of Greenwich) is a plus.
  return StrFormat("%s%s%.2d:%.2d", "UTC", b < 0 ? "+" : "-", a / 3600, (a % 3600) / 60);
}

std::string TimeZoneText() { return TimeZoneText(TimeZoneBias()); }

// A bias of -480 gives 480 / 1440 ≈ 0.333 days.
double LocalOffsetDays() { return -TimeZoneBias() / 1440.0; }

double UnixToLocalDateTime(int64_t unixSeconds) {
  // 25569 days from 1899-12-30 to 1970-01-01.
  return static_cast<double>(unixSeconds) / 86400.0 + 25569.0 + LocalOffsetDays();
}

std::string MediaTypeName(int mediaType) {
  switch (mediaType) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
  }
}

namespace {

bool IsBlank(const char* text) {
  if (!text) return true;
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) > ' ') return false;
  return true;
}

}  // namespace

std::string CodecNameText(AVCodecID codecId, uint32_t codecTag, const AVCodec* codec, bool encoder) {
  if (!codec) codec = encoder ? lav::avcodec_find_encoder(codecId) : lav::avcodec_find_decoder(codecId);
  if (codec) {
    // A null or all-blank long name leaves just the short name.
    if (IsBlank(codec->long_name)) return codec->name;
    return StrFormat("%s(%s)", codec->name, codec->long_name);
  }
  if (codecId == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  // The lowest byte comes first, so a tag's first character is its low byte.
  const unsigned char tag[4] = {static_cast<unsigned char>(codecTag & 0xFF),
                                static_cast<unsigned char>((codecTag >> 8) & 0xFF),
                                static_cast<unsigned char>((codecTag >> 16) & 0xFF),
                                static_cast<unsigned char>((codecTag >> 24) & 0xFF)};
  bool printable = true;
  for (unsigned char c : tag) printable = printable && c >= 32 && c <= 126;
  if (printable) return StrFormat("%c%c%c%c / 0x%04X", tag[0], tag[1], tag[2], tag[3], codecTag);
  // The unprintable case uses lowercase hex, unlike the printable one.
  return StrFormat("0x%04x", codecTag);
}

std::string CodecNameText(const AVCodecParameters* par, const AVCodec* codec, bool encoder) {
  return CodecNameText(par->codec_id, par->codec_tag, codec, encoder);
}

std::string DictValueOr(const AVDictionary* dict, const std::string& key, const std::string& defaultValue) {
  // Without AV_DICT_MATCH_CASE the key matches case-insensitively, and the first such entry wins.
  const AVDictionaryEntry* entry = lav::av_dict_get(dict, key.c_str(), nullptr, 0);
  return entry ? std::string(entry->value) : defaultValue;
}

std::string TsToText(int64_t ts) {
  if (ts == AV_NOPTS_VALUE) return "NOPTS";
  return StrFormat("%" PRId64, ts);
}

std::string TsToText(int64_t ts, AVRational timeBase) {
  if (ts == AV_NOPTS_VALUE) return "NOPTS";
  // For example, 90000 in a 1/90000 time base reads "1".
  return StrFormat("%.6g", av_q2d(timeBase) * static_cast<double>(ts));
}
