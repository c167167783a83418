// SPDX-License-Identifier: MIT
#include "bmp/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#ifndef O_PATH
#define O_PATH O_RDONLY  // where there is no O_PATH, a name is found by opening it for reading
#endif

namespace {

// The temporary file that a signal handler must remove: a name made and
// stored before the file exists, cleared only once the file is gone.
std::atomic<const char*> pendingTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "a signal handler reads it");

// Every signal waits while a temporary file comes or goes, so that a handler
// never meets a file that exists but is not listed, or a name listed after
// its file was renamed away.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved;
};

std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The name, free of links, of the file that the system found for fd: from
// /proc where it has one, else realpath. Either must lead back to the very
// same file, so that a name that moved or went meanwhile is never used.
bool ResolvedName(int fd, const std::string& name, const struct stat& found, std::string& resolved) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX + 1];
  const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    resolved.assign(buffer, static_cast<std::size_t>(length));
  } else {
    char* real = realpath(name.c_str(), nullptr);
    if (real == nullptr) return false;
    resolved = real;
    std::free(real);
  }
  struct stat st;
  return lstat(resolved.c_str(), &st) == 0 && st.st_dev == found.st_dev && st.st_ino == found.st_ino;
}

// A name that nobody can foresee only makes creation retry; O_EXCL alone
// keeps a planted file or link from being used.
std::string TemporaryCandidate(const std::string& directory, std::uint64_t attempt) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                    (static_cast<std::uint64_t>(getpid()) << 12) ^ (attempt * 0x9E3779B97F4A7C15u);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  std::string name = directory + "/.vantrel-";
  for (int i = 0; i < 6; ++i, x /= 62) name.push_back(kLetters[x % 62]);
  return name;
}

// Creates a new temporary file with the given permissions, which the umask
// or the directory's default ACL narrow as for any new file, and lists it
// for the signal handler. The descriptor, or -1 with name empty.
int CreateTemporary(const std::string& directory, mode_t mode, std::string& name) {
  const SignalsHeld held;
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryCandidate(directory, attempt);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      pendingTemporary.store(name.c_str());
      return fd;
    }
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
}

// Removes the temporary file (unless it was renamed) and its listing.
void DropTemporary(std::string& name, bool remove) {
  {
    const SignalsHeld held;
    if (remove) unlink(name.c_str());
    const char* listed = name.c_str();
    pendingTemporary.compare_exchange_strong(listed, nullptr);
  }
  name.clear();
}

// The replaced file's owner and group where they may be set, at least its
// group where the runner belongs to it, and its mode without the bits that
// no copy should inherit. A group that could not be kept gets nothing: its
// members never had the access that the mode gave the old group.
void TakeOverAttributes(int fd, const struct stat& replaced) {
  if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
    // Neither could be kept: the check below takes the group's access away.
  }
  mode_t mode = replaced.st_mode & 0777;  // set-user-ID, set-group-ID and sticky dropped
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_gid != replaced.st_gid) mode &= ~mode_t{070};
  // Failing that, the file keeps the narrower mode it was made with.
  if (fchmod(fd, mode) != 0) {
  }
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

std::FILE* OutputFile::Open(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.back() == '/') return nullptr;

  // The system follows the links, with whatever protection it gives links
  // in shared folders; only a name that is not there at all makes a new
  // file, so a dangling link or a loop of links is refused.
  struct stat st;
  bool replacing = false;
  const int found = open(name.c_str(), O_PATH | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (found < 0) {
    if (errno != ENOENT || lstat(name.c_str(), &st) == 0 || errno != ENOENT) return nullptr;
    targetName = name;
  } else {
    std::string resolved;
    const bool known = fstat(found, &st) == 0 && (!S_ISREG(st.st_mode) || ResolvedName(found, name, st, resolved));
    close(found);
    if (!known || S_ISDIR(st.st_mode)) return nullptr;
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO cannot be replaced by renaming, and must never be
      // deleted; the file written must be the one just found.
      const int fd = open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      struct stat opened;
      if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
        close(fd);
        return nullptr;
      }
      std::FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
      if (fd >= 0 && stream == nullptr) close(fd);
      return stream;
    }
    // Replacing by rename needs only the directory's permission; the file's
    // own must allow writing too, as it would for writing in place.
    if (access(resolved.c_str(), W_OK) != 0) return nullptr;
    targetName = resolved;
    replacing = true;
  }

  // A new file is made as any other would be; a replacing one starts no
  // wider than its owner's part of the old mode and gets the rest after.
  const int fd = CreateTemporary(DirectoryOf(targetName), replacing ? st.st_mode & 0600 : mode_t{0666}, temporaryName);
  if (fd < 0) return nullptr;
  if (replacing) TakeOverAttributes(fd, st);
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    DropTemporary(temporaryName, true);
  }
  return stream;
}

int OutputFile::Commit() {
  if (temporaryName.empty()) return 1;
  const SignalsHeld held;  // renamed and no longer listed, as one step
  const bool renamed = std::rename(temporaryName.c_str(), targetName.c_str()) == 0;
  DropTemporary(temporaryName, !renamed);
  return renamed ? 1 : 0;
}

void OutputFile::Abandon() {
  if (!temporaryName.empty()) DropTemporary(temporaryName, true);
}

void OutputFile::RemoveTemporaryOnSignal() {
  const char* name = pendingTemporary.exchange(nullptr);
  if (name != nullptr) unlink(name);
}
