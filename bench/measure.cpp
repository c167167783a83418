// SPDX-License-Identifier: MIT
// Runs one command as a benchmark step: standard input from a file, both
// output streams discarded; prints its wall time in seconds and its peak
// resident memory in KiB, or fails when the command did.
//   measure STDIN_FILE COMMAND [ARGUMENTS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure STDIN_FILE COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    const int input = open(argv[1], O_RDONLY);
    const int sink = open("/dev/null", O_WRONLY);
    if (input < 0 || sink < 0) _exit(127);
    dup2(input, 0);
    dup2(sink, 1);
    dup2(sink, 2);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return 2;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measure: %s failed\n", argv[2]);
    return 2;
  }
  std::printf("%.6f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}
