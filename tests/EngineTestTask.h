#pragma once
// Shared by the engine's test programs: a task that shows its records and
// fields, and the opening of inputs the way the encoder component does it
// (one prepared option context per file, released also when opening raises).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EngineTestAccess.h"
#include "FFmpeg/CustomFFmpeg.h"
#include "MyUtils.h"
#include "TestSupport.h"

// The engine's friend: it lifts the run's and the set-up's own steps for
// the tests that drive them one at a time.
class TEngineTask : public TCustomFFmpeg {
public:
  using TCustomFFmpegOpt::AddInputStreams;
  using TCustomFFmpegOpt::DumpAttachment;
  using TCustomFFmpegOpt::ChooseSampleFormat;
  using TCustomFFmpegOpt::ConfigureFilterGraph;
  using TCustomFFmpegOpt::CreateSimpleFilterGraph;
  using TCustomFFmpegOpt::FinishFilterGraph;
  using TCustomFFmpegOpt::ParseMatrix;
  using TCustomFFmpeg::OpenCodecs;
  using TCustomFFmpeg::LogStreamMapping;
  using TCustomFFmpeg::OptVideoHookBitsPixel;
  using TCustomFFmpeg::OpenInputDecoder;
  using TCustomFFmpeg::ParseForcedKeyFrames;
  using TCustomFFmpeg::PrepareStreams;
  using TCustomFFmpeg::Transcode;
  using TCustomFFmpeg::HoldsSubtitleBuffer;
  using TCustomFFmpeg::HoldsVideoStatsFile;
  using TCustomFFmpeg::SelectSegment;
  using TCustomFFmpeg::SegmentEnd;
  using TCustomFFmpeg::ShiftNextInput;
  using TCustomFFmpeg::SetActiveRange;
  using TCustomFFmpeg::SetPreviewInterval;
  using TCustomFFmpeg::SubtitleBuffer;
  using TCustomFFmpeg::VideoStatsFile;
  using TCustomFFmpeg::CorrectPacketTimestamps;
  using TCustomFFmpeg::CopyPacket;
  using TCustomFFmpeg::MuxPacket;
};

// A set-up's failure as one text for an assertion; "" when it went well.
inline std::string SetupFailure(const TSetupResult& setup) {
  return setup.Failed() ? StrFormat("%d: %s", setup.Code, setup.Reason.c_str()) : std::string();
}

struct TInputs {
  TEngineTask Task;

  explicit TInputs(bool strict = true) {
    Task.BuildOptionTable();
    Task.SetStrict(strict);
  }

  int Open(const std::string& file, const std::string& text = "", const std::string& presets = "") {
    TOptContextScope scope(Task);
    return Task.OpenInputFile(scope.Context(), text, file, presets);
  }

  // The text of the task error the opening raised; "" when it raised none.
  std::string Raised(const std::string& file, const std::string& text) {
    try {
      Open(file, text);
    } catch (const FFmpegException& e) {
      EXPECT_EQ(Task.LastError(), e.what()) << "a raised error is also the task's last error";
      return e.what();
    }
    return std::string();
  }

  TInputFile& File(size_t index) { return *Task.InputFiles().at(index); }
  TInputStream& Stream(size_t index) { return *Task.InputStreams().at(index); }

  // Opens an output the way the encoder component does, after the inputs.
  int OpenOutput(const std::string& file, const std::string& text = "", bool join = false,
                 const std::string& presets = "", const TOutputHooks& hooks = {}) {
    TOptContextScope scope(Task);
    return Task.OpenOutputFile(scope.Context(), text, join, file, presets, hooks);
  }

  // How an output's opening failed: raised (the text also being the task's
  // last error) or returned (the last error, which may go on with further
  // lines). Empty Text when it succeeded.
  struct TFailure {
    bool Raised = false;
    std::string Text;
  };
  TFailure FailedOutput(const std::string& file, const std::string& text, bool join = false) {
    try {
      if (OpenOutput(file, text, join) >= 0) return {};
    } catch (const FFmpegException& e) {
      EXPECT_EQ(Task.LastError(), e.what()) << "a raised error is also the task's last error";
      return {true, e.what()};
    }
    return {false, Task.LastError()};
  }

  TOutputFile& OutFile(size_t index) { return *Task.OutputFiles().at(index); }
  TOutputStream& OutStream(size_t index) { return *Task.OutputStreams().at(index); }
};

// Base of the engine's test fixtures: the libraries loaded, and a fresh
// scratch folder for the outputs of each test.
class TEngineTest : public testing::Test {
protected:
  void SetUp() override {
    LoadSystemLibraries();
    FFolder = ScratchFolder();
  }
  std::string Out(const std::string& name) const { return FFolder + "/" + name; }

  std::string FFolder;
};
