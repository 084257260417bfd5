// vconv: the command-line host of the media components, for scripts and for
// testing end to end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "FFLoad.h"
#include "Usage.h"

namespace {

// Help and version answers: true with the exit status when the arguments ask
// for one.
bool AnswerHelp(const std::vector<std::string>& args, int& status) {
  if (args.empty()) return false;
  if (args[0] == "--version") {
    PrintVersion();
    status = 0;
    return true;
  }
  if (IsHelpOption(args[0]) || args[0] == "help") {
    if (args.size() == 1) {
      PrintHelp(stdout);
      status = 0;
    } else if (PrintCommandHelp(args[1], stdout)) {
      status = 0;
    } else {
      status = UsageError("help", args[1] + " is no command");
    }
    return true;
  }
  if (args.size() >= 2 && IsHelpOption(args[1]) && PrintCommandHelp(args[0], stdout)) {
    status = 0;
    return true;
  }
  return false;
}

// Runs the command the first argument names.
int RunCommand(const std::string& command, const std::vector<std::string>& args) {
  if (command == "version") return RunVersion();
  if (command == "info") return RunInfo(args);
  if (command == "run") return RunConversion(args);
  if (command == "convert") return RunConvert(args);
  return UsageError(std::string(), "unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInit();
  const std::vector<std::string> args(argv + 1, argv + argc);
  int status = 2;
  if (args.empty()) {
    // No command at all: what the commands are is the answer, though not
    // one that was asked for.
    PrintHelp(stderr);
  } else if (!AnswerHelp(args, status)) {
    status = RunCommand(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  }
  RuntimeShutdown();
  return status;
}
