#pragma once
// The task-wide option values: what the options of the global group ("y",
// "vsync", "copyts", "progress" ...) leave for the rest of the task. They
// keep their values across the files of the task.
//
// One writer: the option table's field rows (WriteOption, Parser.cpp) and
// the handlers of the table (Handlers.cpp). The task holds the values
// privately; everything else reads them through TCustomFFmpegOpt::OptionValues.
// Two writes come from outside the parser, each through a named operation
// of the task (CustomFFmpegOpt.h): the last progress report closes the
// progress output (CloseProgressOutput), and releasing a run's records
// forgets the video statistics file (ForgetVideoStatsFile), whose stream
// goes with it.
#include <cstdint>
#include <string>

#include "AVPtr.h"

struct TTaskOptionValues {
  std::string VStatsFileName;  // "" writes no video statistics
  float AudioDriftThreshold = 0.1f;
  float DtsDeltaThreshold = 10;
  float DtsErrorThreshold = 108000;
  int32_t AudioVolume = 256;
  int32_t AudioSyncMethod = 0;
  int32_t VideoSyncMethod = -1;  // automatic
  int32_t Deinterlace = 0;
  int32_t HexDump = 0;
  int32_t PacketDump = 0;
  int32_t CopyTs = 0;
  int32_t CopyTb = -1;
  int32_t DebugTs = 0;  // target of the second "stats" row, which lookup never reaches
  int32_t ExitOnError = 0;
  int32_t PrintStats = 1;
  int32_t QpHist = 0;
  int32_t BitsPerRawSample = 0;
  int32_t IntraOnly = 0;
  int32_t Overwrite = 0;
  int32_t NoOverwrite = 0;
  int32_t VideoDiscard = 0;
  int32_t IntraDcPrecision = 8;
  int32_t DoPsnr = 0;
  int32_t InputSync = 0;
  // Opened by "progress" with the write interrupt; the progress report
  // writes its lines into it.
  AVIOOpenedPtr ProgressIO;
};
