#pragma once
// What the main window remembers from one run to the next: everything of
// the settings panel but the power-off switch and the colour adjustment
// (each start begins without them), where the window was and how the list
// and the lower half shared its height. The values live in Config.ini's
// [Config] section.
#include <QByteArray>
#include <QList>
#include <QString>

#include "PanelSettings.h"

class TAppSettings;

struct TRememberedSettings {
  // The format tab, the choices as their positions in the output profiles'
  // lists (OutputProfiles.h), the bit rates as typed, the quality number
  // (-1 when none was stored: the tab's default), the output folder and
  // the switches.
  TPanelSettings Panel;
  // The window's own record of its place and state (QWidget::saveGeometry);
  // empty when nothing was stored.
  QByteArray WindowGeometry;
  // Heights of the list and of the lower half; empty when nothing was stored.
  QList<int> Split;
};

// The stored values over the given ones; a missing key, or a value the
// window could not show (an unknown tab, a position past its list, a split
// with other than two positive heights, a blank folder), keeps the given
// value. A stored folder gets its trailing separator.
TRememberedSettings ReadRememberedSettings(const TAppSettings& settings, const TRememberedSettings& defaults);
// False when Config.ini could not take every value.
bool WriteRememberedSettings(TAppSettings& settings, const TRememberedSettings& remembered);
