// SPDX-License-Identifier: MIT
// The 24-bit input: its stream, the checks of its two headers and the
// geometry they give, and its stored rows for both passes, whole or a piece
// at a time.
#ifndef VANTREL_BMP_BMP_INPUT_H_
#define VANTREL_BMP_BMP_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bmp/bmp_format.h"
#include "bmp/bmp_streams.h"
#include "files/file_access.h"
#include "files/messages.h"
#include "quantizer/octree_quantizer.h"

class BmpInput : public vantrel::RowSource {
 public:
  ~BmpInput() { Close(); }  // not copyable: it owns its stream and buffers

  // Opens the file for reading in binary mode and gives the stream its
  // buffer: kCannotOpen, or kOutOfMemory for the buffer. A pipe or FIFO is
  // copied to a spool first (SpoolIfNotSeekable): kCannotRead when that
  // fails.
  Failure Open(const std::string& name);

  // Reads the file header and the info header, one block each, and checks
  // them in the order that decides a file's message: kCannotRead for a
  // header cut short, kInvalidFormat for a signature other than "BM", else
  // the first refusal of CheckInfoHeader. Once they pass, the geometry below
  // is the image's.
  Failure ReadHeaders(FileHeader& file, InfoHeader& info);

  // The geometry, valid after ReadHeaders succeeded. The checks bound it:
  // 1 <= Width(), and 1 <= RowCount() < 2^31.
  std::int32_t Width() const { return width; }
  std::int32_t RowCount() const { return rows; }
  std::uint64_t RowBytes() const { return rowBytes; }  // a stored row, pad bytes included
  std::size_t PadBytes() const { return padBytes; }
  std::uint32_t PixelDataOffset() const { return pixelDataOffset; }

  // The row buffer: a whole row (always in the tests' reference build) or
  // the largest piece of one, as AllocateRowBuffer says. kOutOfMemory when
  // it cannot be had, or when a row to be read whole has more bytes than one
  // read can take.
  Failure AllocateRows();

  // The row or piece read last. Valid until Close.
  const std::uint8_t* Row() const { return row.get(); }

  // Positions the stream at the first stored row, PixelDataOffset() bytes
  // from the start of the file, for a pass: kCannotRead when it cannot be.
  Failure Rewind();

  // Reads the next stored row whole, pad bytes included, into the row
  // buffer: kCannotRead when fewer bytes arrive. Requires: rows allocated
  // whole.
  Failure ReadRow();

  // The next piece of the current row: a row of up to kRowPiecePixels pixels
  // whole, a wider one in pieces of PiecePixels, the last with the row's pad
  // bytes. Null when the piece cannot be read whole.
  const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) override;

  // After a pass stopped inside a row it took in pieces, reads the rest of
  // that row as the pass would have: kCannotRead when the row ends short.
  Failure ReadRestOfRow();

  // The identity of the open file; false when it cannot be learnt.
  bool Identify(FileId& id) const { return IdentifyStream(stream, id); }

  // At the start of a stored row: false only when the file is a regular
  // one that no longer holds the whole row, which will then fail to read.
  bool HoldsRow() const { return StreamHolds(stream, rowBytes); }

  // Closes the stream and frees the buffers.
  void Close();

 private:
  // The next pixels pixels into the row buffer, with the pad bytes when they
  // end the row; kCannotRead when they cannot be read whole.
  Failure ReadPiece(std::size_t pixels, bool endsRow);

  std::FILE* stream = nullptr;
  std::unique_ptr<char[]> streamBuffer;  // the stream's, freed only once it is closed
  RowBuffer row;
  std::int32_t width = 0;
  std::int32_t rows = 0;
  std::uint64_t rowBytes = 0;
  std::size_t padBytes = 0;  // 0 to 3
  std::uint32_t pixelDataOffset = 0;
  std::size_t unreadAfter = 0;  // pixels of the row after the last piece read
};

#endif  // VANTREL_BMP_BMP_INPUT_H_
