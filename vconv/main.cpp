// vconv: the command-line host of the media components, for scripts and for
// testing end to end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "FFLoad.h"
#include "MyUtils.h"
#include "NativeFilters/NativeFilters.h"
#include "libsdl.h"

void PrintUsage() {
  std::fprintf(stderr,
               "usage: vconv version\n"
               "       vconv info FILE...\n"
               "       vconv run [--input-options TEXT] [--log-level LEVEL] INPUT OUTPUT [OUTPUT-OPTION-TEXT...]\n"
               "       vconv convert [--format MKV|AVI|VCD|DVD|SVCD|WMV|MP4|WEBM|MP3] [--size WxH]\n"
               "                     [--video-bitrate KBIT | --video-quality N] [--audio-bitrate KBIT]\n"
               "                     [--channels auto|1|2] [--rate auto|10|15|25|30]\n"
               "                     [--norm auto|pal|ntsc] [--brightness N] [--contrast N] [--saturation N]\n"
               "                     [--speed fast|normal|best] [--watermark PNG] [--jobs N] [--log-level LEVEL] [--print-options]\n"
               "                     -o OUTDIR FILE...\n"
               "\n"
               "version  where each media library and SDL was loaded from\n"
               "info     the description of each file\n"
               "run      converts INPUT into OUTPUT; the words after OUTPUT, joined with\n"
               "         blanks, are the output option text (e.g. -target pal-dvd).\n"
               "         Progress goes to standard error. Ctrl+C stops the conversion\n"
               "         and still finishes the output; a second one ends at once.\n"
               "         Exit status 0 completed, 1 failed or stopped, 2 usage.\n"
               "convert  converts each FILE into OUTDIR as the format tab would (defaults:\n"
               "         MKV, the input's size, 800 and 64 kbit/s, the input's channels and\n"
               "         rate, no norm, no colour change, 1 job). --size: auto, 320x240,\n"
               "         480x272, 480x320, 480x368, 512x384 or 640x480; bit rates 1 to\n"
               "         100000; --brightness, --contrast, --saturation -100 to 100; --jobs\n"
               "         1 to 16 files at a time. OUTDIR \"<same as input>\" puts each output\n"
               "         beside its input. VCD, DVD and SVCD ignore --size, --rate and\n"
               "         --channels: the disc standard fixes them; MP3 is sound only and\n"
               "         ignores --size, --rate, --video-bitrate and the colour.\n"
               "         --video-quality N converts at a constant quality instead of a\n"
               "         bit rate, lower is better: 0 to 51 for MKV and MP4, 0 to 63 for\n"
               "         WEBM; not with --video-bitrate. --speed: the encoder's speed\n"
               "         settings, normal keeps the bit rate, fast may exceed it.\n"
               "         --watermark draws the PNG into\n"
               "         the bottom-right corner of every video, at most a fifth of its\n"
               "         width; an unreadable picture skips every file. --print-options shows\n"
               "         each output name and option text and converts nothing. Ctrl+C\n"
               "         stops the batch: the running files end \"stopped\", those not\n"
               "         yet started \"not converted\".\n"
               "         Exit status 0 all completed, 1 otherwise, 2 usage.\n"
               "\n"
               "run and convert print the log's lines on standard error: --log-level\n"
               "quiet|error|warning|info|verbose|debug, warning by default.\n");
}

bool LoadMediaLibraries() {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(ProgramFolder() + "LibAV");
  if (!loader.LoadLibs(AllLibraries)) {
    std::fprintf(stderr, "%s\n", loader.LastError().c_str());
    return false;
  }
  // Option texts given to "run" may name the colour filters, as the tabs' do.
  RegisterColourFilters();
  return true;
}

// Loads every media library and SDL through the loaders, as the player does,
// and prints where each came from.
int RunVersion() {
  if (!LoadMediaLibraries()) return 1;
  TFFLoader& loader = FFLoader();
  for (int k = 0; k < LibraryKindCount; ++k) {
    const auto kind = static_cast<TLibraryKind>(k);
    std::printf("%-10s %-10s %s\n", TFFLoader::LibBaseName(kind), loader.LoadedVersion(kind).c_str(),
                loader.LoadedFile(kind).c_str());
  }
  TSDLLoader sdl;
  if (!sdl.Load(ProgramFolder() + "LibAV", SDLLibraryFileName)) {
    std::fprintf(stderr, "%s\n", sdl.LastError().c_str());
    return 1;
  }
  std::printf("%-10s %-10s %s\n", "SDL", sdl.VersionText().c_str(), sdl.LoadedFile().c_str());
  return 0;
}

int main(int argc, char** argv) {
  RuntimeInit();
  int status = 2;
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0)
    status = RunVersion();
  else if (argc >= 3 && std::strcmp(argv[1], "info") == 0)
    status = RunInfo(std::vector<std::string>(argv + 2, argv + argc));
  else if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
    status = RunConversion(std::vector<std::string>(argv + 2, argv + argc));
  else if (argc >= 2 && std::strcmp(argv[1], "convert") == 0)
    status = RunConvert(std::vector<std::string>(argv + 2, argv + argc));
  else
    PrintUsage();
  RuntimeShutdown();
  return status;
}
