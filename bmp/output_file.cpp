// SPDX-License-Identifier: MIT
#include "bmp/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links to the name that will really be written, so that a
// link keeps pointing at the new file. The target need not exist yet.
bool ResolveFinalTarget(const std::string& name, std::string& target) {
  target = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    for (;;) {
      const ssize_t n = readlink(target.c_str(), buffer.data(), buffer.size());
      if (n < 0) return false;
      if (static_cast<std::size_t>(n) < buffer.size()) {
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        target = (!link.empty() && link[0] == '/') ? link : DirectoryOf(target) + "/" + link;
        break;
      }
      buffer.resize(buffer.size() * 2);  // the link grew since lstat
    }
  }
  return false;  // a loop of links
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

std::FILE* OutputFile::Open(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.back() == '/') return nullptr;
  if (!ResolveFinalTarget(name, targetName)) return nullptr;

  mode_t mode = NewFileMode();
  bool replaced = false;
  struct stat st;
  if (stat(targetName.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO cannot be replaced by renaming, and must never be deleted.
      stream = std::fopen(targetName.c_str(), "wb");
      return stream;
    }
    // Replacing by rename needs only the directory's permission; the file's
    // own must allow writing too, as it would for writing in place.
    if (access(targetName.c_str(), W_OK) != 0) return nullptr;
    mode = st.st_mode & 07777;
    replaced = true;
  }

  std::string pattern = DirectoryOf(targetName) + "/.vantrel-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  temporaryName = pattern;
  // The new file takes the place of the old one with its mode and, where we
  // may set them, its owner and group. Failing that, the data still counts.
  if (replaced && fchown(fd, st.st_uid, st.st_gid) != 0) {
  }
  if (fchmod(fd, mode) != 0) {
  }
  stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    unlink(temporaryName.c_str());
    temporaryName.clear();
  }
  return stream;
}

int OutputFile::Commit() {
  if (stream == nullptr) return 0;
  int ok = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  if (std::fclose(stream) != 0) ok = 0;
  stream = nullptr;
  if (!temporaryName.empty()) {
    if (ok && std::rename(temporaryName.c_str(), targetName.c_str()) != 0) ok = 0;
    if (!ok) unlink(temporaryName.c_str());
    temporaryName.clear();
  }
  return ok;
}

void OutputFile::Abandon() {
  if (stream != nullptr) {
    std::fclose(stream);
    stream = nullptr;
  }
  if (!temporaryName.empty()) {
    unlink(temporaryName.c_str());
    temporaryName.clear();
  }
}
