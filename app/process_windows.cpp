// SPDX-License-Identifier: MIT
#include <windows.h>

#include "app/process.h"

void PrepareProcess() {
  // A name on a drive without a medium is then an ordinary open failure,
  // rather than a dialog box that a script would wait on forever.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS);
}
