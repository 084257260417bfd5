#include "Usage.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConvertOptions.h"

namespace {

// The columns the texts are laid into, and where a command's description and
// an option's help are indented.
constexpr size_t LineWidth = 79;
constexpr size_t UsageLead = 7;  // "usage: "
constexpr size_t DescriptionIndent = 9;
constexpr size_t HelpIndent = DescriptionIndent + 4;

// The columns a UTF-8 text takes on a terminal: one a character, two for the
// wide ones (CJK and its punctuation, from U+3000, whose encodings start with
// 0xE3).
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;
    columns += byte >= 0xE3 && byte < 0xF0 ? 2 : 1;
  }
  return columns;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  for (size_t start = 0; start < text.size();) {
    const size_t blank = text.find(' ', start);
    const size_t end = blank == std::string::npos ? text.size() : blank;
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Pieces, a blank between two, onto text whose last line is `column` wide;
// a piece that would pass `width` starts a new line, `indent` blanks in.
// Ends with a line feed.
void AppendWrapped(std::string& text, const std::vector<std::string>& pieces, size_t column, size_t indent,
                   size_t width = LineWidth) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    const size_t columns = Columns(pieces[i]);
    if (i > 0 && column + 1 + columns > width) {
      text += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (i > 0) {
      text += ' ';
      ++column;
    }
    text += pieces[i];
    column += columns;
  }
  text += '\n';
}

// "--name VALUE", or with a short form the short one only; a long list of
// words by its name.
std::string ShortForm(const TConvertOption& option) {
  const std::string value = option.Value ? option.Value : OptionValueText(option);
  return (option.Alias ? option.Alias : option.Name) + (value.empty() ? "" : " " + value);
}

// "vconv convert [--format MKV|...] ... -o OUTDIR [--] [FILE...]": each option
// bracketed unless needed, an option's companions inside its brackets, and
// a line broken between brackets only.
std::string ConvertSynopsis() {
  std::vector<std::string> optional;
  std::vector<std::string> needed;
  for (const TConvertOption& option : ConvertOptions()) {
    const std::string form = ShortForm(option);
    if (option.Place == upNeeded) {
      needed.push_back(form);
    } else if (option.Place == upOwn || optional.empty()) {
      optional.push_back("[" + form + "]");
    } else {
      // Inside the brackets of the option before it.
      std::string& group = optional.back();
      group.insert(group.size() - 1, option.Place == upOr ? " | " + form : " [" + form + "]");
    }
  }
  optional.insert(optional.end(), needed.begin(), needed.end());
  optional.push_back("[--]");
  optional.push_back("[FILE...]");
  const std::string command = "vconv convert ";
  std::string text = command;
  AppendWrapped(text, optional, Columns(command), Columns(command), LineWidth - UsageLead);
  return text;
}

// The option with its value on a line of its own ("-o, --output OUTDIR"),
// its help under it.
void AppendOptionHelp(std::string& text, const TConvertOption& option) {
  const std::string value = OptionValueText(option);
  text += std::string(DescriptionIndent, ' ');
  if (option.Alias) text += std::string(option.Alias) + ", ";
  text += option.Name + (value.empty() ? "" : " " + value) + "\n" + std::string(HelpIndent, ' ');
  AppendWrapped(text, Words(option.Help), HelpIndent, HelpIndent);
}

std::string ConvertDescription() {
  std::string text = "convert  ";
  AppendWrapped(text,
                Words("converts each FILE into OUTDIR as the format tab would (defaults: MKV, the input's size, 800 "
                      "and 64 kbit/s, the input's channels and rate, no norm, no colour change, --jobs auto)."),
                DescriptionIndent, DescriptionIndent);
  for (const TConvertOption& option : ConvertOptions()) AppendOptionHelp(text, option);
  for (const char* closing : {"The options may also follow the files; after -- every word is a FILE, even one "
                              "starting with -.",
                              "Ctrl+C stops the batch: the running files end \"stopped\", those not yet started "
                              "\"not converted\".",
                              "Exit status 0 all completed, 1 otherwise, 2 usage, 130 stopped by Ctrl+C (143 by "
                              "SIGTERM)."}) {
    text += std::string(DescriptionIndent, ' ');
    AppendWrapped(text, Words(closing), DescriptionIndent, DescriptionIndent);
  }
  return text;
}

struct TCommandText {
  const char* Name;
  std::string Synopsis;
  std::string Description;
};

// Made on first use: convert's texts come from its options.
const std::vector<TCommandText>& Commands() {
  static const std::vector<TCommandText> commands = {
    {"version", "vconv version\n", "version  where each media library and SDL was loaded from\n"},
    {"info", "vconv info [--log-level LEVEL] FILE...\n",
     "info     the description of each file; exit status 1 when one does\n"
     "         not open\n"},
    {"run", "vconv run [--input-options TEXT] [--log-level LEVEL] INPUT OUTPUT [OUTPUT-OPTION-TEXT...]\n",
     "run      converts INPUT into OUTPUT; the words after OUTPUT, joined with\n"
     "         blanks, are the output option text (e.g. -target pal-dvd).\n"
     "         Progress goes to standard error. Ctrl+C stops the conversion\n"
     "         and still finishes the output; a second one ends at once.\n"
     "         Exit status 0 completed, 1 failed, 2 usage, 130 stopped by\n"
     "         Ctrl+C (143 by SIGTERM).\n"},
    {"convert", ConvertSynopsis(), ConvertDescription()},
  };
  return commands;
}

const char* const LogLevelText =
    "run and convert print the log's lines on standard error, as does info:\n"
    "--log-level quiet|error|warning|info|verbose|debug, warning by default.\n"
    "vconv COMMAND --help describes one command; vconv --version prints the\n"
    "version.\n";

// The synopsis after "usage: " or its width of blanks, its own further lines
// lined up under its first.
void PrintSynopsis(const std::string& synopsis, const char* lead, std::FILE* stream) {
  std::fputs(lead, stream);
  for (size_t i = 0; i < synopsis.size(); ++i) {
    std::fputc(synopsis[i], stream);
    if (synopsis[i] == '\n' && i + 1 < synopsis.size()) std::fputs(std::string(UsageLead, ' ').c_str(), stream);
  }
}

}  // namespace

int UsageError(const std::string& command, const std::string& reason) {
  const std::string prefix = command.empty() ? "vconv" : "vconv " + command;
  std::fprintf(stderr, "%s: %s\n", prefix.c_str(), reason.c_str());
  // The whole help would push the reason off the screen.
  const bool ownHelp = std::any_of(Commands().begin(), Commands().end(),
                                   [&command](const TCommandText& text) { return command == text.Name; });
  std::fprintf(stderr, "Try '%s --help' for more information.\n", ownHelp ? prefix.c_str() : "vconv");
  return 2;
}

void PrintHelp(std::FILE* stream) {
  bool first = true;
  for (const TCommandText& command : Commands()) {
    PrintSynopsis(command.Synopsis, first ? "usage: " : "       ", stream);
    first = false;
  }
  std::fputc('\n', stream);
  for (const TCommandText& command : Commands()) std::fputs(command.Description.c_str(), stream);
  std::fputc('\n', stream);
  std::fputs(LogLevelText, stream);
}

bool PrintCommandHelp(const std::string& command, std::FILE* stream) {
  for (const TCommandText& text : Commands()) {
    if (command != text.Name) continue;
    PrintSynopsis(text.Synopsis, "usage: ", stream);
    std::fprintf(stream, "\n%s", text.Description.c_str());
    return true;
  }
  return false;
}

void PrintVersion() { std::printf("vconv %s\n", VCONV_VERSION); }

bool IsHelpOption(const std::string& word) { return word == "--help" || word == "-h"; }
