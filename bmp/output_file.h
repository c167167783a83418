// SPDX-License-Identifier: MIT
// Writing an output without ever destroying the file that had its name: a
// regular file (or a name not yet taken) is written to a temporary file beside
// the final target and renamed onto it only once everything succeeded; a
// device or FIFO is written directly and never deleted. Links in the name are
// followed by the system, with whatever protections it applies to them.
#ifndef VANTREL_BMP_OUTPUT_FILE_H_
#define VANTREL_BMP_OUTPUT_FILE_H_

#include <cstdio>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // abandons a file that was opened and never committed

  // Opens for writing in binary mode a stream that the caller owns and
  // closes before Commit or Abandon; null when the name cannot be written
  // (empty, holds a NUL, names a directory, its directory is missing, is a
  // dangling link or a loop of links, the file may not be written, ...).
  // A new file gets the permissions that the system gives any new file
  // there; a replaced one the mode it had, less set-user-ID, set-group-ID
  // and sticky, its owner and group where they can be kept, and no access
  // for a group it cannot keep. The temporary file never allows more than
  // the finished one will.
  std::FILE* Open(const std::string& name);

  // Once the stream is closed with every byte in the file: renames a
  // temporary file onto the target. 0 when that failed; the temporary file
  // is then gone. Requires: a successful Open.
  int Commit();

  // Removes the temporary file, if any; a file written directly stays.
  void Abandon();

  // Removes the temporary file of the OutputFile that made one last and has
  // neither committed nor abandoned it. Async-signal-safe: for a handler of
  // a signal that ends the process.
  static void RemoveTemporaryOnSignal();

  const std::string& TemporaryName() const { return temporaryName; }

 private:
  std::string targetName;     // the final target, links resolved
  std::string temporaryName;  // empty when written directly
};

#endif  // VANTREL_BMP_OUTPUT_FILE_H_
