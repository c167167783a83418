// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <cstddef>

namespace {

// Matches the whole argument, so "-help" is no help request and ends as an unknown option. With
// slashHelp false, "/?" is an ordinary operand, since it does not begin with "-".
bool IsHelp(const std::string& argument, bool slashHelp) {
  return argument == "-h" || argument == "--help" || (slashHelp && argument == "/?");
}

bool IsVersion(const std::string& argument) { return argument == "-V" || argument == "--version"; }

// Starts from a fresh CommandLine, so flags and names gathered before the mistake are dropped. The
// default option "" goes with the problems whose message has no "%s".
CommandLine UsageError(UsageProblem problem, const std::string& option = "") {
  CommandLine command;
  command.action = CommandLine::Action::kUsageError;
  command.problem = problem;
  command.option = option;
  return command;
}

// Picks the length by the size of c and spreads its bits six to a byte, from the last byte back:
// U+00E9 gives C3 A9, U+20AC gives E2 82 AC. The caller must keep c at or below 0x10FFFF, as
// nothing here checks it.
void AppendUtf8(std::string& bytes, char32_t c) {
  const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
  if (c < 0x80) {
    bytes += byte(c);
  } else if (c < 0x800) {
    bytes += byte(0xC0 | (c >> 6));
    bytes += byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes += byte(0xE0 | (c >> 12));
    bytes += byte(0x80 | ((c >> 6) & 0x3F));
    bytes += byte(0x80 | (c & 0x3F));
  } else {
    bytes += byte(0xF0 | (c >> 18));
    bytes += byte(0x80 | ((c >> 12) & 0x3F));
    bytes += byte(0x80 | ((c >> 6) & 0x3F));
    bytes += byte(0x80 | (c & 0x3F));
  }
}

// The value of an option spelled --NAME=VALUE, when argument is one.
bool TakeValue(const std::string& argument, const char* name, std::string& value) {
  // The "=" is part of what must match, so a bare --suffix is not taken here and reaches the
  // missing-value branch of the parser. When there is no match, value keeps what an earlier option
  // gave it.
  const std::string lead = std::string(name) + "=";
  if (argument.compare(0, lead.size(), lead) != 0) return false;
  value = argument.substr(lead.size());
  return true;
}

}  // namespace

// Works in two steps: the loop records what was given, and the chain after it picks the action by
// precedence. Nothing can be settled inside the loop, because a later argument may outrank an
// earlier one: "-x -h" is still a request for help. A repeated -d, --suffix or --files-from keeps
// its last value.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slashHelp) {
  CommandLine command;
  // Only an empty list gives the dialogue, the default action. "-q" alone goes on and ends as
  // kNoNames.
  if (arguments.empty()) return command;

  // Held back until the scan is over, since an option after a name can turn it into a batch input,
  // as in "a.bmp --suffix=x". The pointers refer to elements of arguments, which does not change
  // during the call.
  std::vector<const std::string*> operands;
  const std::string* wrong = nullptr;  // the first unknown option, or one without its value
  UsageProblem wrongProblem = UsageProblem::kNone;
  const std::string* version = nullptr;
  const std::string* nul = nullptr;
  bool help = false;
  bool optionsEnded = false;
  // Keeps the first problem only: "-x -y" reports -x. It stores the address of argument, so it
  // must be given an element of arguments, never a temporary.
  const auto refuse = [&](UsageProblem problem, const std::string& argument) {
    if (wrong != nullptr) return;
    wrong = &argument;
    wrongProblem = problem;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded) {
      operands.push_back(&argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (IsHelp(argument, slashHelp)) {
      help = true;
    } else if (IsVersion(argument)) {
      if (version == nullptr) version = &argument;
    } else if (argument == "-f" || argument == "--force") {
      command.force = true;
    } else if (argument == "-q" || argument == "--quiet") {
      command.quiet = true;
    } else if (argument == "-0" || argument == "--null") {
      command.nulSeparated = true;
      if (nul == nullptr) nul = &argument;
    } else if (argument == "-d") {
      // Without this test the ++i below would read past the end when -d comes last.
      if (i + 1 == arguments.size()) {
        refuse(UsageProblem::kMissingValue, argument);
      } else {
        command.hasDirectory = true;
        // Stepping i takes the value out of the scan: in "-d -h" the folder is "-h" and no help is
        // asked for.
        command.directory = arguments[++i];
      }
    } else if (TakeValue(argument, "--suffix", command.suffix)) {
      // The flag, not the text, records that the option was given, so "--suffix=" with nothing
      // after it still chooses the batch form.
      command.hasSuffix = true;
    } else if (TakeValue(argument, "--files-from", command.listName)) {
      command.hasList = true;
    } else if (argument == "--suffix" || argument == "--files-from") {
      refuse(UsageProblem::kMissingValue, argument);
    } else if (argument.size() > 1 && argument[0] == '-') {
      // The size test lets a lone "-" through as an operand. Short options cannot be joined: "-fq"
      // is unknown.
      refuse(UsageProblem::kUnknownOption, argument);
    } else {
      operands.push_back(&argument);
    }
  }

  // -f, -q and -0 do not count here: they leave the form as it is.
  const bool batch = command.hasDirectory || command.hasSuffix || command.hasList;
  if (help) {
    command.action = CommandLine::Action::kHelp;
  } else if (wrong != nullptr) {
    command = UsageError(wrongProblem, *wrong);
  } else if (version != nullptr) {
    if (!operands.empty()) return UsageError(UsageProblem::kVersionWithNames, *version);
    command.action = CommandLine::Action::kVersion;
  } else if (nul != nullptr && !command.hasList) {
    command = UsageError(UsageProblem::kNullWithoutList, *nul);
  } else if (batch) {
    // A list is enough without operands. It is not opened here, so an empty one is no usage error.
    if (operands.empty() && !command.hasList) return UsageError(UsageProblem::kNoInputNames);
    command.action = CommandLine::Action::kBatch;
    for (const std::string* operand : operands) command.inputNames.push_back(*operand);
  } else if (operands.empty()) {
    command = UsageError(UsageProblem::kNoNames);
  } else if (operands.size() == 1) {
    // The single form needs exactly two operands, so "-f a.bmp" stops here with one.
    command = UsageError(UsageProblem::kNoOutputName);
  } else if (operands.size() > 2) {
    command = UsageError(UsageProblem::kTooManyNames);
  } else {
    command.action = CommandLine::Action::kConvert;
    command.inputName = *operands[0];
    command.outputName = *operands[1];
  }
  return command;
}

// The texts with "%s" belong to the problems for which the parser passes an option to UsageError;
// a new problem must keep the two in step.
const char* UsageMessageFor(UsageProblem problem) {
  switch (problem) {
    case UsageProblem::kNone: return "";
    case UsageProblem::kUnknownOption: return "unknown option %s";
    case UsageProblem::kVersionWithNames: return "%s takes no file names";
    case UsageProblem::kNoNames: return "missing input and output file names";
    case UsageProblem::kNoOutputName: return "missing output file name";
    case UsageProblem::kTooManyNames: return "too many file names";
    case UsageProblem::kMissingValue: return "%s needs a value";
    case UsageProblem::kNoInputNames: return "missing input file names";
    case UsageProblem::kNullWithoutList: return "%s needs --files-from";
  }
  // Reached only by a value that is none of the enumerators; each of them returns above.
  return "";
}

const char* HelpText() {
  // The 236 is plain text, not taken from ConvertOptions::maxColors, so a change of that default
  // must be made here too.
  return "Usage: vantrel [-f] [-q] [--] INPUT OUTPUT\n"
         "       vantrel [-f] [-d DIR] [--suffix=S] [--files-from=LIST] [-0] INPUT...\n"
         "       vantrel\n"
         "       vantrel -h | --help\n"
         "       vantrel -V | --version\n"
         "\n"
         "Converts INPUT, an uncompressed 24-bit BMP image, into OUTPUT, an 8-bit\n"
         "BMP image of the same size with at most 236 colors chosen by octree color\n"
         "quantization. Given no arguments, it asks for the two names on standard\n"
         "input, one line each; given names, it reads standard input only for -.\n"
         "An INPUT of - is standard input, an OUTPUT of - standard output (./- is a\n"
         "file called -); when OUTPUT is standard output, it gets the image alone.\n"
         "\n"
         "With -d, --suffix or --files-from, every name is an INPUT, each converted\n"
         "on its own, and standard output gets one result line a file: ok or failed,\n"
         "INPUT, OUTPUT, colors, maximum and average error, and a failure's message,\n"
         "apart by tabs (a tab, line end or \\ in a name as \\t, \\n, \\\\).\n"
         "\n"
         "  -f, --force          replace an OUTPUT that is a 24-bit BMP image\n"
         "  -q, --quiet          print no banner, progress or statistics\n"
         "  -d DIR               write each OUTPUT into DIR, under its INPUT's name\n"
         "  --suffix=S           name each OUTPUT after its INPUT, without a final\n"
         "                       .bmp, with S and .bmp added (beside it, or in DIR)\n"
         "  --files-from=LIST    read the INPUT names from LIST (- for standard\n"
         "                       input), one a line\n"
         "  -0, --null           the names in LIST end in a NUL instead\n"
         "  --                   ends the options: a name after it may begin with -\n"
         "  -h, --help           print this text and exit (on Windows, /? too)\n"
         "  -V, --version        print the number of this release and exit\n"
         "\n"
         "Exit status: 0 when every OUTPUT was written in full, 2 on a usage error\n"
         "(an ERROR: line and the usage line on standard error) or a failed\n"
         "conversion (one ERROR: line on standard error), which creates no OUTPUT\n"
         "and leaves an existing one as it was (standard output, a device or a\n"
         "pipe keeps what was written). The banner's \"Version 1.00B\" is the\n"
         "program's fixed title; --version gives the release.\n"
         "\n"
         "The manual: man vantrel (on Windows, vantrel.txt beside vantrel.exe).\n";
}

const char* UsageLine() { return "Usage: vantrel [-f] [-q] [--] INPUT OUTPUT (see vantrel --help)\n"; }

std::string VersionLine() { return std::string("vantrel ") + VANTREL_VERSION + "\n"; }

// Takes the units one by one, joining a high surrogate with the low one right after it: D83D DE00
// becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
std::string Utf8Argument(const std::u16string& units) {
  std::string bytes;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    const bool pair =
        c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    // The ++i uses up the low half, which would otherwise be encoded again as a lone surrogate.
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    AppendUtf8(bytes, c);
  }
  return bytes;
}
