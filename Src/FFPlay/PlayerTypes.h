/*
 * Declares the play states, driver choices, a 0..128 volume alias, a plane-pointer picture record
 * and the std::function callback types the component raises. Their reference parameters (screen
 * size on file open, the update flag of the video hook) let a handler write values back.
 */
#pragma once
// The player's public types, shared by the component and its pipeline.
#include <cstdint>
#include <functional>
#include <string>

#include "Bitmap.h"
#include "LavApi.h"

// A forward declaration is enough, since every callback takes the sender only as a pointer.
class TFFBaseComponent;

enum TPlayState : int { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TAudioDriver : int { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver : int { vdDefault, vdDirectDraw, vdGDI };
using TAudioVolume = int;  // 0 .. 128

// The planes of a picture in the old picture record's layout: Y, U, V.
struct TAVPicture {
  // Zero-initialised, so planes left unfilled stay null with a line size of 0.
  uint8_t* data[8] = {};
  int linesize[8] = {};
};
using PAVPicture = TAVPicture*;

using TFileOpenEvent = std::function<void(TFFBaseComponent* Sender, int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(TFFBaseComponent* Sender, int64_t APTS)>;
using TPlayStateEvent = std::function<void(TFFBaseComponent* Sender, TPlayState APlayState)>;
using TVideoHookEvent =
    std::function<void(TFFBaseComponent* Sender, TBitmap* ABitmap, int64_t APTS, bool& AUpdate)>;
using TFrameHookEvent = std::function<void(TFFBaseComponent* Sender, PAVPicture APicture, AVPixelFormat APixFmt,
                                           int AWidth, int AHeight, int64_t APTS)>;
using TAudioHookEvent = std::function<void(TFFBaseComponent* Sender, int64_t APTS, uint8_t* ASample, int ASize,
                                           int ASampleRate, int AChannels)>;
