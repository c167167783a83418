// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "files/file_access.h"

namespace {

bool HoldsNul(const std::string& name) { return name.find('\0') != std::string::npos; }

// The folder of the spool: $TMPDIR when it is set to an absolute path.
std::string SpoolFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] == '/' ? folder : "/tmp";
}

// A new read-write file that no name leads to, in folder: -1 on failure.
int CreateSpool(const std::string& folder) {
#if defined(O_TMPFILE)
  const int unnamed = openat(AT_FDCWD, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
#endif
  // A named one, removed at once; no signal comes between the two.
  std::string name = folder + "/.vantrel-spool-XXXXXX";
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return named;
}

}  // namespace

Failure SpoolIfNotSeekable(std::FILE*& stream) {
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return Failure::kNone;
  std::FILE* spool = nullptr;
  const int fd = CreateSpool(SpoolFolder());
  if (fd >= 0 && (spool = fdopen(fd, "w+b")) == nullptr) close(fd);
  return SpoolInto(stream, spool);
}

// A name with a NUL in it would open the file named by its first part.
std::FILE* OpenForReading(const std::string& name) { return HoldsNul(name) ? nullptr : std::fopen(name.c_str(), "rb"); }

bool SeekTo(std::FILE* stream, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool DesignateOneFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (HoldsNul(a) || HoldsNul(b)) return false;
  struct stat sa;
  struct stat sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IdentifyStream(std::FILE* stream, FileId& id) {
  struct stat st;
  if (fstat(fileno(stream), &st) != 0) return false;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.number = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool StreamHolds(std::FILE* stream, std::uint64_t bytes) {
  struct stat st;
  const off_t at = ftello(stream);
  if (at < 0 || fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return st.st_size >= at && static_cast<std::uint64_t>(st.st_size - at) >= bytes;
}
