// SPDX-License-Identifier: MIT
#include "bmp/bmp_streams.h"

#include <new>

bool GiveStreamBuffer(std::FILE* stream, std::unique_ptr<char[]>& buffer) {
  buffer.reset(new (std::nothrow) char[kStreamBufferBytes]);
  // setvbuf has to come before any read or write on the stream.
  return buffer != nullptr && std::setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferBytes) == 0;
}

RowBuffer AllocateRowBuffer(std::uint64_t rowPixels, std::uint64_t rowBytes, std::uint64_t pixelBytes, bool wholeRows) {
  // Row bytes beyond the pixels are padding: 100001 pixels of 3 bytes stored in 300004 leave 1, so
  // a piece buffer takes 3 * 65536 + 1 = 196609 bytes.
  const std::uint64_t bytes = wholeRows || rowPixels <= kRowPiecePixels
                                  ? rowBytes
                                  : pixelBytes * kRowPiecePixels + (rowBytes - pixelBytes * rowPixels);
  return RowBuffer(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
}
