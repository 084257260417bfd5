// vconv run: one conversion in this thread, with its progress on standard
// error and an exit status that scripts can test. Ctrl+C (or SIGTERM) stops
// the conversion the way the component's stop does, so the output still
// gets its trailer and stays readable.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "BatchProgress.h"
#include "Commands.h"
#include "ProgressText.h"
#include "StderrLog.h"
#include "StopSignals.h"
#include "FFUtils/Texts.h"
#include "FFEncode/Task.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace {

// Written by the signal handler; only lock-free atomics may be touched there.
std::atomic<bool> GStopRequested{false};
std::atomic<int> GStopSignal{0};  // the signal that asked for the stop
std::atomic<TCustomFFmpeg*> GRunningTask{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<TCustomFFmpeg*>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

void StopOnSignal(int signal) {
  GStopSignal.store(signal);
  GStopRequested.store(true);
  // Abort only stores the task's atomic stop flag; the interrupt callbacks
  // then also end a read that is waiting for data.
  if (TCustomFFmpeg* task = GRunningTask.load()) task->Abort();
}

// Publishes the task to the signal handler for as long as it exists.
class TPublishedTask {
public:
  explicit TPublishedTask(TCustomFFmpeg& task) { GRunningTask.store(&task); }
  ~TPublishedTask() { GRunningTask.store(nullptr); }
  TPublishedTask(const TPublishedTask&) = delete;
  TPublishedTask& operator=(const TPublishedTask&) = delete;
};

struct TRunArgs {
  TLogLevel LogLevel = llWarning;
  std::string InputOptions;
  std::string Input;
  std::string Output;
  std::string OutputOptions;
};

// The arguments after "run"; false with the reason when they do not fit the
// usage.
bool ParseRunArgs(const std::vector<std::string>& args, TRunArgs& parsed, std::string& reason) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name != "--input-options" && name != "--log-level") {
      reason = "unknown option " + arg;
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (++i < args.size()) {
      value = args[i];
    } else {
      reason = name + (name == "--log-level" ? " needs a LEVEL" : " needs a TEXT");
      return false;
    }
    if (name == "--input-options") {
      parsed.InputOptions = value;
      continue;
    }
    const auto level = LogLevelOfWord(value);
    if (!level) {
      reason = StrFormat("--log-level %s is not allowed (allowed: %s)", value.c_str(), LogLevelWords);
      return false;
    }
    parsed.LogLevel = *level;
  }
  if (args.size() - i < 2) {
    reason = "INPUT and OUTPUT are needed";
    return false;
  }
  parsed.Input = args[i];
  parsed.Output = args[i + 1];
  for (size_t k = i + 2; k < args.size(); ++k) {
    if (k > i + 2) parsed.OutputOptions += ' ';
    parsed.OutputOptions += args[k];
  }
  return true;
}

// Shows the progress reports on standard error: a bar rewritten in place on
// a terminal that can move its cursor, one line per report elsewhere (a
// file, a pipe, TERM=dumb), where carriage returns would only make one
// endless line. Log lines come from
// any thread and take the bar's place; the next report draws it again.
class TProgressPrinter {
public:
  explicit TProgressPrinter(bool terminal) : FTerminal(terminal) {}

  void Show(const std::string& text, int percent) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FTerminal) {
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
      return;
    }
    std::string line = ProgressBar(percent) + text;
    const size_t length = line.size();
    // Blanks over what is left of a longer previous bar.
    if (length < FShownLength) line.append(FShownLength - length, ' ');
    FShownLength = length;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
  }

  void Note(const std::string& line) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FTerminal && FShownLength > 0) std::fputs("\r\x1b[K", stderr);
    FShownLength = 0;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  // Ends the bar's line so that what follows starts on a line of its own.
  void EndLine() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FTerminal && FShownLength > 0) std::fputc('\n', stderr);
    FShownLength = 0;
  }

private:
  std::mutex FLock;
  bool FTerminal;
  size_t FShownLength = 0;
};

// A run a signal stopped answers as a program the signal ended (130 for
// Ctrl+C, 143 for SIGTERM), as convert does, so that a script stops too.
int Stopped() {
  std::fprintf(stderr, "stopped\n");
  return GStopRequested ? 128 + GStopSignal.load() : 1;
}

int Failed(TProgressPrinter& printer, TStderrLog& log, const std::string& message) {
  log.Settle(message);
  printer.EndLine();
  std::fprintf(stderr, "failed: %s\n", message.c_str());
  return 1;
}

}  // namespace

int RunConversion(const std::vector<std::string>& args) {
  TRunArgs run;
  std::string reason;
  if (!ParseRunArgs(args, run, reason)) return UsageError("run", reason);
  TProgressPrinter printer(TerminalProgressMode() == pmBars);
  TStderrLog log(run.LogLevel, [&printer](const std::string& line) { printer.Note(line); });
  // Before the libraries load, which may take a while: a stop asked for
  // meanwhile is kept and honoured at the run's first report.
  GStopRequested = false;
  TStopSignals signals(StopOnSignal);
  if (!LoadMediaLibraries()) return 1;
  try {
    // The task as the encoder keeps it, without an encoder: the same
    // opening of the input and the output as a batch's task.
    TFFmpeg task(nullptr);
    TPublishedTask published(task);
    task.BuildOptionTable();
    const auto failedOpening = [&]() {
      // A stop while a slow input was being opened interrupts the opening.
      if (GStopRequested) return Stopped();
      return Failed(printer, log, task.LastError());
    };
    try {
      TInputOptions input;
      input.Options = run.InputOptions;
      if (task.OpenInput(UnambiguousFileName(run.Input), &input) < 0) return failedOpening();
      TOutputOptions output;
      output.Options = run.OutputOptions;
      if (task.OpenOutput(UnambiguousFileName(run.Output), &output) < 0) return failedOpening();
    } catch (const FFmpegException& e) {
      if (GStopRequested) return failedOpening();
      return Failed(printer, log, e.what());
    }

    // The final report comes before the task knows how the run ended; it
    // is shown once that is known, so that a completed run reads 100 %.
    struct TFinalReport {
      bool Given = false;
      int Percent = -1;
      int32_t Fps = -1;
      int64_t Time = 0;
      int64_t Size = 0;
    } final;
    task.SetProgressLink([&printer, &log, &final](TCustomFFmpeg* ATask, int32_t InputIndex, int32_t, int32_t FPS, float,
                                            float, int64_t OutputSize, int64_t OutputTime, int64_t TotalTime) {
      // A signal that came between the opening and the start of the run
      // found the stop flag about to be cleared; it is honoured here, in the
      // loop, and never after it (the final report, index -1), where a stop
      // would refuse the trailer that is already written.
      if (InputIndex >= 0 && GStopRequested && !ATask->Aborted()) ATask->Abort();
      const int percent = PercentDone(OutputTime, TotalTime > 0 ? TotalTime : ATask->MaxInputDuration());
      if (InputIndex < 0) {
        final = {true, percent, FPS, OutputTime, OutputSize};
        return;
      }
      log.Flush();
      printer.Show(ReportText(percent, FPS, OutputTime, OutputSize), percent);
    });
    task.RunInCallingThread();
    // The run has closed the inputs the decoders describe.
    task.DetachDecoders();
    if (final.Given) {
      if (task.Completed()) final.Percent = 100;
      printer.Show(ReportText(final.Percent, final.Fps, final.Time, final.Size), final.Percent);
    }
    if (!task.Failed()) log.Flush();
    printer.EndLine();
    // One line per warning, each marked, before the outcome.
    for (size_t begin = 0; begin < task.Warnings().size();) {
      size_t end = task.Warnings().find('\n', begin);
      if (end == std::string::npos) end = task.Warnings().size();
      std::fprintf(stderr, "warning: %s\n", task.Warnings().substr(begin, end - begin).c_str());
      begin = end + 1;
    }
    if (task.Completed()) {
      std::fprintf(stderr, "completed\n");
      return 0;
    }
    if (task.Failed()) return Failed(printer, log, task.FailMessage());
    return Stopped();
  } catch (const std::exception& e) {
    return Failed(printer, log, e.what());
  }
}
