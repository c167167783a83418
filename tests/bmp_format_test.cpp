// SPDX-License-Identifier: MIT
// The header codecs byte for byte, the output's header fields and palette
// bytes, the stored row lengths, and the order in which the info header
// checks decide a file's message.
#include "bmp/bmp_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

using ByteList = std::vector<std::uint8_t>;

// Every field a distinct value, so that a swapped, shifted or misordered
// field shows up as a wrong byte.
const ByteList kFileHeaderBytes14 = {0x42, 0x4D,               // bfType "BM"
                                     0x11, 0x22, 0x33, 0x44,   // bfSize 0x44332211
                                     0x55, 0x66,               // bfReserved1 0x6655
                                     0x77, 0x88,               // bfReserved2 0x8877
                                     0x99, 0xAA, 0xBB, 0xCC};  // bfOffBits 0xCCBBAA99

const ByteList kInfoHeaderBytes40 = {
    0x28, 0x00, 0x00, 0x00,  // biSize 40
    0x01, 0x02, 0x03, 0x04,  // biWidth 0x04030201
    0xFE, 0xFF, 0xFF, 0xFF,  // biHeight -2
    0x05, 0x06,              // biPlanes 0x0605
    0x18, 0x00,              // biBitCount 24
    0x07, 0x08, 0x09, 0x0A,  // biCompression 0x0A090807
    0x0B, 0x0C, 0x0D, 0x0E,  // biSizeImage 0x0E0D0C0B
    0x0F, 0x10, 0x11, 0x92,  // biXPelsPerMeter, negative
    0x13, 0x14, 0x15, 0x16,  // biYPelsPerMeter
    0x17, 0x18, 0x19, 0x1A,  // biClrUsed
    0x1B, 0x1C, 0x1D, 0x1E,  // biClrImportant
};

TEST(BmpFormat, FileHeaderDecodesLowByteFirstWithBfSizeAtOffset2) {
  const FileHeader h = DecodeFileHeader(kFileHeaderBytes14.data());
  EXPECT_EQ(0x4D42, h.bfType);
  EXPECT_EQ(kBmpSignature, h.bfType);
  EXPECT_EQ(0x44332211u, h.bfSize);
  EXPECT_EQ(0x6655, h.bfReserved1);
  EXPECT_EQ(0x8877, h.bfReserved2);
  EXPECT_EQ(0xCCBBAA99u, h.bfOffBits);
}

TEST(BmpFormat, FileHeaderEncodesExactly14Bytes) {
  ByteList out(16, 0xEE);  // the two bytes after the header must stay untouched
  EncodeFileHeader(FileHeader{0x4D42, 0x44332211u, 0x6655, 0x8877, 0xCCBBAA99u}, out.data());
  EXPECT_EQ(kFileHeaderBytes14, ByteList(out.begin(), out.begin() + 14));
  EXPECT_EQ(0xEE, out[14]);
  EXPECT_EQ(0xEE, out[15]);
}

TEST(BmpFormat, InfoHeaderDecodesEveryFieldAtItsOffset) {
  const InfoHeader h = DecodeInfoHeader(kInfoHeaderBytes40.data());
  EXPECT_EQ(40u, h.biSize);
  EXPECT_EQ(0x04030201, h.biWidth);
  EXPECT_EQ(-2, h.biHeight);
  EXPECT_EQ(0x0605, h.biPlanes);
  EXPECT_EQ(24, h.biBitCount);
  EXPECT_EQ(0x0A090807u, h.biCompression);
  EXPECT_EQ(0x0E0D0C0Bu, h.biSizeImage);
  EXPECT_EQ(static_cast<std::int32_t>(0x9211100Fu), h.biXPelsPerMeter);
  EXPECT_LT(h.biXPelsPerMeter, 0);
  EXPECT_EQ(0x16151413, h.biYPelsPerMeter);
  EXPECT_EQ(0x1A191817u, h.biClrUsed);
  EXPECT_EQ(0x1E1D1C1Bu, h.biClrImportant);
}

TEST(BmpFormat, InfoHeaderEncodesExactly40Bytes) {
  const InfoHeader h{40,         0x04030201,  -2,          0x0605,
                     24,         0x0A090807u, 0x0E0D0C0Bu, static_cast<std::int32_t>(0x9211100Fu),
                     0x16151413, 0x1A191817u, 0x1E1D1C1Bu};
  ByteList out(42, 0xEE);
  EncodeInfoHeader(h, out.data());
  EXPECT_EQ(kInfoHeaderBytes40, ByteList(out.begin(), out.begin() + 40));
  EXPECT_EQ(0xEE, out[40]);
  EXPECT_EQ(0xEE, out[41]);
}

// The decoded headers above as the output's: seven fields describe the 8-bit
// file, every other one keeps its distinct input value.
TEST(BmpFormat, OutputHeadersChangeSevenFieldsAndKeepTheRest) {
  FileHeader file = DecodeFileHeader(kFileHeaderBytes14.data());
  InfoHeader info = DecodeInfoHeader(kInfoHeaderBytes40.data());
  info.biSize = 124;  // a longer input header
  SetOutputHeaders(file, info, 8, 3, 15);
  ByteList expectedFile = kFileHeaderBytes14;
  for (const auto& [offset, value] : {std::pair<int, std::uint8_t>{2, 0x4E},
                                      {3, 0x04},
                                      {4, 0},
                                      {5, 0},  // 1102
                                      {10, 0x36},
                                      {11, 0x04},
                                      {12, 0},
                                      {13, 0}})  // 1078
    expectedFile[static_cast<std::size_t>(offset)] = value;
  ByteList out(14);
  EncodeFileHeader(file, out.data());
  EXPECT_EQ(expectedFile, out);

  ByteList expectedInfo = kInfoHeaderBytes40;
  for (const auto& [offset, value] : {std::pair<int, std::uint8_t>{0, 40},  // biSize
                                      {14, 8},                              // biBitCount
                                      {20, 24},
                                      {21, 0},
                                      {22, 0},
                                      {23, 0},  // biSizeImage 8 x 3
                                      {32, 0},
                                      {33, 1},
                                      {34, 0},
                                      {35, 0},  // biClrUsed 256
                                      {36, 15},
                                      {37, 0},
                                      {38, 0},
                                      {39, 0}})  // biClrImportant
    expectedInfo[static_cast<std::size_t>(offset)] = value;
  out.assign(40, 0);
  EncodeInfoHeader(info, out.data());
  EXPECT_EQ(expectedInfo, out);

  // The largest output the checks let through still has its length in bfSize.
  SetOutputHeaders(file, info, 0x80000000u, 1, 236);
  EXPECT_EQ(1078u + 0x80000000u, file.bfSize);
  EXPECT_EQ(0x80000000u, info.biSizeImage);
  EXPECT_EQ(236u, info.biClrImportant);
}

TEST(BmpFormat, PaletteEncodesBlueGreenRedReservedPerEntry) {
  RgbQuad palette[kPaletteEntries]{};
  palette[0] = RgbQuad{1, 2, 3, 0};
  palette[1] = RgbQuad{4, 5, 6, 7};
  palette[255] = RgbQuad{0xFD, 0xFE, 0xFF, 0xFC};
  ByteList out(kPaletteBytes + 1, 0xEE);
  EncodePalette(palette, out.data());
  ByteList expected(kPaletteBytes, 0);
  expected.insert(expected.end(), 0xEE);
  for (const auto& [at, bytes] :
       {std::pair<std::size_t, ByteList>{0, {1, 2, 3, 0}}, {4, {4, 5, 6, 7}}, {1020, {0xFD, 0xFE, 0xFF, 0xFC}}})
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_EQ(expected, out);
}

TEST(BmpFormat, RowLengthsRoundUpToFourBytes) {
  struct Row {
    std::uint64_t width, input, output;
  };
  for (const Row& r :
       {Row{1, 4, 4}, Row{2, 8, 4}, Row{3, 12, 4}, Row{4, 12, 4}, Row{5, 16, 8}, Row{8, 24, 8},
        Row{21844, 65532, 21844}, Row{21845, 65536, 21848}, Row{0x7FFFFFFF, 0x180000000ull, 0x80000000}}) {
    EXPECT_EQ(r.input, InputRowBytes(r.width)) << "width " << r.width;
    EXPECT_EQ(r.output, OutputRowBytes(r.width)) << "width " << r.width;
  }
}

TEST(BmpFormat, RowCountIgnoresOrientation) {
  InfoHeader h{};
  h.biHeight = 3;
  EXPECT_EQ(3u, RowCount(h));
  h.biHeight = -3;
  EXPECT_EQ(3u, RowCount(h));
  h.biHeight = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(0x80000000u, RowCount(h));
}

InfoHeader Valid() {
  InfoHeader h{};
  h.biSize = 40;
  h.biWidth = 5;
  h.biHeight = 3;
  h.biPlanes = 1;
  h.biBitCount = 24;
  return h;
}

TEST(BmpFormat, CheckInfoHeaderAcceptsSupportedHeaders) {
  EXPECT_EQ(InfoCheck::kOk, CheckInfoHeader(Valid()));
  InfoHeader h = Valid();
  h.biSize = 124;   // a longer header is fine: only its first 40 bytes count
  h.biHeight = -3;  // top-down
  h.biPlanes = 7;   // not examined
  h.biClrUsed = 99;
  EXPECT_EQ(InfoCheck::kOk, CheckInfoHeader(h));
}

// Each case breaks several fields at once; the first check in the order
// biSize, biBitCount, biCompression, size fields, output length decides.
TEST(BmpFormat, CheckInfoHeaderRunsItsChecksInOrder) {
  struct Case {
    const char* what;
    std::uint32_t size;
    std::uint16_t bitCount;
    std::uint32_t compression;
    std::int32_t width;
    std::int32_t height;
    InfoCheck expected;
  };
  const std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {"OS/2 core header before all", 12, 8, 1, 0, 0, InfoCheck::kInvalidFormat},
      {"biSize 39", 39, 24, 0, 5, 3, InfoCheck::kInvalidFormat},
      {"bit count before compression", 40, 8, 1, 0, 0, InfoCheck::kNot24Bit},
      {"32-bit", 40, 32, 0, 5, 3, InfoCheck::kNot24Bit},
      {"compression before sizes", 40, 24, 1, 0, 0, InfoCheck::kCompressed},
      {"compression 3", 40, 24, 3, 5, 3, InfoCheck::kCompressed},
      {"width 0 before length", 40, 24, 0, 0, kInt32Min, InfoCheck::kInvalidFormat},
      {"width -1", 40, 24, 0, -1, 3, InfoCheck::kInvalidFormat},
      {"height 0", 40, 24, 0, 5, 0, InfoCheck::kInvalidFormat},
      // 1078 + 4 * 1073741554 = 4294967294 fits bfSize; one row more does not.
      {"longest output", 40, 24, 0, 4, 1073741554, InfoCheck::kOk},
      {"one row too many", 40, 24, 0, 4, 1073741555, InfoCheck::kTooLarge},
      {"too many rows top-down", 40, 24, 0, 4, -1073741555, InfoCheck::kTooLarge},
      {"height INT32_MIN", 40, 24, 0, 1, kInt32Min, InfoCheck::kTooLarge},
      {"widest rows", 40, 24, 0, 0x7FFFFFFF, 1, InfoCheck::kOk},
      {"widest rows twice", 40, 24, 0, 0x7FFFFFFF, 2, InfoCheck::kTooLarge},
      {"beyond 16 bits", 40, 24, 0, 70000, 60000, InfoCheck::kOk},
  };
  for (const Case& c : cases) {
    InfoHeader h = Valid();
    h.biSize = c.size;
    h.biBitCount = c.bitCount;
    h.biCompression = c.compression;
    h.biWidth = c.width;
    h.biHeight = c.height;
    EXPECT_EQ(c.expected, CheckInfoHeader(h)) << c.what;
  }
}

}  // namespace
