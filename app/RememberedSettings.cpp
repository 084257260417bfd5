#include "RememberedSettings.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "AppSettings.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"
#include "Jobs/TargetSize.h"

namespace {

const QString Section = QStringLiteral("Config");

// The keys, all in one place so that the file's layout reads off here.
const QString FolderKey = QStringLiteral("Dir");
const QString OpenFolderKey = QStringLiteral("Check_OpenSaveDir");
const QString FormatKey = QStringLiteral("FormatTab");
const QString FrameSizeKey = QStringLiteral("FrameSize");
const QString AudioChannelsKey = QStringLiteral("AudioChannels");
const QString FrameRateKey = QStringLiteral("FrameRate");
const QString TVNormKey = QStringLiteral("TVNorm");
const QString VideoBitRateKey = QStringLiteral("VideoBitRate");
const QString VideoBitRateOnKey = QStringLiteral("Check_VideoBitRate");
const QString VideoRateModeKey = QStringLiteral("VideoRateMode");
const QString VideoQualityKey = QStringLiteral("VideoQuality");
const QString VideoCodecKey = QStringLiteral("VideoCodec");
const QString AudioBitRateKey = QStringLiteral("AudioBitRate");
const QString AudioBitRateOnKey = QStringLiteral("Check_AudioBitRate");
const QString SpeedKey = QStringLiteral("EncodeSpeed");
const QString TargetSizeKey = QStringLiteral("TargetSizeMB");
const QString DeinterlaceKey = QStringLiteral("Deinterlace");
const QString AutoCropKey = QStringLiteral("AutoCrop");
const QString CopyStreamsKey = QStringLiteral("CopyStreams");
const QString GeometryKey = QStringLiteral("WindowGeometry");
const QString SplitKey = QStringLiteral("ListSplit");

// The highest number any codec's quality takes.
int HighestVideoQuality() {
  int highest = 0;
  for (int codec = 0; codec < static_cast<int>(std::size(VideoCodecItems)); ++codec)
    highest = std::max(highest, CodecQualityRange(static_cast<TVideoCodec>(codec)).Max);
  return highest;
}

// Each codec's quality number is kept under a key of its own. H.264's and
// VP9's keep the names of the tabs that had them alone, so that a file an
// older version wrote still reads.
QString QualityKeyOf(TVideoCodec codec) {
  static const char* const suffixes[] = {"MKV", "H265", "AV1", "WEBM"};
  static_assert(std::size(suffixes) == std::size(VideoCodecItems));
  return VideoQualityKey + '_' + QString::fromLatin1(suffixes[codec]);
}

std::map<int, int> ReadQualityNumbers(const TAppSettings& settings, const std::map<int, int>& given) {
  std::map<int, int> numbers = given;
  for (int codec = 0; codec < static_cast<int>(std::size(VideoCodecItems)); ++codec) {
    const TQualityRange range = CodecQualityRange(static_cast<TVideoCodec>(codec));
    const int value = settings.ReadInteger(Section, QualityKeyOf(static_cast<TVideoCodec>(codec)), -1);
    if (value >= range.Min && value <= range.Max) numbers[codec] = value;
  }
  return numbers;
}

// "VideoCodec_MKV=H.265": each tab's codec by its name, as the tab is.
QString CodecKeyOf(int format) { return VideoCodecKey + '_' + QString::fromLatin1(OutputFormatNames[format]); }

std::map<int, int> ReadTabCodecs(const TAppSettings& settings, const std::map<int, int>& given) {
  std::map<int, int> codecs = given;
  for (int format = 0; format < OutputFormatCount; ++format) {
    const QString name = settings.ReadString(Section, CodecKeyOf(format), QString()).trimmed();
    for (const TVideoCodec codec : VideoCodecsOf(static_cast<TOutputFormat>(format)))
      if (name.compare(QString::fromUtf8(VideoCodecItems[codec]), Qt::CaseInsensitive) == 0) codecs[format] = codec;
  }
  return codecs;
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

// The stored folder as the option builder needs it: a usable folder ends
// with '/', or the outputs would land beside it under glued names. Other
// texts (the same-as-input marker, another system's path) stay as they
// are: they name no folder here and are shown unchanged.
std::string ReadFolder(const TAppSettings& settings, const std::string& given) {
  const QString folder = settings.ReadString(Section, FolderKey, QString());
  if (folder.trimmed().isEmpty()) return given;
  if (!folder.startsWith('/') || folder.endsWith('/')) return folder.toStdString();
  return (folder + '/').toStdString();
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
  TPanelSettings& panel = result.Panel;
  TOutputSettings& output = panel.Output;
  const TOutputSettings& given = defaults.Panel.Output;
  output.OutputFolder = ReadFolder(settings, given.OutputFolder);
  panel.OpenFolderAfterBatch = ReadSwitch(settings, OpenFolderKey, defaults.Panel.OpenFolderAfterBatch);
  output.Format = static_cast<TOutputFormat>(ReadFormat(settings, given.Format));
  output.FrameSize = ReadPosition(settings, FrameSizeKey, std::size(FrameSizeItems), given.FrameSize);
  output.AudioChannels = ReadPosition(settings, AudioChannelsKey, std::size(AudioChannelItems), given.AudioChannels);
  output.FrameRate = ReadPosition(settings, FrameRateKey, std::size(FrameRateItems), given.FrameRate);
  output.TVNorm = ReadPosition(settings, TVNormKey, std::size(TVNormItems), given.TVNorm);
  output.VideoBitRate =
      settings.ReadString(Section, VideoBitRateKey, QString::fromStdString(given.VideoBitRate)).toStdString();
  panel.VideoBitRateOn = ReadSwitch(settings, VideoBitRateOnKey, defaults.Panel.VideoBitRateOn);
  output.VideoRateMode = static_cast<TVideoRateMode>(
      ReadPosition(settings, VideoRateModeKey, std::size(VideoRateModeItems), given.VideoRateMode));
  // Any number a quality can take; the panel keeps it in the tab's range.
  output.VideoQuality = ReadPosition(settings, VideoQualityKey, HighestVideoQuality() + 1, given.VideoQuality);
  panel.QualityNumbers = ReadQualityNumbers(settings, defaults.Panel.QualityNumbers);
  panel.TabCodecs = ReadTabCodecs(settings, defaults.Panel.TabCodecs);
  if (const auto codec = panel.TabCodecs.find(output.Format); codec != panel.TabCodecs.end())
    output.VideoCodec = static_cast<TVideoCodec>(codec->second);
  output.AudioBitRate =
      settings.ReadString(Section, AudioBitRateKey, QString::fromStdString(given.AudioBitRate)).toStdString();
  panel.AudioBitRateOn = ReadSwitch(settings, AudioBitRateOnKey, defaults.Panel.AudioBitRateOn);
  output.Speed = static_cast<TEncodeSpeed>(ReadPosition(settings, SpeedKey, std::size(EncodeSpeedItems), given.Speed));
  // Written in the C locale; a text that is no size keeps the default.
  output.TargetSizeMB =
      TargetSizeMBOf(settings.ReadString(Section, TargetSizeKey, QString()).trimmed().toStdString())
          .value_or(given.TargetSizeMB);
  output.Deinterlace = static_cast<TDeinterlaceMode>(
      ReadPosition(settings, DeinterlaceKey, std::size(DeinterlaceItems), given.Deinterlace));
  output.AutoCrop = ReadSwitch(settings, AutoCropKey, given.AutoCrop);
  output.CopyStreams = ReadSwitch(settings, CopyStreamsKey, given.CopyStreams);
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
  const auto writeText = [&](const QString& key, const std::string& value) {
    write(key, QString::fromStdString(value));
  };
  const TPanelSettings& panel = remembered.Panel;
  const TOutputSettings& output = panel.Output;
  // Blanks around the folder are no part of it.
  write(FolderKey, QString::fromStdString(output.OutputFolder).trimmed());
  writeNumber(OpenFolderKey, panel.OpenFolderAfterBatch ? 1 : 0);
  write(FormatKey, output.Format >= 0 && output.Format < OutputFormatCount
                       ? QString::fromLatin1(OutputFormatNames[output.Format])
                       : QString());
  writeNumber(FrameSizeKey, output.FrameSize);
  writeNumber(AudioChannelsKey, output.AudioChannels);
  writeNumber(FrameRateKey, output.FrameRate);
  writeNumber(TVNormKey, output.TVNorm);
  writeText(VideoBitRateKey, output.VideoBitRate);
  writeNumber(VideoBitRateOnKey, panel.VideoBitRateOn ? 1 : 0);
  writeNumber(VideoRateModeKey, output.VideoRateMode);
  writeNumber(VideoQualityKey, output.VideoQuality);
  for (const auto& [codec, number] : panel.QualityNumbers)
    if (codec >= 0 && codec < static_cast<int>(std::size(VideoCodecItems)))
      writeNumber(QualityKeyOf(static_cast<TVideoCodec>(codec)), number);
  for (const auto& [format, codec] : panel.TabCodecs)
    if (FormatOffersCodec(static_cast<TOutputFormat>(format), static_cast<TVideoCodec>(codec)))
      write(CodecKeyOf(format), QString::fromUtf8(VideoCodecItems[codec]));
  writeText(AudioBitRateKey, output.AudioBitRate);
  writeNumber(AudioBitRateOnKey, panel.AudioBitRateOn ? 1 : 0);
  writeNumber(SpeedKey, output.Speed);
  write(TargetSizeKey, QString::number(output.TargetSizeMB, 'f', 1));
  writeNumber(DeinterlaceKey, output.Deinterlace);
  writeNumber(AutoCropKey, output.AutoCrop ? 1 : 0);
  writeNumber(CopyStreamsKey, output.CopyStreams ? 1 : 0);
  write(GeometryKey, QString::fromLatin1(remembered.WindowGeometry.toBase64()));
  if (remembered.Split.size() == 2)
    write(SplitKey, QStringLiteral("%1,%2").arg(remembered.Split[0]).arg(remembered.Split[1]));
  return written;
}
