// SPDX-License-Identifier: MIT
#include "bmp/bmp_input.h"

#include "files/file_access.h"

namespace {

bool ReadBlock(std::FILE* stream, std::uint8_t* bytes, int count) {
  // The block is asked for as one item, so fread returns 1 only when all of it arrived; a short
  // file and a read error look the same.
  return std::fread(bytes, static_cast<std::size_t>(count), 1, stream) == 1;
}

Failure Refusal(InfoCheck check) {
  // Without a default case, a compiler can warn when a new InfoCheck value is not mapped here.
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
  // A failure after this line returns without closing the stream here; Close does that, at the
  // latest from the destructor.
  if ((stream = OpenForReading(name)) == nullptr) return Failure::kCannotOpen;
  // Both passes read the input: a pipe is read once, into a file of its own.
  const Failure spooled = SpoolIfNotSeekable(stream);
  if (spooled != Failure::kNone) return spooled;
  return GiveStreamBuffer(stream, streamBuffer);
}

Failure BmpInput::ReadHeaders(FileHeader& file, InfoHeader& info) {
  // Sized for the larger header and used for both, so the file header is decoded before the second
  // read overwrites it.
  std::uint8_t bytes[kInfoHeaderBytes];
  if (!ReadBlock(stream, bytes, kFileHeaderBytes)) return Failure::kCannotRead;
  file = DecodeFileHeader(bytes);
  // Tested before the info header is read, so a short file with another signature is reported as a
  // wrong format and not as unreadable.
  if (file.bfType != kBmpSignature) return Failure::kInvalidFormat;
  if (!ReadBlock(stream, bytes, kInfoHeaderBytes)) return Failure::kCannotRead;
  info = DecodeInfoHeader(bytes);
  const Failure refusal = Refusal(CheckInfoHeader(info));
  if (refusal != Failure::kNone) return refusal;
  // The checks leave 1 <= biWidth and 1 <= rows < 2^31.
  width = info.biWidth;
  // The :: is needed because the member RowCount hides the function for headers. The cast fits: an
  // output row takes at least 4 bytes, so the size check leaves fewer than 2^30 rows.
  rows = static_cast<std::int32_t>(::RowCount(info));
  rowBytes = InputRowBytes(static_cast<std::uint64_t>(width));
  // A width of 5 has 15 pixel bytes in a row of 16, which leaves 1 pad byte.
  padBytes = static_cast<std::size_t>(rowBytes - 3 * static_cast<std::uint64_t>(width));
  pixelDataOffset = file.bfOffBits;
  return Failure::kNone;
}

Failure BmpInput::AllocateRows() {
  row = AllocateRowBuffer(static_cast<std::uint64_t>(width), rowBytes, 3, UsesReferencePaths());
  return row != nullptr ? Failure::kNone : Failure::kOutOfMemory;
}

Failure BmpInput::Rewind() {
  // A count left by a pass that stopped inside a row would make ReadRestOfRow skip pixels of the
  // new pass.
  unreadAfter = 0;
  return SeekTo(stream, pixelDataOffset) ? Failure::kNone : Failure::kCannotRead;
}

Failure BmpInput::ReadRow() {
  // A whole row's buffer was had, so its length fits in a size_t.
  const auto bytes = static_cast<std::size_t>(rowBytes);
  return std::fread(row.get(), 1, bytes, stream) == bytes ? Failure::kNone : Failure::kCannotRead;
}

Failure BmpInput::ReadPiece(std::size_t pixels, bool endsRow) {
  // Taking the pad bytes with the last piece leaves the stream at the start of the next row.
  const std::size_t bytes = 3 * pixels + (endsRow ? padBytes : 0);
  return std::fread(row.get(), 1, bytes, stream) == bytes ? Failure::kNone : Failure::kCannotRead;
}

const std::uint8_t* BmpInput::NextPixels(std::size_t rowLeft, std::size_t& count) {
  count = PiecePixels(rowLeft);
  // Recorded before the read, so that a caller who stops after this piece can still finish the row
  // through ReadRestOfRow. Zero marks the piece that ends the row.
  unreadAfter = rowLeft - count;
  return ReadPiece(count, unreadAfter == 0) == Failure::kNone ? row.get() : nullptr;
}

Failure BmpInput::ReadRestOfRow() {
  // Does nothing when the last piece ended its row, as the pad bytes went with it. Otherwise each
  // piece overwrites the row buffer.
  for (std::size_t rowLeft = unreadAfter; rowLeft > 0;) {
    const std::size_t pixels = PiecePixels(rowLeft);
    rowLeft -= pixels;
    const Failure read = ReadPiece(pixels, rowLeft == 0);
    if (read != Failure::kNone) return read;
  }
  unreadAfter = 0;
  return Failure::kNone;
}

void BmpInput::Close() {
  // The test lets Close be called again, as the destructor does after an explicit call.
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  streamBuffer.reset();
  row.reset();
}
