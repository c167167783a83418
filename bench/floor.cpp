// SPDX-License-Identifier: MIT
// The floor of a conversion: what any converter must at least do with the
// files. Reads the input twice in 64 KiB blocks and writes an output of the
// converted file's length (1078 + the 8-bit rows), and nothing else. Without
// arguments it takes the two names from standard input, one a line, as
// vantrel does, so that both can be started in exactly the same way.
//
// Built as row_floor (FLOOR_BY_ROWS), it moves the bytes as vantrel must
// instead, with the same calls: both streams with 16,384-byte buffers of its
// own (glibc ignores a setvbuf size without a buffer and keeps 4 KiB), the
// two headers read one block each, one read call per stored input row in
// each pass and one write call per output row (rows wider than
// kRowPiecePixels in the same pieces), and the output's headers and palette
// in three writes. The difference between the two floors is the cost of that
// fixed way of reading and writing.
//   floor [INPUT OUTPUT]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"
#include "bmp/bmp_streams.h"
#include "files/file_access.h"

namespace {

std::string ReadLine() {
  std::string line;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) line.push_back(static_cast<char>(c));
  return line;
}

// The row floor's stream buffers, which must outlive its streams.
struct StreamBuffers {
  std::unique_ptr<char[]> in;
  std::unique_ptr<char[]> out;
};

#ifdef FLOOR_BY_ROWS
// One stored row, whole or in the pieces of a wide one, from in and, when
// out is given, a piece of the output row after each piece read, as the
// mapping pass does.
bool MoveRow(std::FILE* in, std::uint8_t* inputRow, std::FILE* out, std::uint8_t* outputRow, std::uint64_t width,
             std::uint64_t inputPad, std::uint64_t outputPad) {
  for (std::uint64_t rowLeft = width; rowLeft > 0;) {
    const std::size_t pixels = PiecePixels(static_cast<std::size_t>(rowLeft));
    rowLeft -= pixels;
    const std::size_t inputBytes = 3 * pixels + static_cast<std::size_t>(rowLeft == 0 ? inputPad : 0);
    const std::size_t outputBytes = pixels + static_cast<std::size_t>(rowLeft == 0 ? outputPad : 0);
    if (std::fread(inputRow, 1, inputBytes, in) != inputBytes) return false;
    if (out != nullptr && std::fwrite(outputRow, 1, outputBytes, out) != outputBytes) return false;
  }
  return true;
}

bool MoveBytes(std::FILE* in, std::FILE* out, StreamBuffers& buffers) {
  if (GiveStreamBuffer(in, buffers.in) != Failure::kNone || GiveStreamBuffer(out, buffers.out) != Failure::kNone)
    return false;
  std::uint8_t headers[kInfoHeaderBytes];
  if (std::fread(headers, kFileHeaderBytes, 1, in) != 1) return false;
  const FileHeader file = DecodeFileHeader(headers);
  if (std::fread(headers, kInfoHeaderBytes, 1, in) != 1) return false;
  const InfoHeader info = DecodeInfoHeader(headers);
  if (info.biWidth <= 0) return false;
  const std::uint64_t width = static_cast<std::uint64_t>(info.biWidth);
  const std::uint64_t rows = RowCount(info);
  const std::uint64_t inputRowBytes = InputRowBytes(width);
  const std::uint64_t outputRowBytes = OutputRowBytes(width);
  const RowBuffer inputRow = AllocateRowBuffer(width, inputRowBytes, 3, false);
  const RowBuffer outputRow = AllocateRowBuffer(width, outputRowBytes, 1, false);
  if (inputRow == nullptr || outputRow == nullptr) return false;
  const std::uint8_t zeros[kPaletteBytes] = {};  // the output's headers and palette
  for (int pass = 0; pass < 2; ++pass) {
    if (!SeekTo(in, file.bfOffBits)) return false;
    for (std::uint64_t row = 0; row < rows; ++row) {
      if (!MoveRow(in, inputRow.get(), pass == 1 ? out : nullptr, outputRow.get(), width, inputRowBytes - 3 * width,
                   outputRowBytes - width))
        return false;
    }
    if (pass == 0 &&
        (std::fwrite(zeros, kFileHeaderBytes, 1, out) != 1 || std::fwrite(zeros, kInfoHeaderBytes, 1, out) != 1 ||
         std::fwrite(zeros, kPaletteEntryBytes, kPaletteEntries, out) != kPaletteEntries))
      return false;
  }
  return true;
}
#else
bool MoveBytes(std::FILE* in, std::FILE* out, StreamBuffers&) {
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::uint8_t> block(kBlock);
  std::uint64_t outputBytes = 0;
  for (int pass = 0; pass < 2; ++pass) {
    std::rewind(in);
    for (std::size_t got; (got = std::fread(block.data(), 1, kBlock, in)) > 0;) {
      if (pass == 0 && outputBytes == 0 && got >= kFileHeaderBytes + kInfoHeaderBytes) {
        const InfoHeader info = DecodeInfoHeader(block.data() + kFileHeaderBytes);
        outputBytes =
            kOutputPixelDataOffset + OutputRowBytes(static_cast<std::uint64_t>(info.biWidth)) * RowCount(info);
      }
    }
  }
  std::vector<std::uint8_t> zeros(kBlock, 0);
  for (std::uint64_t left = outputBytes; left > 0;) {
    const std::size_t n = left < kBlock ? static_cast<std::size_t>(left) : kBlock;
    if (std::fwrite(zeros.data(), 1, n, out) != n) return false;
    left -= n;
  }
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "usage: floor [INPUT OUTPUT]\n");
    return 2;
  }
  StreamBuffers buffers;  // before the streams: freed after they are closed
  const std::string inputName = argc == 3 ? argv[1] : ReadLine();
  const std::string outputName = argc == 3 ? argv[2] : ReadLine();
  std::FILE* in = std::fopen(inputName.c_str(), "rb");
  std::FILE* out = std::fopen(outputName.c_str(), "wb");
  if (in == nullptr || out == nullptr) {
    std::perror("floor");
    return 2;
  }
  const bool moved = MoveBytes(in, out, buffers);
  return std::fclose(out) == 0 && std::fclose(in) == 0 && moved ? 0 : 2;
}
