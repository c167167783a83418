// SPDX-License-Identifier: MIT
// The conversion driver: each step runs only while every earlier one
// succeeded, the first failure is reported once, and the clean-up always runs.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bmp/bmp_quantizer.h"
#include "bmp/file_access.h"

namespace {

// Each stream gets a full buffer of this size.
constexpr std::size_t kStreamBufferBytes = 16384;
static_assert(kRowPiecePixels / 2 > kStreamBufferBytes,
              "a wide row's last output piece must outgrow the stream buffer");

void Progress(const char* line) {
  std::fflush(stdout);
  std::fputs(line, stderr);
}

// A full buffer of its own for a stream; false when it cannot be had.
bool GiveBuffer(std::FILE* stream, char*& buffer) {
  buffer = new (std::nothrow) char[kStreamBufferBytes];
  return buffer != nullptr && std::setvbuf(stream, buffer, _IOFBF, kStreamBufferBytes) == 0;
}

bool ReadBlock(std::FILE* stream, std::uint8_t* bytes, int count) {
  return std::fread(bytes, static_cast<std::size_t>(count), 1, stream) == 1;
}

bool WriteBlock(std::FILE* stream, const std::uint8_t* bytes, int size, int count = 1) {
  return std::fwrite(bytes, static_cast<std::size_t>(size), static_cast<std::size_t>(count), stream) ==
         static_cast<std::size_t>(count);
}

// The two headers and the palette, each one block as the layout lists them;
// false at the first that is not written whole.
bool WriteHead(std::FILE* stream, const FileHeader& file, const InfoHeader& info,
               const RgbQuad (&palette)[kPaletteEntries]) {
  std::uint8_t bytes[kPaletteBytes];
  EncodeFileHeader(file, bytes);
  if (!WriteBlock(stream, bytes, kFileHeaderBytes)) return false;
  EncodeInfoHeader(info, bytes);
  if (!WriteBlock(stream, bytes, kInfoHeaderBytes)) return false;
  EncodePalette(palette, bytes);
  return WriteBlock(stream, bytes, kPaletteEntryBytes, kPaletteEntries);
}

// The message format for an info header that fails its checks, or null.
const char* Refusal(InfoCheck check) {
  switch (check) {
    case InfoCheck::kOk: return nullptr;
    case InfoCheck::kInvalidFormat: return "file %s invalid BMP format";
    case InfoCheck::kNot24Bit: return "file %s not 24-bit BMP file";
    case InfoCheck::kCompressed: return "file %s compressed BMP not supported";
    case InfoCheck::kTooLarge: return "file %s image too large";
  }
  return nullptr;
}

// A stored row buffer; calloc leaves the pages of a huge row untouched until
// they are used, and the output row's pad bytes zero.
std::uint8_t* AllocateRow(std::uint64_t bytes) { return static_cast<std::uint8_t*>(std::calloc(bytes, 1)); }

}  // namespace

int BmpQuantizer::Run(const std::string& inputNameArg, const std::string& outputNameArg) {
  inputName = &inputNameArg;
  outputName = &outputNameArg;
  const std::string& in = *inputName;
  const std::string& out = *outputName;
  std::uint8_t header[kInfoHeaderBytes];
  int status = 1;

  if (DesignateOneFile(in, out)) status = Report("file names are identical");
  if (status && (inputFile = OpenForReading(in)) == nullptr) status = Report("could not open file %s", in);
  if (status && !GiveBuffer(inputFile, inputBuffer)) status = Report("out of memory");
  if (status && (outputFile = outputPlacement.Open(out)) == nullptr) status = Report("could not open file %s", out);
  if (status && !GiveBuffer(outputFile, outputBuffer)) status = Report("out of memory");

  if (status && !ReadBlock(inputFile, header, kFileHeaderBytes)) status = Report("could not read from file %s", in);
  if (status && (fileHeader = DecodeFileHeader(header)).bfType != kBmpSignature)
    status = Report("file %s invalid BMP format", in);
  if (status && !ReadBlock(inputFile, header, kInfoHeaderBytes)) status = Report("could not read from file %s", in);
  if (status) {
    infoHeader = DecodeInfoHeader(header);
    if (const char* refusal = Refusal(CheckInfoHeader(infoHeader))) status = Report(refusal, in);
  }

  if (status) {
    // The checks bound both: width >= 1, and 1 <= rows < 2^31.
    pixelDataOffset = fileHeader.bfOffBits;
    width = infoHeader.biWidth;
    height = static_cast<std::int32_t>(RowCount(infoHeader));
    inputRowBytes = InputRowBytes(static_cast<std::uint64_t>(width));
    outputRowBytes = OutputRowBytes(static_cast<std::uint64_t>(width));
    if ((inputRow = AllocateRow(InputBufferBytes())) == nullptr) status = Report("out of memory");
  }
  if (status && (outputRow = AllocateRow(OutputBufferBytes())) == nullptr) status = Report("out of memory");
  if (status && !SeekTo(inputFile, pixelDataOffset)) status = Report("could not read from file %s", in);

  if (status) {
    Progress("\nBuilding color quantization octree ...\n");
    if (BuildPass() == 0) {
      status = BuildPassFailure() == BuildFailure::kReadFailed ? Report("could not read from file %s", in)
                                                               : Report("out of memory");
    }
  }
  if (status) {
    Progress("Initializing color palette ...\n");
    InitPalette();
    SetOutputHeaders(fileHeader, infoHeader, outputRowBytes, static_cast<std::uint64_t>(height), colorCount);
    if (!WriteHead(outputFile, fileHeader, infoHeader, palette)) status = Report("could not write to file %s", out);
  }
  if (status) {
    Progress("Mapping colors to 8-bit palette ...\n");
    status = MapColors();
    if (status) {
      // Only a file that reached the disk whole may take the output's name.
      outputFile = nullptr;
      if (outputPlacement.Commit() == 0) status = Report("could not write to file %s", out);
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
