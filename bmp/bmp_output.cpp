// SPDX-License-Identifier: MIT
#include "bmp/bmp_output.h"

Failure BmpOutput::Open(const std::string& name, const FileId* input) {
  const Failure opened = placement.Open(name, input, stream);
  if (opened != Failure::kNone) return opened;
  return GiveStreamBuffer(stream, streamBuffer) ? Failure::kNone : Failure::kOutOfMemory;
}

std::uint8_t* BmpOutput::AllocateRows(std::uint64_t width, std::uint64_t rowBytesArg, bool wholeRows) {
  rowBytes = rowBytesArg;
  padBytes = rowBytesArg - width;
  const bool wide = !wholeRows && width > kRowPiecePixels;
  // A temporary file that goes on failure may receive any part of a row.
  holdsRows = wide && placement.WritesDirectly() && rowBytes <= kHeldRowBytes;
  sendsPieces = wide && placement.WritesDirectly() && !holdsRows;
  heldBytes = 0;
  row = AllocateRowBuffer(width, rowBytesArg, 1, wholeRows || holdsRows);
  return row.get();
}

bool BmpOutput::Write(const std::uint8_t* bytes, std::size_t size, std::size_t count) {
  return std::fwrite(bytes, size, count, stream) == count;
}

bool BmpOutput::WriteHead(const FileHeader& file, const InfoHeader& info, const RgbQuad (&palette)[kPaletteEntries]) {
  std::uint8_t bytes[kPaletteBytes];
  EncodeFileHeader(file, bytes);
  if (!Write(bytes, kFileHeaderBytes)) return false;
  EncodeInfoHeader(info, bytes);
  if (!Write(bytes, kInfoHeaderBytes)) return false;
  EncodePalette(palette, bytes);
  return Write(bytes, kPaletteEntryBytes, kPaletteEntries);
}

bool BmpOutput::WriteRow() { return Write(row.get(), 1, rowBytes); }

bool BmpOutput::WritePiece(std::size_t pixels, bool endsRow) {
  if (!holdsRows) return Write(row.get(), 1, pixels + (endsRow ? padBytes : 0));
  heldBytes += pixels;
  if (!endsRow) return true;
  heldBytes = 0;
  return WriteRow();
}

Failure BmpOutput::Commit() {
  bool whole = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  if (std::fclose(stream) != 0) whole = false;
  stream = nullptr;
  if (!whole) {
    placement.Abandon();
    return Failure::kCannotWrite;
  }
  return placement.Commit();
}

void BmpOutput::Abandon() {
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  // A file that had the output's name stays as it was.
  placement.Abandon();
  streamBuffer.reset();
  row.reset();
}
