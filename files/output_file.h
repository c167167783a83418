// SPDX-License-Identifier: MIT
// Writing an output without ever destroying the file that had its name: a
// regular file (or a name not yet taken) is written to a temporary file beside
// the final target and renamed onto it only once everything succeeded; a
// device or FIFO is written directly and never deleted. Links in the name are
// followed by the system, with whatever protections it applies to them.
//
// Where the system allows it (O_TMPFILE, and /proc to name the file by its
// descriptor), the temporary file has no name until the end: a run killed
// by a signal that nobody can catch leaves nothing behind. Elsewhere it is a
// named ".vantrel-XXXXXX" beside the target, removed on failure and by the
// handlers of the signals that end the process.
//
// The folder that holds the target is opened once, and everything after that
// (the temporary file, its rename, its removal) is done relative to it, never
// by a path: no parent of that folder need be searchable, its path may be of
// any length, and a folder moved meanwhile takes the output along with it.
#ifndef VANTREL_FILES_OUTPUT_FILE_H_
#define VANTREL_FILES_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "files/file_access.h"
#include "files/messages.h"

// What a caller learns of an existing regular file that Open would replace,
// before anything is created: up to headBytes of its first bytes, read
// through a descriptor of the very file the name was resolved to (fewer
// when it is shorter, none when it cannot be read). A result of judge other
// than kNone refuses the name with that failure, nothing touched.
struct ReplacedFileCheck {
  std::size_t headBytes = 0;
  std::function<Failure(const unsigned char* head, std::size_t size)> judge;
};

#if defined(VANTREL_TEST_SEAMS)
// The tests' build only: true makes every temporary file a named one, as
// where the system cannot make a file without a name.
extern bool outputFileNamedTemporaries;
#endif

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
  // never allows more than the finished one will. A device or FIFO is
  // never read, nor given to check.
  Failure Open(const std::string& name, const FileId* input, std::FILE*& stream,
               const ReplacedFileCheck* check = nullptr);

  // True after an Open that writes the file directly (a device, a FIFO, a
  // pipe): what was written cannot be taken back.
  bool WritesDirectly() const { return direct; }

  // Once the stream is closed with every byte in the file: renames a
  // temporary file onto the target (a file without a name gets one first,
  // or is linked straight under the target's name when that is new).
  // kCannotWrite when that failed; the temporary file is then gone.
  // Requires: a successful Open.
  Failure Commit();

  // Removes the temporary file, if any; a file written directly stays.
  void Abandon();

  // Removes the temporary file of the OutputFile that made one last and has
  // neither committed nor abandoned it. Async-signal-safe: for a handler of
  // a signal that ends the process.
  static void RemoveTemporaryOnSignal();

  // The temporary file's name in the target's folder (on Windows its whole
  // name); empty when written directly or while the file has no name.
  const std::string& TemporaryName() const { return temporaryName; }

 private:
  // What each platform keeps open while a temporary file exists: on POSIX
  // the descriptor of the folder that holds the target, on Windows a handle
  // of the temporary file that removes it wherever it is.
  std::intptr_t keptOpen = -1;
  std::string targetName;     // the target's name in that folder (Windows: its whole name)
  std::string temporaryName;  // the temporary file's, in the same folder (Windows: its whole name)
  int unnamed = -1;           // POSIX: a descriptor of the temporary file while it has no name
  bool replaces = false;      // an existing file is replaced: never linked straight under its name
  bool direct = false;        // a device, FIFO or pipe, written in place
};

#endif  // VANTREL_FILES_OUTPUT_FILE_H_
