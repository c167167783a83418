// SPDX-License-Identifier: MIT
#include "bmp/bmp_output.h"

Failure BmpOutput::Open(const std::string& name, const FileId* input, bool refuseOriginals) {
  ReplacedFileCheck originals;
  originals.headBytes = kOriginalCheckBytes;
  // Only an uncompressed 24-bit BMP is refused; an 8-bit file, such as an earlier output, may be
  // replaced.
  originals.judge = [](const unsigned char* head, std::size_t size) {
    return IsUncompressed24BitBmp(head, size) ? Failure::kReplacesOriginal : Failure::kNone;
  };
  const Failure opened = placement.Open(name, input, stream, refuseOriginals ? &originals : nullptr);
  if (opened != Failure::kNone) return opened;
  return GiveStreamBuffer(stream, streamBuffer);
}

Failure BmpOutput::AllocateRows(std::int32_t width, std::int32_t rowCount) {
  const auto pixels = static_cast<std::uint64_t>(width);
  rowBytes = OutputRowBytes(pixels);
  rows = static_cast<std::uint64_t>(rowCount);
  padBytes = static_cast<std::size_t>(rowBytes - pixels);
  const bool wholeRows = UsesReferencePaths();
  // A row of up to kRowPiecePixels pixels goes out in one piece, so only wider rows need the
  // choice between holding and sending.
  const bool wide = !wholeRows && pixels > kRowPiecePixels;
  // A temporary file that goes on failure may receive any part of a row.
  holdsRows = wide && placement.WritesDirectly() && rowBytes <= kHeldRowBytes;
  // Rows too long to hold go to the stream piece by piece, before the row is complete.
  sendsPieces = wide && placement.WritesDirectly() && !holdsRows;
  heldBytes = 0;
  row = AllocateRowBuffer(pixels, rowBytes, 1, wholeRows || holdsRows);
  return row != nullptr ? Failure::kNone : Failure::kOutOfMemory;
}

Failure BmpOutput::Write(const std::uint8_t* bytes, std::size_t size, std::size_t count) {
  // Success means only that the stream accepted the bytes, which may still sit in its buffer;
  // Commit finds a failure that shows later.
  return std::fwrite(bytes, size, count, stream) == count ? Failure::kNone : Failure::kCannotWrite;
}

// Needs AllocateRows first, for the row length and row count that go into the headers. The
// caller's two headers are changed in place.
Failure BmpOutput::WriteHead(FileHeader& file, InfoHeader& info, const RgbQuad (&palette)[kPaletteEntries],
                             std::int16_t colorCount) {
  SetOutputHeaders(file, info, rowBytes, rows, colorCount);
  // Sized for the palette, the largest of the three parts, and reused once each part has been
  // written.
  std::uint8_t bytes[kPaletteBytes];
  EncodeFileHeader(file, bytes);
  Failure written = Write(bytes, kFileHeaderBytes);
  if (written != Failure::kNone) return written;
  EncodeInfoHeader(info, bytes);
  if ((written = Write(bytes, kInfoHeaderBytes)) != Failure::kNone) return written;
  EncodePalette(palette, bytes);
  return Write(bytes, kPaletteEntryBytes, kPaletteEntries);
}

// A whole row's buffer was had, so its length fits in a size_t.
Failure BmpOutput::WriteRow() { return Write(row.get(), 1, static_cast<std::size_t>(rowBytes)); }

Failure BmpOutput::WritePiece(std::size_t pixels, bool endsRow) {
  if (!holdsRows) return Write(row.get(), 1, pixels + (endsRow ? padBytes : 0));
  // Held pieces must lie one after another in the row buffer, because nothing is written until the
  // last one, when WriteRow sends the buffer from its start, pad bytes included.
  heldBytes += pixels;
  if (!endsRow) return Failure::kNone;
  heldBytes = 0;
  return WriteRow();
}

Failure BmpOutput::Commit() {
  // The flush forces out what is still buffered, and ferror also catches an error left by an
  // earlier write.
  bool whole = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  // Closing can report a write error too, so its result counts. The stream is closed on both paths
  // before the placement commits or abandons the file, and set to null so that a later Abandon
  // does not close it twice.
  if (std::fclose(stream) != 0) whole = false;
  stream = nullptr;
  if (!whole) {
    placement.Abandon();
    return Failure::kCannotWrite;
  }
  return placement.Commit();
}

void BmpOutput::Abandon() {
  // The stream is already null after Commit or a failed opening. Its buffer is freed further down,
  // since fclose may still flush from it.
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  // A file that had the output's name stays as it was.
  placement.Abandon();
  streamBuffer.reset();
  row.reset();
}
