#include "RememberedSettings.h"

#include <algorithm>
#include <iterator>

#include "AppSettings.h"
#include "OutputProfiles.h"

namespace {

const QString Section = QStringLiteral("Config");

// The keys, all in one place so that the file's layout reads off here.
const QString FormatKey = QStringLiteral("FormatTab");
const QString FrameSizeKey = QStringLiteral("FrameSize");
const QString AudioChannelsKey = QStringLiteral("AudioChannels");
const QString FrameRateKey = QStringLiteral("FrameRate");
const QString TVNormKey = QStringLiteral("TVNorm");
const QString VideoBitRateKey = QStringLiteral("VideoBitRate");
const QString VideoBitRateOnKey = QStringLiteral("Check_VideoBitRate");
const QString VideoRateModeKey = QStringLiteral("VideoRateMode");
const QString VideoQualityKey = QStringLiteral("VideoQuality");
const QString AudioBitRateKey = QStringLiteral("AudioBitRate");
const QString AudioBitRateOnKey = QStringLiteral("Check_AudioBitRate");
const QString GeometryKey = QStringLiteral("WindowGeometry");
const QString SplitKey = QStringLiteral("ListSplit");

// The highest number any format's quality takes.
int HighestVideoQuality() {
  int highest = 0;
  for (int format = 0; format < OutputFormatCount; ++format)
    if (const auto range = VideoQualityRange(static_cast<TOutputFormat>(format))) highest = std::max(highest, range->Max);
  return highest;
}

// A position in a list of count items, else the given one.
int ReadPosition(const TAppSettings& settings, const QString& key, int count, int given) {
  const int value = settings.ReadInteger(Section, key, -1);
  return value >= 0 && value < count ? value : given;
}

// The tab is stored by its name: a reader of the file sees "WMV", and a tab
// added later does not shift what older files mean.
int ReadFormat(const TAppSettings& settings, int given) {
  const QString name = settings.ReadString(Section, FormatKey, QString()).trimmed();
  for (int format = 0; format < OutputFormatCount; ++format)
    if (name.compare(QLatin1String(OutputFormatNames[format]), Qt::CaseInsensitive) == 0) return format;
  return given;
}

bool ReadSwitch(const TAppSettings& settings, const QString& key, bool given) {
  const int value = settings.ReadInteger(Section, key, -1);
  return value == 0 || value == 1 ? value == 1 : given;
}

// "list,lower" in pixels; a zero height would hide a half for good.
QList<int> ReadSplit(const TAppSettings& settings, const QList<int>& given) {
  const QStringList parts = settings.ReadString(Section, SplitKey, QString()).split(u',');
  if (parts.size() != 2) return given;
  QList<int> heights;
  for (const QString& part : parts) {
    bool whole = false;
    const int height = part.trimmed().toInt(&whole);
    if (!whole || height <= 0) return given;
    heights.append(height);
  }
  return heights;
}

}  // namespace

TRememberedSettings ReadRememberedSettings(const TAppSettings& settings, const TRememberedSettings& defaults) {
  TRememberedSettings result = defaults;
  result.Format = ReadFormat(settings, defaults.Format);
  result.FrameSize = ReadPosition(settings, FrameSizeKey, std::size(FrameSizeItems), defaults.FrameSize);
  result.AudioChannels =
      ReadPosition(settings, AudioChannelsKey, std::size(AudioChannelItems), defaults.AudioChannels);
  result.FrameRate = ReadPosition(settings, FrameRateKey, std::size(FrameRateItems), defaults.FrameRate);
  result.TVNorm = ReadPosition(settings, TVNormKey, std::size(TVNormItems), defaults.TVNorm);
  result.VideoBitRate = settings.ReadString(Section, VideoBitRateKey, defaults.VideoBitRate);
  result.VideoBitRateOn = ReadSwitch(settings, VideoBitRateOnKey, defaults.VideoBitRateOn);
  result.VideoRateMode =
      ReadPosition(settings, VideoRateModeKey, std::size(VideoRateModeItems), defaults.VideoRateMode);
  // Any number a quality can take; the window keeps it in the tab's range.
  result.VideoQuality = ReadPosition(settings, VideoQualityKey, HighestVideoQuality() + 1, defaults.VideoQuality);
  result.AudioBitRate = settings.ReadString(Section, AudioBitRateKey, defaults.AudioBitRate);
  result.AudioBitRateOn = ReadSwitch(settings, AudioBitRateOnKey, defaults.AudioBitRateOn);
  const QByteArray geometry = settings.ReadString(Section, GeometryKey, QString()).toLatin1();
  if (!geometry.isEmpty()) result.WindowGeometry = QByteArray::fromBase64(geometry);
  result.Split = ReadSplit(settings, defaults.Split);
  return result;
}

bool WriteRememberedSettings(TAppSettings& settings, const TRememberedSettings& remembered) {
  bool written = true;
  const auto write = [&](const QString& key, const QString& value) {
    written = settings.WriteString(Section, key, value) && written;
  };
  const auto writeNumber = [&](const QString& key, int value) { write(key, QString::number(value)); };
  write(FormatKey, remembered.Format >= 0 && remembered.Format < OutputFormatCount
                       ? QString::fromLatin1(OutputFormatNames[remembered.Format])
                       : QString());
  writeNumber(FrameSizeKey, remembered.FrameSize);
  writeNumber(AudioChannelsKey, remembered.AudioChannels);
  writeNumber(FrameRateKey, remembered.FrameRate);
  writeNumber(TVNormKey, remembered.TVNorm);
  write(VideoBitRateKey, remembered.VideoBitRate);
  writeNumber(VideoBitRateOnKey, remembered.VideoBitRateOn ? 1 : 0);
  writeNumber(VideoRateModeKey, remembered.VideoRateMode);
  writeNumber(VideoQualityKey, remembered.VideoQuality);
  write(AudioBitRateKey, remembered.AudioBitRate);
  writeNumber(AudioBitRateOnKey, remembered.AudioBitRateOn ? 1 : 0);
  write(GeometryKey, QString::fromLatin1(remembered.WindowGeometry.toBase64()));
  if (remembered.Split.size() == 2)
    write(SplitKey, QStringLiteral("%1,%2").arg(remembered.Split[0]).arg(remembered.Split[1]));
  return written;
}
