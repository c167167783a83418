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
#include <limits>
#include <memory>

#include "files/messages.h"
#include "quantizer/octree_testing.h"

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

// Whether this run reads and writes whole rows, as the per-pixel passes of
// the tests' reference build do. Always inlined, even unoptimized, so that
// the shipped build, where it is constantly false, keeps nothing of it.
[[gnu::always_inline]] inline bool UsesReferencePaths() {
  if constexpr (vantrel::kTestSeams) return vantrel::octreeTestSettings.referencePaths;
  return false;
}

// Whether one call can move bytes bytes: a 32-bit size_t cannot name a row
// of 4 GiB or more, which would otherwise wrap to a short count.
inline bool FitsInOneCall(std::uint64_t bytes) {
  if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) return bytes <= std::numeric_limits<std::size_t>::max();
  return true;
}

// Gives stream a full buffer of kStreamBufferBytes, which buffer then holds
// and must outlive the stream: kOutOfMemory when it cannot be had.
Failure GiveStreamBuffer(std::FILE* stream, std::unique_ptr<char[]>& buffer);

struct FreeBytes {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using RowBuffer = std::unique_ptr<std::uint8_t[], FreeBytes>;

// A buffer for rows of rowPixels pixels of pixelBytes bytes, stored in
// rowBytes: the whole row when wholeRows or when it fits in one piece, else
// the largest piece with the row's pad bytes. Zeroed; calloc leaves the pages
// of a huge row untouched until they are used. Null when it cannot be had,
// a size that no size_t holds included.
RowBuffer AllocateRowBuffer(std::uint64_t rowPixels, std::uint64_t rowBytes, std::uint64_t pixelBytes, bool wholeRows);

#endif  // VANTREL_BMP_BMP_STREAMS_H_
