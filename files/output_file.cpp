// SPDX-License-Identifier: MIT
#include "files/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#ifndef O_PATH
#define O_PATH O_RDONLY  // where there is no O_PATH, a name is found by opening it for reading
#endif

#if defined(VANTREL_TEST_SEAMS)
bool outputFileNamedTemporaries = false;
#endif

namespace {

// A name that others change while it is looked up is looked up again, this
// many times in all, before the run gives up on it.
constexpr int kAttempts = 5;
// As many links as the system follows in one name.
constexpr int kMaxLinks = 40;

// The OutputFile whose temporary file a signal handler must remove: listed
// once the file exists, unlisted only once it is gone or renamed.
std::atomic<const OutputFile*> pendingTemporary{nullptr};
static_assert(std::atomic<const OutputFile*>::is_always_lock_free, "a signal handler reads it");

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

// A descriptor that is closed when it goes, unless it was released.
class Descriptor {
 public:
  explicit Descriptor(int fdArg = -1) : fd(fdArg) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd; }
  void Reset(int other) {
    if (fd >= 0) close(fd);
    fd = other;
  }
  int Release() {
    const int released = fd;
    fd = -1;
    return released;
  }

 private:
  int fd;
};

FileId Identity(const struct stat& st) {
  FileId id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.number = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// "a/b/c" is "c" in the folder "a/b", "c" is "c" in ".", and "/c" is "c" in "/".
void Split(const std::string& path, std::string& folderPart, std::string& last) {
  const std::string::size_type slash = path.rfind('/');
  folderPart = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  last = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text of the link name in folder, of whatever length.
bool ReadLink(int folder, const std::string& name, std::string& text) {
  for (std::size_t size = 256;; size *= 2) {
    text.resize(size);
    const ssize_t length = readlinkat(folder, name.c_str(), text.data(), size);
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < size) {
      text.resize(static_cast<std::size_t>(length));
      return true;
    }
  }
}

// Where the system went for name in folder: each link read and its text
// resolved from the folder that holds the link, as the system resolves it.
// The folder that holds the file at the end goes into holder (left empty
// when that is folder itself), its name there into target. False unless
// that file is found itself, as it is not when the name or a link on the
// way was changed since the system followed them.
bool FindHolder(int folder, const std::string& name, const struct stat& found, Descriptor& holder,
                std::string& target) {
  holder.Reset(-1);
  target = name;
  for (int links = 0; links <= kMaxLinks; ++links) {
    const int at = holder.Get() >= 0 ? holder.Get() : folder;
    struct stat st;
    if (fstatat(at, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return SameFile(st, found);
    std::string text;
    if (!ReadLink(at, target, text) || text.empty()) return false;
    std::string folderPart;
    const bool elsewhere = text.find('/') != std::string::npos;
    Split(text, folderPart, target);
    if (elsewhere) {
      // An absolute folder part ignores the folder it is opened from.
      const int next = openat(at, folderPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return false;
      holder.Reset(next);
    }
  }
  return false;
}

// A device or FIFO cannot be replaced by renaming, and must never be
// deleted; the file written must be the one just found.
Failure OpenDirectly(int folder, const std::string& name, const struct stat& found, std::FILE*& stream) {
  const int fd = openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Failure::kCannotOpen;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !SameFile(opened, found) || (stream = fdopen(fd, "wb")) == nullptr) {
    close(fd);
    return Failure::kCannotOpen;
  }
  return Failure::kNone;
}

// A name that nobody can foresee only makes creation retry; O_EXCL alone
// keeps a planted file or link from being used.
std::string TemporaryCandidate(std::uint64_t attempt) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                    (static_cast<std::uint64_t>(getpid()) << 12) ^ (attempt * 0x9E3779B97F4A7C15u);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  std::string name = ".vantrel-";
  for (int i = 0; i < 6; ++i, x /= 62) name.push_back(kLetters[x % 62]);
  return name;
}

// Creates a new temporary file in folder with the given permissions, which
// the umask or the folder's default ACL narrow as for any new file, and
// lists owner for the signal handler. The descriptor, or -1 with name empty.
int CreateTemporary(int folder, mode_t mode, std::string& name, const OutputFile* owner) {
  const SignalsHeld held;
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryCandidate(attempt);
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      pendingTemporary.store(owner);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
}

// The name by which the system reaches the file open as fd, whatever it is
// called, if it is called anything at all.
struct DescriptorPath {
  explicit DescriptorPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
  char text[32];
};

// Creates a new file without a name in folder with the given permissions,
// which the umask or the folder's default ACL narrow as for any new file.
// The descriptor; or -1 with unsupported set where the file system cannot
// make one or /proc, through which it gets its name at the end, is missing
// (a named file is made instead), unset for any other failure.
int CreateUnnamed(int folder, mode_t mode, bool& unsupported) {
  unsupported = true;
#if defined(VANTREL_TEST_SEAMS)
  if (outputFileNamedTemporaries) return -1;
#endif
#if defined(O_TMPFILE)
  const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    // A kernel without it takes it for O_DIRECTORY and says EISDIR.
    unsupported = errno == EOPNOTSUPP || errno == ENOTSUP || errno == EISDIR || errno == EINVAL;
    return -1;
  }
  const DescriptorPath path(fd);
  struct stat byPath;
  struct stat opened;
  if (stat(path.text, &byPath) == 0 && fstat(fd, &opened) == 0 && SameFile(byPath, opened)) return fd;
  close(fd);
#else
  static_cast<void>(folder);
  static_cast<void>(mode);
#endif
  return -1;
}

// Gives the file without a name open as fd its name in folder: straight
// under target when nothing is replaced and the name is still free, else
// under a new temporary name, renamed onto target at once. The caller holds
// the signals, so that no handler ever meets the temporary name.
bool NameUnnamed(int fd, int folder, const std::string& target, bool replaces) {
  const DescriptorPath path(fd);
  if (!replaces) {
    if (linkat(AT_FDCWD, path.text, folder, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // A file that came under the name meanwhile is replaced, as the rename
    // of a named temporary file would replace it.
    if (errno != EEXIST) return false;
  }
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryCandidate(attempt);
    if (linkat(AT_FDCWD, path.text, folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;  // taken: the link, like O_EXCL, never reuses a name
      return false;
    }
    if (renameat(folder, name.c_str(), folder, target.c_str()) == 0) return true;
    unlinkat(folder, name.c_str(), 0);
    return false;
  }
  return false;
}

// Removes the temporary file in folder (unless it was renamed) and its
// listing.
void DropTemporary(std::intptr_t folder, std::string& name, const OutputFile* owner, bool remove) {
  {
    const SignalsHeld held;
    if (remove) unlinkat(static_cast<int>(folder), name.c_str(), 0);
    const OutputFile* listed = owner;
    pendingTemporary.compare_exchange_strong(listed, nullptr);
  }
  name.clear();
}

void CloseFolder(std::intptr_t& folder) {
  if (folder >= 0) close(static_cast<int>(folder));
  folder = -1;
}

// A file's access ACL as the system stores it: a 4-byte version (2), then
// entries of a 2-byte tag, 2-byte permissions and a 4-byte id, each little
// endian.
const char kAccessAcl[] = "system.posix_acl_access";
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;
constexpr unsigned kAclGroupObject = 0x04;  // the owning group's own entry, not the mask (0x10)

// What the run knows of the replaced file's access ACL.
struct AccessList {
  bool known = false;  // read: present, or surely absent
  std::string bytes;   // empty when the file has none beyond its mode
};

AccessList ReadAccessList(int fd) {
  AccessList acl;
  if (fd < 0) return acl;
  for (;;) {
    const ssize_t size = fgetxattr(fd, kAccessAcl, nullptr, 0);
    if (size < 0) {
      // Without one, or on a file system without any, the mode says it all.
      acl.known = errno == ENODATA || errno == ENOTSUP;
      return acl;
    }
    acl.bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, kAccessAcl, acl.bytes.data(), acl.bytes.size());
    if (got >= 0) {
      acl.bytes.resize(static_cast<std::size_t>(got));
      acl.known = true;
      return acl;
    }
    if (errno != ERANGE) return acl;  // ERANGE: it grew meanwhile
  }
}

unsigned Little16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

// Where the owning group's entry lies in acl, or 0 when it is not a list
// of the known form.
std::size_t GroupEntryAt(const std::string& acl) {
  if (acl.size() < kAclHeader || (acl.size() - kAclHeader) % kAclEntry != 0 || Little16(acl, 0) != 2 ||
      Little16(acl, 2) != 0)
    return 0;
  for (std::size_t at = kAclHeader; at < acl.size(); at += kAclEntry)
    if (Little16(acl, at) == kAclGroupObject) return at + 2;
  return 0;
}

// The replaced file's owner and group where they may be set, at least its
// group where the runner belongs to it, its access ACL, and its mode without
// the bits that no copy should inherit. A group that could not be kept gets
// nothing: its members never had the access that the mode or the ACL gave
// the old group.
void TakeOverAttributes(int fd, const struct stat& replaced, AccessList acl) {
  if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
    // Neither could be kept: the check below takes the group's access away.
  }
  mode_t mode = replaced.st_mode & 0777;  // set-user-ID, set-group-ID and sticky dropped
  struct stat now;
  const bool groupKept = fstat(fd, &now) == 0 && now.st_gid == replaced.st_gid;
  if (!groupKept) mode &= ~mode_t{070};
  const std::size_t groupEntry = GroupEntryAt(acl.bytes);
  if (groupEntry != 0) {
    if (!groupKept) acl.bytes[groupEntry] = acl.bytes[groupEntry + 1] = '\0';
    // The list sets the mode's bits with it: the group's bits become its mask.
    if (fsetxattr(fd, kAccessAcl, acl.bytes.data(), acl.bytes.size(), 0) == 0) return;
    // Where it cannot be set, the mode's group bits are the old file's mask,
    // which may allow more than its group had: the group's own entry decides.
    mode = (mode & ~mode_t{070}) | static_cast<mode_t>((Little16(acl.bytes, groupEntry) & 7) << 3);
  } else if (acl.known && acl.bytes.empty()) {
    // A file without one has no named entries, whatever the folder's
    // default ACL gave the new file.
    if (fremovexattr(fd, kAccessAcl) != 0) {
    }
  }
  // Failing that, the file keeps the narrower mode it was made with.
  if (fchmod(fd, mode) != 0) {
  }
}

// A descriptor of the file that name in folder leads to, opened without
// reading or writing a byte, so that its ACL can be read: -1 unless it is
// the file found.
int OpenReplaced(int folder, const std::string& name, const struct stat& found) {
  for (const int access : {O_RDONLY, O_WRONLY}) {  // it may be written, not read
    const int fd = openat(folder, name.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    if (fstat(fd, &opened) == 0 && SameFile(opened, found)) return fd;
    close(fd);
    break;
  }
  return -1;
}

// Up to bytes of the first bytes of the file open as fd; fewer when it is
// shorter, none when it cannot be read (it may have been opened for writing
// only).
std::string ReadHead(int fd, std::size_t bytes) {
  std::string head(bytes, '\0');
  std::size_t got = 0;
  while (fd >= 0 && got < bytes) {
    const ssize_t n = pread(fd, head.data() + got, bytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

Failure OutputFile::Open(const std::string& name, const FileId* input, std::FILE*& stream,
                         const ReplacedFileCheck* check) {
  stream = nullptr;
  direct = false;
  if (name.empty() || name.find('\0') != std::string::npos || name.back() == '/') return Failure::kCannotOpen;
  std::string folderPart;
  std::string last;
  Split(name, folderPart, last);
  Descriptor start(openat(AT_FDCWD, folderPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (start.Get() < 0) return Failure::kCannotOpen;

  // The system follows the links, with whatever protection it gives links
  // in shared folders; only a name that is not there at all makes a new
  // file, so a dangling link or a loop of links is refused. A name that
  // another writer replaces meanwhile is looked up again.
  Descriptor holder;
  std::string target = last;
  struct stat st;
  bool replacing = false;
  for (int attempt = 0; !replacing; ++attempt) {
    if (attempt == kAttempts) return Failure::kCannotOpen;
    const Descriptor found(openat(start.Get(), last.c_str(), O_PATH | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (found.Get() < 0) {
      if (errno != ENOENT) return Failure::kCannotOpen;
      struct stat link;
      if (fstatat(start.Get(), last.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        holder.Reset(-1);  // a new file goes into the folder of the name
        target = last;
        break;
      }
      continue;  // a link that leads nowhere, or a file that came meanwhile
    }
    if (fstat(found.Get(), &st) != 0) return Failure::kCannotOpen;
    // Whatever name led to it, the input is never written.
    if (input != nullptr && Identity(st) == *input) return Failure::kIdenticalNames;
    if (S_ISDIR(st.st_mode)) return Failure::kCannotOpen;
    if (!S_ISREG(st.st_mode)) {
      direct = true;
      const Failure opened = OpenDirectly(start.Get(), last, st, stream);
      if (opened != Failure::kNone) direct = false;
      return opened;
    }
    replacing = FindHolder(start.Get(), last, st, holder, target);
  }

  const int at = holder.Get() >= 0 ? holder.Get() : start.Get();
  // Replacing by rename needs only the folder's permission; the file's own
  // must allow writing too, as it would for writing in place.
  if (replacing && faccessat(at, target.c_str(), W_OK, 0) != 0) return Failure::kCannotOpen;
  keptOpen = holder.Get() >= 0 ? holder.Release() : start.Release();
  targetName = target;
  replaces = replacing;

  // A new file is made as any other would be; a replacing one starts no
  // wider than its owner's part of the old mode and gets the rest after.
  // Both the ACL and the first bytes come from the very file found.
  AccessList acl;
  if (replacing) {
    const Descriptor replaced(OpenReplaced(at, target, st));
    acl = ReadAccessList(replaced.Get());
    if (check != nullptr && check->judge) {
      const std::string head = ReadHead(replaced.Get(), check->headBytes);
      const Failure refused = check->judge(reinterpret_cast<const unsigned char*>(head.data()), head.size());
      if (refused != Failure::kNone) {
        CloseFolder(keptOpen);
        return refused;
      }
    }
  }
  const mode_t mode = replacing ? st.st_mode & 0600 : mode_t{0666};
  bool unsupported = false;
  int fd = CreateUnnamed(at, mode, unsupported);
  if (fd >= 0) {
    // Kept for the name it gets at the end, once the caller closed its stream.
    unnamed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (unnamed < 0) {
      close(fd);
      fd = -1;
    }
  } else if (unsupported) {
    fd = CreateTemporary(at, mode, temporaryName, this);
  }
  if (fd >= 0 && replacing) TakeOverAttributes(fd, st, acl);
  if (fd >= 0 && (stream = fdopen(fd, "wb")) == nullptr) {
    close(fd);
    Abandon();
    return Failure::kCannotOpen;
  }
  if (stream == nullptr) {
    Abandon();
    return Failure::kCannotOpen;
  }
  return Failure::kNone;
}

Failure OutputFile::Commit() {
  if (direct) return Failure::kNone;
  const SignalsHeld held;  // named (or renamed) and no longer listed, as one step
  const int at = static_cast<int>(keptOpen);
  bool placed = false;
  if (unnamed >= 0) {
    placed = NameUnnamed(unnamed, at, targetName, replaces);
    close(unnamed);
    unnamed = -1;
  } else if (!temporaryName.empty()) {
    placed = renameat(at, temporaryName.c_str(), at, targetName.c_str()) == 0;
    DropTemporary(keptOpen, temporaryName, this, !placed);
  }
  CloseFolder(keptOpen);
  return placed ? Failure::kNone : Failure::kCannotWrite;
}

void OutputFile::Abandon() {
  if (!temporaryName.empty()) DropTemporary(keptOpen, temporaryName, this, true);
  // A file without a name goes with its last descriptor.
  if (unnamed >= 0) close(unnamed);
  unnamed = -1;
  CloseFolder(keptOpen);
}

void OutputFile::RemoveTemporaryOnSignal() {
  const OutputFile* file = pendingTemporary.exchange(nullptr);
  if (file != nullptr) unlinkat(static_cast<int>(file->keptOpen), file->temporaryName.c_str(), 0);
}
