// SPDX-License-Identifier: MIT
// The conversion driver: each step runs only while every earlier one
// succeeded, the first failure is reported once, and the clean-up always runs.
#include "bmp/bmp_quantizer.h"
#include "files/file_access.h"
#include "files/messages.h"

int BmpQuantizer::Run(const std::string& inputNameArg, const std::string& outputNameArg) {
  inputName = &inputNameArg;
  outputName = &outputNameArg;
  const std::string& in = inputNameArg;
  const std::string& out = outputNameArg;

  int status = DesignateOneFile(in, out) ? StatusOf(Failure::kIdenticalNames) : 1;
  if (status) status = StatusOf(inputFile.Open(in), in);
  // Compared as open files too: a name may reach the input only once it is
  // open (/proc/self/fd/3), or a link may have changed since the names were.
  FileId input;
  if (status)
    status = StatusOf(outputFile.Open(out, inputFile.Identify(input) ? &input : nullptr, refuseOriginals), out);
  if (status) status = StatusOf(inputFile.ReadHeaders(fileHeader, infoHeader), in);
  if (status) {
    TakeGeometry();
    status = StatusOf(inputFile.AllocateRows(), in);
  }
  if (status) {
    status = StatusOf(outputFile.AllocateRows(width, height), out);
    outputRowBytes = outputFile.RowBytes();
  }
  if (status) status = StatusOf(inputFile.Rewind(), in);

  if (status) {
    Progress("\nBuilding color quantization octree ...\n");
    status = StatusOf(BuildPass(), in);
  }
  if (status) {
    Progress("Initializing color palette ...\n");
    InitPalette();
    status = StatusOf(outputFile.WriteHead(fileHeader, infoHeader, palette, colorCount), out);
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

void BmpQuantizer::TakeGeometry() {
  width = inputFile.Width();
  height = inputFile.RowCount();
  inputRowBytes = inputFile.RowBytes();
  pixelDataOffset = inputFile.PixelDataOffset();
}

void BmpQuantizer::CleanUp() {
  inputFile.Close();
  // After a success the output is committed already; otherwise it goes, and
  // any file that had the output's name stays as it was.
  outputFile.Abandon();
  DeleteSubtree(root);
  root = nullptr;
  // The names are the caller's: none is kept past the run.
  inputName = nullptr;
  outputName = nullptr;
}
