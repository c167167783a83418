// SPDX-License-Identifier: MIT
// What the driver needs of the file system that each platform does its own
// way; one implementation per platform.
#ifndef VANTREL_BMP_FILE_ACCESS_H_
#define VANTREL_BMP_FILE_ACCESS_H_

#include <cstdint>
#include <cstdio>
#include <string>

// Opens the file of a name as typed (UTF-8 where it is not ASCII) for reading
// in binary mode; null when it cannot be opened or the name holds a NUL.
std::FILE* OpenForReading(const std::string& name);

// Positions the stream at an absolute byte offset; false on failure.
bool SeekTo(std::FILE* stream, std::uint64_t offset);

// True when the names are equal, or both designate one existing file (through
// another path, a link or, where the file system ignores it, letter case).
bool DesignateOneFile(const std::string& a, const std::string& b);

#endif  // VANTREL_BMP_FILE_ACCESS_H_
