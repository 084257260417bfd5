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
      std::fprintf(stderr, "vconv help: %s is no command\n", args[1].c_str());
      PrintUsage();
      status = 2;
    }
    return true;
  }
  if (args.size() >= 2 && IsHelpOption(args[1]) && PrintCommandHelp(args[0], stdout)) {
    status = 0;
    return true;
  }
  return false;
}

// Runs the command the first argument names; the usage for any other word.
int RunCommand(const std::string& command, const std::vector<std::string>& args) {
  if (command == "version") return RunVersion();
  if (command == "info" && !args.empty()) return RunInfo(args);
  if (command == "run") return RunConversion(args);
  if (command == "convert") return RunConvert(args);
  PrintUsage();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInit();
  const std::vector<std::string> args(argv + 1, argv + argc);
  int status = 2;
  if (!AnswerHelp(args, status))
    status = args.empty() ? RunCommand(std::string(), args)
                          : RunCommand(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  RuntimeShutdown();
  return status;
}
