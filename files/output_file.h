// SPDX-License-Identifier: MIT
// Writing an output without ever destroying the file that had its name: a
// regular file (or a name not yet taken) is written to a temporary file beside
// the final target and renamed onto it only once everything succeeded; a
// device or FIFO is written directly and never deleted. Links in the name are
// followed by the system, with whatever protections it applies to them.
//
// The folder that holds the target is opened once, and everything after that
// (the temporary file, its rename, its removal) is done relative to it, never
// by a path: no parent of that folder need be searchable, its path may be of
// any length, and a folder moved meanwhile takes the output along with it.
#ifndef VANTREL_FILES_OUTPUT_FILE_H_
#define VANTREL_FILES_OUTPUT_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "files/file_access.h"
#include "files/messages.h"

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // abandons a file that was opened and never committed

  // Opens for writing in binary mode a stream that the caller owns and
  // closes before Commit or Abandon. kCannotOpen when the name cannot be
  // written (empty, holds a NUL, names a directory, its directory is
  // missing, is a dangling link or a loop of links, the file may not be
  // written, ...); kIdenticalNames when it leads to the file input, if
  // given, before anything is created or written.
  // A new file gets the permissions that the system gives any new file
  // there; a replaced one the mode it had, less set-user-ID, set-group-ID
  // and sticky, its access ACL (none where it had none), its owner and group
  // where they can be kept, and no access for a group it cannot keep. Where
  // its ACL cannot be set, the group gets what the ACL's group entry gave
  // it, not the mask, and the named entries are lost. The temporary file
  // never allows more than the finished one will.
  Failure Open(const std::string& name, const FileId* input, std::FILE*& stream);

  // True after an Open that writes the file directly (a device, a FIFO, a
  // pipe): what was written cannot be taken back.
  bool WritesDirectly() const { return temporaryName.empty(); }

  // Once the stream is closed with every byte in the file: renames a
  // temporary file onto the target. kCannotWrite when that failed; the
  // temporary file is then gone. Requires: a successful Open.
  Failure Commit();

  // Removes the temporary file, if any; a file written directly stays.
  void Abandon();

  // Removes the temporary file of the OutputFile that made one last and has
  // neither committed nor abandoned it. Async-signal-safe: for a handler of
  // a signal that ends the process.
  static void RemoveTemporaryOnSignal();

  // The temporary file's name in the target's folder (on Windows its whole
  // name); empty when written directly.
  const std::string& TemporaryName() const { return temporaryName; }

 private:
  // What each platform keeps open while a temporary file exists: on POSIX
  // the descriptor of the folder that holds the target, on Windows a handle
  // of the temporary file that removes it wherever it is.
  std::intptr_t keptOpen = -1;
  std::string targetName;     // the target's name in that folder (Windows: its whole name)
  std::string temporaryName;  // the temporary file's, in the same folder (Windows: its whole name)
};

#endif  // VANTREL_FILES_OUTPUT_FILE_H_
