#pragma once
// "硬件加速" settled on what works on this machine: the graphics card's
// encoder for the settings' codec, or none. Cards are for speed: "自动"
// takes one only when the user asked for "快速" at a bit rate, and a
// forced kind is refused in the user's words when no encoder of it works
// here or the settings need what a card's encoder does not do (a quality
// number, two passes, another codec).
#include <string>
#include <vector>

#include "HardwareEncoders.h"
#include "Jobs/OutputSettings.h"

// Whether the choice could use a card for the settings, so that the
// machine's cards are worth trying.
bool HardwareWanted(const TOutputSettings& settings);

// The machine's working encoders when the choice could use one (tried
// once per run), else none, so that a run that wants no card tries none.
const std::vector<THardwareEncoder>& CardsFor(const TOutputSettings& settings);

// The settings with HardwareEncoder set from their choice among the
// working encoders.
TOutputSettings SettleHardware(const TOutputSettings& settings, const std::vector<THardwareEncoder>& working);

// Why a forced choice cannot be carried out ("no working NVENC encoder for
// H.265 on this machine"); empty when it can, and for "自动" and "不使用".
std::string HardwareChoiceProblem(const TOutputSettings& settings, const std::vector<THardwareEncoder>& working);

// The working encoders that make the codec; none for a codec no card makes.
std::vector<THardwareEncoder> CardsOfCodec(TVideoCodec codec, const std::vector<THardwareEncoder>& working);

// "硬件加速：NVENC H.265", as the panel offers a working encoder.
std::string HardwareEncoderCaption(const THardwareEncoder& encoder);
