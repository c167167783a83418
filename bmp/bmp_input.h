// SPDX-License-Identifier: MIT
// The 24-bit input: its stream, the checks of its two headers, and its stored
// rows for both passes, whole or a piece at a time.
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
  // buffer: kCannotOpen, or kOutOfMemory for the buffer.
  Failure Open(const std::string& name);

  // Reads the file header and the info header, one block each, and checks
  // them in the order that decides a file's message: kCannotRead for a
  // header cut short, kInvalidFormat for a signature other than "BM", else
  // the first refusal of CheckInfoHeader.
  Failure ReadHeaders(FileHeader& file, InfoHeader& info);

  // The row buffer for rows of width pixels stored in rowBytes bytes: a
  // whole row (always for wholeRows) or the largest piece of one, as
  // AllocateRowBuffer says; null when it cannot be had. Valid until Close.
  const std::uint8_t* AllocateRows(std::uint64_t width, std::uint64_t rowBytes, bool wholeRows);

  // Positions the stream at the first stored row, pixelDataOffset bytes from
  // the start of the file, for a pass; false when it cannot be.
  bool Rewind(std::uint64_t pixelDataOffset);

  // Reads the next stored row whole, pad bytes included, into the row
  // buffer; false when fewer bytes arrive. Requires: rows allocated whole.
  bool ReadRow();

  // The next piece of the current row: a row of up to kRowPiecePixels pixels
  // whole, a wider one in pieces of PiecePixels, the last with the row's pad
  // bytes. Null when the piece cannot be read whole.
  const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) override;

  // After a pass stopped inside a row it took in pieces, reads the rest of
  // that row as the pass would have; false when the row ends short.
  bool ReadRestOfRow();

  // The identity of the open file; false when it cannot be learnt.
  bool Identify(FileId& id) const { return IdentifyStream(stream, id); }

  // At the start of a stored row: false only when the file is a regular
  // one that no longer holds the whole row, which will then fail to read.
  bool HoldsRow() const { return StreamHolds(stream, rowBytes); }

  // Closes the stream and frees the buffers.
  void Close();

 private:
  // The next pixels pixels into the row buffer, with the pad bytes when they
  // end the row; false when they cannot be read whole.
  bool ReadPiece(std::size_t pixels, bool endsRow);

  std::FILE* stream = nullptr;
  std::unique_ptr<char[]> streamBuffer;  // the stream's, freed only once it is closed
  RowBuffer row;
  std::uint64_t rowBytes = 0;
  std::uint64_t padBytes = 0;
  std::size_t unreadAfter = 0;  // pixels of the row after the last piece read
};

#endif  // VANTREL_BMP_BMP_INPUT_H_
