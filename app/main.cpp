// SPDX-License-Identifier: MIT
// The program: two names from the command line, or from the console dialogue
// when it has no arguments; one conversion; exit status 0 or 2.
#include "app/main.h"

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/process.h"
#include "bmp/bmp_quantizer.h"
#include "files/messages.h"
#include "files/output_file.h"

namespace {

// The characters up to the line end, exactly as typed and of any length; end
// of input gives what was read so far.
std::string ReadName() {
  std::fflush(stdout);  // the prompt must be visible before we wait
  std::string name;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) name.push_back(static_cast<char>(c));
  return name;
}

}  // namespace

int VantrelMain(const std::vector<std::string>& arguments, bool slashHelp) {
  // Before any file is opened: nothing may land on a console descriptor,
  // and a stopped run leaves no temporary file.
  if (!PrepareProcess(OutputFile::RemoveTemporaryOnSignal)) return 2;

  const CommandLine command = ParseCommandLine(arguments, slashHelp);
  switch (command.action) {
    case CommandLine::Action::kHelp: std::fputs(HelpText(), stdout); return 0;
    case CommandLine::Action::kVersion: std::fputs(VersionLine().c_str(), stdout); return 0;
    case CommandLine::Action::kUsageError:
      WriteErrorLine(UsageMessageFor(command.problem), command.option);
      std::fputs(UsageLine(), stderr);
      return 2;
    case CommandLine::Action::kDialogue:
    case CommandLine::Action::kConvert: break;
  }

  BmpQuantizer quantizer;
  std::fputs("\nVantrel, Version 1.00B\n", stdout);
  std::fputs("Converts an uncompressed 24-bit BMP image into an 8-bit BMP image\n", stdout);
  std::fputs("of at most 236 colors chosen by octree color quantization.\n\n", stdout);
  if (command.action == CommandLine::Action::kConvert)
    return quantizer.Run(command.inputName, command.outputName) == 1 ? 0 : 2;

  std::fputs("Enter 24-bit BMP input file name: ", stdout);
  const std::string inputName = ReadName();
  std::fputs("Enter 8-bit BMP output file name: ", stdout);
  const std::string outputName = ReadName();

  return quantizer.Run(inputName, outputName) == 1 ? 0 : 2;
}
