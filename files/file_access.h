// SPDX-License-Identifier: MIT
// What the driver needs of the file system that each platform does its own
// way; one implementation per platform.
#ifndef VANTREL_FILES_FILE_ACCESS_H_
#define VANTREL_FILES_FILE_ACCESS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/messages.h"

// Opens the file of a name as typed (UTF-8 where it is not ASCII) for reading
// in binary mode; null when it cannot be opened or the name holds a NUL.
std::FILE* OpenForReading(const std::string& name);

// An input that cannot be read twice (a pipe, a FIFO, a socket) is copied
// first, in blocks of kSpoolBlockBytes, to a temporary file that no name
// leads to (in $TMPDIR, else /tmp; where no unnamed file can be made there,
// a named one removed at once), and stream becomes that file, positioned at
// its start and closed where the original was. Any other stream stays as it
// is. kCannotRead when the copy fails (a read error, no space): stream is
// then closed and null.
constexpr std::size_t kSpoolBlockBytes = 65536;
Failure SpoolIfNotSeekable(std::FILE*& stream);

// Copies the rest of from into to, kSpoolBlockBytes at a time: false on a
// read or write error, or when the block cannot be had.
bool CopyStream(std::FILE* from, std::FILE* to);

// The rest of SpoolIfNotSeekable once the platform made its spool (null
// when it could not): stream copied into it and closed, and the spool, at
// its start, in its place; kCannotRead, and stream null, when that fails.
Failure SpoolInto(std::FILE*& stream, std::FILE* spool);

// Positions the stream at an absolute byte offset; false on failure.
bool SeekTo(std::FILE* stream, std::uint64_t offset);

// True when the names are equal, or both designate one existing file (through
// another path, a link or, where the file system ignores it, letter case).
bool DesignateOneFile(const std::string& a, const std::string& b);

// An open file whatever name led to it: its device (or volume) and its
// number there.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileId& other) const { return device == other.device && number == other.number; }
};

// The identity of the file open as stream; false when it cannot be learnt.
bool IdentifyStream(std::FILE* stream, FileId& id);

// False only when the stream is a regular file that holds fewer than bytes
// bytes after its position: where that cannot be known, true.
bool StreamHolds(std::FILE* stream, std::uint64_t bytes);

#endif  // VANTREL_FILES_FILE_ACCESS_H_
