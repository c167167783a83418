// SPDX-License-Identifier: MIT
#include "files/messages.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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

namespace vantrel {

namespace {

class Standard final : public ConsoleSink {
 public:
  void Write(ConsoleStream stream, const char* text, std::size_t size) override {
    if (stream == ConsoleStream::kError) std::fflush(stdout);
    std::fwrite(text, 1, size, stream == ConsoleStream::kError ? stderr : stdout);
  }
};

class Silent final : public ConsoleSink {
 public:
  void Write(ConsoleStream, const char*, std::size_t) override {}
};

}  // namespace

ConsoleSink& StandardStreams() {
  static Standard standard;
  return standard;
}

ConsoleSink& NoConsole() {
  static Silent silent;
  return silent;
}

}  // namespace vantrel

namespace {

// A message's text around its "%s", and the name to go there.
struct MessageParts {
  const char* head;
  std::size_t headSize;
  const char* name;  // up to a NUL it holds
  const char* tail;
};

MessageParts PartsOf(const char* format, const std::string& name) {
  const char* at = std::strstr(format, "%s");
  if (at == nullptr) return MessageParts{format, std::strlen(format), "", ""};
  return MessageParts{format, static_cast<std::size_t>(at - format), name.c_str(), at + 2};
}

}  // namespace

std::string MessageText(const char* format, const std::string& name) {
  const MessageParts m = PartsOf(format, name);
  return std::string(m.head, m.headSize) + m.name + m.tail;
}

void WriteErrorLine(const char* format, const std::string& name, vantrel::ConsoleSink& console) {
  // The name is spliced in rather than used as a format, since it may hold a
  // %; and the line is put together on the stack, since the message may be
  // that memory ran out, unless it is longer than any name of a file.
  const MessageParts m = PartsOf(format, name);
  const std::size_t nameSize = std::strlen(m.name), tailSize = std::strlen(m.tail);
  static const char kLead[] = "ERROR: ";
  const std::size_t size = sizeof kLead - 1 + m.headSize + nameSize + tailSize + 1;
  char onStack[8192];
  std::string onHeap;
  char* line = onStack;
  if (size > sizeof onStack) {
    onHeap.resize(size);
    line = &onHeap[0];
  }
  char* at = line;
  for (const auto& [text, length] : {std::pair<const char*, std::size_t>{kLead, sizeof kLead - 1},
                                     {m.head, m.headSize},
                                     {m.name, nameSize},
                                     {m.tail, tailSize},
                                     {"\n", 1}}) {
    std::memcpy(at, text, length);
    at += length;
  }
  console.Write(vantrel::ConsoleStream::kError, line, size);
}

std::int16_t Report(Failure failure, const std::string& name, vantrel::ConsoleSink& console) {
  WriteErrorLine(MessageFor(failure), name, console);
  return 0;
}
