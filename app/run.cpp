// SPDX-License-Identifier: MIT
// The conversion driver: each step runs only while every earlier one
// succeeded, the first failure is reported once, and the clean-up always runs.
#include <cstdio>

#include "bmp/bmp_quantizer.h"
#include "files/file_access.h"
#include "files/messages.h"

namespace {

void Progress(const char* line) {
  std::fflush(stdout);
  std::fputs(line, stderr);
}

// 1 when the step succeeded; else its error line, with name in it where the
// message has one, and 0.
int StatusOf(Failure failure, const std::string& name) { return failure == Failure::kNone ? 1 : Report(failure, name); }

}  // namespace

int BmpQuantizer::Run(const std::string& inputNameArg, const std::string& outputNameArg) {
  inputName = &inputNameArg;
  outputName = &outputNameArg;
  const std::string& in = *inputName;
  const std::string& out = *outputName;

  int status = DesignateOneFile(in, out) ? Report(Failure::kIdenticalNames) : 1;
  if (status) status = StatusOf(inputFile.Open(in), in);
  // Compared as open files too: a name may reach the input only once it is
  // open (/proc/self/fd/3), or a link may have changed since the names were.
  FileId input;
  if (status) status = StatusOf(outputFile.Open(out, inputFile.Identify(input) ? &input : nullptr), out);
  if (status) status = StatusOf(inputFile.ReadHeaders(fileHeader, infoHeader), in);
  if (status) {
    // The checks bound both: width >= 1, and 1 <= rows < 2^31.
    pixelDataOffset = fileHeader.bfOffBits;
    width = infoHeader.biWidth;
    height = static_cast<std::int32_t>(RowCount(infoHeader));
    inputRowBytes = InputRowBytes(static_cast<std::uint64_t>(width));
    outputRowBytes = OutputRowBytes(static_cast<std::uint64_t>(width));
    inputRow = inputFile.AllocateRows(static_cast<std::uint64_t>(width), inputRowBytes, UsesReferencePaths());
    if (inputRow == nullptr) status = Report(Failure::kOutOfMemory);
  }
  if (status) {
    outputRow = outputFile.AllocateRows(static_cast<std::uint64_t>(width), outputRowBytes, UsesReferencePaths());
    if (outputRow == nullptr) status = Report(Failure::kOutOfMemory);
  }
  if (status && !inputFile.Rewind(pixelDataOffset)) status = Report(Failure::kCannotRead, in);

  if (status) {
    Progress("\nBuilding color quantization octree ...\n");
    status = StatusOf(BuildPass(), in);
  }
  if (status) {
    Progress("Initializing color palette ...\n");
    InitPalette();
    SetOutputHeaders(fileHeader, infoHeader, outputRowBytes, static_cast<std::uint64_t>(height), colorCount);
    if (!outputFile.WriteHead(fileHeader, infoHeader, palette)) status = Report(Failure::kCannotWrite, out);
  }
  if (status) {
    Progress("Mapping colors to 8-bit palette ...\n");
    status = MapColors();
    // Only a file that reached the disk whole may take the output's name.
    if (status) status = StatusOf(outputFile.Commit(), out);
    Progress("\nColor quantization complete\n");
  }

  CleanUp();
  return status;
}

void BmpQuantizer::CleanUp() {
  inputFile.Close();
  // After a success the output is committed already; otherwise it goes, and
  // any file that had the output's name stays as it was.
  outputFile.Abandon();
  inputRow = nullptr;
  outputRow = nullptr;
  DeleteSubtree(root);
  root = nullptr;
}
