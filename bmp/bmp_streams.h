// SPDX-License-Identifier: MIT
// What the BMP input and output share: a full stream buffer of a fixed size,
// and a row buffer that holds one stored row or, for a row too wide to go
// whole, the largest piece of one.
#ifndef VANTREL_BMP_BMP_STREAMS_H_
#define VANTREL_BMP_BMP_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Each stream gets a full buffer of this size.
constexpr std::size_t kStreamBufferBytes = 16384;

// A row of up to this many pixels is read and written whole, one call each; a
// wider one in pieces of half as many, with its last piece of more than half
// (ending with the pad bytes), so that memory does not grow with the width.
// A last output piece longer than the stream buffer makes the buffer's
// flushes at the end of a row, and so a failing write, fall where one write
// of the whole row puts them.
constexpr std::size_t kRowPiecePixels = 65536;
static_assert(kRowPiecePixels / 2 > kStreamBufferBytes,
              "a wide row's last output piece must outgrow the stream buffer");

// The number of pixels of the next piece when rowLeft pixels of the row are
// still to come.
inline std::size_t PiecePixels(std::size_t rowLeft) {
  return rowLeft <= kRowPiecePixels ? rowLeft : kRowPiecePixels / 2;
}

// Gives stream a full buffer of kStreamBufferBytes, which buffer then holds
// and must outlive the stream; false when it cannot be had.
bool GiveStreamBuffer(std::FILE* stream, std::unique_ptr<char[]>& buffer);

struct FreeBytes {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using RowBuffer = std::unique_ptr<std::uint8_t[], FreeBytes>;

// A buffer for rows of rowPixels pixels of pixelBytes bytes, stored in
// rowBytes: the whole row when wholeRows or when it fits in one piece, else
// the largest piece with the row's pad bytes. Zeroed; calloc leaves the pages
// of a huge row untouched until they are used. Null when it cannot be had.
RowBuffer AllocateRowBuffer(std::uint64_t rowPixels, std::uint64_t rowBytes, std::uint64_t pixelBytes, bool wholeRows);

#endif  // VANTREL_BMP_BMP_STREAMS_H_
