// Worker threads of the engine, with the threaded Start/Stop/Abort: the
// worker at its priority, stopping, the notice of a task that never ran, and
// the lifetime of the threads against the task.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "EngineTestTask.h"
#include "FFLog.h"
#include "LogCapture.h"
#include "MakeFixtures.h"
#include "SyncCall.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Field 19 (nice) of /proc/self/task/<tid>/stat.
int NiceOfThread(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -100;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // The text after ')' starts with field 3 (state); field 19 is the 17th.
  for (int i = 3; i <= 19; ++i) fields >> field;
  return std::stoi(field);
}

class EngineThreadTest : public TEngineTest {
protected:
  // A task with the test input and an output, ready to start.
  std::unique_ptr<TInputs> NewTask(const std::string& output, const std::string& inputText = "",
                                   const std::string& outputText = " -c:v mpeg4 -c:a mp2") {
    auto task = std::make_unique<TInputs>();
    EXPECT_GE(task->Open(FixturePath(FixtureAvi), inputText), 0) << task->Task.LastError();
    EXPECT_GE(task->OpenOutput(Out(output), outputText), 0) << task->Task.LastError();
    return task;
  }
};

}  // namespace

// Check 1: ThreadCount 1 with tpLower: the worker is another thread with a
// larger nice value, the notice comes from it.
TEST_F(EngineThreadTest, WorkerRunsAtTheLowerPriority) {
  auto task = NewTask("lower.mkv");
  std::atomic<pid_t> workerTid{0};
  std::atomic<int> workerNice{-100};
  std::atomic<int> notices{0};
  std::atomic<bool> noticeOnMain{true};
  task->Task.SetTerminateLink([&](TCustomFFmpeg*) {
    workerTid = CurrentTid();
    workerNice = NiceOfThread(CurrentTid());
    noticeOnMain = IsMainThread();
    ++notices;
  });
  TConvertThread* thread = task->Task.Start(true, tpLower);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->Suspended()) << "created suspended";
  EXPECT_TRUE(task->Task.Running());
  EXPECT_EQ(task->Task.Start(true, tpLower), nullptr) << "a running task does not start again";
  thread->Resume();
  ASSERT_TRUE(WaitFor([&] { return thread->Ended(); }));
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(noticeOnMain);
  EXPECT_NE(workerTid.load(), CurrentTid());
  EXPECT_EQ(workerTid.load(), thread->ThreadId());
  EXPECT_GT(workerNice.load(), NiceOfThread(CurrentTid()));
  EXPECT_EQ(workerNice.load(), NiceOfThread(CurrentTid()) + 5) << "tpLower is nice +5 over the creator";
  EXPECT_TRUE(task->Task.Completed()) << task->Task.FailMessage();
  EXPECT_FALSE(task->Task.Failed());
  EXPECT_TRUE(task->Task.Terminated());
  EXPECT_EQ(task->Task.Start(true, tpNormal), nullptr) << "a terminated task does not start again";
}

TEST_F(EngineThreadTest, PrioritiesMapToNiceValues) {
  EXPECT_EQ(NiceValueOf(tpLowest), 10);
  EXPECT_EQ(NiceValueOf(tpLower), 5);
  EXPECT_EQ(NiceValueOf(tpNormal), 0);
  EXPECT_EQ(NiceValueOf(tpHigher), -5);
  EXPECT_EQ(NiceValueOf(tpHighest), -10);
  EXPECT_EQ(NiceValueOf(tpTimeCritical), -15);
  // Idle: the SCHED_IDLE policy; a raised priority without the right keeps
  // the inherited value and the run goes on.
  for (TThreadPriority priority : {tpIdle, tpTimeCritical}) {
    auto task = NewTask(priority == tpIdle ? "idle.mkv" : "critical.mkv");
    std::atomic<int> policy{-1};
    task->Task.SetTerminateLink([&](TCustomFFmpeg*) {
      int p = 0;
      sched_param param{};
      pthread_getschedparam(pthread_self(), &p, &param);
      policy = p;
    });
    TConvertThread* thread = task->Task.Start(true, priority);
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    ASSERT_TRUE(WaitFor([&] { return thread->Ended(); }));
    EXPECT_TRUE(task->Task.Completed());
    if (priority == tpIdle) EXPECT_EQ(policy.load(), SCHED_IDLE);
    else EXPECT_EQ(policy.load(), SCHED_OTHER);
  }
}

// Check 1, second half: Stop on a never-started task delivers the notice
// from another thread, once; Stop(true) blocks until then.
TEST_F(EngineThreadTest, StopOfANeverStartedTaskDeliversFromAnotherThread) {
  auto task = NewTask("never.mkv");
  std::atomic<int> notices{0};
  std::atomic<bool> onMain{true};
  std::atomic<bool> handlerDone{false};
  task->Task.SetTerminateLink([&](TCustomFFmpeg* t) {
    onMain = IsMainThread();
    ++notices;
    // Main-thread calls from the delivery are served while Stop waits.
    SyncCall([] {});
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(t->Completed());
    EXPECT_FALSE(t->Failed());
    handlerDone = true;
  });
  task->Task.Stop(true);
  EXPECT_TRUE(handlerDone) << "Stop(true) returns after the notice";
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(onMain);
  EXPECT_TRUE(task->Task.Terminated());
  task->Task.Stop(true);
  task->Task.Stop(false);
  EXPECT_EQ(task->Task.Start(true, tpNormal), nullptr);
  task.reset();
  EXPECT_EQ(notices, 1) << "exactly once";
}

// A notice still on its way when the task is freed is delivered once
// and its thread joined first.
TEST_F(EngineThreadTest, TaskFreedRightAfterStopWithoutWait) {
  std::atomic<int> notices{0};
  for (int i = 0; i < 20; ++i) {
    auto task = NewTask("never" + std::to_string(i) + ".mkv");
    task->Task.SetTerminateLink([&](TCustomFFmpeg*) {
      std::this_thread::sleep_for(1ms);
      ++notices;
    });
    task->Task.Stop(false);
    EXPECT_EQ(task->Task.Start(true, tpNormal), nullptr) << "a notice on its way refuses a start";
    task->Task.Stop(false);
  }
  EXPECT_EQ(notices, 20);
}

// A task without output file ends failed at once, in the calling thread.
TEST_F(EngineThreadTest, StartWithoutOutputFails) {
  TLogCapture log;
  TInputs task;
  ASSERT_GE(task.Open(FixturePath(FixtureAvi)), 0);
  std::atomic<int> notices{0};
  bool onMain = false;
  task.Task.SetTerminateLink([&](TCustomFFmpeg*) {
    ++notices;
    onMain = IsMainThread();
  });
  EXPECT_EQ(task.Task.Start(true, tpLower), nullptr);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(task.Task.Failed());
  EXPECT_EQ(task.Task.FailMessage(), "At least one output file must be specified");
  EXPECT_TRUE(log.Contains(llQuiet, "At least one output file must be specified"));
  task.Task.Stop(true);
  EXPECT_EQ(notices, 1);
}

// Not threaded: the whole run in the caller's thread.
TEST_F(EngineThreadTest, StartNotThreadedRunsInTheCaller) {
  auto task = NewTask("caller.mkv");
  bool onMain = false;
  task->Task.SetTerminateLink([&](TCustomFFmpeg*) { onMain = IsMainThread(); });
  EXPECT_EQ(task->Task.Start(false, tpLower), nullptr);
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(task->Task.Completed()) << task->Task.FailMessage();
  EXPECT_EQ(task->Task.WorkerThread(), nullptr);
  // A task runs once: after its notice it starts no more and keeps its
  // outcome.
  EXPECT_FALSE(task->Task.RunInCallingThread());
  EXPECT_EQ(task->Task.Start(true, tpLower), nullptr);
  EXPECT_EQ(task->Task.WorkerThread(), nullptr);
  EXPECT_TRUE(task->Task.Started());
  EXPECT_TRUE(task->Task.Completed());
  EXPECT_FALSE(task->Task.Failed());
}

// Stop(true) during a run returns once the worker has ended, while the
// worker's progress goes through the main thread meanwhile.
TEST_F(EngineThreadTest, StopWhileRunningServesMainThreadCalls) {
  auto task = NewTask("stopped.mkv", " -re");
  task->Task.SetProgressInterval(0);
  std::atomic<int> served{0};
  std::atomic<int> notices{0};
  task->Task.SetProgressLink(
      [&](TCustomFFmpeg*, int32_t, int32_t, int32_t, float, float, int64_t, int64_t, int64_t) {
        SyncCall([&] { ++served; });
      });
  task->Task.SetTerminateLink([&](TCustomFFmpeg*) {
    SyncCall([] {});
    ++notices;
  });
  TConvertThread* thread = task->Task.Start(true, tpNormal);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  ASSERT_TRUE(WaitFor([&] { return served >= 5; }));
  const auto asked = std::chrono::steady_clock::now();
  task->Task.Stop(true);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_TRUE(thread->Ended());
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(task->Task.Completed());
  EXPECT_FALSE(task->Task.Failed()) << task->Task.FailMessage();
  EXPECT_FALSE(task->Task.Running());
}

// Freeing a running task stops it, waits for the worker (serving its
// main-thread calls) and joins it before the memory goes.
TEST_F(EngineThreadTest, FreeingARunningTaskJoinsTheWorker) {
  std::atomic<int> notices{0};
  std::atomic<int> served{0};
  for (int delay : {0, 1, 20, 200}) {
    auto task = NewTask("freed" + std::to_string(delay) + ".mkv", " -re");
    task->Task.SetProgressInterval(0);
    task->Task.SetProgressLink(
        [&](TCustomFFmpeg*, int32_t, int32_t, int32_t, float, float, int64_t, int64_t, int64_t) {
          SyncCall([&] { ++served; });
        });
    task->Task.SetTerminateLink([&](TCustomFFmpeg*) {
      SyncCall([] {});
      ++notices;
    });
    TConvertThread* thread = task->Task.Start(true, tpNormal);
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    WaitFor([] { return false; }, std::chrono::milliseconds(delay));
    task.reset();
  }
  EXPECT_EQ(notices, 4);
}

// A worker created but never resumed: freeing the task resumes it, the run
// ends at once and its notice comes once.
TEST_F(EngineThreadTest, FreeingATaskWhoseWorkerWasNeverResumed) {
  std::atomic<int> notices{0};
  {
    auto task = NewTask("suspended.mkv");
    task->Task.SetTerminateLink([&](TCustomFFmpeg*) { ++notices; });
    ASSERT_NE(task->Task.Start(true, tpNormal), nullptr);
  }
  EXPECT_EQ(notices, 1);
}

// A terminate handler that frees its task on the worker, and a progress
// handler that stops with wait on the worker, do not wait for themselves.
TEST_F(EngineThreadTest, HandlersOnTheWorkerDoNotWaitForThemselves) {
  {
    std::atomic<bool> freed{false};
    TInputs* task = NewTask("self-freed.mkv").release();
    task->Task.SetTerminateLink([&freed, task](TCustomFFmpeg* t) {
      EXPECT_EQ(t, &task->Task);
      t->Stop(true);
      delete task;
      freed = true;
    });
    TConvertThread* thread = task->Task.Start(true, tpNormal);
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    ASSERT_TRUE(WaitFor([&] { return freed.load(); }, 20s)) << "no self-wait hang";
    // The thread goes to the reaper, which joins it once it has ended.
    ASSERT_TRUE(WaitFor([] { return ReapEndedThreads() == 0; }, 20s));
  }
  {
    auto task = NewTask("self-stopped.mkv", " -re");
    task->Task.SetProgressInterval(0);
    std::atomic<int> events{0};
    task->Task.SetProgressLink(
        [&](TCustomFFmpeg* t, int32_t, int32_t, int32_t, float, float, int64_t, int64_t, int64_t) {
          if (++events == 3) t->Stop(true);
        });
    TConvertThread* thread = task->Task.Start(true, tpNormal);
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    ASSERT_TRUE(WaitFor([&] { return thread->Ended(); }, 20s)) << "no self-wait hang";
    EXPECT_FALSE(task->Task.Completed());
    EXPECT_FALSE(task->Task.Failed()) << task->Task.FailMessage();
  }
}

TEST_F(EngineThreadTest, BitsPixelAndDisplayFlags) {
  TEngineTask task;
  EXPECT_EQ(task.BitsPixel(), 32);
  try {
    task.SetBitsPixel(12);
    ADD_FAILURE() << "12 is no depth";
  } catch (const EFFError& e) {
    EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
  }
  EXPECT_EQ(task.BitsPixel(), 32);
  task.SetBitsPixel(24);
  EXPECT_EQ(task.BitsPixel(), 24);
  EXPECT_EQ(task.DisplayFlags(), 0);
  task.SetDisplayFlags(3);
  EXPECT_EQ(task.DisplayFlags(), 3);
  task.SetDisplayFlags(0);
  EXPECT_EQ(task.DisplayFlags(), 0);
}
