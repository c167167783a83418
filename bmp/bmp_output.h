// SPDX-License-Identifier: MIT
// The 8-bit output: the headers, the palette and the rows written through a
// stream of its own, which an OutputFile places and, once it is whole,
// commits under the output's name.
#ifndef VANTREL_BMP_BMP_OUTPUT_H_
#define VANTREL_BMP_BMP_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bmp/bmp_format.h"
#include "bmp/bmp_streams.h"
#include "files/file_access.h"
#include "files/messages.h"
#include "files/output_file.h"

// The longest stored row that an output written directly holds whole: 4 MiB
// (a row of up to 4,194,304 pixels), which keeps a run within its 16 MiB.
constexpr std::uint64_t kHeldRowBytes = std::uint64_t{4} << 20;

class BmpOutput {
 public:
  ~BmpOutput() { Abandon(); }  // not copyable: it owns its stream and buffers

  // Opens the file for writing in binary mode, as OutputFile places it, and
  // gives the stream its buffer: kCannotOpen, kIdenticalNames when the name
  // leads to the file input (when given), or kOutOfMemory for the buffer.
  // With refuseOriginals, an existing file that the name leads to and that
  // is itself an uncompressed 24-bit BMP (most likely someone's original)
  // is refused as kReplacesOriginal before anything is created or written;
  // any other file is replaced, a device or FIFO written, as without it.
  Failure Open(const std::string& name, const FileId* input, bool refuseOriginals = false);

  // The row buffer for an image of rows rows of width indexes, as
  // BmpInput::AllocateRows has it, its pad bytes zero: kOutOfMemory when it
  // cannot be had. The geometry is kept for WriteHead either way. The indexes of a row go to Row() to be written, those
  // of a piece of a row to PieceBuffer(). An output written directly, which cannot take back part of a row, holds a row
  // too wide to go whole while it stays within kHeldRowBytes.
  Failure AllocateRows(std::int32_t width, std::int32_t rows);

  // A stored row, pad bytes included, as AllocateRows made it.
  std::uint64_t RowBytes() const { return rowBytes; }

  // Where the indexes of the current row go, a row buffer of RowBytes()
  // bytes when rows are allocated whole. Valid until Abandon.
  std::uint8_t* Row() { return row.get(); }

  // Where the indexes of the next piece of a row go.
  std::uint8_t* PieceBuffer() { return row.get() + heldBytes; }

  // True when each piece of a row reaches an output written directly as it
  // is written: a row that may fail to be read must not be begun.
  bool SendsPieces() const { return sendsPieces; }

  // True when a row too wide to go whole is gathered whole before it is
  // written.
  bool HoldsRows() const { return holdsRows; }

  // The output's headers made from the input's, in place (SetOutputHeaders
  // with the geometry of AllocateRows and colorCount), then the two headers
  // and the palette, each one block as the layout lists them: kCannotWrite
  // at the first that is not written whole.
  Failure WriteHead(FileHeader& file, InfoHeader& info, const RgbQuad (&palette)[kPaletteEntries],
                    std::int16_t colorCount);

  // The whole stored row from Row() in one write: kCannotWrite when it is
  // not written whole. Requires: rows allocated whole.
  Failure WriteRow();

  // The first pixels indexes at PieceBuffer, with the row's pad bytes when
  // they end the row: kCannotWrite when they are not written whole. A held
  // row is written once, whole, with its last piece.
  Failure WritePiece(std::size_t pixels, bool endsRow);

  // Flushes and closes the stream and has the file take the output's name:
  // kCannotWrite when any of that failed; the file is then abandoned.
  Failure Commit();

  // Closes the stream, abandons a file not committed, frees the buffers.
  void Abandon();

 private:
  Failure Write(const std::uint8_t* bytes, std::size_t size, std::size_t count = 1);

  OutputFile placement;
  std::FILE* stream = nullptr;
  std::unique_ptr<char[]> streamBuffer;  // the stream's, freed only once it is closed
  RowBuffer row;
  std::uint64_t rowBytes = 0;
  std::uint64_t rows = 0;
  std::size_t padBytes = 0;   // 0 to 3
  bool holdsRows = false;     // a wide row is gathered whole before it is written
  std::size_t heldBytes = 0;  // the pieces of the current row gathered so far
  bool sendsPieces = false;
};

#endif  // VANTREL_BMP_BMP_OUTPUT_H_
