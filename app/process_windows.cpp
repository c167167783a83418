// SPDX-License-Identifier: MIT
#include <windows.h>

#include <cstdio>

#include "app/process.h"

namespace {

void (*removeFile)() = nullptr;

// Ctrl-C, Ctrl-Break, a closed console window, logoff or shutdown: the file
// goes first. Then Ctrl-C and Ctrl-Break end the process with the status that
// the system's own handler gives (Wine's gives 0, which would read as a
// success), at once, as no other thread may still hold a lock that an orderly
// exit would wait on; the other events end it as the system does anyway.
BOOL WINAPI StopOnControl(DWORD event) {
  removeFile();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return FALSE;
}

}  // namespace

// A missing console stream is no hazard here: the C runtime marks descriptors
// 0 to 2 open at start, with or without a handle behind them, so no file
// opened later takes their place.
bool PrepareProcess(void (*removeOnSignal)()) {
  // A name on a drive without a medium is then an ordinary open failure,
  // rather than a dialog box that a script would wait on forever.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS);
  // The C runtime buffers standard error when it is no console, so that in
  // a redirect of both streams to one file its lines would come last.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  removeFile = removeOnSignal;
  return SetConsoleCtrlHandler(StopOnControl, TRUE) != 0;
}
