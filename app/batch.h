// SPDX-License-Identifier: MIT
// The batch form: every name an input, each converted on its own onto an
// output named after it, one result line a file on standard output.
#ifndef VANTREL_APP_BATCH_H_
#define VANTREL_APP_BATCH_H_

#include <string>

#include "app/command_line.h"

// The output of input as -d and --suffix of command name it. windowsNames:
// a folder ends at "\" or a drive's ":" too.
std::string BatchOutputName(const std::string& input, const CommandLine& command, bool windowsNames);

// A name or message as a result line holds it: tab, line end and backslash
// as \t, \n and \\, so that a line is one file and a field never parts.
std::string EscapedField(const std::string& text);

// Converts each input of command (the operands, then the names of its list,
// read one at a time as they are converted), a failure reported and the
// next one taken. Returns the exit status: 0 when every file converted.
int RunBatch(const CommandLine& command, bool windowsNames);

#endif  // VANTREL_APP_BATCH_H_
