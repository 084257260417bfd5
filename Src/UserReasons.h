#pragma once
// The reasons a conversion or a file failed, as the window shows them: the
// engine, the encoder component and the libraries give English texts (and
// the log keeps them); a Chinese user needs first a sentence that says what
// happened and what to do, with the original text after it for whoever
// reads the log or asks for help.
#include <string>

// The Chinese sentence for an original reason, found by the texts it
// contains (the libraries' error texts, the engine's own messages and
// warnings); a general sentence for a reason the table does not know.
std::string ChineseReason(const std::string& original);

// The Chinese sentence, then the original on a line of its own; the
// sentence alone when there is no original. A reason in the program's own
// Chinese words (no Latin letter in it) is shown as it is.
std::string ReasonForUser(const std::string& original);

// The warnings of a conversion, one a line, each made a reason for users.
std::string WarningsForUser(const std::string& lines);
