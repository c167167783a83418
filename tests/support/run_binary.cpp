// SPDX-License-Identifier: MIT
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

// Starts a program in a forked child with its console streams redirected, then gathers what it
// printed, how it ended and its peak memory. RunProgram calls Spawn and Finish back to back; a
// Conversation keeps the RunningChild between the two, so WaitFor and Type can alternate before
// End hands it to Finish. In that struct, -1 in pid, in or stdinFile means nothing is left there
// to reap or close.
void Pipe(int fds[2]) {
  // Close-on-exec keeps these ends out of the executed program; the copies dup2 makes in Spawn do
  // not carry the flag, so they survive.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// Appends what one read gives; false at end of file.
bool ReadSome(int fd, std::string& to) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  // A read error ends the stream just as end of file does.
  if (got <= 0) return false;
  to.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// Safe to repeat: the -1 stops a second call from closing a descriptor number that has since been
// reused.
void CloseInput(RunningChild& child) {
  if (child.in >= 0) close(child.in);
  child.in = -1;
}

RunningChild Spawn(const std::string& program, const RunOptions& options) {
  int in[2], out[2], err[2];
  Pipe(in);
  Pipe(out);
  Pipe(err);
  // Shared with the child, so that its offset afterwards tells whether the
  // child read it.
  const int stdinFile = options.stdinFile.empty() ? -1 : open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (!options.stdinFile.empty() && stdinFile < 0) throw std::runtime_error("cannot open " + options.stdinFile);
  const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());  // not made after fork
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.closeStdin) {
      const int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
    } else if (stdinFile >= 0) {
      dup2(stdinFile, 0);
    } else {
      dup2(in[0], 0);
    }
    dup2(out[1], 1);
    // Taken from the pipe, before unreadStdout replaces descriptor 1, so standard error is still
    // captured when both options are set.
    dup2(options.combined ? out[1] : err[1], 2);
    if (options.unreadStdout) {
      int unread[2];
      if (pipe(unread) != 0) _exit(127);
      // With no reader left, a write to standard output raises SIGPIPE, or fails with EPIPE where
      // that signal is ignored.
      close(unread[0]);
      dup2(unread[1], 1);
      close(unread[1]);
    }
    // Nothing but the console streams, whatever the test itself inherited,
    // so that the program's files get the descriptors they would get.
    if (close_range(3, ~0u, 0) != 0)
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    // Must follow the dup2 calls, which would open 0, 1 and 2 again.
    for (const int fd : options.closedDescriptors) close(fd);
    // Every signal as a user's shell leaves it: one ignored here would stay ignored.
    for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
    // Ignored signals stay ignored across exec; set after the loop above, which would undo them.
    for (const int number : options.ignoredSignals) signal(number, SIG_IGN);
    // From here on workingDirectory and the program's path are resolved inside the new root.
    if (!options.root.empty() && (chroot(options.root.c_str()) != 0 || chdir("/") != 0)) _exit(127);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(127);
    // The user changes last: once root is given up, setting the groups would be refused.
    if (options.uid >= 0 &&
        (setgroups(groups.size(), groups.data()) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0 ||
         setuid(static_cast<uid_t>(options.uid)) != 0))
      _exit(127);
    if (options.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.cpuSeconds >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.cpuSeconds), static_cast<rlim_t>(options.cpuSeconds)};
      setrlimit(RLIMIT_CPU, &limit);
    }
    if (options.openFiles >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.openFiles), static_cast<rlim_t>(options.openFiles)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.addressSpaceBytes >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.addressSpaceBytes),
                         static_cast<rlim_t>(options.addressSpaceBytes)};
      setrlimit(RLIMIT_AS, &limit);
    }
    // putenv keeps the pointer instead of copying; the strings in options live until exec.
    for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test, and the caller sees exit status 127.
    _exit(127);
  }
  // While the parent held a writing end of out or err, reading them would never meet end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);  // the child may exit before reading all it was sent
  RunningChild child{pid, in[1], out[0], err[0], stdinFile};
  // Finish then never polls the input, and any text passed to it goes unused.
  if (options.closeStdin || stdinFile >= 0) CloseInput(child);
  return child;
}

// Feeds `input` (then end of file) and collects both streams until they end;
// then waits for the child.
void Finish(RunningChild& child, const std::string& input, RunResult& result) {
  std::size_t written = 0;
  if (input.empty()) CloseInput(child);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    int outAt = -1, errAt = -1, inAt = -1;
    // Open descriptors are packed from index 0: with out ended but err and in open, errAt is 0,
    // inAt 1 and outAt stays -1.
    if (outOpen) fds[outAt = n++] = {child.out, POLLIN, 0};
    if (errOpen) fds[errAt = n++] = {child.err, POLLIN, 0};
    if (child.in >= 0) fds[inAt = n++] = {child.in, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, since a hangup may come without POLLIN; the read then returns 0 and ends
    // the stream.
    if (outAt >= 0 && fds[outAt].revents != 0) outOpen = ReadSome(child.out, result.out);
    if (errAt >= 0 && fds[errAt].revents != 0) errOpen = ReadSome(child.err, result.err);
    if (inAt >= 0 && fds[inAt].revents != 0) {
      const ssize_t put = write(child.in, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A failed write, as after the child has exited, stops the feeding but not the collecting.
      if (put <= 0 || written == input.size()) CloseInput(child);
    }
  }
  CloseInput(child);
  close(child.out);
  close(child.err);
  int status = 0;
  rusage usage{};
  while (wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Tells ~Conversation that the child has been reaped.
  child.pid = -1;
  if (child.stdinFile >= 0) {
    result.stdinOffset = static_cast<long>(lseek(child.stdinFile, 0, SEEK_CUR));
    close(child.stdinFile);
    child.stdinFile = -1;
  }
  result.peakRssKiB = usage.ru_maxrss;
  // Exit code 3 gives exitStatus 3 and signal 0; death by SIGKILL gives -1 and 9.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::string& input, const RunOptions& options) {
  RunningChild child = Spawn(program, options);
  RunResult result;
  Finish(child, input, result);
  return result;
}

Conversation::Conversation(const std::string& program, const RunOptions& options) : child(Spawn(program, options)) {}

Conversation::~Conversation() {
  // Without an earlier End, this closes the input and waits for the child, so no zombie remains.
  if (child.pid >= 0) End();
}

bool Conversation::WaitFor(const std::string& text, int seconds) {
  const auto ends = [&] {
    return out.size() >= text.size() && out.compare(out.size() - text.size(), text.size(), text) == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ends()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd fd{child.out, POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked even when the child is silent.
    if (poll(&fd, 1, 100) > 0 && !ReadSome(child.out, out)) return ends();
  }
  return true;
}

void Conversation::Type(const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t put = write(child.in, text.data() + written, text.size() - written);
    // Gives up silently on failure, including after End, when in is -1.
    if (put <= 0) return;
    written += static_cast<std::size_t>(put);
  }
}

RunResult Conversation::End() {
  RunResult result;
  // Starts from what WaitFor already read, so the result holds the whole output.
  result.out = out;
  Finish(child, "", result);
  return result;
}

RunResult RunVantrel(const std::string& input, const RunOptions& options) {
  return RunProgram(VANTREL_BINARY, input, options);
}

std::string Typed(const std::string& inputName, const std::string& outputName) {
  return inputName + "\n" + outputName + "\n";
}
