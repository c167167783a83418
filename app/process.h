// SPDX-License-Identifier: MIT
// What the process needs before it touches any file, wherever it was started
// from: each platform supplies its own implementation of this one call.
#ifndef VANTREL_APP_PROCESS_H_
#define VANTREL_APP_PROCESS_H_

// Makes sure that no file opened later can take the place of the console
// streams, that a full disk, a file size limit or a closed pipe is an
// ordinary write failure, that standard error is unbuffered (so that both
// streams redirected to one file keep the order of their lines), and that an
// interrupt or a termination request first calls removeOnSignal (which must
// be async-signal-safe) and then ends the process the way that request would
// have. false when the process cannot be made safe; it should then stop at
// once.
bool PrepareProcess(void (*removeOnSignal)());

#endif  // VANTREL_APP_PROCESS_H_
