// SPDX-License-Identifier: MIT
// The floor of a conversion: what any converter must at least do with the
// files. Reads the input twice in 64 KiB blocks and writes an output of the
// converted file's length (1078 + the 8-bit rows), and nothing else. Without
// arguments it takes the two names from standard input, one a line, as
// vantrel does, so that both can be started in exactly the same way.
//
// Built as row_floor (FLOOR_BY_ROWS), it moves the bytes as vantrel must
// instead: both streams with 16,384-byte buffers, one read call per stored
// input row in each pass and one write call per output row. The difference
// between the two floors is the cost of that fixed way of reading and writing.
//   floor [INPUT OUTPUT]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"

namespace {

std::string ReadLine() {
  std::string line;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) line.push_back(static_cast<char>(c));
  return line;
}

#ifdef FLOOR_BY_ROWS
constexpr std::size_t kStreamBuffer = 16384;

bool MoveBytes(std::FILE* in, std::FILE* out) {
  if (std::setvbuf(in, nullptr, _IOFBF, kStreamBuffer) != 0 || std::setvbuf(out, nullptr, _IOFBF, kStreamBuffer) != 0)
    return false;
  std::uint8_t headers[kFileHeaderBytes + kInfoHeaderBytes];
  if (std::fread(headers, sizeof headers, 1, in) != 1) return false;
  const FileHeader file = DecodeFileHeader(headers);
  const InfoHeader info = DecodeInfoHeader(headers + kFileHeaderBytes);
  const std::uint64_t width = static_cast<std::uint64_t>(info.biWidth);
  const std::uint64_t rows = RowCount(info);
  std::vector<std::uint8_t> inputRow(InputRowBytes(width));
  std::vector<std::uint8_t> outputRow(OutputRowBytes(width), 0);
  for (int pass = 0; pass < 2; ++pass) {
    if (std::fseek(in, static_cast<long>(file.bfOffBits), SEEK_SET) != 0) return false;
    for (std::uint64_t row = 0; row < rows; ++row) {
      if (std::fread(inputRow.data(), inputRow.size(), 1, in) != 1) return false;
      if (pass == 1 && std::fwrite(outputRow.data(), outputRow.size(), 1, out) != 1) return false;
    }
    if (pass == 0) {
      std::vector<std::uint8_t> outputHeaders(kOutputPixelDataOffset, 0);
      if (std::fwrite(outputHeaders.data(), outputHeaders.size(), 1, out) != 1) return false;
    }
  }
  return true;
}
#else
bool MoveBytes(std::FILE* in, std::FILE* out) {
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
  const std::string inputName = argc == 3 ? argv[1] : ReadLine();
  const std::string outputName = argc == 3 ? argv[2] : ReadLine();
  std::FILE* in = std::fopen(inputName.c_str(), "rb");
  std::FILE* out = std::fopen(outputName.c_str(), "wb");
  if (in == nullptr || out == nullptr) {
    std::perror("floor");
    return 2;
  }
  const bool moved = MoveBytes(in, out);
  return std::fclose(out) == 0 && std::fclose(in) == 0 && moved ? 0 : 2;
}
