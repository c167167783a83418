// SPDX-License-Identifier: MIT
// The arguments after the program's name: what they ask for, and the texts
// that answer a request for help or for the version, or a mistake.
#ifndef VANTREL_APP_COMMAND_LINE_H_
#define VANTREL_APP_COMMAND_LINE_H_

#include <string>
#include <vector>

// What is wrong with a command line, each with its fixed text.
enum class UsageProblem {
  kNone,
  kUnknownOption,
  kVersionWithNames,
  kNoNames,
  kNoOutputName,
  kTooManyNames,
  kMissingValue,  // -d, --suffix or --files-from without its value
  kNoInputNames,  // the batch form with no input at all
  kNullWithoutList,
};

// The message of a problem, with "%s" where the option as given goes; "" for
// kNone.
const char* UsageMessageFor(UsageProblem problem);

struct CommandLine {
  enum class Action {
    kDialogue,    // no arguments at all: the names are asked for on standard input
    kConvert,     // inputName into outputName; standard input is never read
    kBatch,       // each of inputNames, then each name of listName, onto its own output
    kHelp,        // HelpText() on standard output, status 0
    kVersion,     // VersionLine() on standard output, status 0
    kUsageError,  // the error line of problem and UsageLine() on standard error, status 2
  };
  Action action = Action::kDialogue;
  std::string inputName;
  std::string outputName;
  bool force = false;  // -f: an existing 24-bit BMP may be replaced
  bool quiet = false;  // -q: no banner, progress or statistics
  // The batch form, chosen by any of -d, --suffix and --files-from.
  std::vector<std::string> inputNames;
  bool hasDirectory = false;
  std::string directory;
  bool hasSuffix = false;
  std::string suffix;
  bool hasList = false;
  std::string listName;       // "-": standard input
  bool nulSeparated = false;  // -0: the list's names end in NUL, not a line end
  UsageProblem problem = UsageProblem::kNone;
  std::string option;  // the option that the problem's message names, if any
};

// Options count anywhere before "--" (the value of -d is the argument after
// it, whatever it is); help wins over everything, then an unknown option or
// one without its value, then the version, which takes no operands. A lone
// "-" is an operand. slashHelp: "/?" asks for help too, as Windows users type it.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slashHelp);

const char* HelpText();
const char* UsageLine();
std::string VersionLine();  // "vantrel VERSION\n", the release's number

// An argument in UTF-16, as Windows hands it over, in UTF-8. A lone
// surrogate, which UTF-8 cannot carry, keeps the three bytes it would have
// if it could: no valid name decodes from them, so such a name is refused
// when opened, and two different ones never look alike.
std::string Utf8Argument(const std::u16string& units);

#endif  // VANTREL_APP_COMMAND_LINE_H_
