#pragma once
// Pictures the right way up: the turn a phone records in the display
// matrix is carried out on the pictures, with the user's own turn and
// mirror after it, so that every player shows the output upright whether
// or not it reads the matrix (an encoded output carries none).
#include <string>

#include "Jobs/OutputSettings.h"
#include "MediaProbe.h"

// The whole turn of the file's pictures: the input's own, then the chosen.
TTurn WholeTurn(const TTurn& chosen, const TProbeResult& probe);
// The filters that carry the turn out; empty for none.
std::string TurnFilters(const TTurn& turn);
// The probe as the turned pictures show it: width and height swapped for
// a quarter turn, and no turn of its own left.
TProbeResult TurnedProbe(const TProbeResult& probe, const TTurn& whole);
// "90°（水平镜像）" as the user reads a turn; empty for none.
std::string TurnText(const TTurn& turn);
