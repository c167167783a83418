// SPDX-License-Identifier: MIT
#include "bmp/bmp_input.h"

#include "files/file_access.h"

namespace {

bool ReadBlock(std::FILE* stream, std::uint8_t* bytes, int count) {
  return std::fread(bytes, static_cast<std::size_t>(count), 1, stream) == 1;
}

Failure Refusal(InfoCheck check) {
  switch (check) {
    case InfoCheck::kOk: return Failure::kNone;
    case InfoCheck::kInvalidFormat: return Failure::kInvalidFormat;
    case InfoCheck::kNot24Bit: return Failure::kNot24Bit;
    case InfoCheck::kCompressed: return Failure::kCompressed;
    case InfoCheck::kTooLarge: return Failure::kTooLarge;
  }
  return Failure::kNone;
}

}  // namespace

Failure BmpInput::Open(const std::string& name) {
  if ((stream = OpenForReading(name)) == nullptr) return Failure::kCannotOpen;
  return GiveStreamBuffer(stream, streamBuffer) ? Failure::kNone : Failure::kOutOfMemory;
}

Failure BmpInput::ReadHeaders(FileHeader& file, InfoHeader& info) {
  std::uint8_t bytes[kInfoHeaderBytes];
  if (!ReadBlock(stream, bytes, kFileHeaderBytes)) return Failure::kCannotRead;
  file = DecodeFileHeader(bytes);
  if (file.bfType != kBmpSignature) return Failure::kInvalidFormat;
  if (!ReadBlock(stream, bytes, kInfoHeaderBytes)) return Failure::kCannotRead;
  info = DecodeInfoHeader(bytes);
  return Refusal(CheckInfoHeader(info));
}

const std::uint8_t* BmpInput::AllocateRows(std::uint64_t width, std::uint64_t rowBytesArg, bool wholeRows) {
  rowBytes = rowBytesArg;
  padBytes = rowBytesArg - 3 * width;
  row = AllocateRowBuffer(width, rowBytesArg, 3, wholeRows);
  return row.get();
}

bool BmpInput::Rewind(std::uint64_t pixelDataOffset) {
  unreadAfter = 0;
  return SeekTo(stream, pixelDataOffset);
}

bool BmpInput::ReadRow() { return std::fread(row.get(), 1, rowBytes, stream) == rowBytes; }

bool BmpInput::ReadPiece(std::size_t pixels, bool endsRow) {
  const std::uint64_t bytes = 3 * static_cast<std::uint64_t>(pixels) + (endsRow ? padBytes : 0);
  return std::fread(row.get(), 1, bytes, stream) == bytes;
}

const std::uint8_t* BmpInput::NextPixels(std::size_t rowLeft, std::size_t& count) {
  count = PiecePixels(rowLeft);
  unreadAfter = rowLeft - count;
  return ReadPiece(count, unreadAfter == 0) ? row.get() : nullptr;
}

bool BmpInput::ReadRestOfRow() {
  for (std::size_t rowLeft = unreadAfter; rowLeft > 0;) {
    const std::size_t pixels = PiecePixels(rowLeft);
    rowLeft -= pixels;
    if (!ReadPiece(pixels, rowLeft == 0)) return false;
  }
  unreadAfter = 0;
  return true;
}

void BmpInput::Close() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  streamBuffer.reset();
  row.reset();
}
