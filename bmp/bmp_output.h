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
  Failure Open(const std::string& name, const FileId* input);

  // The row buffer for rows of width indexes stored in rowBytes bytes, as
  // BmpInput::AllocateRows has it, its pad bytes zero; null when it cannot
  // be had. The indexes of a row go here to be written, those of a piece of
  // a row at PieceBuffer. An output written directly, which cannot take
  // back part of a row, holds a row too wide to go whole while it stays
  // within kHeldRowBytes.
  std::uint8_t* AllocateRows(std::uint64_t width, std::uint64_t rowBytes, bool wholeRows);

  // Where the indexes of the next piece of a row go.
  std::uint8_t* PieceBuffer() { return row.get() + heldBytes; }

  // True when each piece of a row reaches an output written directly as it
  // is written: a row that may fail to be read must not be begun.
  bool SendsPieces() const { return sendsPieces; }

  // The two headers and the palette, each one block as the layout lists
  // them; false at the first that is not written whole.
  bool WriteHead(const FileHeader& file, const InfoHeader& info, const RgbQuad (&palette)[kPaletteEntries]);

  // The whole stored row from the row buffer in one write; false when it is
  // not written whole. Requires: rows allocated whole.
  bool WriteRow();

  // The first pixels indexes at PieceBuffer, with the row's pad bytes when
  // they end the row; false when they are not written whole. A held row is
  // written once, whole, with its last piece.
  bool WritePiece(std::size_t pixels, bool endsRow);

  // Flushes and closes the stream and has the file take the output's name:
  // kCannotWrite when any of that failed; the file is then abandoned.
  Failure Commit();

  // Closes the stream, abandons a file not committed, frees the buffers.
  void Abandon();

 private:
  bool Write(const std::uint8_t* bytes, std::size_t size, std::size_t count = 1);

  OutputFile placement;
  std::FILE* stream = nullptr;
  std::unique_ptr<char[]> streamBuffer;  // the stream's, freed only once it is closed
  RowBuffer row;
  std::uint64_t rowBytes = 0;
  std::uint64_t padBytes = 0;
  bool holdsRows = false;     // a wide row is gathered whole before it is written
  std::size_t heldBytes = 0;  // the pieces of the current row gathered so far
  bool sendsPieces = false;
};

#endif  // VANTREL_BMP_BMP_OUTPUT_H_
