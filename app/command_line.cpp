// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <cstddef>

namespace {

bool IsHelp(const std::string& argument, bool slashHelp) {
  return argument == "-h" || argument == "--help" || (slashHelp && argument == "/?");
}

bool IsVersion(const std::string& argument) { return argument == "-V" || argument == "--version"; }

CommandLine UsageError(UsageProblem problem, const std::string& option = "") {
  CommandLine command;
  command.action = CommandLine::Action::kUsageError;
  command.problem = problem;
  command.option = option;
  return command;
}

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

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slashHelp) {
  CommandLine command;
  if (arguments.empty()) return command;

  std::vector<const std::string*> operands;
  const std::string* unknown = nullptr;
  const std::string* version = nullptr;
  bool help = false;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (optionsEnded) {
      operands.push_back(&argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (IsHelp(argument, slashHelp)) {
      help = true;
    } else if (IsVersion(argument)) {
      if (version == nullptr) version = &argument;
    } else if (argument.size() > 1 && argument[0] == '-') {
      if (unknown == nullptr) unknown = &argument;
    } else {
      operands.push_back(&argument);
    }
  }

  if (help) {
    command.action = CommandLine::Action::kHelp;
  } else if (unknown != nullptr) {
    command = UsageError(UsageProblem::kUnknownOption, *unknown);
  } else if (version != nullptr) {
    if (!operands.empty()) return UsageError(UsageProblem::kVersionWithNames, *version);
    command.action = CommandLine::Action::kVersion;
  } else if (operands.empty()) {
    command = UsageError(UsageProblem::kNoNames);
  } else if (operands.size() == 1) {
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

const char* UsageMessageFor(UsageProblem problem) {
  switch (problem) {
    case UsageProblem::kNone: return "";
    case UsageProblem::kUnknownOption: return "unknown option %s";
    case UsageProblem::kVersionWithNames: return "%s takes no file names";
    case UsageProblem::kNoNames: return "missing input and output file names";
    case UsageProblem::kNoOutputName: return "missing output file name";
    case UsageProblem::kTooManyNames: return "too many file names";
  }
  return "";
}

const char* HelpText() {
  return "Usage: vantrel [--] INPUT OUTPUT\n"
         "       vantrel\n"
         "       vantrel -h | --help\n"
         "       vantrel -V | --version\n"
         "\n"
         "Converts INPUT, an uncompressed 24-bit BMP image, into OUTPUT, an 8-bit\n"
         "BMP image of the same size with at most 236 colors chosen by octree color\n"
         "quantization. Given no arguments, it asks for the two names on standard\n"
         "input, one line each; given the names, it never reads standard input.\n"
         "\n"
         "  --             ends the options: a name after it may begin with -\n"
         "  -h, --help     print this text and exit (on Windows, /? too)\n"
         "  -V, --version  print the number of this release and exit\n"
         "\n"
         "Exit status: 0 when OUTPUT was written in full, 2 on a usage error or a\n"
         "failed conversion, which writes one ERROR: line to standard error,\n"
         "creates no OUTPUT and leaves an existing one as it was.\n"
         "\n"
         "The manual: man vantrel (on Windows, vantrel.txt beside vantrel.exe).\n";
}

const char* UsageLine() { return "Usage: vantrel [--] INPUT OUTPUT (see vantrel --help)\n"; }

std::string VersionLine() { return std::string("vantrel ") + VANTREL_VERSION + "\n"; }

std::string Utf8Argument(const std::u16string& units) {
  std::string bytes;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    const bool pair =
        c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    AppendUtf8(bytes, c);
  }
  return bytes;
}
