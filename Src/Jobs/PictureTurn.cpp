/*
 * Works out the whole turn of a file's pictures from the probe's recorded rotation and the user's
 * chosen turn. That turn then becomes a filter chain, the probe that the turned pictures present,
 * and the tooltip text.
 */
#include "Jobs/PictureTurn.h"

TTurn WholeTurn(const TTurn& chosen, const TProbeResult& probe) {
  TTurn whole = chosen;
  // Quarter turns add modulo 4: a recorded rotation of 270 with the chosen third item (index 2)
  // gives (3 + 2) % 4 = 1.
  whole.Quarters = (probe.Rotation / 90 + ItemIndex(RotationItems, chosen.Quarters)) % 4;
  return whole;
}

std::string TurnFilters(const TTurn& turn) {
  static const char* const quarters[] = {"", "transpose=clock", "hflip,vflip", "transpose=cclock"};
  static const char* const mirrors[] = {"", "hflip", "vflip"};
  std::string filters = quarters[ItemIndex(RotationItems, turn.Quarters)];
  if (const char* mirror = mirrors[ItemIndex(MirrorItems, turn.Mirror)]; *mirror)
    filters += (filters.empty() ? "" : ",") + std::string(mirror);
  return filters;
}

TProbeResult TurnedProbe(const TProbeResult& probe, const TTurn& whole) {
  TProbeResult turned = probe;
  turned.Rotation = 0;
  // An odd count of quarter turns swaps width and height, while a half turn keeps them.
  if (ItemIndex(RotationItems, whole.Quarters) % 2) std::swap(turned.VideoWidth, turned.VideoHeight);
  return turned;
}

std::string TurnText(const TTurn& turn) {
  const int quarters = ItemIndex(RotationItems, turn.Quarters);
  const int mirror = ItemIndex(MirrorItems, turn.Mirror);
  if (quarters == 0 && mirror == miNone) return std::string();
  std::string text = RotationItems[quarters];
  if (mirror != miNone) text += std::string("（") + MirrorItems[mirror] + "）";
  return text;
}
