// SPDX-License-Identifier: MIT
// The BMP layout as read and written: the two headers, decoded and encoded
// field by field in little-endian order, the palette entries and row lengths.
#ifndef VANTREL_BMP_BMP_FORMAT_H_
#define VANTREL_BMP_BMP_FORMAT_H_

#include <cstddef>
#include <cstdint>

constexpr int kFileHeaderBytes = 14;
constexpr int kInfoHeaderBytes = 40;
constexpr int kPaletteEntries = 256;
constexpr int kPaletteEntryBytes = 4;
constexpr int kPaletteBytes = kPaletteEntries * kPaletteEntryBytes;
// 14 + 40 + 256 * 4: where the output's rows begin.
constexpr std::uint32_t kOutputPixelDataOffset = 1078;
constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM", low byte first
// bfSize is 32-bit: no output may be longer.
constexpr std::uint64_t kMaxOutputBytes = 0xFFFFFFFFu;

inline std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct FileHeader {  // BITMAPFILEHEADER; in the file bfSize is at offset 2, not 4
  std::uint16_t bfType;
  std::uint32_t bfSize;
  std::uint16_t bfReserved1;
  std::uint16_t bfReserved2;
  std::uint32_t bfOffBits;
};

struct InfoHeader {  // BITMAPINFOHEADER
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // negative: rows stored top-down
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};

struct RgbQuad {  // one palette entry, stored blue, green, red, reserved
  std::uint8_t rgbBlue;
  std::uint8_t rgbGreen;
  std::uint8_t rgbRed;
  std::uint8_t rgbReserved;
};

// Decoding cannot fail: each reads exactly its header's byte count.
FileHeader DecodeFileHeader(const std::uint8_t* bytes);
void EncodeFileHeader(const FileHeader& header, std::uint8_t* bytes);
InfoHeader DecodeInfoHeader(const std::uint8_t* bytes);
void EncodeInfoHeader(const InfoHeader& header, std::uint8_t* bytes);

// The output's headers from the input's, in place: bfOffBits, bfSize, biSize,
// biBitCount, biSizeImage, biClrUsed and biClrImportant describe the 8-bit
// file of `rows` stored rows of `outputRowBytes` and `colorCount` colors;
// every other field stays as read. The input checks keep bfSize in 32 bits.
void SetOutputHeaders(FileHeader& file, InfoHeader& info, std::uint64_t outputRowBytes, std::uint64_t rows,
                      int colorCount);

// The 256 entries as stored, kPaletteBytes bytes.
void EncodePalette(const RgbQuad (&palette)[kPaletteEntries], std::uint8_t* bytes);

// Stored row lengths: the pixel bytes rounded up to a multiple of 4.
inline std::uint64_t InputRowBytes(std::uint64_t width) { return (3 * width + 3) & ~std::uint64_t{3}; }
inline std::uint64_t OutputRowBytes(std::uint64_t width) { return (width + 3) & ~std::uint64_t{3}; }

// The number of stored rows, whatever the orientation.
inline std::uint64_t RowCount(const InfoHeader& info) {
  const std::int64_t h = info.biHeight;
  return static_cast<std::uint64_t>(h < 0 ? -h : h);
}

// The outcome of the ordered checks on a decoded info header.
enum class InfoCheck {
  kOk,
  kInvalidFormat,  // an OS/2 core header, no width, no rows
  kNot24Bit,
  kCompressed,
  kTooLarge,  // the output would not fit in bfSize's 32 bits
};

// The checks after the info header has been read, in the order that decides
// which message a file gets: biSize, biBitCount, biCompression, the size.
InfoCheck CheckInfoHeader(const InfoHeader& info);

// The bytes that tell an image of the kind this program reads: the file
// header and the info header.
constexpr std::size_t kOriginalCheckBytes = 54;

// True when the first size bytes of a file (up to kOriginalCheckBytes are
// looked at) begin an uncompressed 24-bit BMP: "BM", an info header of at
// least 40 bytes, 24 bits a pixel, compression 0. A file shorter than that
// is not one.
bool IsUncompressed24BitBmp(const unsigned char* head, std::size_t size);

#endif  // VANTREL_BMP_BMP_FORMAT_H_
