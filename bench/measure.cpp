// SPDX-License-Identifier: MIT
// Runs one command as a benchmark step: standard input from a file, both
// output streams discarded; prints its wall time in seconds and its peak
// resident memory in KiB, or fails when the command did. Before the clock
// starts, each --input file is evicted from the page cache and read back
// once, so that every tool meets its input in the same state (in memory,
// clean, not just written), and each --remove file is deleted, so that every
// tool writes a new output.
//   measure [--input FILE]... [--remove FILE]... STDIN_FILE COMMAND [ARGUMENTS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool EvictAndReadBack(const char* name) {
  const int fd = open(name, O_RDONLY);
  if (fd < 0) return false;
  // Dirty pages cannot be dropped: write them out first.
  bool ok = fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  std::vector<char> block(1 << 20);
  for (ssize_t got; ok && (got = read(fd, block.data(), block.size())) != 0;) ok = got > 0;
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  for (; arg + 1 < argc; arg += 2) {
    if (std::strcmp(argv[arg], "--input") == 0) {
      if (!EvictAndReadBack(argv[arg + 1])) {
        std::perror(argv[arg + 1]);
        return 2;
      }
    } else if (std::strcmp(argv[arg], "--remove") == 0) {
      if (unlink(argv[arg + 1]) != 0 && errno != ENOENT) {
        std::perror(argv[arg + 1]);
        return 2;
      }
    } else {
      break;
    }
  }
  if (argc - arg < 2) {
    std::fprintf(stderr, "usage: measure [--input FILE]... [--remove FILE]... STDIN_FILE COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  const char* stdinName = argv[arg];
  char** command = argv + arg + 1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    const int input = open(stdinName, O_RDONLY);
    const int sink = open("/dev/null", O_WRONLY);
    if (input < 0 || sink < 0) _exit(127);
    dup2(input, 0);
    dup2(sink, 1);
    dup2(sink, 2);
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return 2;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measure: %s failed\n", command[0]);
    return 2;
  }
  std::printf("%.6f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}
