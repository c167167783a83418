// SPDX-License-Identifier: MIT
// A test-only LD_PRELOAD library that makes one chosen call fail, so that the
// end-to-end tests can drive the real binary into failures a file alone
// cannot cause. The shipped binary knows nothing of it. All settings come
// from the environment and are read once, at load time:
//
//   VANTREL_FAULT_FROM=NAME[:N]  count only after the N-th (default first)
//                                call of NAME returned: fopen, fdopen or fseeko
//   VANTREL_FAULT_SIZE=BYTES     count only allocations of exactly this size
//   VANTREL_FAULT_ALLOC=K        the K-th counted malloc/calloc returns null
//   VANTREL_FAULT_WRITE=K        the K-th fwrite to a file (not stdout or
//                                stderr) writes nothing and reports failure
//   VANTREL_FAULT_READ=K         the K-th fread from a file (not stdin) reads
//                                nothing and reports failure
//   VANTREL_FAULT_SEEK=K         the K-th fseeko fails as on a pipe
//   VANTREL_FAULT_CLOSE=K        the K-th fclose of a stream open for writing
//                                (not stdout or stderr) closes it, its data
//                                flushed, and then reports failure, as a
//                                file system may at close
//   VANTREL_FAULT_RENAME=1       renameat fails, and so does linkat: the
//                                step that gives the output its name
//   VANTREL_FAULT_CREATE=K       the K-th openat that may create a file
//                                (O_CREAT or O_TMPFILE) fails as on a
//                                folder that may not be written
//   VANTREL_FAULT_NO_TMPFILE=1   every openat with O_TMPFILE fails with
//                                EOPNOTSUPP, as on a file system that cannot
//                                make a file without a name (not logged)
//   VANTREL_FAULT_FCHMOD=K       the K-th fchmod fails as for another's file
//   VANTREL_FAULT_FSETXATTR=K    the K-th fsetxattr fails as on a file system
//                                without ACLs
//   VANTREL_FAULT_RAISE=SIG:NAME:K[,SIG:NAME:K]  signal SIG is raised at the
//                                start of the K-th call of NAME (fread,
//                                fwrite, fflush or fclose on a file, not a
//                                console stream; or unlinkat), or for NAME
//                                created right after the K-th openat that
//                                created a file (named or not) returned
//   VANTREL_FAULT_MOVE=NAME:K    once the K-th call of NAME (fopen, fdopen or
//                                fseeko) returned, the file or link
//                                VANTREL_FAULT_MOVE_FROM is renamed onto
//                                VANTREL_FAULT_MOVE_TO, as by another process;
//                                NAME lookup counts the openat calls with
//                                O_PATH (not O_DIRECTORY) that found a file,
//                                missed those that found nothing (ENOENT)
//   VANTREL_FAULT_PLANT=KIND:K   right before the K-th call that may create
//                                a name (an openat with O_CREAT, a linkat),
//                                another process puts a file of that name in
//                                that folder: KIND file is a hard link to
//                                VANTREL_FAULT_PLANT_FROM, link a symbolic
//                                link to it
//   VANTREL_FAULT_LOG=PATH       a line per injected fault is appended here,
//                                so a test can see which call it hit
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stdio_ext.h>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);

namespace {

using FopenFunction = std::FILE* (*)(const char*, const char*);
using FdopenFunction = std::FILE* (*)(int, const char*);
using FseekoFunction = int (*)(std::FILE*, off_t, int);
using FwriteFunction = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
using FreadFunction = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
using FreadCheckedFunction = std::size_t (*)(void*, std::size_t, std::size_t, std::size_t, std::FILE*);
using OpenatFunction = int (*)(int, const char*, int, ...);
using OpenatCheckedFunction = int (*)(int, const char*, int);
using RenameatFunction = int (*)(int, const char*, int, const char*);
using LinkatFunction = int (*)(int, const char*, int, const char*, int);
using UnlinkatFunction = int (*)(int, const char*, int);
using FchmodFunction = int (*)(int, mode_t);
using FsetxattrFunction = int (*)(int, const char*, const void*, std::size_t, int);
using StreamFunction = int (*)(std::FILE*);

struct Raise {
  int signal = 0;  // 0: never
  char at[16] = "";
  long call = -1;
  long callsSeen = 0;
};

struct Settings {
  char from[16] = "";  // empty: count from the start
  long fromCall = 1;
  long fromCallsSeen = 0;
  bool counting = false;
  long size = -1;            // -1: any size
  long failAllocation = -1;  // -1: never
  long allocations = 0;
  long failWrite = -1;
  long writes = 0;
  long failRead = -1;
  long reads = 0;
  long failSeek = -1;
  long seeks = 0;
  long failClose = -1;
  long closes = 0;
  bool failRename = false;
  bool noTmpfile = false;
  long failCreate = -1;
  long creates = 0;
  long failFchmod = -1;
  long fchmods = 0;
  long failFsetxattr = -1;
  long fsetxattrs = 0;
  Raise raises[2];
  char moveAfter[16] = "";  // empty: never
  long moveCall = -1;
  long moveCallsSeen = 0;
  char moveFrom[4096] = "";
  char moveTo[4096] = "";
  bool plantLink = false;  // a symbolic link, else a hard link
  long plantCall = -1;     // -1: never
  long plantCallsSeen = 0;
  char plantFrom[4096] = "";
  char log[4096] = "";
};

Settings settings;
FopenFunction realFopen;
FopenFunction realFopen64;
FdopenFunction realFdopen;
FseekoFunction realFseeko;
FseekoFunction realFseeko64;
FwriteFunction realFwrite;
FreadFunction realFread;
FreadCheckedFunction realFreadChecked;
OpenatFunction realOpenat;
OpenatCheckedFunction realOpenatChecked;
RenameatFunction realRenameat;
LinkatFunction realLinkat;
UnlinkatFunction realUnlinkat;
FchmodFunction realFchmod;
FsetxattrFunction realFsetxattr;
StreamFunction realFflush;
StreamFunction realFclose;

long Number(const char* name, long otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : otherwise;
}

// Written with plain system calls: this may run inside malloc.
void Log(const char* what, long number, std::size_t size) {
  if (settings.log[0] == '\0') return;
  char line[128];
  const int length = std::snprintf(line, sizeof line, "%s %ld %zu\n", what, number, size);
  const int fd = open(settings.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (length > 0 && write(fd, line, static_cast<std::size_t>(length)) < 0) {
  }
  close(fd);
}

__attribute__((constructor)) void Load() {
  if (const char* from = std::getenv("VANTREL_FAULT_FROM")) {
    std::snprintf(settings.from, sizeof settings.from, "%s", from);
    if (char* colon = std::strchr(settings.from, ':')) {
      *colon = '\0';
      settings.fromCall = std::strtol(colon + 1, nullptr, 10);
    }
  }
  settings.counting = settings.from[0] == '\0';
  settings.size = Number("VANTREL_FAULT_SIZE", -1);
  settings.failAllocation = Number("VANTREL_FAULT_ALLOC", -1);
  settings.failWrite = Number("VANTREL_FAULT_WRITE", -1);
  settings.failRead = Number("VANTREL_FAULT_READ", -1);
  settings.failSeek = Number("VANTREL_FAULT_SEEK", -1);
  settings.failClose = Number("VANTREL_FAULT_CLOSE", -1);
  settings.failRename = Number("VANTREL_FAULT_RENAME", 0) != 0;
  settings.noTmpfile = Number("VANTREL_FAULT_NO_TMPFILE", 0) != 0;
  settings.failCreate = Number("VANTREL_FAULT_CREATE", -1);
  settings.failFchmod = Number("VANTREL_FAULT_FCHMOD", -1);
  settings.failFsetxattr = Number("VANTREL_FAULT_FSETXATTR", -1);
  if (const char* raiseAt = std::getenv("VANTREL_FAULT_RAISE")) {
    for (Raise& r : settings.raises) {
      char name[16] = "";
      int used = 0;
      if (std::sscanf(raiseAt, "%d:%15[a-z]:%ld%n", &r.signal, name, &r.call, &used) != 3) break;
      std::snprintf(r.at, sizeof r.at, "%s", name);
      raiseAt += used;
      if (*raiseAt++ != ',') break;
    }
  }
  if (const char* move = std::getenv("VANTREL_FAULT_MOVE")) {
    char name[16] = "";
    if (std::sscanf(move, "%15[a-z]:%ld", name, &settings.moveCall) == 2)
      std::snprintf(settings.moveAfter, sizeof settings.moveAfter, "%s", name);
    if (const char* from = std::getenv("VANTREL_FAULT_MOVE_FROM"))
      std::snprintf(settings.moveFrom, sizeof settings.moveFrom, "%s", from);
    if (const char* to = std::getenv("VANTREL_FAULT_MOVE_TO"))
      std::snprintf(settings.moveTo, sizeof settings.moveTo, "%s", to);
  }
  if (const char* plant = std::getenv("VANTREL_FAULT_PLANT")) {
    char kind[8] = "";
    if (std::sscanf(plant, "%7[a-z]:%ld", kind, &settings.plantCall) == 2) {
      settings.plantLink = std::strcmp(kind, "link") == 0;
      if (const char* from = std::getenv("VANTREL_FAULT_PLANT_FROM"))
        std::snprintf(settings.plantFrom, sizeof settings.plantFrom, "%s", from);
    } else {
      settings.plantCall = -1;
    }
  }
  if (const char* log = std::getenv("VANTREL_FAULT_LOG")) std::snprintf(settings.log, sizeof settings.log, "%s", log);

  realFopen = reinterpret_cast<FopenFunction>(dlsym(RTLD_NEXT, "fopen"));
  realFopen64 = reinterpret_cast<FopenFunction>(dlsym(RTLD_NEXT, "fopen64"));
  realFdopen = reinterpret_cast<FdopenFunction>(dlsym(RTLD_NEXT, "fdopen"));
  realFseeko = reinterpret_cast<FseekoFunction>(dlsym(RTLD_NEXT, "fseeko"));
  realFseeko64 = reinterpret_cast<FseekoFunction>(dlsym(RTLD_NEXT, "fseeko64"));
  realFwrite = reinterpret_cast<FwriteFunction>(dlsym(RTLD_NEXT, "fwrite"));
  realFread = reinterpret_cast<FreadFunction>(dlsym(RTLD_NEXT, "fread"));
  realFreadChecked = reinterpret_cast<FreadCheckedFunction>(dlsym(RTLD_NEXT, "__fread_chk"));
  realOpenat = reinterpret_cast<OpenatFunction>(dlsym(RTLD_NEXT, "openat"));
  realOpenatChecked = reinterpret_cast<OpenatCheckedFunction>(dlsym(RTLD_NEXT, "__openat_2"));
  realRenameat = reinterpret_cast<RenameatFunction>(dlsym(RTLD_NEXT, "renameat"));
  realLinkat = reinterpret_cast<LinkatFunction>(dlsym(RTLD_NEXT, "linkat"));
  realUnlinkat = reinterpret_cast<UnlinkatFunction>(dlsym(RTLD_NEXT, "unlinkat"));
  realFchmod = reinterpret_cast<FchmodFunction>(dlsym(RTLD_NEXT, "fchmod"));
  realFsetxattr = reinterpret_cast<FsetxattrFunction>(dlsym(RTLD_NEXT, "fsetxattr"));
  realFflush = reinterpret_cast<StreamFunction>(dlsym(RTLD_NEXT, "fflush"));
  realFclose = reinterpret_cast<StreamFunction>(dlsym(RTLD_NEXT, "fclose"));
}

void MaybeRaise(const char* name) {
  for (Raise& r : settings.raises) {
    if (r.at[0] == '\0' || std::strcmp(r.at, name) != 0 || ++r.callsSeen != r.call) continue;
    Log(name, r.callsSeen, 0);
    raise(r.signal);
  }
}

// The calls on streams count only on files, not on the console.
void MaybeRaise(const char* name, std::FILE* stream) {
  if (stream != nullptr && stream != stdin && stream != stdout && stream != stderr) MaybeRaise(name);
}

// The K-th call of a kind, when K was set.
bool Fails(long fail, long& calls, const char* what, int error) {
  if (fail < 0 || ++calls != fail) return false;
  Log(what, calls, 0);
  errno = error;
  return true;
}

bool ReadFails(std::FILE* stream, std::size_t bytes) {
  if (stream == stdin || settings.failRead < 0 || ++settings.reads != settings.failRead) return false;
  Log("fread", settings.reads, bytes);
  errno = EIO;
  return true;
}

bool SeekFails() {
  if (settings.failSeek < 0 || ++settings.seeks != settings.failSeek) return false;
  Log("fseeko", settings.seeks, 0);
  errno = ESPIPE;
  return true;
}

void Returned(const char* name) {
  if (!settings.counting && std::strcmp(settings.from, name) == 0 && ++settings.fromCallsSeen == settings.fromCall)
    settings.counting = true;
  if (std::strcmp(settings.moveAfter, name) == 0 && ++settings.moveCallsSeen == settings.moveCall) {
    const int saved = errno;
    if (std::rename(settings.moveFrom, settings.moveTo) == 0) Log("move", settings.moveCallsSeen, 0);
    errno = saved;
  }
}

bool Unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

bool CreateFails(int flags) {
  if (Unnamed(flags) && settings.noTmpfile) {
    errno = EOPNOTSUPP;
    return true;
  }
  return ((flags & O_CREAT) != 0 || Unnamed(flags)) && Fails(settings.failCreate, settings.creates, "create", EACCES);
}

// Another process at work in the windows of the output's placement: a file
// planted under the name about to be created, a name moved after a look-up.
void Plant(int folder, const char* name) {
  if (settings.plantCall < 0 || ++settings.plantCallsSeen != settings.plantCall) return;
  const int saved = errno;
  const int planted = settings.plantLink ? symlinkat(settings.plantFrom, folder, name)
                                         : realLinkat(AT_FDCWD, settings.plantFrom, folder, name, 0);
  if (planted == 0) Log("plant", settings.plantCallsSeen, 0);
  errno = saved;
}

void BeforeOpenat(int folder, const char* name, int flags) {
  if ((flags & O_CREAT) != 0) Plant(folder, name);
}

int AfterOpenat(int flags, int fd) {
  const int saved = errno;
  if ((flags & O_PATH) != 0 && (flags & O_DIRECTORY) == 0) {
    if (fd >= 0) Returned("lookup");
    if (fd < 0 && saved == ENOENT) Returned("missed");
  }
  if (((flags & O_CREAT) != 0 || Unnamed(flags)) && fd >= 0) MaybeRaise("created");
  errno = saved;
  return fd;
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

bool AllocationFails(std::size_t size) {
  if (!settings.counting || settings.failAllocation < 0) return false;
  if (settings.size >= 0 && size != static_cast<std::size_t>(settings.size)) return false;
  if (++settings.allocations != settings.failAllocation) return false;
  Log("alloc", settings.allocations, size);
  return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  if (AllocationFails(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  if (AllocationFails(count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

std::FILE* fopen(const char* name, const char* mode) {
  std::FILE* stream = realFopen(name, mode);
  Returned("fopen");
  return stream;
}

std::FILE* fopen64(const char* name, const char* mode) {
  std::FILE* stream = realFopen64(name, mode);
  Returned("fopen");
  return stream;
}

std::FILE* fdopen(int fd, const char* mode) noexcept {
  std::FILE* stream = realFdopen(fd, mode);
  Returned("fdopen");
  return stream;
}

int fseeko(std::FILE* stream, off_t offset, int whence) {
  const int result = SeekFails() ? -1 : realFseeko(stream, offset, whence);
  Returned("fseeko");
  return result;
}

int fseeko64(std::FILE* stream, off_t offset, int whence) {
  const int result = SeekFails() ? -1 : realFseeko64(stream, offset, whence);
  Returned("fseeko");
  return result;
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  MaybeRaise("fwrite", stream);
  if (stream != stdout && stream != stderr && settings.failWrite >= 0 && ++settings.writes == settings.failWrite) {
    Log("fwrite", settings.writes, size * count);
    errno = EIO;
    return 0;
  }
  return realFwrite(data, size, count, stream);
}

std::size_t fread(void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  MaybeRaise("fread", stream);
  return ReadFails(stream, size * count) ? 0 : realFread(data, size, count, stream);
}

// What fread becomes in a build with _FORTIFY_SOURCE.
std::size_t __fread_chk(void* data, std::size_t length, std::size_t size, std::size_t count, std::FILE* stream) {
  MaybeRaise("fread", stream);
  return ReadFails(stream, size * count) ? 0 : realFreadChecked(data, length, size, count, stream);
}

int openat(int folder, const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (CreateFails(flags)) return -1;
  BeforeOpenat(folder, name, flags);
  return AfterOpenat(flags, realOpenat(folder, name, flags, mode));
}

// What openat becomes in a build with _FORTIFY_SOURCE, for calls without a mode.
int __openat_2(int folder, const char* name, int flags) {
  if (CreateFails(flags)) return -1;
  BeforeOpenat(folder, name, flags);
  return AfterOpenat(flags, realOpenatChecked(folder, name, flags));
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
  if (settings.failRename) {
    Log("rename", 1, 0);
    errno = EIO;
    return -1;
  }
  return realRenameat(fromFolder, from, toFolder, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
  Plant(toFolder, to);
  if (settings.failRename) {
    Log("rename", 1, 0);
    errno = EIO;
    return -1;
  }
  return realLinkat(fromFolder, from, toFolder, to, flags);
}

int unlinkat(int folder, const char* name, int flags) noexcept {
  MaybeRaise("unlinkat");
  return realUnlinkat(folder, name, flags);
}

int fchmod(int fd, mode_t mode) noexcept {
  return Fails(settings.failFchmod, settings.fchmods, "fchmod", EPERM) ? -1 : realFchmod(fd, mode);
}

int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) noexcept {
  return Fails(settings.failFsetxattr, settings.fsetxattrs, "fsetxattr", EOPNOTSUPP)
             ? -1
             : realFsetxattr(fd, name, value, size, flags);
}

int fflush(std::FILE* stream) {
  MaybeRaise("fflush", stream);
  return realFflush(stream);
}

int fclose(std::FILE* stream) {
  MaybeRaise("fclose", stream);
  const bool fails = stream != stdout && stream != stderr && __fwritable(stream) != 0 && settings.failClose >= 0 &&
                     ++settings.closes == settings.failClose;
  const int result = realFclose(stream);
  if (!fails || result != 0) return result;
  Log("fclose", settings.closes, 0);
  errno = EIO;
  return EOF;
}

}  // extern "C"
