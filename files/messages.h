// SPDX-License-Identifier: MIT
// Why a conversion failed, each cause with its fixed text, and the one way an
// error line is written.
#ifndef VANTREL_FILES_MESSAGES_H_
#define VANTREL_FILES_MESSAGES_H_

#include <cstdint>
#include <string>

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

// Writes "ERROR: " and the message of format, with name in place of its
// "%s" (printed up to a NUL it may hold), to standard error, after flushing
// standard output so that the two streams keep their order.
void WriteErrorLine(const char* format, const std::string& name = "");

// The error line of a cause. Returns 0, the status of the step that failed.
std::int16_t Report(Failure failure, const std::string& name = "");

#endif  // VANTREL_FILES_MESSAGES_H_
