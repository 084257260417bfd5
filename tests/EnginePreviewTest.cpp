// The preview of a running task: bitmaps through their link at most once
// per interval, and the host's preview window, created and drawn in the main
// thread, closed by the user.
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "EngineTestTask.h"
#include "MakeFixtures.h"
#include "PreviewWindow.h"
#include "SyncCall.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The host's window as a test double: records what it was asked, in which
// thread, and can be closed like a user would.
struct TWindowRecord {
  std::mutex Lock;
  int Created = 0;
  int Freed = 0;
  int Draws = 0;
  bool OffMainThread = false;
  std::vector<std::string> Captions;
  int Width = 0;
  int Height = 0;
  int CloseAfterDraws = -1;  // the user closes the window after this many drawings
  std::chrono::milliseconds DrawTime{0};
};

class TFakePreviewWindow : public TPreviewWindow {
public:
  explicit TFakePreviewWindow(TWindowRecord& record) : FRecord(record) {
    std::lock_guard<std::mutex> guard(FRecord.Lock);
    ++FRecord.Created;
    if (!IsMainThread()) FRecord.OffMainThread = true;
  }
  ~TFakePreviewWindow() override {
    std::lock_guard<std::mutex> guard(FRecord.Lock);
    ++FRecord.Freed;
    if (!IsMainThread()) FRecord.OffMainThread = true;
  }
  void Draw(const TBitmap& bitmap, const std::string& caption) override {
    // Drawing takes a while; the worker waits for it meanwhile.
    if (FRecord.DrawTime.count()) std::this_thread::sleep_for(FRecord.DrawTime);
    std::lock_guard<std::mutex> guard(FRecord.Lock);
    if (!IsMainThread()) FRecord.OffMainThread = true;
    ++FRecord.Draws;
    ++FDraws;
    FRecord.Captions.push_back(caption);
    FRecord.Width = bitmap.Width();
    FRecord.Height = bitmap.Height();
    if (FRecord.CloseAfterDraws >= 0 && FDraws >= FRecord.CloseAfterDraws) FClosed = true;
  }
  bool Closed() const override { return FClosed; }

private:
  TWindowRecord& FRecord;
  int FDraws = 0;
  bool FClosed = false;
};

class EnginePreviewTest : public TEngineTest {
protected:
  void TearDown() override { SetPreviewWindowFactory(nullptr); }

  void InstallWindows(TWindowRecord& record) {
    SetPreviewWindowFactory([&record] { return std::make_unique<TFakePreviewWindow>(record); });
  }

  std::unique_ptr<TInputs> NewTask(const std::string& output) {
    auto task = std::make_unique<TInputs>();
    EXPECT_GE(task->Open(FixturePath(FixtureAvi), " -re"), 0) << task->Task.LastError();
    EXPECT_GE(task->OpenOutput(Out(output), " -an -c:v mpeg4"), 0) << task->Task.LastError();
    return task;
  }

  // Runs the task in its worker while this (main) thread serves its calls.
  static void RunThreaded(TInputs& task) {
    TConvertThread* thread = task.Task.Start(true, tpNormal);
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    ASSERT_TRUE(WaitFor([&] { return thread->Ended(); }));
    EXPECT_TRUE(task.Task.Completed()) << task.Task.FailMessage();
  }
};

struct TBitmapEvents {
  std::mutex Lock;
  std::vector<std::chrono::steady_clock::time_point> Times;
  std::vector<int64_t> PTS;
  int Width = 0;
};

TPreviewBitmapLink RecordBitmaps(TBitmapEvents& events) {
  return [&events](TCustomFFmpeg*, TBitmap* bitmap, int64_t pts, int32_t) {
    std::lock_guard<std::mutex> guard(events.Lock);
    events.Times.push_back(std::chrono::steady_clock::now());
    events.PTS.push_back(pts);
    events.Width = bitmap->Width();
  };
}

}  // namespace

// Both kinds on: only bitmaps, at most one per 100 ms.
TEST_F(EnginePreviewTest, BitmapsWinOverTheWindowAndAreRateLimited) {
  TWindowRecord windows;
  InstallWindows(windows);
  TBitmapEvents events;
  auto task = NewTask("both.avi");
  task->Task.SetPreviewBitmapLink(RecordBitmaps(events));
  task->Task.SetDisplayFlags(3);
  const auto started = std::chrono::steady_clock::now();
  RunThreaded(*task);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(windows.Created, 0);
  ASSERT_GE(events.Times.size(), 5u);
  // The engine decides on its own clock before it converts the picture, and
  // the link sees the bitmap after the conversion, whose length varies under
  // load: the gaps between two calls are not a measure of the rule, but the
  // number of calls within the run is.
  EXPECT_LE(events.Times.size(), static_cast<size_t>(seconds * 10) + 1);
  EXPECT_EQ(events.Width, FixtureWidth);
  EXPECT_EQ(task->Task.DisplayFlags(), 3);
}

// The window alone: made, drawn and freed in the main thread, captioned
// with the picture's time; closing it ends the previews and clears bit 0.
TEST_F(EnginePreviewTest, PreviewWindowInTheMainThread) {
  TWindowRecord windows;
  windows.CloseAfterDraws = 4;
  InstallWindows(windows);
  TBitmapEvents events;
  auto task = NewTask("window.avi");
  task->Task.SetPreviewBitmapLink(RecordBitmaps(events));
  task->Task.SetDisplayFlags(1);
  RunThreaded(*task);
  EXPECT_TRUE(events.Times.empty()) << "no bitmaps for the window alone";
  EXPECT_EQ(windows.Created, 1);
  EXPECT_EQ(windows.Draws, 4) << "no drawing after the user closed it";
  EXPECT_EQ(windows.Freed, 1);
  EXPECT_FALSE(windows.OffMainThread);
  EXPECT_EQ(windows.Width, FixtureWidth);
  EXPECT_EQ(windows.Height, FixtureHeight);
  for (const std::string& caption : windows.Captions)
    EXPECT_TRUE(std::regex_match(caption, std::regex("00:00:0\\d\\.\\d{3}"))) << caption;
  EXPECT_EQ(task->Task.DisplayFlags(), 0) << "closing clears bit 0";
}

// A host without windows: the window's previews come as bitmaps.
TEST_F(EnginePreviewTest, WithoutAHostWindowPreviewsComeAsBitmaps) {
  TBitmapEvents events;
  auto task = NewTask("nohost.avi");
  task->Task.SetPreviewBitmapLink(RecordBitmaps(events));
  task->Task.SetDisplayFlags(1);
  RunThreaded(*task);
  EXPECT_GE(events.Times.size(), 5u);
  EXPECT_EQ(task->Task.DisplayFlags(), 1);
}

// Toggling the window while two tasks draw, then stopping them while a
// drawing is on its way: no deadlock between the display lock, the
// drawing in the main thread and the waiting stop.
TEST_F(EnginePreviewTest, TogglingAndStoppingWhileDrawing) {
  TWindowRecord windows;
  windows.DrawTime = 2ms;
  InstallWindows(windows);
  auto first = NewTask("toggle1.avi");
  auto second = NewTask("toggle2.avi");
  std::vector<TConvertThread*> threads;
  for (TInputs* task : {first.get(), second.get()}) {
    task->Task.SetPreviewInterval(0);
    task->Task.SetDisplayFlags(1);
    threads.push_back(task->Task.Start(true, tpNormal));
    ASSERT_NE(threads.back(), nullptr);
    threads.back()->Resume();
  }
  auto drawnMoreThan = [&](int count) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> guard(windows.Lock);
      return windows.Draws > count;
    });
  };
  ASSERT_TRUE(drawnMoreThan(2));
  for (int i = 0; i < 200; ++i) {
    for (TInputs* task : {first.get(), second.get()}) task->Task.SetDisplayFlags(i % 2 ? 1 : 0);
    WaitFor([] { return false; }, 1ms);
  }
  for (TInputs* task : {first.get(), second.get()}) task->Task.SetDisplayFlags(1);
  int draws;
  {
    std::lock_guard<std::mutex> guard(windows.Lock);
    draws = windows.Draws;
  }
  ASSERT_TRUE(drawnMoreThan(draws + 2));
  first->Task.Stop(true);
  second->Task.Stop(true);
  for (TConvertThread* thread : threads) EXPECT_TRUE(thread->Ended());
  first.reset();
  second.reset();
  EXPECT_GT(windows.Created, 2) << "the window went and came with the toggles";
  EXPECT_EQ(windows.Created, windows.Freed);
  EXPECT_FALSE(windows.OffMainThread);
}
