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
  std::string stdinFile;                 // standard input this file instead of the text given
  long fileSizeLimit = -1;               // RLIMIT_FSIZE in bytes, when >= 0
  long cpuSeconds = -1;                  // RLIMIT_CPU, when >= 0: a hang ends as a killed child
  long addressSpaceBytes = -1;           // RLIMIT_AS, when >= 0: memory mapped but never touched counts
  std::string workingDirectory;          // empty: the test's own; entered before uid takes effect,
                                         // as under sudo -u, so that its parents need not be searchable
  std::string root;                      // when set, the child runs chrooted there (which needs root)
  long openFiles = -1;                   // RLIMIT_NOFILE, when >= 0
  std::vector<std::string> environment;  // extra NAME=VALUE entries
  std::vector<std::string> arguments;    // after argv[0]
  std::vector<int> closedDescriptors;    // closed in the child before it starts (0, 1 or 2)
  bool unreadStdout = false;             // standard output a pipe whose reading end is closed
  int uid = -1;                          // when >= 0, the child runs as this user and group
  int gid = -1;                          // (which needs root), with no supplementary groups
  std::vector<int> groups;               // but these
  std::vector<int> ignoredSignals;       // ignored from the start, as nohup does; all others default
};

struct RunResult {
  int exitStatus = -1;    // -1 when killed by a signal
  int signal = 0;         // the signal that ended it, if any
  std::string out;        // standard output (both streams when combined)
  std::string err;        // standard error (empty when combined)
  long peakRssKiB = 0;    // the child's maximum resident set
  long stdinOffset = -1;  // with stdinFile: its offset afterwards, 0 when nothing read it
};

RunResult RunProgram(const std::string& program, const std::string& input, const RunOptions& options = {});

struct RunningChild {
  int pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output (and error, when combined)
  int err = -1;
  int stdinFile = -1;  // the file it shares as standard input, if any
};

// A program that is talked to while it runs: a test waits for a prompt on
// its standard output before typing the answer.
class Conversation {
 public:
  explicit Conversation(const std::string& program, const RunOptions& options = {});
  ~Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Reads standard output until all it has shown ends with `text`; false when
  // `seconds` pass first, or the output ends.
  bool WaitFor(const std::string& text, int seconds);
  void Type(const std::string& text);
  // End of input; the rest of both streams, and the exit status.
  RunResult End();

 private:
  RunningChild child;
  std::string out;
};

// The converter under test, with the two names typed.
RunResult RunVantrel(const std::string& input, const RunOptions& options = {});

// "\n" between and after: what a user types for the two prompts.
std::string Typed(const std::string& inputName, const std::string& outputName);

#endif  // VANTREL_TESTS_SUPPORT_RUN_BINARY_H_
