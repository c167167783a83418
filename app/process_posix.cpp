// SPDX-License-Identifier: MIT
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "app/process.h"
#include "files/messages.h"

namespace {

// Every signal whose default action ends the process, but SIGKILL, which
// cannot be caught, and SIGPIPE and SIGXFSZ, which are ignored instead.
constexpr int kEndingSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
    SIGXCPU,   SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

void (*removeFile)() = nullptr;
bool outputMissing = false;

void StopOnSignal(int signalNumber) {
  removeFile();
  // Raised again and let through, the signal ends the process here, so that
  // whoever waits for it sees how it ended, even when another one came
  // during the clean-up (blocked meanwhile, it is never delivered).
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signalNumber);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

void RemoveFileOn(int signalNumber, const struct sigaction& action) {
  struct sigaction previous;
  // A signal ignored at start (nohup, a background job) stays ignored, and
  // a handler installed before main (a sanitizer's) stays in place.
  if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) return;
  sigaction(signalNumber, &action, nullptr);
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Puts on fd, the lowest closed descriptor, one that neither delivers nor
// takes anything: /dev/null, or where there is none (a chroot, a minimal
// container) one end of a pipe whose other end is closed, which reads as
// ended and fails every write (SIGPIPE is ignored before anything is
// written).
bool OpenHarmless(int fd) {
  if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) == fd) return true;  // the lowest free one
  int ends[2];
  if (pipe(ends) != 0) return false;
  if (fd == 0) {
    close(ends[1]);
    return true;  // the reading end, on fd
  }
  const bool placed = dup2(ends[1], fd) == fd;  // in place of the reading end
  close(ends[1]);
  return placed;
}

// A closed console descriptor would be taken by the next file opened, and
// text meant for the console would land in that file.
bool OpenConsoleDescriptors() {
  const bool errorOpen = IsOpen(2);
  outputMissing = !IsOpen(1);
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsOpen(fd) || OpenHarmless(fd)) continue;
    if (errorOpen) WriteErrorLine(MessageFor(Failure::kCannotOpen), "/dev/null");
    return false;
  }
  return true;
}

}  // namespace

bool PrepareProcess(void (*removeOnSignal)()) {
  if (!OpenConsoleDescriptors()) return false;
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  removeFile = removeOnSignal;
  struct sigaction action = {};
  action.sa_handler = StopOnSignal;
  sigfillset(&action.sa_mask);  // one clean-up at a time
  for (const int signalNumber : kEndingSignals) RemoveFileOn(signalNumber, action);
#ifdef SIGRTMIN
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) RemoveFileOn(signalNumber, action);
#endif
  return true;
}

bool StandardOutputWasMissing() { return outputMissing; }

bool ErrorIsTerminal() { return isatty(2) == 1; }

bool IsStandardOutput(const std::string& name) {
  struct stat named;
  struct stat output;
  return stat(name.c_str(), &named) == 0 && fstat(1, &output) == 0 && named.st_dev == output.st_dev &&
         named.st_ino == output.st_ino;
}

std::string StandardInputName() { return "/dev/stdin"; }

bool IsExistingFile(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IdentifyName(const std::string& name, FileId& id) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.number = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

std::FILE* BinaryStandardInput() { return stdin; }

struct StandardOutputPipe::State {
  int ends[2] = {-1, -1};
  std::thread copier;
  bool failed = false;  // written by the copier, read after it was joined
};

StandardOutputPipe::StandardOutputPipe() : state(new State) {}

StandardOutputPipe::~StandardOutputPipe() { Finish(); }

namespace {

// Every byte that comes through the pipe goes on to standard output; after
// a write failed the rest is read and dropped, so that the writer, which
// learns of it only from Finish, is never stuck on a full pipe.
void Copy(int from, bool& failed) {
  static char buffer[65536];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      return;
    }
    for (ssize_t done = 0; done < got && !failed;) {
      const ssize_t put = write(1, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) failed = true;
      if (put > 0) done += put;
    }
  }
}

}  // namespace

bool StandardOutputPipe::Open() {
  if (pipe2(state->ends, O_CLOEXEC) != 0) return false;
  // The converter opens the pipe anew by this name, as it opens any FIFO.
  name = "/proc/self/fd/" + std::to_string(state->ends[1]);
  try {
    state->copier = std::thread(Copy, state->ends[0], std::ref(state->failed));
  } catch (...) {
    Finish();
    return false;
  }
  return true;
}

bool StandardOutputPipe::Finish() {
  if (state->ends[1] >= 0) close(state->ends[1]);
  state->ends[1] = -1;
  if (state->copier.joinable()) state->copier.join();
  if (state->ends[0] >= 0) close(state->ends[0]);
  state->ends[0] = -1;
  return !state->failed;
}

void KeepLargeBlocksApart() {
#ifdef __GLIBC__
  // A fixed threshold also ends glibc's raising of it after each free of a
  // large block, which moves the next ones into the heap.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

bool OwnsConsoleAlone() { return false; }

void WaitForEnter() {}
