#pragma once
// What the main window remembers from one run to the next besides the output
// folder and its switch: the format tab, every setting of the panel, where
// the window was and how the list and the lower half shared its height. The
// values live in Config.ini's [Config] section next to the older keys.
#include <QByteArray>
#include <QList>
#include <QString>

class TAppSettings;

struct TRememberedSettings {
  // Positions in the lists of the output profiles (OutputProfiles.h).
  int Format = 0;
  int FrameSize = 0;
  int AudioChannels = 0;
  int FrameRate = 0;
  int TVNorm = 0;
  // As typed; the check boxes only enable their edits.
  QString VideoBitRate;
  bool VideoBitRateOn = false;
  // A bit rate or a constant quality (TVideoRateMode), and the quality's
  // number; -1 when none was stored: the tab's default.
  int VideoRateMode = 0;
  int VideoQuality = -1;
  QString AudioBitRate;
  bool AudioBitRateOn = false;
  // The window's own record of its place and state (QWidget::saveGeometry);
  // empty when nothing was stored.
  QByteArray WindowGeometry;
  // Heights of the list and of the lower half; empty when nothing was stored.
  QList<int> Split;
};

// The stored values over the given ones; a missing key, or a value the
// window could not show (an unknown tab, a position past its list, a split
// with other than two positive heights), keeps the given value.
TRememberedSettings ReadRememberedSettings(const TAppSettings& settings, const TRememberedSettings& defaults);
// False when Config.ini could not take every value.
bool WriteRememberedSettings(TAppSettings& settings, const TRememberedSettings& remembered);
