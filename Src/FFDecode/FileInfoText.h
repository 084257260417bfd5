#pragma once
// The decoder's description text of a file. The application cuts duration,
// bit rate, sizes and stream facts out of it by position (fields between
// commas), so the layout is a contract to the character. Every part of it is
// built here from the container and the stream parameters; the library's
// own codec description is not used, because its items and their order
// depend on the library generation and on the process-wide log level.
#include <cstdint>
#include <string>

#include "LavApi.h"

// "<Type>: <codec>[ (<profile>)][ (<tag> / 0x%04X)]" followed by the video
// items (pixel format, size with the aspect ratios) or the audio items
// (rate, channel layout, sample format), then the bit rate.
std::string CodecDescription(const AVCodecParameters* par);

// A start time in microseconds as seconds with six decimals, keeping the
// sign of times between -1 s and 0.
std::string StartTimeText(int64_t microseconds);

// A rate item of a video stream line (", 25 fps", ", 29.97 fps", ", 90k tbn");
// empty when a part of the rate is 0.
std::string RateItem(AVRational rate, const char* label);

// The whole text, lines ended by CR LF. fileName is shown as it is given.
std::string DescribeFile(const AVFormatContext* ctx, const std::string& fileName, int64_t fileSize);
