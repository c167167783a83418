// SPDX-License-Identifier: MIT
// Emscripten's C library declares the extended-attribute calls but does not
// define them: its file systems (the in-memory one, WORKERFS) keep no
// attributes, which is what these say, as Linux does for a file system
// without them. The files layer then takes the mode alone, as there.
#include <sys/xattr.h>

#include <cerrno>

extern "C" {
ssize_t fgetxattr(int, const char*, void*, size_t) {
  errno = ENOTSUP;
  return -1;
}
int fsetxattr(int, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}
int fremovexattr(int, const char*) {
  errno = ENOTSUP;
  return -1;
}
}
