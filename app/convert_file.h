// SPDX-License-Identifier: MIT
// The program's whole job as a call: one BMP file converted into another,
// with the program's output bytes, safe placement, failures and console
// text, for a program that wants them without running vantrel. Safe from any
// thread: each call has a palette table of its own, never colorTable.
#ifndef VANTREL_APP_CONVERT_FILE_H_
#define VANTREL_APP_CONVERT_FILE_H_

#include <string>

#include "files/messages.h"

namespace vantrel {

struct ConvertOptions {
  int maxColors = 236;  // 1 to 256; the program's 236 leaves 20 entries for a system palette
};

enum class ConvertStatus { kOk, kBadArgument, kFailed };

struct ConvertResult {
  ConvertStatus status = ConvertStatus::kOk;
  Failure failure = Failure::kNone;  // kFailed: the program's cause
  // kFailed: what the error line says after "ERROR: ", the file's name in
  // it where the message has one; kBadArgument: why the options were
  // refused; "" for kOk.
  std::string message;
  // Whether the mapping pass ran (also when it stopped at a failure), and
  // the figures of its statistics lines.
  bool hasStatistics = false;
  int colorCount = 0;
  double maximumError = 0.0;
  double averageError = 0.0;
};

// Converts input into output as the program does, writing to sink each
// console line the program writes during a conversion (the progress lines,
// the statistics, an error line), the moment it does, on its stream; with a
// null sink nothing is printed. The names are taken as they are, without
// the dialogue's banner and prompts.
ConvertResult ConvertFile(const std::string& input, const std::string& output, const ConvertOptions& options = {},
                          ConsoleSink* sink = nullptr);

}  // namespace vantrel

#endif  // VANTREL_APP_CONVERT_FILE_H_
