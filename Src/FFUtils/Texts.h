#pragma once
// Time, name and time-stamp texts for the components' messages and
// reports. Numbers are always written in the C locale.
#include <cstdint>
#include <string>

#include "LavApi.h"

// "hh:mm:ss.mmm" of a time in microseconds, rounded to the millisecond
// below after adding 5 ms; "N/A" for AV_NOPTS_VALUE.
std::string TimeText(int64_t microseconds);
// TimeText of a value in the time base (converted to microseconds first).
std::string TimeTextIn(int64_t value, AVRational timeBase);
// Microseconds of one frame at the rate; 40000 (25 fps) when the rate is
// unknown (a zero numerator or denominator).
int64_t FramePeriod(AVRational rate);

// The local time zone as "UTC", or "UTC" followed by the offset of local
// time from UTC as a sign and "hh:mm": "+" east of Greenwich, so UTC+8 reads
// "UTC+08:00".
std::string TimeZoneText();
// The same text for a bias given in minutes (UTC minus local time, as
// TimeZoneBias), e.g. the one in force at another date.
std::string TimeZoneText(int biasMinutes);
// UTC minus local time in minutes, now.
int TimeZoneBias();
// Local time minus UTC in days (-bias / 1440), now.
double LocalOffsetDays();
// Unix seconds as a local date-time value: days since 1899-12-30 with the
// time of day as the fraction, shifted by the current LocalOffsetDays.
double UnixToLocalDateTime(int64_t unixSeconds);

// "Video", "Audio", "Data", "Subtitle", "Attachment", else "Unknown".
std::string MediaTypeName(int mediaType);

// "name(long name)" of the codec (when not given, the encoder or decoder
// of the id); without one "mpeg2ts" for the transport-stream id, else the
// codec tag as "ABCD / 0x44434241" when its four bytes are printable and
// "0x%04x" when not.
std::string CodecNameText(AVCodecID codecId, uint32_t codecTag, const AVCodec* codec, bool encoder);
std::string CodecNameText(const AVCodecParameters* par, const AVCodec* codec, bool encoder);

// The dictionary's value of the key, or the default.
std::string DictValueOr(const AVDictionary* dict, const std::string& key, const std::string& defaultValue);

// Time stamps in log texts: "NOPTS" for AV_NOPTS_VALUE, else the plain
// value, or with a time base its seconds as "%.6g".
std::string TsToText(int64_t ts);
std::string TsToText(int64_t ts, AVRational timeBase);
