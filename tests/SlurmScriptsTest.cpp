// The cluster scripts without a cluster: submit.sh run against a stand-in
// for the scheduler's sbatch that records what it is given, then the two
// scripts it submits run as the scheduler would run them. A folder name
// full of what a shell or the scheduler reads as syntax must reach every
// script whole, as an argument, and the batch must end in its merged
// report.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MakeFixtures.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace {

const std::string SlurmFolder = PROJECT_SOURCE_DIR "/contrib/slurm";

// The arguments of the stand-in's call, in order.
std::vector<std::string> RecordedCall(const std::string& file) {
  std::vector<std::string> args;
  const std::string bytes = ReadFile(file);
  for (size_t begin = 0; begin < bytes.size();) {
    const size_t end = bytes.find('\0', begin);
    if (end == std::string::npos) break;
    args.push_back(bytes.substr(begin, end - begin));
    begin = end + 1;
  }
  return args;
}

// An environment variable set for the test's time.
class TEnvironmentSetting {
public:
  TEnvironmentSetting(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old, FHadOld = true;
    setenv(name, value.c_str(), 1);
  }
  ~TEnvironmentSetting() {
    if (FHadOld) setenv(FName, FOld.c_str(), 1);
    else unsetenv(FName);
  }

private:
  const char* FName;
  std::string FOld;
  bool FHadOld = false;
};

}  // namespace

TEST(SlurmScripts, FolderNamesReachEveryScriptAsArguments) {
  LoadSystemLibraries();
  const std::string scratch = ScratchFolder();
  const std::string calls = scratch + "/calls";
  const std::string bin = scratch + "/bin";
  std::filesystem::create_directories(calls);
  std::filesystem::create_directories(bin);
  // Job ids 101, 102, ... in the order of the calls.
  ASSERT_TRUE(WriteFile(bin + "/sbatch", "#!/bin/bash\n"
                                         "n=$(( $(ls \"$SBATCH_CALLS\" | wc -l) + 1 ))\n"
                                         "printf '%s\\0' \"$@\" > \"$SBATCH_CALLS/$n\"\n"
                                         "echo $((100 + n))\n"));
  ASSERT_EQ(chmod((bin + "/sbatch").c_str(), 0755), 0);
  const TEnvironmentSetting path("PATH", bin + ":" + std::getenv("PATH"));
  const TEnvironmentSetting record("SBATCH_CALLS", calls);
  const TEnvironmentSetting program("VCONV", VCONV_PROGRAM);

  const std::string in = scratch + "/in";
  std::filesystem::create_directories(in);
  const std::string list = in + "/list.txt";
  const std::vector<std::string> inputs = {in + "/a.wav", in + "/b.wav"};
  for (const std::string& input : inputs) ASSERT_TRUE(WriteFile(input, ReadFile(FixturePath(FixtureWav))));
  ASSERT_TRUE(WriteFile(list, inputs[0] + "\n" + inputs[1] + "\n"));
  const std::string run = ScratchFolder("-run");
  const std::string out = scratch + "/out 'q' \"d\" $HOME `x` ;y %a";
  const std::string logs = scratch + "/out 'q' \"d\" $HOME `x` ;y %%a";

  const TRunResult submitted =
      RunProgram("/bin/bash", {SlurmFolder + "/submit.sh", list, out, "2", "--format", "MP3"}, run);
  ASSERT_EQ(submitted.ExitCode, 0) << submitted.Err;
  EXPECT_EQ(submitted.Out, "101 102\n");
  const std::vector<std::string> array = RecordedCall(calls + "/1");
  const std::vector<std::string> merge = RecordedCall(calls + "/2");
  EXPECT_EQ(array, (std::vector<std::string>{"--parsable", "--array=1-2", "--output=" + logs + "/logs/slice-%a.log",
                                             "--export=ALL", SlurmFolder + "/vconv-array.sbatch", "--slices", "2", list,
                                             out, "--format", "MP3"}));
  ASSERT_EQ(merge, (std::vector<std::string>{"--parsable", "--dependency=afterany:101", "--job-name=vconv-merge",
                                             "--output=" + logs + "/merge.log", SlurmFolder + "/merge-reports.py",
                                             "--expect", "2", "--list", list, "--folder", out}));

  // The array's two tasks, then the merge, as the scheduler would run them.
  const TEnvironmentSetting first("SLURM_ARRAY_TASK_MIN", "1");
  const TEnvironmentSetting count("SLURM_ARRAY_TASK_COUNT", "2");
  for (const char* task : {"1", "2"}) {
    SCOPED_TRACE(task);
    const TEnvironmentSetting id("SLURM_ARRAY_TASK_ID", task);
    const TRunResult slice = RunProgram("/bin/bash", std::vector<std::string>(array.begin() + 4, array.end()), run);
    EXPECT_EQ(slice.ExitCode, 0) << slice.Err;
  }
  const TRunResult merged =
      RunProgram("/usr/bin/python3", std::vector<std::string>(merge.begin() + 4, merge.end()), run);
  EXPECT_EQ(merged.ExitCode, 0) << merged.Err;
  EXPECT_EQ(merged.Out, "2 files: 2 completed, 0 failed, 0 stopped, 0 not converted, 0 skipped\n") << merged.Err;
  const std::string report = ReadFile(out + "/report.json");
  for (const std::string& input : inputs) EXPECT_NE(report.find(input), std::string::npos) << report;
  EXPECT_TRUE(std::filesystem::exists(out + "/a_(new).mp3"));
  EXPECT_TRUE(std::filesystem::exists(out + "/b_(new).mp3"));
}
