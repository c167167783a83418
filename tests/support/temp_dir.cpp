// SPDX-License-Identifier: MIT
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// Creates a uniquely named directory under TMPDIR, or /tmp when that is unset or empty, and
// deletes it on destruction; the other methods work on names inside it.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vantrel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern is the real path only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  const std::string full = Path(name);
  WriteFileBytes(full, bytes);
  return full;
}

bool TempDir::Exists(const std::string& name) const {
  struct stat st;
  // lstat does not follow links, so a dangling symlink exists too.
  return lstat(Path(name).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
