// SPDX-License-Identifier: MIT
// A fresh directory per test, removed with everything in it afterwards.
#ifndef VANTREL_TESTS_SUPPORT_TEMP_DIR_H_
#define VANTREL_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <vector>

#include "tests/support/bmp_fixtures.h"

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return root; }
  std::string Path(const std::string& name) const { return root + "/" + name; }
  std::string Write(const std::string& name, const Bytes& bytes) const;  // returns the full path
  bool Exists(const std::string& name) const;
  // The names in the directory, sorted; "." and ".." left out.
  std::vector<std::string> List() const;

 private:
  std::string root;
};

#endif  // VANTREL_TESTS_SUPPORT_TEMP_DIR_H_
