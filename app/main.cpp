// SPDX-License-Identifier: MIT
// The program: two names from the command line, or from the console dialogue
// when it has no arguments, for one conversion; or the batch form's many;
// exit status 0 or 2.
#include "app/main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/batch.h"
#include "app/command_line.h"
#include "app/convert_file.h"
#include "app/process.h"
#include "bmp/bmp_quantizer.h"
#include "files/messages.h"
#include "files/output_file.h"

namespace {

const char kBanner[] =
    "\nVantrel, Version 1.00B\n"
    "Converts an uncompressed 24-bit BMP image into an 8-bit BMP image\n"
    "of at most 236 colors chosen by octree color quantization.\n\n";

// The characters up to the line end, exactly as typed and of any length; end
// of input gives what was read so far.
std::string ReadName() {
  std::fflush(stdout);  // the prompt must be visible before we wait
  std::string name;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) name.push_back(static_cast<char>(c));
  return name;
}

// A text that is all the run is asked for: the run failed if any of it was
// lost, or if standard output had nothing behind it at all.
int WriteWhole(const char* text) {
  if (StandardOutputWasMissing()) return 2;
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 2;
}

// The console of a run given its names: quiet keeps only the error lines;
// when the output is standard output, everything goes to standard error;
// an error line names a file as it was given, not as it was opened.
class ArgumentConsole final : public vantrel::ConsoleSink {
 public:
  ArgumentConsole(bool quietArg, bool allToErrorArg) : quiet(quietArg), allToError(allToErrorArg) {}

  void Rename(const std::string& opened, const std::string& given) {
    if (opened != given) renamed.emplace_back(opened, given);
  }

  void Write(vantrel::ConsoleStream stream, const char* text, std::size_t size) override {
    static const char kLead[] = "ERROR: ";
    const bool error = stream == vantrel::ConsoleStream::kError && size >= sizeof kLead - 1 &&
                       std::memcmp(text, kLead, sizeof kLead - 1) == 0;
    if (quiet && !error) return;
    const vantrel::ConsoleStream to = allToError ? vantrel::ConsoleStream::kError : stream;
    if (!error || renamed.empty()) {
      vantrel::StandardStreams().Write(to, text, size);
      return;
    }
    std::string line(text, size);
    for (const auto& [opened, given] : renamed) {
      const std::string::size_type at = line.find(opened, sizeof kLead - 1);
      if (at != std::string::npos) line.replace(at, opened.size(), given);
    }
    vantrel::StandardStreams().Write(to, line.data(), line.size());
  }

 private:
  const bool quiet;
  const bool allToError;
  std::vector<std::pair<std::string, std::string>> renamed;
};

int ConvertGiven(const CommandLine& command) {
  const bool fromInput = command.inputName == "-";
  const bool toOutput = command.outputName == "-" || IsStandardOutput(command.outputName);
  ArgumentConsole console(command.quiet, toOutput);
  console.Write(vantrel::ConsoleStream::kOutput, kBanner, sizeof kBanner - 1);

  std::string input = command.inputName;
  if (fromInput) {
    input = StandardInputName();
    if (input.empty()) {  // it could not be copied where it may be read twice
      WriteErrorLine(MessageFor(Failure::kCannotRead), command.inputName, console);
      return 2;
    }
    console.Rename(input, command.inputName);
  }
  std::string output = command.outputName;
  StandardOutputPipe standardOutput;
  if (toOutput) {
    // Standard output may be the input itself (>> in.bmp).
    if (IsStandardOutput(input)) {
      WriteErrorLine(MessageFor(Failure::kIdenticalNames), "", console);
      return 2;
    }
    // Closed at the start, it has a stand-in that would swallow the image.
    if (StandardOutputWasMissing() || !standardOutput.Open()) {
      WriteErrorLine(MessageFor(Failure::kCannotOpen), command.outputName, console);
      return 2;
    }
    output = standardOutput.Name();
    console.Rename(output, command.outputName);
  }

  vantrel::ConvertOptions options;
  options.refuseOriginals = !command.force;
  const vantrel::ConvertResult result = vantrel::ConvertFile(input, output, options, &console);
  if (toOutput && !standardOutput.Finish() && result.status == vantrel::ConvertStatus::kOk) {
    WriteErrorLine(MessageFor(Failure::kCannotWrite), command.outputName, console);
    return 2;
  }
  return result.status == vantrel::ConvertStatus::kOk ? 0 : 2;
}

}  // namespace

int VantrelMain(const std::vector<std::string>& arguments, bool windows) {
  // Before any file is opened: nothing may land on a console descriptor,
  // and a stopped run leaves no temporary file.
  if (!PrepareProcess(OutputFile::RemoveTemporaryOnSignal)) return 2;

  const CommandLine command = ParseCommandLine(arguments, windows);
  switch (command.action) {
    case CommandLine::Action::kHelp: return WriteWhole(HelpText());
    case CommandLine::Action::kVersion: return WriteWhole(VersionLine().c_str());
    case CommandLine::Action::kUsageError:
      WriteErrorLine(UsageMessageFor(command.problem), command.option);
      std::fputs(UsageLine(), stderr);
      return 2;
    case CommandLine::Action::kBatch: return RunBatch(command, windows);
    case CommandLine::Action::kConvert: return ConvertGiven(command);
    case CommandLine::Action::kDialogue: break;
  }

  BmpQuantizer quantizer;
  std::fputs(kBanner, stdout);
  std::fputs("Enter 24-bit BMP input file name: ", stdout);
  const std::string inputName = ReadName();
  std::fputs("Enter 8-bit BMP output file name: ", stdout);
  const std::string outputName = ReadName();

  return quantizer.Run(inputName, outputName) == 1 ? 0 : 2;
}
