// SPDX-License-Identifier: MIT
// Header decoding and the ordered checks alone: any 54 bytes decode and encode
// back to themselves, and the checks decide exactly as the rules read, worked
// out here in 64-bit arithmetic with no help from the code under test.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bmp/bmp_format.h"

namespace {

std::uint32_t Le32At(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

InfoCheck Expected(const std::uint8_t* info) {
  const std::uint32_t biSize = Le32At(info);
  const std::int32_t biWidth = static_cast<std::int32_t>(Le32At(info + 4));
  const std::int32_t biHeight = static_cast<std::int32_t>(Le32At(info + 8));
  const unsigned biBitCount = static_cast<unsigned>(info[14] | info[15] << 8);
  const std::uint32_t biCompression = Le32At(info + 16);
  if (biSize < 40) return InfoCheck::kInvalidFormat;
  if (biBitCount != 24) return InfoCheck::kNot24Bit;
  if (biCompression != 0) return InfoCheck::kCompressed;
  if (biWidth <= 0 || biHeight == 0) return InfoCheck::kInvalidFormat;
  // At most 2^31 rows of at most 2^31 + 3 bytes: the product fits in 64 bits.
  const std::int64_t rows = biHeight < 0 ? -static_cast<std::int64_t>(biHeight) : biHeight;
  const std::int64_t rowBytes = (static_cast<std::int64_t>(biWidth) + 3) / 4 * 4;
  if (1078 + rowBytes * rows > 4294967295) return InfoCheck::kTooLarge;
  return InfoCheck::kOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kFileHeaderBytes + kInfoHeaderBytes) return 0;
  std::uint8_t again[kInfoHeaderBytes];
  EncodeFileHeader(DecodeFileHeader(data), again);
  if (std::memcmp(data, again, kFileHeaderBytes) != 0) __builtin_trap();
  const InfoHeader info = DecodeInfoHeader(data + kFileHeaderBytes);
  EncodeInfoHeader(info, again);
  if (std::memcmp(data + kFileHeaderBytes, again, kInfoHeaderBytes) != 0) __builtin_trap();

  const InfoCheck check = CheckInfoHeader(info);
  if (check != Expected(data + kFileHeaderBytes)) __builtin_trap();
  if (check == InfoCheck::kOk) {
    // The row lengths the driver allocates are the stored lengths, whole.
    const std::uint64_t width = static_cast<std::uint64_t>(info.biWidth);
    const std::uint64_t in = InputRowBytes(width);
    const std::uint64_t out = OutputRowBytes(width);
    if (in % 4 != 0 || in < 3 * width || in >= 3 * width + 4) __builtin_trap();
    if (out % 4 != 0 || out < width || out >= width + 4) __builtin_trap();
    if (RowCount(info) < 1 || RowCount(info) > 0x80000000u) __builtin_trap();
  }
  return 0;
}
