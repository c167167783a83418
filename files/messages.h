// SPDX-License-Identifier: MIT
// Why a conversion failed, each cause with its fixed text, and the one way an
// error line is written.
#ifndef VANTREL_FILES_MESSAGES_H_
#define VANTREL_FILES_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

// The console of a conversion: standard output (banner, prompts,
// statistics) or standard error (progress and error lines).
enum class ConsoleStream { kOutput, kError };

// Where a conversion's console text goes, each piece the moment the program
// writes it: a line, or a blank line and a line, ending in '\n'.
class ConsoleSink {
 public:
  virtual void Write(ConsoleStream stream, const char* text, std::size_t size) = 0;

 protected:
  ~ConsoleSink() = default;
};

// The program's console: standard output, and standard error after standard
// output was flushed, so that on a console the two keep their order.
ConsoleSink& StandardStreams();
// A console that shows nothing.
ConsoleSink& NoConsole();

}  // namespace vantrel

enum class Failure {
  kNone,
  kIdenticalNames,
  kCannotOpen,
  kOutOfMemory,
  kCannotRead,
  kInvalidFormat,
  kNot24Bit,
  kCompressed,
  kTooLarge,
  kCannotWrite,
  kReplacesOriginal,  // the output would replace an image of the input's kind
};

// The message of a cause, with "%s" where the file's name goes; "" for kNone.
const char* MessageFor(Failure failure);

// The message of format with name in place of its "%s" (up to a NUL that
// name may hold), as an error line shows it.
std::string MessageText(const char* format, const std::string& name = "");

// Writes "ERROR: " and the message of format, with name in place of its
// "%s", as one piece of standard error of console.
void WriteErrorLine(const char* format, const std::string& name = "",
                    vantrel::ConsoleSink& console = vantrel::StandardStreams());

// The error line of a cause. Returns 0, the status of the step that failed.
std::int16_t Report(Failure failure, const std::string& name = "",
                    vantrel::ConsoleSink& console = vantrel::StandardStreams());

#endif  // VANTREL_FILES_MESSAGES_H_
