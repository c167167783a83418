// SPDX-License-Identifier: MIT
// What the process needs before it touches any file, wherever it was started
// from: each platform supplies its own implementation of this one call.
#ifndef VANTREL_APP_PROCESS_H_
#define VANTREL_APP_PROCESS_H_

#include <cstdio>
#include <memory>
#include <string>

#include "files/file_access.h"

// Makes sure that no file opened later can take the place of the console
// streams, that a full disk, a file size limit or a closed pipe is an
// ordinary write failure, that standard error is unbuffered (so that both
// streams redirected to one file keep the order of their lines), and that an
// interrupt or a termination request first calls removeOnSignal (which must
// be async-signal-safe) and then ends the process the way that request would
// have. false when the process cannot be made safe; it should then stop at
// once.
bool PrepareProcess(void (*removeOnSignal)());

// Whether standard output had nothing behind it when the process started
// (closed, or no handle), so that what PrepareProcess put there in its
// place took whatever was written to it. Valid after PrepareProcess.
bool StandardOutputWasMissing();

// Whether standard error is a terminal (a console on Windows), where a
// line may be rewritten in place.
bool ErrorIsTerminal();

// Whether name leads to the very file, pipe or device that standard output
// is open on.
bool IsStandardOutput(const std::string& name);

// A name under which standard input can be opened as the input; "" where
// the platform has none.
std::string StandardInputName();

// Whether name is an existing file that is not a folder.
bool IsExistingFile(const std::string& name);

// The identity of the existing file of a name, found without opening it
// for reading (which a FIFO would wait on); false when there is none.
bool IdentifyName(const std::string& name, FileId& id);

// Standard input in binary mode, for a list of names that may hold any byte.
std::FILE* BinaryStandardInput();

// Standard output under a name the converter opens as any output: the
// writing end of a pipe whose bytes a thread of its own copies to standard
// output as they come, so that the image goes there directly (honouring an
// append) whatever standard output is: a regular file, a pipe, a socket, a
// terminal.
class StandardOutputPipe {
 public:
  StandardOutputPipe();
  StandardOutputPipe(const StandardOutputPipe&) = delete;
  StandardOutputPipe& operator=(const StandardOutputPipe&) = delete;
  ~StandardOutputPipe();  // Finish() when it was not called

  // false when the pipe or its thread cannot be had.
  bool Open();
  // The name that opens the pipe's writing end.
  const std::string& Name() const { return name; }
  // Once whoever opened Name() closed it: waits for the thread. true when
  // every byte reached standard output.
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> state;
  std::string name;
};

// Before many conversions in one process: large blocks go back to the
// system when freed, rather than stay in the heap, where the tables that
// each conversion zeroes would then be touched, and kept, whole.
void KeepLargeBlocksApart();

// Windows: whether this process is the only one attached to its console,
// as when it was started from Explorer (a double-click, files dropped on
// it), whose window closes as soon as it ends; a program started from cmd,
// PowerShell or a script shares theirs. false elsewhere.
bool OwnsConsoleAlone();

// Asks for Enter on the console and waits for it (or the end of input).
void WaitForEnter();

#endif  // VANTREL_APP_PROCESS_H_
