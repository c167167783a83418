// SPDX-License-Identifier: MIT
// Runs a program as a user would: text typed on standard input, both output
// streams captured.
#ifndef VANTREL_TESTS_SUPPORT_RUN_BINARY_H_
#define VANTREL_TESTS_SUPPORT_RUN_BINARY_H_

#include <string>
#include <vector>

struct RunOptions {
  bool combined = false;                 // standard error into the same pipe as standard output
  bool closeStdin = false;               // no standard input at all (reads meet end of file)
  long fileSizeLimit = -1;               // RLIMIT_FSIZE in bytes, when >= 0
  std::string workingDirectory;          // empty: the test's own
  std::vector<std::string> environment;  // extra NAME=VALUE entries
  std::vector<std::string> arguments;    // after argv[0]
};

struct RunResult {
  int exitStatus = -1;  // -1 when killed by a signal
  int signal = 0;       // the signal that ended it, if any
  std::string out;      // standard output (both streams when combined)
  std::string err;      // standard error (empty when combined)
};

RunResult RunProgram(const std::string& program, const std::string& input, const RunOptions& options = {});

// The converter under test, with the two names typed.
RunResult RunVantrel(const std::string& input, const RunOptions& options = {});

// "\n" between and after: what a user types for the two prompts.
std::string Typed(const std::string& inputName, const std::string& outputName);

#endif  // VANTREL_TESTS_SUPPORT_RUN_BINARY_H_
