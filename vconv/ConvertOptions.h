#pragma once
// The options of "vconv convert", declared once: the reading of the
// arguments, the check for unknown options and the usage text go by this
// table, and a test holds the manual page, the bash completion and the
// guide (doc/guide.md) to it.
#include <span>
#include <string>

struct TConvertArgs;

enum TOptionKind : int {
  okSwitch,  // no value
  okWord,    // one of Words, in any ASCII case
  okText,    // any text, which Set checks
};

// Where the option stands in the usage line.
enum TUsagePlace : int {
  upOwn,     // [--name VALUE]
  upOr,      // the other way of the option before it: [--a A | --b B]
  upWithin,  // a companion of the option before it: [--a A [--b B]]
  upNeeded,  // not optional: -o OUTDIR
};

// One appearance of an option on the command line.
struct TOptionUse {
  const std::string& Name;   // as written: "-o" or "--output"
  const std::string& Value;  // empty for a switch
  int Word;                  // okWord: the value's position in Words
  TConvertArgs& Args;
  std::string& Reason;  // why the value does not fit
};

struct TConvertOption {
  const char* Name;   // "--format"
  const char* Alias;  // its short form ("-o"); nullptr for none
  TOptionKind Kind;
  // okWord: the allowed words, each in the position of its control's item.
  std::span<const char* const> Words;
  // The value's name in the usage ("KBIT", "auto|N"); for okWord, optional,
  // where the words would not fit into the usage line ("WxH").
  const char* Value;
  TUsagePlace Place;
  // What the option sets; false with the reason when the value does not fit.
  bool (*Set)(const TOptionUse& use);
  // Its help in the usage, under the option and its value.
  const char* Help;
};

// The --video-codec word of the codec ("h265").
const char* VideoCodecWord(int codec);
// The --hw word of the choice ("nvenc").
const char* HardwareChoiceWord(int choice);

// Every option, in the order of the usage.
std::span<const TConvertOption> ConvertOptions();
// The option of that name or alias; nullptr for none.
const TConvertOption* FindConvertOption(const std::string& name);
// Its value in full: "fast|normal|best", "OUTDIR"; empty for a switch.
std::string OptionValueText(const TConvertOption& option);
