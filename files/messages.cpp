// SPDX-License-Identifier: MIT
#include "files/messages.h"

#include <cstdio>
#include <cstring>

const char* MessageFor(Failure failure) {
  switch (failure) {
    case Failure::kNone: return "";
    case Failure::kIdenticalNames: return "file names are identical";
    case Failure::kCannotOpen: return "could not open file %s";
    case Failure::kOutOfMemory: return "out of memory";
    case Failure::kCannotRead: return "could not read from file %s";
    case Failure::kInvalidFormat: return "file %s invalid BMP format";
    case Failure::kNot24Bit: return "file %s not 24-bit BMP file";
    case Failure::kCompressed: return "file %s compressed BMP not supported";
    case Failure::kTooLarge: return "file %s image too large";
    case Failure::kCannotWrite: return "could not write to file %s";
    case Failure::kReplacesOriginal: return "output file %s is a 24-bit BMP image (give -f to replace it)";
  }
  return "";
}

void WriteErrorLine(const char* format, const std::string& name) {
  std::fflush(stdout);
  // The name is spliced in rather than used as a format, since it may hold a
  // %; and nothing is allocated, since the message may be that memory ran out.
  const char* at = std::strstr(format, "%s");
  const std::size_t head = at == nullptr ? std::strlen(format) : static_cast<std::size_t>(at - format);
  std::fprintf(stderr, "ERROR: %.*s%s%s\n", static_cast<int>(head), format, at == nullptr ? "" : name.c_str(),
               at == nullptr ? "" : at + 2);
}

std::int16_t Report(Failure failure, const std::string& name) {
  WriteErrorLine(MessageFor(failure), name);
  return 0;
}
