// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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
