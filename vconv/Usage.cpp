#include "Usage.h"

#include <iterator>

#include "Commands.h"

namespace {

struct TCommandText {
  const char* Name;
  const char* Synopsis;
  const char* Description;
};

const TCommandText Commands[] = {
    {"version", "vconv version\n", "version  where each media library and SDL was loaded from\n"},
    {"info", "vconv info [--log-level LEVEL] FILE...\n",
     "info     the description of each file; exit status 1 when one does\n"
     "         not open\n"},
    {"run", "vconv run [--input-options TEXT] [--log-level LEVEL] INPUT OUTPUT [OUTPUT-OPTION-TEXT...]\n",
     "run      converts INPUT into OUTPUT; the words after OUTPUT, joined with\n"
     "         blanks, are the output option text (e.g. -target pal-dvd).\n"
     "         Progress goes to standard error. Ctrl+C stops the conversion\n"
     "         and still finishes the output; a second one ends at once.\n"
     "         Exit status 0 completed, 1 failed or stopped, 2 usage.\n"},
    {"convert",
     "vconv convert [--format MKV|AVI|VCD|DVD|SVCD|WMV|MP4|WEBM|MP3] [--size WxH]\n"
     "              [--video-bitrate KBIT | --video-quality N] [--audio-bitrate KBIT]\n"
     "              [--channels auto|1|2] [--rate auto|10|15|25|30]\n"
     "              [--norm auto|pal|ntsc] [--brightness N] [--contrast N] [--saturation N]\n"
     "              [--start T] [--end T] [--speed fast|normal|best] [--watermark PNG]\n"
     "              [--subtitles none|keep|burn [--subtitle-file F]] [--copy]\n"
     "              [--target-size MB] [--audio-track N|all]\n"
     "              [--deinterlace auto|on|off] [--crop auto|none]\n"
     "              [--jobs auto|N] [--log-level LEVEL] [--print-options] [--join]\n"
     "              [--from-list LIST [-0]] [--slice I/N] [--report FILE.json]\n"
     "              -o OUTDIR [FILE...]\n",
     "convert  converts each FILE into OUTDIR as the format tab would (defaults:\n"
     "         MKV, the input's size, 800 and 64 kbit/s, the input's channels and\n"
     "         rate, no norm, no colour change, --jobs auto). --size: auto, 320x240,\n"
     "         480x272, 480x320, 480x368, 512x384 or 640x480; bit rates 1 to\n"
     "         100000; --brightness, --contrast, --saturation -100 to 100; --jobs\n"
     "         1 to 16 files at a time, or auto: two on a machine with two or\n"
     "         more processors that are not already busy, else one. OUTDIR\n"
     "         \"<same as input>\" puts each output beside its input. VCD, DVD\n"
     "         and SVCD ignore --size, --rate and --channels: the disc standard\n"
     "         fixes them; MP3 is sound only and ignores --size, --rate,\n"
     "         --video-bitrate and the colour.\n"
     "         --video-quality N converts at a constant quality instead of a\n"
     "         bit rate, lower is better: 0 to 51 for MKV and MP4, 0 to 63 for\n"
     "         WEBM; not with --video-bitrate. --start and --end convert\n"
     "         only that piece of each file (T as seconds, 83.5, or\n"
     "         hh:mm:ss.mmm); a file the piece does not fit is skipped.\n"
     "         --speed: the encoder's speed settings, normal keeps the bit\n"
     "         rate, fast may exceed it. --watermark draws the PNG into the\n"
     "         bottom-right corner of every video, at most a fifth of its\n"
     "         width; an unreadable picture skips every file.\n"
     "         --copy (MKV, MP4 and AVI only) copies the video and sound\n"
     "         streams instead of encoding them; a stream the container cannot\n"
     "         hold is encoded and the log says which. The picture and rate\n"
     "         settings then do not apply, and a piece starts at the key\n"
     "         picture at or before --start.\n"
     "         --join joins the FILEs, in order and each with its piece, into\n"
     "         one output named after the first (\"<name>_合并\"); the pictures\n"
     "         take the --size and --rate given, else the first file's, and\n"
     "         keep their shape (padded black, never stretched). With --copy,\n"
     "         files of the same codecs and parameters are joined by copying\n"
     "         their packets; other files are re-encoded, with a line that says so.\n"
     "         With --subtitles burn each file's subtitles are drawn into its\n"
     "         own pictures; a file with none is joined as it is.\n"
     "         --subtitles keep copies every subtitle track (MKV; MP4 keeps\n"
     "         the text ones); burn draws the --subtitle-file F (.srt, .ass,\n"
     "         .ssa; UTF-8 or GBK), else the file's first subtitle track, else\n"
     "         a subtitle file of the same name beside it into the picture; a\n"
     "         file with none of them is skipped.\n"
     "         --target-size MB makes each video file about MB (1024x1024 bytes)\n"
     "         in two passes, MKV, AVI, WMV, MP4 and WEBM only, not with --copy\n"
     "         or --join; a size too small for the file skips it, or after the\n"
     "         first pass fails it, naming the smallest that works; an output\n"
     "         more than 5 % off the size is \"completed: \" with both sizes.\n"
     "         --audio-track N keeps the N-th sound track (from 1), all keeps\n"
     "         every one (MKV only); by default the file's default track.\n"
     "         --deinterlace: auto (the default) makes interlaced files\n"
     "         progressive, except on DVD and SVCD when the picture keeps its\n"
     "         height; on: every file; off: none. --crop auto cuts away the\n"
     "         black bars found in a few pictures of each file before scaling\n"
     "         (not on the discs, whose picture has a fixed shape).\n"
     "         --print-options shows\n"
     "         each output name and option text and converts nothing.\n"
     "         --from-list LIST reads more files from LIST (- for standard\n"
     "         input), one per line, or separated by NUL bytes with -0 (for\n"
     "         find -print0); they follow the FILEs of the command line.\n"
     "         --slice I/N converts only the I-th of N shares of the files, so\n"
     "         that N workers given the same list split it: files with the same\n"
     "         name before the extension share a slice, and such groups are\n"
     "         dealt out in turn in list order.\n"
     "         --report FILE.json (- for standard output) writes a JSON array,\n"
     "         one object per file: input, output, outcome (completed, failed,\n"
     "         stopped, not converted, skipped), reason, warnings,\n"
     "         input_duration and output_duration (seconds), size (bytes),\n"
     "         seconds (time taken). With --report - the per-file lines go to\n"
     "         standard error. Ctrl+C stops the batch: the running files end\n"
     "         \"stopped\", those not yet started \"not converted\".\n"
     "         Exit status 0 all completed, 1 otherwise, 2 usage.\n"},
};

const char* const LogLevelText =
    "run and convert print the log's lines on standard error, as does info:\n"
    "--log-level quiet|error|warning|info|verbose|debug, warning by default.\n"
    "vconv COMMAND --help describes one command; vconv --version prints the\n"
    "version.\n";

// The synopsis after "usage: " or its width of blanks, its own further lines
// lined up under its first.
void PrintSynopsis(const char* synopsis, const char* lead, std::FILE* stream) {
  std::fputs(lead, stream);
  for (const char* c = synopsis; *c; ++c) {
    std::fputc(*c, stream);
    if (*c == '\n' && c[1]) std::fputs("       ", stream);
  }
}

}  // namespace

void PrintUsage() { PrintHelp(stderr); }

void PrintHelp(std::FILE* stream) {
  for (size_t i = 0; i < std::size(Commands); ++i) PrintSynopsis(Commands[i].Synopsis, i ? "       " : "usage: ", stream);
  std::fputc('\n', stream);
  for (const TCommandText& command : Commands) std::fputs(command.Description, stream);
  std::fputc('\n', stream);
  std::fputs(LogLevelText, stream);
}

bool PrintCommandHelp(const std::string& command, std::FILE* stream) {
  for (const TCommandText& text : Commands) {
    if (command != text.Name) continue;
    PrintSynopsis(text.Synopsis, "usage: ", stream);
    std::fprintf(stream, "\n%s", text.Description);
    return true;
  }
  return false;
}

void PrintVersion() { std::printf("vconv %s\n", VCONV_VERSION); }

bool IsHelpOption(const std::string& word) { return word == "--help" || word == "-h"; }
