// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/process.h"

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
  // Blocked while this handler runs, the signal ends the process on return,
  // so that whoever waits for it sees how it ended.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void RemoveFileOn(int signalNumber, const struct sigaction& action) {
  struct sigaction previous;
  // A signal ignored at start (nohup, a background job) stays ignored, and
  // a handler installed before main (a sanitizer's) stays in place.
  if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) return;
  sigaction(signalNumber, &action, nullptr);
}

// A closed console descriptor would be taken by the next file opened, and
// text meant for the console would land in that file.
bool OpenConsoleDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;  // lower descriptors are open, so it can only be fd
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
