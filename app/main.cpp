// SPDX-License-Identifier: MIT
// The console dialogue: two names in, one conversion, exit status 0 or 2.
#include <cstdio>
#include <string>

#include "app/process.h"
#include "bmp/bmp_quantizer.h"
#include "bmp/output_file.h"

// A build for the tests only sets this, to run the plain per-pixel passes
// that the default ones are checked against; the shipped program never does.
#ifndef VANTREL_REFERENCE_PATHS
#define VANTREL_REFERENCE_PATHS 0
#endif

namespace {

constexpr bool kReferencePaths = VANTREL_REFERENCE_PATHS != 0;

// The characters up to the line end, exactly as typed and of any length; end
// of input gives what was read so far.
std::string ReadName() {
  std::fflush(stdout);  // the prompt must be visible before we wait
  std::string name;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) name.push_back(static_cast<char>(c));
  return name;
}

}  // namespace

int main() {
  // Before any file is opened: nothing may land on a console descriptor,
  // and a stopped run leaves no temporary file.
  if (!PrepareProcess(OutputFile::RemoveTemporaryOnSignal)) return 2;

  BmpQuantizer quantizer(kReferencePaths);
  std::fputs("\nVantrel, Version 1.00B\n", stdout);
  std::fputs("Converts an uncompressed 24-bit BMP image into an 8-bit BMP image\n", stdout);
  std::fputs("of at most 236 colors chosen by octree color quantization.\n\n", stdout);

  std::fputs("Enter 24-bit BMP input file name: ", stdout);
  const std::string inputName = ReadName();
  std::fputs("Enter 8-bit BMP output file name: ", stdout);
  const std::string outputName = ReadName();

  return quantizer.Run(inputName, outputName) == 1 ? 0 : 2;
}
