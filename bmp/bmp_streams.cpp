// SPDX-License-Identifier: MIT
#include "bmp/bmp_streams.h"

#include <new>

Failure GiveStreamBuffer(std::FILE* stream, std::unique_ptr<char[]>& buffer) {
  buffer.reset(new (std::nothrow) char[kStreamBufferBytes]);
  // setvbuf must come before any other operation on the stream, so this is called right after
  // opening.
  if (buffer == nullptr || std::setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferBytes) != 0)
    return Failure::kOutOfMemory;
  return Failure::kNone;
}

RowBuffer AllocateRowBuffer(std::uint64_t rowPixels, std::uint64_t rowBytes, std::uint64_t pixelBytes, bool wholeRows) {
  // A 24-bit row of 70,001 pixels stored in 210,004 bytes has 1 pad byte, so its piece buffer
  // takes 3 * 65,536 + 1 = 196,609 bytes.
  const std::uint64_t bytes = wholeRows || rowPixels <= kRowPiecePixels
                                  ? rowBytes
                                  : pixelBytes * kRowPiecePixels + (rowBytes - pixelBytes * rowPixels);
  if (!FitsInOneCall(bytes)) return nullptr;
  return RowBuffer(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(bytes), 1)));
}
