#pragma once
// The records the encoder component exchanges with an application: what a
// task is converted from and into, and what its events report. Event
// records are shared per event family and valid only during the handler.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AVPtr.h"

class TBitmap;
struct TPicture;

struct TProgressInfo {
  int32_t TaskIndex = 0;
  int32_t InputIndex = 0;      // input of a joined output; -1 in the task's final report
  int32_t FrameNumber = -1;    // frames encoded in the reported video stream; -1 without one
  int32_t FPS = -1;            // -1 without video output
  float Quality = -1.0f;       // quantizer of the reported video stream; -1 without one
  float BitRate = -1.0f;       // kbit/s; -1 when unknown
  int64_t OutputSize = 0;      // bytes written to the first output; 0 when unknown
  int64_t OutputTime = 0;      // microseconds
  int64_t TotalTime = 0;       // microseconds; 0 or less when unknown
};
using PProgressInfo = TProgressInfo*;

// How a task ended:
//   completed                 Started, Completed, not Failed
//   failed while running      Started, Failed (its set-up inside the run included)
//   stopped while running     Started, neither Completed nor Failed
//   stopped before it started not Started, neither Completed nor Failed
//   could not start           not Started, Failed (no input or no output)
// The end-of-batch notice is Completed and not Started: it is no task.
struct TTerminateInfo {
  int32_t TaskIndex = 0;  // -1 for the end of the batch
  bool Completed = false;
  bool Failed = false;
  bool Started = false;      // the conversion ran; false for a task that never started
  std::string ErrorMessage;  // empty unless Failed
  std::string Warnings;      // notes of a run that ended (such as a stream that got no packet), one per line
  // The local files the task's outputs were left under, in output order: the
  // name a stopped output took, or one taken meanwhile, is the one here.
  std::vector<std::string> OutputFiles;
};

struct TPreviewInfo {
  int32_t TaskIndex = 0;
  TBitmap* Bitmap = nullptr;  // owned by the task
  int32_t FrameNumber = 0;    // output frame, counted from 1
  int64_t PTS = 0;            // microseconds
};

struct THookInfo {
  int32_t TaskIndex = 0;
  TBitmap* Bitmap = nullptr;  // the frame at the output record's BitsPixel; owned by the task
  int32_t FrameNumber = 0;    // counted from 1 per stream
  int64_t PTS = 0;            // microseconds
  bool Update = true;         // write the bitmap, as the handler leaves it, back into the frame
  bool StopHook = false;      // no further calls for this task's stream
};
using PHookInfo = THookInfo*;

struct TFrameHookInfo {
  int32_t TaskIndex = 0;
  int32_t FrameNumber = 0;
  TPicture* Picture = nullptr;  // planes and line sizes; the handler may change the pixels in place
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t PTS = 0;  // microseconds
};
using PFrameHookInfo = TFrameHookInfo*;

// File names are UTF-8. An empty FileName is filled in with the file name
// given beside the record.
struct TInputOptions {
  std::string FileName;
  std::string Options;
  std::string Presets;
  // Filters for this input's pictures alone, in its own time (from its
  // start, whatever its cut or its place in a joined output); empty for
  // none.
  std::string PictureFilters;
};

struct TOutputOptions {
  std::string FileName;
  std::string Options;
  std::string Presets;
  bool AudioInputHook = false;
  bool AudioOutputHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int32_t BitsPixel = 32;  // depth of the hook and preview bitmaps: 8, 15, 16, 24 or 32
  bool FrameInputHook = false;
  bool FrameOutputHook = false;
  bool Join = false;  // the task's inputs are concatenated into this output
  // Set by a host that chose FileName as a free name: the output never
  // replaces a file, and a name taken meanwhile gives way to NextName(name).
  // Empty: the output replaces a file of its name once it is done.
  std::function<std::string(const std::string& taken)> NextName;
  // Set by a host that wants the output of a stopped task named as
  // incomplete: the name it goes under instead (free names follow NextName
  // then). Empty: a stopped output keeps its name.
  std::function<std::string(const std::string& name)> IncompleteName;
  // Set by a host that asked the second of two passes for a size: told the
  // video rate its pictures take even at the coarsest quantiser, when that
  // is above the rate asked (both in bit/s), it returns the reason to end
  // the task before the output is written, or empty to go on at that rate.
  // Empty: the rate is raised to what the pictures take.
  std::function<std::string(int64_t neededBitRate, int64_t askedBitRate)> RateFloorCheck;
};
