// The options of "vconv convert" as the program reads them, against the
// documents that list them for the user: the manual page, the bash
// completion and the guide, read from the source tree. An option added to
// the table and to no document, or one a document still names after it was
// renamed, fails here rather than a user.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConvertOptions.h"
#include "TestFiles.h"

namespace {

std::string SourceFile(const std::string& relative) { return ReadFile(PROJECT_SOURCE_DIR "/" + relative); }

// The part of text from the first `begin` (not included) to the first `end`
// after it; empty when either is missing.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t start = text.find(begin);
  if (start == std::string::npos) return std::string();
  const size_t stop = text.find(end, start + begin.size());
  if (stop == std::string::npos) return std::string();
  return text.substr(start + begin.size(), stop - start - begin.size());
}

bool OptionCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// The words of text that stand as options: "-o", "-0", "--video-bitrate";
// not the "-100" of a range, nor the "-" inside a word.
std::set<std::string> OptionWords(const std::string& text) {
  std::set<std::string> words;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && OptionCharacter(text[i - 1]))) continue;
    size_t end = i;
    while (end < text.size() && OptionCharacter(text[end])) ++end;
    std::string word = text.substr(i, end - i);
    while (!word.empty() && word.back() == '-') word.pop_back();
    const size_t dashes = word.find_first_not_of('-');
    if (dashes != std::string::npos && dashes <= 2) words.insert(word);
    i = end;
  }
  return words;
}

// The manual page's text as it reads: "\-" is a minus, and the font changes
// are dropped.
std::string ManText(std::string text) {
  for (const char* escape : {"\\fB", "\\fI", "\\fR", "\\fP"})
    for (size_t at; (at = text.find(escape)) != std::string::npos;) text.erase(at, 3);
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The option's name and its short form, if it has one.
std::vector<std::string> Forms(const TConvertOption& option) {
  std::vector<std::string> forms{option.Name};
  if (option.Alias) forms.push_back(option.Alias);
  return forms;
}

struct TDocument {
  std::string Name;   // the file and the part of it that lists convert's options
  std::string Text;   // that part
};

std::vector<TDocument> Documents() {
  return {
      {"man/vconv.1, section CONVERT OPTIONS",
       ManText(Between(SourceFile("man/vconv.1"), ".SH CONVERT OPTIONS\n", "\n.SH "))},
      {"contrib/bash-completion/vconv, convert's list of options",
       Between(SourceFile("contrib/bash-completion/vconv"), "convert) options+=\"", "\"")},
      // The synopsis in the guide's command-line section, which lists them all.
      {"doc/guide.md, the synopsis of vconv convert", Between(SourceFile("doc/guide.md"), "`vconv convert [", "`")},
  };
}

}  // namespace

// Every document names every option in both its forms, and no option of
// convert that the program does not have. Only words with two dashes count
// as such: the single-dash words of a document are option texts for the
// encoder ("-movflags") or other programs' ("find -print0").
TEST(VconvOptions, DocumentsListTheOptionsTheProgramReads) {
  for (const TDocument& document : Documents()) {
    SCOPED_TRACE(document.Name);
    ASSERT_FALSE(document.Text.empty()) << document.Name << " was not found";
    const std::set<std::string> named = OptionWords(document.Text);
    for (const TConvertOption& option : ConvertOptions())
      for (const std::string& form : Forms(option))
        EXPECT_TRUE(named.count(form)) << document.Name << " does not name " << form;
    for (const std::string& word : named) {
      if (!word.starts_with("--")) continue;
      EXPECT_NE(FindConvertOption(word), nullptr)
          << document.Name << " names " << word << ", which vconv convert does not have";
    }
  }
}

// After an option that takes a value the completion offers that option's
// words, or nothing, never the file names it offers elsewhere.
TEST(VconvOptions, CompletionOffersEachOptionsValues) {
  const std::string script = SourceFile("contrib/bash-completion/vconv");
  const std::string cases = Between(script, "case $prev in\n", "\n    esac");
  ASSERT_FALSE(cases.empty());
  // Each label of the case, with the words its branch offers.
  std::map<std::string, std::set<std::string>> offered;
  std::istringstream lines(cases);
  for (std::string line; std::getline(lines, line);) {
    const size_t close = line.find(')');
    if (close == std::string::npos) continue;
    std::set<std::string> words;
    std::istringstream list(Between(line, "compgen -W \"", "\""));
    for (std::string word; list >> word;) words.insert(word);
    std::istringstream labels(line.substr(0, close));
    for (std::string label; std::getline(labels, label, '|');) {
      label.erase(0, label.find_first_not_of(' '));
      offered[label] = words;
    }
  }
  for (const TConvertOption& option : ConvertOptions()) {
    if (option.Kind == okSwitch) continue;
    for (const std::string& form : Forms(option)) {
      const auto branch = offered.find(form);
      if (branch == offered.end()) {
        ADD_FAILURE() << "contrib/bash-completion/vconv has no branch for a value of " << form;
        continue;
      }
      if (option.Kind != okWord) continue;
      const std::set<std::string> words(option.Words.begin(), option.Words.end());
      EXPECT_EQ(branch->second, words) << "contrib/bash-completion/vconv completes other words after " << form;
    }
  }
}

// What the reader and the usage rely on: one option per name, and each with
// what its kind needs and a help line.
TEST(VconvOptions, TableIsWhole) {
  std::set<std::string> names;
  for (const TConvertOption& option : ConvertOptions()) {
    SCOPED_TRACE(option.Name);
    for (const std::string& form : Forms(option))
      EXPECT_TRUE(names.insert(form).second) << form << " is declared twice";
    EXPECT_NE(option.Set, nullptr);
    EXPECT_TRUE(option.Help && *option.Help);
    EXPECT_EQ(option.Kind == okWord, !option.Words.empty());
    // A value the usage can name: its own for a text, none for a switch.
    EXPECT_EQ(option.Kind == okText || (option.Kind == okWord && option.Value), option.Value != nullptr);
  }
}
