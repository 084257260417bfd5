#pragma once
// The settings panel's values as one plain record (SettingsPanel.h shows
// it, RememberedSettings.h stores it).
#include <map>

#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"

// Everything the panel holds: the option builder's settings, and the
// panel's own switches, which the builder does not read.
struct TPanelSettings {
  TOutputSettings Output;
  // The boxes beside the bit rates only enable their edits; the builder
  // reads the rates either way.
  bool VideoBitRateOn = false;
  bool AudioBitRateOn = false;
  // What happens once a batch has ended: the output folder is shown, the
  // computer powered off.
  bool OpenFolderAfterBatch = false;
  bool PowerOffAfterBatch = false;
  // The rows become one output, in list order (JoinedBatch.h). Not
  // remembered: a join the user did not ask for this time would be a
  // surprise.
  bool JoinFiles = false;
  // The quality number of each codec's scale other than the current one's
  // (whose number is Output.VideoQuality), by TVideoCodec: scales differ,
  // so a number never carries over from one to another.
  std::map<int, int> QualityNumbers;
  // "视频编码" of each tab that offers a choice, by TOutputFormat; the
  // current tab's is Output.VideoCodec. A tab missing here makes its own
  // first codec.
  std::map<int, int> TabCodecs;

  bool operator==(const TPanelSettings&) const = default;
};
