// SPDX-License-Identifier: MIT
// The conversion driver: each step runs only while every earlier one
// succeeded, the first failure is reported once, and the clean-up always runs.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "bmp/bmp_quantizer.h"

namespace {

bool HoldsNul(const std::string& name) { return name.find('\0') != std::string::npos; }

// Two names of one existing file, through another path or a link.
bool DesignateOneFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (HoldsNul(a) || HoldsNul(b)) return false;
  struct stat sa;
  struct stat sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void Progress(const char* line) {
  std::fflush(stdout);
  std::fputs(line, stderr);
}

// A full buffer of its own for a stream; false when it cannot be had.
bool GiveBuffer(std::FILE* stream, char*& buffer) {
  buffer = new (std::nothrow) char[kStreamBufferBytes];
  return buffer != nullptr && std::setvbuf(stream, buffer, _IOFBF, kStreamBufferBytes) == 0;
}

}  // namespace

int BmpQuantizer::Run(const std::string& inputNameArg, const std::string& outputNameArg) {
  int status = 1;
  inputName = &inputNameArg;
  outputName = &outputNameArg;

  if (DesignateOneFile(*inputName, *outputName)) status = Report("file names are identical");

  if (status && (HoldsNul(*inputName) || (inputFile = std::fopen(inputName->c_str(), "rb")) == nullptr))
    status = Report("could not open file %s", *inputName);
  if (status && !GiveBuffer(inputFile, inputBuffer)) status = Report("out of memory");
  if (status && (outputFile = outputPlacement.Open(*outputName)) == nullptr)
    status = Report("could not open file %s", *outputName);
  if (status && !GiveBuffer(outputFile, outputBuffer)) status = Report("out of memory");

  std::uint8_t header[kInfoHeaderBytes];
  if (status && std::fread(header, kFileHeaderBytes, 1, inputFile) != 1)
    status = Report("could not read from file %s", *inputName);
  if (status) {
    fileHeader = DecodeFileHeader(header);
    if (fileHeader.bfType != kBmpSignature) status = Report("file %s invalid BMP format", *inputName);
  }
  if (status && std::fread(header, kInfoHeaderBytes, 1, inputFile) != 1)
    status = Report("could not read from file %s", *inputName);
  if (status) {
    infoHeader = DecodeInfoHeader(header);
    switch (CheckInfoHeader(infoHeader)) {
      case InfoCheck::kOk: break;
      case InfoCheck::kInvalidFormat: status = Report("file %s invalid BMP format", *inputName); break;
      case InfoCheck::kNot24Bit: status = Report("file %s not 24-bit BMP file", *inputName); break;
      case InfoCheck::kCompressed: status = Report("file %s compressed BMP not supported", *inputName); break;
      case InfoCheck::kTooLarge: status = Report("file %s image too large", *inputName); break;
    }
  }

  if (status) {
    // The checks bound both: width >= 1, and 1 <= rows < 2^31.
    pixelDataOffset = fileHeader.bfOffBits;
    width = infoHeader.biWidth;
    height = static_cast<std::int32_t>(RowCount(infoHeader));
    inputRowBytes = InputRowBytes(static_cast<std::uint64_t>(width));
    // calloc leaves the pages of a huge row untouched until they are used.
    inputRow = static_cast<std::uint8_t*>(std::calloc(inputRowBytes, 1));
    if (inputRow == nullptr) status = Report("out of memory");
  }
  if (status) {
    outputRowBytes = OutputRowBytes(static_cast<std::uint64_t>(width));
    outputRow = static_cast<std::uint8_t*>(std::calloc(outputRowBytes, 1));  // pad bytes stay zero
    if (outputRow == nullptr) status = Report("out of memory");
  }
  if (status && fseeko(inputFile, static_cast<off_t>(pixelDataOffset), SEEK_SET) != 0)
    status = Report("could not read from file %s", *inputName);

  if (status) {
    Progress("\nBuilding color quantization octree ...\n");
    if (BuildPass() == 0) {
      status = LastBuildFailure() == BuildFailure::kReadFailed ? Report("could not read from file %s", *inputName)
                                                               : Report("out of memory");
    }
  }
  if (status) {
    Progress("Initializing color palette ...\n");
    InitPalette();
  }

  const std::uint32_t pixelBytes = static_cast<std::uint32_t>(outputRowBytes * static_cast<std::uint64_t>(height));
  if (status) {
    fileHeader.bfOffBits = kOutputPixelDataOffset;
    fileHeader.bfSize = kOutputPixelDataOffset + pixelBytes;
    EncodeFileHeader(fileHeader, header);
    if (std::fwrite(header, kFileHeaderBytes, 1, outputFile) != 1)
      status = Report("could not write to file %s", *outputName);
  }
  if (status) {
    infoHeader.biSize = kInfoHeaderBytes;
    infoHeader.biBitCount = 8;
    infoHeader.biSizeImage = pixelBytes;
    infoHeader.biClrUsed = kPaletteEntries;
    infoHeader.biClrImportant = static_cast<std::uint32_t>(colorCount);
    EncodeInfoHeader(infoHeader, header);
    if (std::fwrite(header, kInfoHeaderBytes, 1, outputFile) != 1)
      status = Report("could not write to file %s", *outputName);
  }
  if (status) {
    std::uint8_t entries[kPaletteEntries * kPaletteEntryBytes];
    for (int i = 0; i < kPaletteEntries; ++i) {
      entries[4 * i + 0] = palette[i].rgbBlue;
      entries[4 * i + 1] = palette[i].rgbGreen;
      entries[4 * i + 2] = palette[i].rgbRed;
      entries[4 * i + 3] = palette[i].rgbReserved;
    }
    if (std::fwrite(entries, kPaletteEntryBytes, kPaletteEntries, outputFile) != kPaletteEntries)
      status = Report("could not write to file %s", *outputName);
  }
  if (status) {
    Progress("Mapping colors to 8-bit palette ...\n");
    status = MapColors();
    if (status) {
      // Only a file that reached the disk whole may take the output's name.
      outputFile = nullptr;
      if (outputPlacement.Commit() == 0) status = Report("could not write to file %s", *outputName);
    }
    Progress("\nColor quantization complete\n");
  }

  CleanUp();
  return status;
}

void BmpQuantizer::CleanUp() {
  if (inputFile != nullptr) {
    std::fclose(inputFile);
    inputFile = nullptr;
  }
  // After a success the output is already committed; otherwise its temporary
  // file goes, and any file that had the output's name stays as it was.
  outputPlacement.Abandon();
  outputFile = nullptr;
  delete[] inputBuffer;
  inputBuffer = nullptr;
  delete[] outputBuffer;
  outputBuffer = nullptr;
  std::free(inputRow);
  inputRow = nullptr;
  std::free(outputRow);
  outputRow = nullptr;
  if (root != nullptr) {
    DeleteSubtree(root);
    root = nullptr;
  }
}
