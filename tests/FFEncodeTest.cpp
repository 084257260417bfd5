#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EngineTestTask.h"
#include "Bitmap.h"
#include "FFDecode.h"
#include "FFEncode.h"
#include "FFEncode/NoticeThread.h"
#include "FFEncode/Scheduler.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "SyncCall.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short conversions with the library's own encoders, so that a batch takes
// little time under the sanitizers.
constexpr const char* MkvText = "-c:v mpeg4 -c:a mp2";
constexpr const char* AviText = "-c:v mpeg4 -c:a pcm_s16le";
// Ten minutes of generated pictures at the input's pace: a task that runs
// until it is stopped.
constexpr const char* LongInput = "testsrc=d=600:s=160x120:r=25";
constexpr const char* LongInputText = "-re -f lavfi";

struct TNotice {
  int32_t TaskIndex;
  bool Completed;
  bool Failed;
  bool Started;
  std::string ErrorMessage;
  bool InMainThread;
};

// Everything the encoder tells the host, gathered in the main thread; the
// handlers are detached before the recorder goes.
class TRecorder {
public:
  explicit TRecorder(TCustomEncoder& encoder) : FEncoder(encoder) {
    encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& info) {
      std::lock_guard<std::mutex> lock(FLock);
      Notices.push_back({info.TaskIndex, info.Completed, info.Failed, info.Started, info.ErrorMessage, IsMainThread()});
    };
    encoder.OnProgress = [this](TCustomEncoder* sender, PProgressInfo info) {
      std::lock_guard<std::mutex> lock(FLock);
      ProgressInMainThread = ProgressInMainThread && IsMainThread();
      if (info->InputIndex >= 0) ProgressTimes[info->TaskIndex].push_back(Clock::now());
      int running = 0;
      for (int i = 0; i < sender->TaskCount(); ++i) running += sender->Task(i)->Running() ? 1 : 0;
      MostRunning = std::max(MostRunning, running);
    };
  }
  ~TRecorder() {
    FEncoder.OnTerminate = nullptr;
    FEncoder.OnProgress = nullptr;
  }

  size_t NoticeCount() {
    std::lock_guard<std::mutex> lock(FLock);
    return Notices.size();
  }
  bool BatchEnded() {
    std::lock_guard<std::mutex> lock(FLock);
    return std::any_of(Notices.begin(), Notices.end(), [](const TNotice& n) { return n.TaskIndex == -1; });
  }
  bool WaitForBatchEnd() { return WaitFor([this] { return BatchEnded(); }); }
  bool ProgressSeen(int task) {
    std::lock_guard<std::mutex> lock(FLock);
    return ProgressTimes.count(task) > 0;
  }

  std::vector<TNotice> Notices;
  std::map<int, std::vector<Clock::time_point>> ProgressTimes;
  bool ProgressInMainThread = true;
  int MostRunning = 0;

private:
  TCustomEncoder& FEncoder;
  std::mutex FLock;
};

class FFEncodeTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    Encoder = std::make_unique<TFFEncoder>();
  }
  void TearDown() override { Encoder.reset(); }

  // A task from the input to the output; its index.
  int AddConversion(const std::string& input, const std::string& inputText, const std::string& output,
                    const std::string& outputText) {
    TInputOptions in;
    in.Options = inputText;
    const int index = Encoder->AddTask(input, &in);
    EXPECT_GE(index, 0) << Encoder->LastErrMsg();
    if (index < 0) return index;
    TOutputOptions out;
    out.Options = outputText;
    EXPECT_GE(Encoder->SetOutput(index, output, &out), 0) << Encoder->LastErrMsg();
    return index;
  }
  int AddLongConversion(const std::string& name) { return AddConversion(LongInput, LongInputText, Out(name), MkvText); }

  std::unique_ptr<TFFEncoder> Encoder;
};

// The codec names of a written file's streams, as the decoder reads it.
std::vector<std::string> StreamCodecs(const std::string& file) {
  TFFDecoder decoder;
  std::vector<std::string> codecs;
  EXPECT_TRUE(decoder.LoadFile(file)) << file << ": " << decoder.LastErrMsg();
  if (!decoder.FormatContext()) return codecs;
  for (unsigned i = 0; i < decoder.FormatContext()->nb_streams; ++i)
    codecs.push_back(lav::avcodec_get_name(decoder.FormatContext()->streams[i]->codecpar->codec_id));
  return codecs;
}

TEST_F(FFEncodeTest, BatchInTheCallingThreadReportsEveryTaskInOrderBeforeItReturns) {
  struct TCase {
    std::string Input;
    std::string Output;
    std::string Text;
    std::vector<std::string> Codecs;
  };
  const std::vector<TCase> cases = {
      {FixturePath(FixtureMp4), Out("v.mkv"), MkvText, {"mpeg4", "mp2"}},
      {FixturePath(FixtureMp4), Out("v.avi"), AviText, {"mpeg4", "pcm_s16le"}},
      {FixturePath(FixtureWav), Out("a.wav"), "", {"pcm_s16le"}},
  };
  for (const TCase& c : cases) AddConversion(c.Input, "", c.Output, c.Text);
  TRecorder recorder(*Encoder);

  Encoder->StartTask(0);

  ASSERT_EQ(recorder.Notices.size(), 4u) << "every notice comes before StartTask returns";
  for (size_t i = 0; i < recorder.Notices.size(); ++i) {
    const TNotice& notice = recorder.Notices[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(notice.TaskIndex, i < 3 ? static_cast<int>(i) : -1);
    EXPECT_TRUE(notice.Completed);
    EXPECT_FALSE(notice.Failed);
    EXPECT_EQ(notice.Started, notice.TaskIndex != -1) << "the end of the batch is no task";
    EXPECT_EQ(notice.ErrorMessage, "");
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output);
    EXPECT_EQ(StreamCodecs(c.Output), c.Codecs);
  }
}

TEST_F(FFEncodeTest, ThreadedBatchRunsAtMostThreadCountTasksAndReportsEachOnce) {
  constexpr int TaskCount = 5;
  for (int i = 0; i < TaskCount; ++i) AddConversion(FixturePath(FixtureMp4), "-re", Out(StrFormat("%d.mkv", i)), MkvText);
  Encoder->SetProgressInterval(200);
  TRecorder recorder(*Encoder);

  Encoder->StartTask(2);
  ASSERT_TRUE(recorder.WaitForBatchEnd());

  EXPECT_EQ(recorder.MostRunning, 2);
  EXPECT_TRUE(recorder.ProgressInMainThread);
  ASSERT_EQ(recorder.Notices.size(), TaskCount + 1u);
  EXPECT_EQ(recorder.Notices.back().TaskIndex, -1);
  std::vector<int> indexes;
  for (const TNotice& notice : recorder.Notices) {
    indexes.push_back(notice.TaskIndex);
    EXPECT_TRUE(notice.Completed) << notice.TaskIndex << ": " << notice.ErrorMessage;
    EXPECT_TRUE(notice.InMainThread);
  }
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, (std::vector<int>{-1, 0, 1, 2, 3, 4}));
  // Without the limit reports would come per frame (40 ms apart). The main
  // thread may take a while to serve one report, so that one and the next
  // arrive closer than they were made: the typical gap is what shows the limit.
  for (const auto& [task, times] : recorder.ProgressTimes) {
    if (times.size() < 3) continue;
    std::vector<Clock::duration> gaps;
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2], std::chrono::milliseconds(100)) << "task " << task;
  }
}

// Running tasks (the first) and unstarted ones (the others) alike.
TEST_F(FFEncodeTest, StopWithWaitEndsEveryTaskUncompletedThenTheBatch) {
  for (int i = 0; i < 3; ++i) AddLongConversion(StrFormat("%d.mkv", i));
  Encoder->SetProgressInterval(100);
  TRecorder recorder(*Encoder);
  Encoder->StartTask(1);
  ASSERT_TRUE(WaitFor([&] { return recorder.ProgressSeen(0); }));

  const auto stopStart = Clock::now();
  Encoder->Stop(true);
  EXPECT_LT(Clock::now() - stopStart, std::chrono::seconds(10));
  EXPECT_FALSE(Encoder->Task(0)->Running());

  ASSERT_TRUE(recorder.WaitForBatchEnd());
  ASSERT_EQ(recorder.Notices.size(), 4u);
  EXPECT_EQ(recorder.Notices.back().TaskIndex, -1);
  for (size_t i = 0; i + 1 < recorder.Notices.size(); ++i) {
    SCOPED_TRACE(recorder.Notices[i].TaskIndex);
    EXPECT_FALSE(recorder.Notices[i].Completed);
    EXPECT_FALSE(recorder.Notices[i].Failed) << recorder.Notices[i].ErrorMessage;
    // Only the first was running: the host tells "stopped" from "never converted" by this.
    EXPECT_EQ(recorder.Notices[i].Started, recorder.Notices[i].TaskIndex == 0);
  }
  // The stopped output is a whole file.
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(Out("0.mkv"))) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.VideoStreamCount(), 1);
}

// A stop while the outputs are being written lets the write under way and
// the trailer through, every time: each running task ends stopped (neither
// completed nor failed) with a file that states its length. Uncompressed
// pictures larger than the output buffer make every picture a write.
TEST_F(FFEncodeTest, StopUnderWriteLoadAlwaysFinishesTheFiles) {
  constexpr int Trials = 60;
  constexpr int Jobs = 2;
  for (int trial = 0; trial < Trials; ++trial) {
    SCOPED_TRACE(trial);
    Encoder->ClearTasks();
    Encoder->SetProgressInterval(100);
    std::vector<std::string> outputs;
    for (int i = 0; i < Jobs; ++i) {
      outputs.push_back(Out(StrFormat("load%d.mkv", i)));
      AddConversion("testsrc=d=600:s=320x240:r=25", "-f lavfi", outputs.back(), "-c:v rawvideo -pix_fmt yuv420p");
    }
    TRecorder recorder(*Encoder);
    Encoder->StartTask(Jobs);
    ASSERT_TRUE(WaitFor([&] { return recorder.ProgressSeen(0) && recorder.ProgressSeen(1); }));
    Encoder->Stop(true);
    ASSERT_TRUE(recorder.WaitForBatchEnd());
    for (const TNotice& notice : recorder.Notices) {
      if (notice.TaskIndex < 0) continue;
      EXPECT_FALSE(notice.Failed) << notice.TaskIndex << ": " << notice.ErrorMessage;
      EXPECT_FALSE(notice.Completed) << notice.TaskIndex;
    }
    for (const std::string& output : outputs) {
      EXPECT_TRUE(StatesItsLength(output)) << output << " has its trailer";
      std::filesystem::remove(output);
    }
    if (HasFailure()) break;
  }
}

// The files of a folder that are empty.
std::vector<std::string> EmptyFiles(const std::string& folder) {
  std::vector<std::string> empty;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.file_size() == 0) empty.push_back(entry.path().filename().string());
  std::sort(empty.begin(), empty.end());
  return empty;
}

// The hidden name an output is written under until its task has made it.
std::string TempOf(const std::string& path) {
  const std::filesystem::path given(path);
  return (given.parent_path() / ("." + given.filename().string() + ".part")).string();
}

// The window's stop button once the first file is done: the tasks that
// never started leave no output of their own behind, at once (the window
// keeps its tasks until the next batch); a file that was there before,
// overwritten with "-y", is the user's and stays, empty as it is.
TEST_F(FFEncodeTest, StoppedBatchLeavesNoFileOfTheTasksThatNeverRan) {
  constexpr int TaskCount = 5;
  constexpr int PreExisting = 3;
  ASSERT_TRUE(WriteFile(Out("3.mkv"), ""));
  AddConversion(FixturePath(FixtureMp4), "", Out("0.mkv"), MkvText);
  for (int i = 1; i < TaskCount; ++i)
    AddConversion(LongInput, LongInputText, Out(StrFormat("%d.mkv", i)),
                  i == PreExisting ? std::string(MkvText) + " -y" : std::string(MkvText));
  ASSERT_EQ(Encoder->TaskCount(), TaskCount);
  ASSERT_EQ(EmptyFiles(FFolder), (std::vector<std::string>{".0.mkv.part", ".1.mkv.part", ".2.mkv.part", ".3.mkv.part",
                                                            ".4.mkv.part", "3.mkv"}))
      << "the set-up opens every output, under its hidden name";

  std::vector<TNotice> notices;
  bool ended = false;
  Encoder->OnTerminate = [&](TCustomEncoder* sender, const TTerminateInfo& info) {
    notices.push_back({info.TaskIndex, info.Completed, info.Failed, info.Started, info.ErrorMessage, IsMainThread()});
    if (info.TaskIndex == 0) sender->Stop(false);
    if (info.TaskIndex == -1) ended = true;
  };
  Encoder->StartTask(1);
  ASSERT_TRUE(WaitFor([&] { return ended; }));
  Encoder->OnTerminate = nullptr;

  ASSERT_EQ(notices.size(), TaskCount + 1u);
  for (const TNotice& notice : notices) {
    if (notice.TaskIndex < 0) continue;
    SCOPED_TRACE(notice.TaskIndex);
    EXPECT_EQ(notice.Completed, notice.TaskIndex == 0);
    EXPECT_FALSE(notice.Failed) << notice.ErrorMessage;
    // The worker that ends the first task starts the second before the
    // stop can come.
    EXPECT_EQ(notice.Started, notice.TaskIndex <= 1);
  }
  EXPECT_EQ(EmptyFiles(FFolder), std::vector<std::string>{"3.mkv"});
  for (const char* never : {"2.mkv", "4.mkv"}) EXPECT_FALSE(std::filesystem::exists(Out(never))) << never;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  EXPECT_EQ(StreamCodecs(Out("0.mkv")), (std::vector<std::string>{"mpeg4", "mp2"}));
  // Stopped at once: gone when nothing reached it, else a whole file.
  if (std::filesystem::exists(Out("1.mkv"))) {
    EXPECT_EQ(StreamCodecs(Out("1.mkv")), std::vector<std::string>{"mpeg4"});
  }

  Encoder->ClearTasks();
  EXPECT_EQ(EmptyFiles(FFolder), std::vector<std::string>{"3.mkv"});
}

// Tasks freed before they ran, in each way a host frees them.
TEST_F(FFEncodeTest, TasksFreedBeforeTheyRanRemoveOnlyTheFilesTheyCreated) {
  enum TFreeing { fRemoveTask, fClearTasks, fDestroyEncoder };
  const struct {
    const char* Name;
    TFreeing Freeing;
  } cases[] = {{"RemoveTask", fRemoveTask}, {"ClearTasks", fClearTasks}, {"encoder destroyed", fDestroyEncoder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string created = Out(std::string(c.Name) + " created.wav");
    const std::string existing = Out(std::string(c.Name) + " existing.wav");
    ASSERT_TRUE(WriteFile(existing, ""));
    AddConversion(FixturePath(FixtureWav), "", created, "");
    AddConversion(FixturePath(FixtureWav), "", existing, "-y");
    ASSERT_TRUE(std::filesystem::exists(TempOf(created)));
    ASSERT_TRUE(std::filesystem::exists(TempOf(existing)));
    switch (c.Freeing) {
      case fRemoveTask:
        Encoder->RemoveTask(1);
        Encoder->RemoveTask(0);
        break;
      case fClearTasks:
        Encoder->ClearTasks();
        break;
      case fDestroyEncoder:
        Encoder = std::make_unique<TFFEncoder>();
        break;
    }
    EXPECT_FALSE(std::filesystem::exists(created));
    EXPECT_TRUE(std::filesystem::exists(existing));
    EXPECT_FALSE(std::filesystem::exists(TempOf(created)));
    EXPECT_FALSE(std::filesystem::exists(TempOf(existing)));
  }
}

TEST_F(FFEncodeTest, OperationsOutOfStateRaiseTheirTexts) {
  // The batch state lasts after the batch has ended, until ClearTasks.
  Encoder->StartTask(0);
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"Cannot AddTask while working.", [&] { Encoder->AddTask(FixturePath(FixtureWav)); }},
      {"Cannot AddInput while working.", [&] { Encoder->AddInput(0, FixturePath(FixtureWav)); }},
      {"Cannot SetOutput while working.", [&] { Encoder->SetOutput(0, Out("x.wav")); }},
      {"Cannot RemoveTask while working.", [&] { Encoder->RemoveTask(0); }},
      {"Cannot StartTask while working.", [&] { Encoder->StartTask(0); }},
  };
  for (const auto& [text, operation] : refused) {
    SCOPED_TRACE(text);
    try {
      operation();
      ADD_FAILURE() << "not raised";
    } catch (const EFFError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  Encoder->ClearTasks();

  TRecorder recorder(*Encoder);
  AddLongConversion("long.mkv");
  Encoder->StartTask(1);
  try {
    Encoder->ClearTasks();
    ADD_FAILURE() << "not raised";
  } catch (const EFFError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot ClearTasks while working.");
  }
  Encoder->Stop(true);
  // The batch is over once its end has been told; the notice thread may
  // still be on its way there when the stopped task has returned.
  ASSERT_TRUE(recorder.WaitForBatchEnd());
  Encoder->ClearTasks();

  try {
    Encoder->SetOutput(5, Out("x.wav"));
    ADD_FAILURE() << "not raised";
  } catch (const EFFError& e) {
    EXPECT_EQ(std::string(e.what()), "List index out of bounds (5)");
  }
}

TEST_F(FFEncodeTest, FailedAddTaskAndSetOutputLeaveTheirReasons) {
  EXPECT_LT(Encoder->AddTask(Out("missing.mp4")), 0);
  EXPECT_EQ(Encoder->TaskCount(), 0);
  EXPECT_NE(Encoder->LastErrMsg(), "");

  TInputOptions in;
  const int index = Encoder->AddTask(FixturePath(FixtureWav), &in);
  ASSERT_EQ(index, 0) << Encoder->LastErrMsg();
  EXPECT_EQ(in.FileName, FixturePath(FixtureWav)) << "an empty file name is filled in";
  EXPECT_EQ(Encoder->Task(index)->InputOptions(0)->FileName, FixturePath(FixtureWav));
  ASSERT_NE(Encoder->Task(index)->Decoder(0), nullptr);
  EXPECT_EQ(Encoder->Task(index)->Decoder(0)->AudioStreamCount(), 1);

  // A further input: a missing one leaves the task as it was; one after
  // the output would belong to no stream of it.
  EXPECT_LT(Encoder->AddInput(index, Out("missing.mp4")), 0);
  EXPECT_NE(Encoder->LastErrMsg(), "");
  EXPECT_EQ(Encoder->Task(index)->InputFiles().size(), 1u);
  TInputOptions further;
  ASSERT_EQ(Encoder->AddInput(index, FixturePath(FixtureMonoWav), &further), 1) << Encoder->LastErrMsg();
  EXPECT_EQ(further.FileName, FixturePath(FixtureMonoWav));
  ASSERT_NE(Encoder->Task(index)->Decoder(1), nullptr);

  TOutputOptions out;
  out.BitsPixel = 12;
  EXPECT_EQ(Encoder->SetOutput(index, Out("a.wav"), &out), -1);
  EXPECT_EQ(Encoder->LastErrMsg(), "Invalid BitsPixel 12");

  out = TOutputOptions();
  out.Options = "-no_such_option 1";
  EXPECT_LT(Encoder->SetOutput(index, Out("b.wav"), &out), 0);
  EXPECT_NE(Encoder->LastErrMsg(), "");
  EXPECT_EQ(Encoder->Task(index)->OutputOptions(0), nullptr) << "a failed output keeps no record";

  ASSERT_GE(Encoder->SetOutput(index, Out("c.wav")), 0) << Encoder->LastErrMsg();
  EXPECT_LT(Encoder->AddInput(index, FixturePath(FixtureWav)), 0);
  EXPECT_EQ(Encoder->LastErrMsg(), "Cannot add input " + FixturePath(FixtureWav) + ": the task already has its output.");
  EXPECT_EQ(Encoder->Task(index)->InputFiles().size(), 2u);

  Encoder->ClearTasks();
  EXPECT_EQ(Encoder->LastErrMsg(), "");
}

TEST_F(FFEncodeTest, TasksTakeTheComponentsSettings) {
  Encoder->SetTimeout(1234);
  Encoder->SetWriteTimeout(4321);
  Encoder->SetStrictOptions(false);
  Encoder->SetPreviewBitmap(true);
  ASSERT_EQ(Encoder->AddTask(FixturePath(FixtureWav)), 0) << Encoder->LastErrMsg();
  ASSERT_EQ(Encoder->AddTask(FixturePath(FixtureMp4)), 1) << Encoder->LastErrMsg();
  TFFmpeg* task = Encoder->Task(1);
  EXPECT_EQ(task->ReadTimeout(), 1234);
  EXPECT_EQ(task->WriteTimeout(), 4321);
  EXPECT_FALSE(task->Strict());
  EXPECT_EQ(task->DisplayFlags(), 2);
  Encoder->SetPreview(true);
  EXPECT_EQ(task->DisplayFlags(), 3) << "a change reaches the tasks already in the list";

  Encoder->RemoveTask(0);
  ASSERT_EQ(Encoder->TaskCount(), 1);
  EXPECT_EQ(Encoder->Task(0), task);
}

TEST_F(FFEncodeTest, ProgressIntervalHasAFloorOf100) {
  for (const auto& [set, read] : std::vector<std::pair<int, int>>{{50, 100}, {100, 100}, {101, 101}, {500, 500}}) {
    Encoder->SetProgressInterval(set);
    EXPECT_EQ(Encoder->ProgressInterval(), read) << set;
  }
}

TEST_F(FFEncodeTest, TaskFailingAtRunTimeReportsItsErrorAndTheBatchGoesOn) {
  for (int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    // MPEG-1 video has 12 bits for the width: its encoder refuses to open.
    AddConversion(FixturePath(FixtureMp4), "", Out("bad.mpg"), "-c:v mpeg1video -s 4100x16 -an");
    AddConversion(FixturePath(FixtureWav), "", Out(StrFormat("good%d.wav", threads)), "");
    TRecorder recorder(*Encoder);
    Encoder->StartTask(threads);
    ASSERT_TRUE(recorder.WaitForBatchEnd());
    ASSERT_EQ(recorder.Notices.size(), 3u);
    EXPECT_EQ(recorder.Notices[0].TaskIndex, 0);
    EXPECT_TRUE(recorder.Notices[0].Failed);
    EXPECT_FALSE(recorder.Notices[0].Completed);
    EXPECT_TRUE(recorder.Notices[0].Started) << "its encoder failed inside the run";
    EXPECT_NE(recorder.Notices[0].ErrorMessage, "");
    EXPECT_EQ(recorder.Notices[1].TaskIndex, 1);
    EXPECT_TRUE(recorder.Notices[1].Completed);
    EXPECT_TRUE(recorder.Notices[1].Started);
    EXPECT_EQ(recorder.Notices[2].TaskIndex, -1);
    Encoder->ClearTasks();
  }
}

// The application clears its list when a batch ends; no task may be on the
// stack then, not even in a batch run by the caller.
TEST_F(FFEncodeTest, EndOfBatchHandlerMayClearTheTasks) {
  for (int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    AddConversion(FixturePath(FixtureWav), "", Out(StrFormat("%d.wav", threads)), "");
    bool ended = false;
    Encoder->OnTerminate = [&](TCustomEncoder* sender, const TTerminateInfo& info) {
      if (info.TaskIndex != -1) return;
      sender->ClearTasks();
      ended = true;
    };
    Encoder->StartTask(threads);
    ASSERT_TRUE(WaitFor([&] { return ended; }));
    EXPECT_EQ(Encoder->TaskCount(), 0);
  }
}

TEST_F(FFEncodeTest, EmptyBatchEndsAtOnce) {
  for (int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    TRecorder recorder(*Encoder);
    Encoder->StartTask(threads);
    if (threads == 0) {
      EXPECT_EQ(recorder.NoticeCount(), 1u) << "before StartTask returns";
    }
    ASSERT_TRUE(recorder.WaitForBatchEnd());
    ASSERT_EQ(recorder.Notices.size(), 1u);
    EXPECT_TRUE(recorder.Notices[0].Completed);
    Encoder->ClearTasks();
  }
}

// Tasks without an output end inside their start, so their notices and the
// end of the batch are all on their way at once.
TEST_F(FFEncodeTest, EndOfBatchNeverOvertakesAFailedTasksNotice) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Encoder->AddTask(FixturePath(FixtureWav)), i) << Encoder->LastErrMsg();
    TRecorder recorder(*Encoder);
    Encoder->StartTask(3);
    ASSERT_TRUE(recorder.WaitForBatchEnd());
    ASSERT_EQ(recorder.Notices.size(), 4u);
    EXPECT_EQ(recorder.Notices.back().TaskIndex, -1);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(recorder.Notices[i].Failed);
      EXPECT_FALSE(recorder.Notices[i].Started) << "a task without output never runs";
      EXPECT_EQ(recorder.Notices[i].ErrorMessage, "At least one output file must be specified");
    }
    Encoder->ClearTasks();
  }
}

// The handlers write into state that outlives the encoder; a notice that
// outlived it would write through a freed encoder (the sanitizers see it).
TEST_F(FFEncodeTest, DestroyingTheEncoderWaitsForItsThreads) {
  std::atomic<int> notices{0};
  const auto count = [&](TCustomEncoder*, const TTerminateInfo&) { ++notices; };
  {
    SCOPED_TRACE("right after the start");
    for (int i = 0; i < 3; ++i) AddLongConversion(StrFormat("%d.mkv", i));
    Encoder->OnTerminate = count;
    Encoder->StartTask(3);
    Encoder.reset();
  }
  {
    SCOPED_TRACE("right after the end of the batch");
    Encoder = std::make_unique<TFFEncoder>();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Encoder->AddTask(FixturePath(FixtureWav)), i);
    bool ended = false;
    Encoder->OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) { ended = ended || info.TaskIndex == -1; };
    Encoder->StartTask(3);
    ASSERT_TRUE(WaitFor([&] { return ended; }));
    Encoder.reset();
  }
  {
    SCOPED_TRACE("handler detached while the notices are on their way");
    Encoder = std::make_unique<TFFEncoder>();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Encoder->AddTask(FixturePath(FixtureWav)), i);
    notices = 0;
    Encoder->OnTerminate = count;
    Encoder->StartTask(3);
    Encoder->OnTerminate = nullptr;
    Encoder.reset();
    EXPECT_EQ(notices, 0) << "notices are raised in the main thread, which did not serve them before the detach";
  }
}

TEST_F(FFEncodeTest, EventsStayInTheWorkerWhenAsked) {
  AddConversion(FixturePath(FixtureWav), "", Out("a.wav"), "");
  Encoder->SetTriggerEventInMainThread(false);
  TRecorder recorder(*Encoder);
  Encoder->StartTask(1);
  ASSERT_TRUE(recorder.WaitForBatchEnd());
  ASSERT_EQ(recorder.Notices.size(), 2u);
  for (const TNotice& notice : recorder.Notices) EXPECT_FALSE(notice.InMainThread) << notice.TaskIndex;
}

// What the hook handlers saw, in the converting thread.
struct THookCalls {
  std::mutex Lock;
  int Video = 0;
  int Frame = 0;
  int Audio = 0;
  int Previews = 0;
  bool HooksInMainThread = false;
  bool PreviewsInMainThread = true;
  std::vector<std::string> Wrong;

  void Check(bool ok, const std::string& what) {
    if (!ok) Wrong.push_back(what);
  }
};

TEST_F(FFEncodeTest, HooksAndPreviewsReachTheHandlersWithTheirTask) {
  ASSERT_EQ(Encoder->AddTask(FixturePath(FixtureMp4)), 0) << Encoder->LastErrMsg();
  ASSERT_EQ(Encoder->AddTask(FixturePath(FixtureMp4)), 1) << Encoder->LastErrMsg();
  TOutputOptions out;
  out.Options = MkvText;
  ASSERT_GE(Encoder->SetOutput(0, Out("plain.mkv"), &out), 0) << Encoder->LastErrMsg();
  out.VideoOutputHook = true;
  out.FrameInputHook = true;
  out.AudioInputHook = true;
  out.BitsPixel = 24;
  ASSERT_GE(Encoder->SetOutput(1, Out("hooked.mkv"), &out), 0) << Encoder->LastErrMsg();

  THookCalls calls;
  Encoder->OnVideoOutputHook = [&](TCustomEncoder*, PHookInfo info) {
    std::lock_guard<std::mutex> lock(calls.Lock);
    ++calls.Video;
    calls.HooksInMainThread = calls.HooksInMainThread || IsMainThread();
    calls.Check(info->TaskIndex == 1 && info->FrameNumber == 1 && info->Update && !info->StopHook,
                "video hook record");
    calls.Check(info->Bitmap && info->Bitmap->BitsPerPixel() == 24, "bitmap depth");
    info->StopHook = true;  // no further calls
  };
  Encoder->OnFrameInputHook = [&](TCustomEncoder*, PFrameHookInfo info) {
    std::lock_guard<std::mutex> lock(calls.Lock);
    ++calls.Frame;
    calls.Check(info->TaskIndex == 1 && info->Width == FixtureWidth && info->Height == FixtureHeight &&
                    info->Picture && info->Picture->Data[0],
                "frame hook record");
  };
  Encoder->OnAudioInputHook = [&](TCustomEncoder*, int32_t taskIndex, const int64_t, uint8_t* sample, int32_t size,
                                  int32_t sampleRate, int32_t channels, AVSampleFormat) {
    std::lock_guard<std::mutex> lock(calls.Lock);
    ++calls.Audio;
    calls.Check(taskIndex == 1 && sample && size > 0 && sampleRate == FixtureSampleRate && channels == FixtureChannels,
                "audio hook values");
  };
  Encoder->SetPreviewBitmap(true);
  Encoder->OnPreviewBitmap = [&](TCustomEncoder*, const TPreviewInfo& info) {
    std::lock_guard<std::mutex> lock(calls.Lock);
    ++calls.Previews;
    calls.PreviewsInMainThread = calls.PreviewsInMainThread && IsMainThread();
    calls.Check(info.TaskIndex >= 0 && info.TaskIndex <= 1 && info.Bitmap && info.FrameNumber >= 1, "preview record");
  };
  TRecorder recorder(*Encoder);
  Encoder->StartTask(2);
  ASSERT_TRUE(recorder.WaitForBatchEnd());
  Encoder->OnVideoOutputHook = nullptr;
  Encoder->OnFrameInputHook = nullptr;
  Encoder->OnAudioInputHook = nullptr;
  Encoder->OnPreviewBitmap = nullptr;

  EXPECT_EQ(calls.Video, 1);
  EXPECT_EQ(calls.Frame, FixtureFrameCount);
  EXPECT_GT(calls.Audio, 0);
  EXPECT_GT(calls.Previews, 0);
  EXPECT_FALSE(calls.HooksInMainThread);
  EXPECT_TRUE(calls.PreviewsInMainThread);
  EXPECT_EQ(calls.Wrong, std::vector<std::string>());
  for (const TNotice& notice : recorder.Notices) EXPECT_TRUE(notice.Completed) << notice.ErrorMessage;
}

TEST_F(FFEncodeTest, BeforeFindStreamInfoComesFromTheTask) {
  TFFmpeg* sender = nullptr;
  AVFormatContext* context = nullptr;
  Encoder->OnBeforeFindStreamInfo = [&](TFFmpeg* task, AVFormatContext* formatContext) {
    sender = task;
    context = formatContext;
  };
  const int index = Encoder->AddTask(FixturePath(FixtureWav));
  ASSERT_EQ(index, 0) << Encoder->LastErrMsg();
  EXPECT_EQ(sender, Encoder->Task(index));
  EXPECT_NE(context, nullptr);
}

}  // namespace

// A fact that is slow to be handled still comes before the facts posted
// after it; while a thread holds the queue, the facts are handled in that
// thread, and after the release in the notice thread again.
TEST(NoticeThreadTest, FactsAreHandledInPostingOrderByOneThreadAtATime) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<char> order;
  std::vector<std::thread::id> handlers;
  const auto record = [&](char fact) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(fact);
    handlers.push_back(std::this_thread::get_id());
    changed.notify_all();
  };
  TNoticeThread notices;
  notices.Post([&] {
    std::unique_lock<std::mutex> guard(lock);
    // Leaves the later fact time to overtake this one.
    changed.wait_for(guard, std::chrono::milliseconds(300), [&] { return !order.empty(); });
    guard.unlock();
    record('A');
  });
  notices.Post([&] { record('B'); });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return order.size() == 2; }));
  }
  notices.Hold();
  std::thread poster([&] { notices.Post([&] { record('C'); }); });
  poster.join();
  notices.HandleHere();
  notices.Release();
  notices.Post([&] { record('D'); });
  notices.Close();

  EXPECT_EQ(order, (std::vector<char>{'A', 'B', 'C', 'D'}));
  ASSERT_EQ(handlers.size(), 4u);
  EXPECT_NE(handlers[0], std::this_thread::get_id());
  EXPECT_EQ(handlers[1], handlers[0]) << "one notice thread";
  EXPECT_EQ(handlers[2], std::this_thread::get_id()) << "the holder's thread";
  EXPECT_EQ(handlers[3], handlers[0]);
}

// Tasks start in list order within the limit, none after a stop; the batch
// ends once, when every task has reported its end (the unstarted ones of a
// stopped batch included), and stays busy until then.
TEST(BatchSchedulerTest, StartsWithinTheLimitAndEndsWhenEveryTaskHasEnded) {
  TBatchScheduler scheduler;
  std::vector<int> started;
  const auto start = [&](int index) { started.push_back(index); };

  scheduler.Begin(3, 2);
  scheduler.StartAllowed(start);
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  EXPECT_EQ(scheduler.TakeNext(), -1) << "workers' tasks are not the caller's";
  EXPECT_FALSE(scheduler.TaskEnded());
  scheduler.StartAllowed(start);
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(scheduler.TaskEnded());
  EXPECT_TRUE(scheduler.Busy());
  EXPECT_TRUE(scheduler.TaskEnded());
  EXPECT_FALSE(scheduler.Busy());
  EXPECT_TRUE(scheduler.Working()) << "until it is reset";

  started.clear();
  scheduler.Begin(3, 1);
  scheduler.StartAllowed(start);
  scheduler.StopStarting();
  EXPECT_FALSE(scheduler.TaskEnded());
  scheduler.StartAllowed(start);
  EXPECT_EQ(started, (std::vector<int>{0}));
  EXPECT_FALSE(scheduler.TaskEnded());
  EXPECT_TRUE(scheduler.TaskEnded());

  scheduler.Begin(2, 0);
  scheduler.StartAllowed(start);
  EXPECT_EQ(started, (std::vector<int>{0})) << "no workers: the caller takes them";
  EXPECT_EQ(scheduler.TakeNext(), 0);
  EXPECT_EQ(scheduler.TakeNext(), 1);
  EXPECT_EQ(scheduler.TakeNext(), -1);
  EXPECT_FALSE(scheduler.EndIfEmpty());

  scheduler.Begin(0, 2);
  EXPECT_TRUE(scheduler.EndIfEmpty());
  EXPECT_FALSE(scheduler.EndIfEmpty()) << "once";
  scheduler.Reset();
  EXPECT_FALSE(scheduler.Working());
}
