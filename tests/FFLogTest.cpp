/*
 * Tests the logger that both the program and the media libraries write through. It covers the
 * mapping between the library's numeric levels and TLogLevel, filtering by the logger's level, and
 * joining a thread's fragments into lines. It also covers folding repeated library lines until an
 * empty quiet-level message ends the run, delivery to the main thread under concurrency, muting,
 * the CR LF log file, and replacing the auto-created logger. All tests share the one
 * GlobalLogger() and read what it delivered through a TLogCapture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "FFLog.h"
#include "LavApi.h"
#include "MyUtils.h"
#include "SyncCall.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

// av_log is variadic and bound at run time; a thin wrapper keeps call sites short.
template <typename... Args>
void LibLog(void* ctx, int level, const char* fmt, Args... args) {
  // The arguments pass through unchanged to the run-time bound av_log, which exists only once the
  // libraries are loaded; that is why tests using this load them first.
  lav::av_log(ctx, level, fmt, args...);
}

}  // namespace

TEST(FFLog, LevelMapping) {
  // Library levels come in steps of 8, and a value between steps takes the level of the step below
  // it: 20 lies between error (16) and warning (24) and maps to llError, 56 and 60 map to llDebug.
  const struct { int library; TLogLevel level; } cases[] = {
      {-8, llQuiet}, {0, llPanic}, {8, llFatal}, {16, llError}, {20, llError},
      {24, llWarning}, {32, llInfo}, {40, llVerbose}, {48, llDebug}, {56, llDebug}, {60, llDebug},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    EXPECT_EQ(LibraryLevelToLogLevel(c.library), c.level);
  }
  // Every own level from Panic to Debug survives the trip to a library level and back, so
  // converting outward loses nothing.
  for (int l = llPanic; l <= llDebug; ++l)
    EXPECT_EQ(LibraryLevelToLogLevel(LogLevelToLibraryLevel(static_cast<TLogLevel>(l))), l);
}

TEST(FFLog, FiltersComponentAndLibraryMessagesByLevel) {
  LoadSystemLibraries();
  // The capture accepts Info and up, but the logger's own level, set next to Warning, drops Info
  // and Verbose first. Of the six messages only the three errors arrive, in call order.
  TLogCapture capture(false, llInfo);
  GlobalLogger().SetLogLevel(llWarning);
  GlobalLogger().Log(nullptr, llInfo, "info dropped");
  GlobalLogger().Log(nullptr, llError, "error kept");
  GlobalLogger().LogFmt(nullptr, llVerbose, "%s", "verbose dropped");
  LibLog(nullptr, AV_LOG_INFO, "library info dropped\n");
  LibLog(nullptr, AV_LOG_ERROR, "library error kept\n");
  // Colour bits above the level byte do not change the level.
  LibLog(nullptr, AV_LOG_ERROR | AV_LOG_C(134), "coloured error kept\n");

  const std::vector<TCapturedLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Text, "error kept");
  EXPECT_EQ(lines[0].Level, llError);
  EXPECT_EQ(lines[1].Text, "library error kept");
  EXPECT_EQ(lines[1].Level, llError);
  // A line that came from the library is delivered with the global logger as its sender.
  EXPECT_EQ(lines[1].Sender, &GlobalLogger());
  EXPECT_EQ(lines[2].Text, "coloured error kept");
  EXPECT_EQ(lines[2].Level, llError);
  // The thread id recorded is that of the thread that called av_log.
  EXPECT_EQ(lines[2].ThreadId, CurrentThreadId());
}

TEST(FFLog, JoinsFragmentsPerThreadWithOnePrefix) {
  LoadSystemLibraries();
  TLogCapture capture(false, llInfo);
  AVFormatContext* ctx = lav::avformat_alloc_context();
  ASSERT_NE(ctx, nullptr);
  // A fragment without a newline is held for its thread until one arrives; the joined line carries
  // a single "[name @ 0x…]" prefix from the context and no space before the text.
  LibLog(ctx, AV_LOG_INFO, "abc");
  LibLog(ctx, AV_LOG_INFO, "def\n");
  // With a null context no prefix is added, and one message with two newlines yields two separate
  // lines.
  LibLog(nullptr, AV_LOG_INFO, "a\nb\n");
  lav::avformat_free_context(ctx);

  const std::vector<std::string> texts = capture.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(\[[^\]]+ @ 0x[0-9a-f]+\]abcdef)"))) << texts[0];
  EXPECT_EQ(texts[1], "a");
  EXPECT_EQ(texts[2], "b");
}

// The empty quiet-level message is what a finished run sends: it closes a
// run of repeats, so the next run's first line is never taken for one.
void FlushRepeats() { LibLog(nullptr, AV_LOG_QUIET, "%s", ""); }

TEST(FFLog, FoldsRepeatedLibraryLinesUntilTheRunEnds) {
  LoadSystemLibraries();
  // A null entry among a case's messages stands for the end of a run, not for a message.
  const char* const Flush = nullptr;  // the end of a run in a case's messages
  const struct {
    const char* Name;
    std::vector<const char*> Messages;
    std::vector<std::string> Expected;
  } cases[] = {
      {"three, then another", {"x\n", "x\n", "x\n", "y\n"}, {"x", "    Last message repeated 2 times", "y"}},
      // A single dropped repeat is not announced.
      {"two, then another", {"x\n", "x\n", "y\n"}, {"x", "y"}},
      {"three, end of run, the same again",
       {"x\n", "x\n", "x\n", Flush, "x\n"},
       {"x", "    Last message repeated 2 times", "x"}},
      {"one, end of run, the same again", {"x\n", Flush, "x\n"}, {"x", "x"}},
      {"end of run with nothing folded", {Flush}, {}},
      // An encoder opened again logs from a context at a new address.
      {"the same line from new contexts",
       {"[libvorbis @ 0x6190a0] setup failed\n", "[libvorbis @ 0x6190b0] setup failed\n",
        "[libvorbis @ 0x6190c0]setup failed\n", "[aac @ 0x6190d0] setup failed\n"},
       {"[libvorbis @ 0x6190a0] setup failed", "    Last message repeated 2 times", "[aac @ 0x6190d0] setup failed"}},
      {"lines that differ after the context", {"[a @ 0x1] x 0x2\n", "[a @ 0x1] x 0x3\n"},
       {"[a @ 0x1] x 0x2", "[a @ 0x1] x 0x3"}},
  };
  TLogCapture capture(false, llInfo);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The flush keeps the previous case's last line from counting as a repeat, and Clear then
    // drops any repeat notice that flush produced.
    FlushRepeats();  // each case is a run of its own
    capture.Clear();
    for (const char* message : c.Messages) {
      if (message == Flush)
        FlushRepeats();
      else
        LibLog(nullptr, AV_LOG_INFO, "%s", message);
    }
    // Three x then y gives x, a notice for the 2 folded, then y. Lines equal except for the
    // context's address fold, while another context name or a different address after the prefix
    // does not.
    EXPECT_EQ(capture.Texts(), c.Expected);
  }
}

TEST(FFLog, EndOfRunReportsTheFoldedCountAtTheQuietLevel) {
  LoadSystemLibraries();
  TLogCapture capture(false, llInfo);
  FlushRepeats();
  capture.Clear();
  // Of four identical lines the first is shown and three are folded; the flush that follows
  // announces them.
  for (int i = 0; i < 4; ++i) LibLog(nullptr, AV_LOG_WARNING, "%s", "again\n");
  FlushRepeats();
  const std::vector<TCapturedLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u) << capture.Text();
  EXPECT_EQ(lines[1].Text, "    Last message repeated 3 times");
  EXPECT_EQ(lines[1].Level, llQuiet);
}

TEST(FFLog, LongLibraryMessageArrivesWhole) {
  LoadSystemLibraries();
  TLogCapture capture(false, llInfo);
  // 10000 characters plus a newline still arrive as one line, not cut or split.
  const std::string text(10000, 'q');
  LibLog(nullptr, AV_LOG_ERROR, "%s\n", text.c_str());
  const std::vector<std::string> texts = capture.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], text);
}

// Workers log fragments through the library while their lines are delivered
// in the main thread, and the main thread itself logs and calls into the
// library meanwhile. Every line must arrive whole, tagged with its thread, and
// nothing may deadlock.
TEST(FFLog, ConcurrentFragmentsStayWholeWithoutDeadlock) {
  LoadSystemLibraries();
  // Lines are handed to the main thread, which meanwhile runs the WaitFor predicate. Each pass
  // logs directly and through the library, so a deadlock shows as workers not finishing before
  // WaitFor gives up.
  TLogCapture capture(/*inMainThread=*/true, llInfo);
  constexpr int ThreadCount = 8;
  constexpr int LinesPerThread = 300;
  std::atomic<int> finished{0};
  // Written by the workers under mapLock and read only after they were joined.
  std::map<uint32_t, int> expectedThreadOf;  // tid -> worker index
  std::mutex mapLock;
  std::vector<std::thread> workers;
  for (int w = 0; w < ThreadCount; ++w) {
    workers.emplace_back([&, w] {
      {
        std::lock_guard<std::mutex> guard(mapLock);
        expectedThreadOf[CurrentThreadId()] = w;
      }
      // Each line is built from three fragments, so fragments of different threads mixing into one
      // line would fail the regex below.
      for (int i = 0; i < LinesPerThread; ++i) {
        LibLog(nullptr, AV_LOG_INFO, "w%d-", w);
        LibLog(nullptr, AV_LOG_INFO, "%d-", i);
        LibLog(nullptr, AV_LOG_INFO, "end\n");
      }
      ++finished;
    });
  }
  int mainLines = 0;
  const bool done = WaitFor([&] {
    GlobalLogger().Log(nullptr, llInfo, "main");
    LibLog(nullptr, AV_LOG_INFO, "main-library %d\n", mainLines++);
    return finished.load() == ThreadCount;
  });
  ASSERT_TRUE(done) << "workers did not finish: deadlock?";
  for (std::thread& t : workers) t.join();

  const std::regex workerLine(R"(w(\d+)-(\d+)-end)");
  std::map<int, int> nextIndex;
  int workerLines = 0;
  for (const TCapturedLine& line : capture.Lines()) {
    // The main thread's own lines must carry its thread id.
    if (line.Text == "main" || line.Text.rfind("main-library ", 0) == 0) {
      EXPECT_EQ(line.ThreadId, CurrentThreadId());
      continue;
    }
    if (line.Text.rfind("    Last message repeated", 0) == 0) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line.Text, m, workerLine)) << line.Text;
    const int w = std::stoi(m[1]);
    EXPECT_EQ(expectedThreadOf.at(line.ThreadId), w);
    // For each worker the index must rise by exactly one per line, so its lines arrive in order
    // with none lost; the total must then be 8 × 300 = 2400.
    EXPECT_EQ(std::stoi(m[2]), nextIndex[w]++) << "lines of one thread out of order";
    ++workerLines;
  }
  EXPECT_EQ(workerLines, ThreadCount * LinesPerThread);
}

TEST(FFLog, MutedUnlessSomethingListens) {
  TFFLogger& logger = GlobalLogger();
  // The logger starts muted because nothing listens yet.
  EXPECT_TRUE(logger.Muted());
  logger.SetLogToFile(true);
  EXPECT_TRUE(logger.Muted()) << "LogToFile without a LogFile is muted";
  logger.SetLogFile(ScratchFolder() + "/a.log");
  EXPECT_FALSE(logger.Muted());
  // Switching the logger off mutes it even while a file is configured.
  logger.SetActive(false);
  EXPECT_TRUE(logger.Muted());
  logger.SetActive(true);
  logger.SetLogToFile(false);
  EXPECT_TRUE(logger.Muted());
  // A handler alone is a listener, without any file.
  logger.SetOnLog([](const void*, uint32_t, TLogLevel, const std::string&) {});
  EXPECT_FALSE(logger.Muted());
}

TEST(FFLog, WritesAndAppendsLogFileLines) {
  LoadSystemLibraries();
  const std::string path = ScratchFolder() + "/vconv.log";
  {
    // Existing content, written in binary so the CR LF stays as written, must survive the logger
    // opening the file.
    std::ofstream existing(path, std::ios::binary);
    existing << "kept\r\n";
  }
  TFFLogger& logger = GlobalLogger();
  logger.SetLogFile(path);
  logger.SetLogToFile(true);
  logger.Log(nullptr, llWarning, "first");
  LibLog(nullptr, AV_LOG_ERROR, "from the library\n");
  // Closing and reopening appends.
  logger.SetLogToFile(false);
  logger.SetLogToFile(true);
  logger.Log(nullptr, llInfo, "second");
  logger.SetLogToFile(false);

  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string all = content.str();
  ASSERT_EQ(all.rfind("kept\r\n", 0), 0u) << "the file was truncated";
  // Each line holds the time, the milliseconds as three digits, the thread id as eight hex digits
  // in brackets, the level name and the text.
  const std::regex line(R"(\d\d:\d\d:\d\d \d{3} \[[0-9a-f]{8}\] (Quiet|Panic|Fatal|Error|Warning|Info|Verbose|Debug): .*)");
  std::vector<std::string> lines;
  // Starts at 6 to skip the six bytes of "kept\r\n".
  size_t start = 6;
  for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(all.substr(start, end - start));
  // start reaches the size only if the final line also ended with CR LF.
  EXPECT_EQ(start, all.size()) << "every line ends with CR LF";
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_NE(lines[0].find("] Warning: first"), std::string::npos);
  EXPECT_NE(lines[1].find("] Error: from the library"), std::string::npos);
  EXPECT_NE(lines[2].find("] Info: second"), std::string::npos);
  EXPECT_NE(lines[0].find(StrFormat("[%.8x]", CurrentThreadId())), std::string::npos);
}

TEST(FFLog, UnwritableLogFileNeitherThrowsNorCrashes) {
  LoadSystemLibraries();
  TFFLogger& logger = GlobalLogger();
  // The folder does not exist, so the file cannot be opened; messages are lost without an
  // exception.
  logger.SetLogFile("/nonexistent-folder/sub/vconv.log");
  logger.SetLogToFile(true);
  EXPECT_NO_THROW(logger.Log(nullptr, llError, "lost"));
  EXPECT_NO_THROW(LibLog(nullptr, AV_LOG_ERROR, "lost too\n"));
}

TEST(FFLog, ExplicitLoggerReplacesAutoCreatedOneOnlyOnce) {
  TFFLogger& automatic = GlobalLogger();
  // Asked for before any logger was constructed, GlobalLogger makes one itself and marks it
  // auto-created.
  EXPECT_TRUE(automatic.AutoCreated());
  TFFLogger mine;
  // The first explicitly constructed logger takes the global place from the automatic one. A
  // second construction throws EAssertionFailed with this exact text and leaves the global
  // pointing at the first.
  EXPECT_EQ(&GlobalLogger(), &mine);
  EXPECT_FALSE(mine.AutoCreated());
  try {
    TFFLogger second;
    FAIL() << "a second logger was created";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
  }
  EXPECT_EQ(&GlobalLogger(), &mine);
}
