// SPDX-License-Identifier: MIT
// What opening the input does alike on every platform.
#include "files/file_access.h"

#include <memory>
#include <new>

bool CopyStream(std::FILE* from, std::FILE* to) {
  const std::unique_ptr<char[]> block(new (std::nothrow) char[kSpoolBlockBytes]);
  if (block == nullptr) return false;
  for (;;) {
    const std::size_t got = std::fread(block.get(), 1, kSpoolBlockBytes, from);
    if (got > 0 && std::fwrite(block.get(), 1, got, to) != got) return false;
    // A short block means the end or an error, and only a clean end counts as success. An input of
    // exactly 65536 bytes takes a second, empty read to find its end.
    if (got < kSpoolBlockBytes) return std::ferror(from) == 0 && std::feof(from) != 0;
  }
}

Failure SpoolInto(std::FILE*& stream, std::FILE* spool) {
  // The flush brings out write errors still hidden in the buffer, such as a full disk, before the
  // original is closed.
  const bool copied = spool != nullptr && CopyStream(stream, spool) && std::fflush(spool) == 0 && SeekTo(spool, 0);
  std::fclose(stream);
  stream = nullptr;
  if (!copied) {
    if (spool != nullptr) std::fclose(spool);
    return Failure::kCannotRead;
  }
  stream = spool;
  return Failure::kNone;
}
