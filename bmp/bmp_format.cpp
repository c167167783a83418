// SPDX-License-Identifier: MIT
#include "bmp/bmp_format.h"

// Takes each field from its stored offset instead of copying the 14 bytes over the struct, which
// the compiler may pad after bfType. Nothing is validated here: the caller supplies 14 readable
// bytes and judges the values.
FileHeader DecodeFileHeader(const std::uint8_t* bytes) {
  FileHeader h;
  h.bfType = GetLe16(bytes + 0);
  h.bfSize = GetLe32(bytes + 2);
  h.bfReserved1 = GetLe16(bytes + 6);
  h.bfReserved2 = GetLe16(bytes + 8);
  h.bfOffBits = GetLe32(bytes + 10);
  return h;
}

void EncodeFileHeader(const FileHeader& h, std::uint8_t* bytes) {
  PutLe16(bytes + 0, h.bfType);
  PutLe32(bytes + 2, h.bfSize);
  PutLe16(bytes + 6, h.bfReserved1);
  PutLe16(bytes + 8, h.bfReserved2);
  PutLe32(bytes + 10, h.bfOffBits);
}

InfoHeader DecodeInfoHeader(const std::uint8_t* bytes) {
  InfoHeader h;
  h.biSize = GetLe32(bytes + 0);
  h.biWidth = static_cast<std::int32_t>(GetLe32(bytes + 4));
  // The cast gives the stored bits back their sign: FF FF FF FF is read as 4294967295 and becomes
  // -1, one row stored top-down.
  h.biHeight = static_cast<std::int32_t>(GetLe32(bytes + 8));
  h.biPlanes = GetLe16(bytes + 12);
  h.biBitCount = GetLe16(bytes + 14);
  h.biCompression = GetLe32(bytes + 16);
  h.biSizeImage = GetLe32(bytes + 20);
  h.biXPelsPerMeter = static_cast<std::int32_t>(GetLe32(bytes + 24));
  h.biYPelsPerMeter = static_cast<std::int32_t>(GetLe32(bytes + 28));
  h.biClrUsed = GetLe32(bytes + 32);
  h.biClrImportant = GetLe32(bytes + 36);
  return h;
}

void EncodeInfoHeader(const InfoHeader& h, std::uint8_t* bytes) {
  PutLe32(bytes + 0, h.biSize);
  PutLe32(bytes + 4, static_cast<std::uint32_t>(h.biWidth));
  PutLe32(bytes + 8, static_cast<std::uint32_t>(h.biHeight));
  PutLe16(bytes + 12, h.biPlanes);
  PutLe16(bytes + 14, h.biBitCount);
  PutLe32(bytes + 16, h.biCompression);
  PutLe32(bytes + 20, h.biSizeImage);
  PutLe32(bytes + 24, static_cast<std::uint32_t>(h.biXPelsPerMeter));
  PutLe32(bytes + 28, static_cast<std::uint32_t>(h.biYPelsPerMeter));
  PutLe32(bytes + 32, h.biClrUsed);
  PutLe32(bytes + 36, h.biClrImportant);
}

void SetOutputHeaders(FileHeader& file, InfoHeader& info, std::uint64_t outputRowBytes, std::uint64_t rows,
                      int colorCount) {
  // The cast keeps only the low 32 bits, so the size must already have passed CheckInfoHeader. For
  // a width of 5 and 3 rows, rows of 8 bytes give pixelBytes 24 and bfSize 1102.
  const auto pixelBytes = static_cast<std::uint32_t>(outputRowBytes * rows);
  file.bfOffBits = kOutputPixelDataOffset;
  file.bfSize = kOutputPixelDataOffset + pixelBytes;
  // A longer input header is not copied: the 40 bytes written must say 40.
  info.biSize = kInfoHeaderBytes;
  info.biBitCount = 8;
  info.biSizeImage = pixelBytes;
  // The palette is stored with all its entries however few colors are in use, which keeps
  // bfOffBits constant; the real count goes into biClrImportant alone.
  info.biClrUsed = kPaletteEntries;
  info.biClrImportant = static_cast<std::uint32_t>(colorCount);
}

void EncodePalette(const RgbQuad (&palette)[kPaletteEntries], std::uint8_t* bytes) {
  for (const RgbQuad& entry : palette) {
    *bytes++ = entry.rgbBlue;
    *bytes++ = entry.rgbGreen;
    *bytes++ = entry.rgbRed;
    *bytes++ = entry.rgbReserved;
  }
}

InfoCheck CheckInfoHeader(const InfoHeader& info) {
  // A 12-byte OS/2 core header keeps 16-bit sizes where these fields would be.
  if (info.biSize < static_cast<std::uint32_t>(kInfoHeaderBytes)) return InfoCheck::kInvalidFormat;
  if (info.biBitCount != 24) return InfoCheck::kNot24Bit;
  if (info.biCompression != 0) return InfoCheck::kCompressed;
  // A negative height passes, since it only tells the row order. A negative width must stop here,
  // because the conversion to 64 bits below would turn it into a huge number.
  if (info.biWidth < 1 || info.biHeight == 0) return InfoCheck::kInvalidFormat;
  // Computed in 64 bits, where even the largest width and height give a product of about 2^62 and
  // cannot wrap. An image of 65536 x 65536 comes to 4294968374 bytes, just over the limit of
  // 4294967295, and is refused.
  const std::uint64_t outputBytes =
      kOutputPixelDataOffset + OutputRowBytes(static_cast<std::uint64_t>(info.biWidth)) * RowCount(info);
  if (outputBytes > kMaxOutputBytes) return InfoCheck::kTooLarge;
  return InfoCheck::kOk;
}

bool IsUncompressed24BitBmp(const unsigned char* head, std::size_t size) {
  // Must come before the decoding, which reads all 54 bytes whatever the size.
  if (size < kOriginalCheckBytes) return false;
  const FileHeader file = DecodeFileHeader(head);
  const InfoHeader info = DecodeInfoHeader(head + kFileHeaderBytes);
  // Looser than CheckInfoHeader: the width, the height and the output's size are not looked at, so
  // a header with no rows still counts.
  return file.bfType == kBmpSignature && info.biSize >= 40 && info.biBitCount == 24 && info.biCompression == 0;
}
