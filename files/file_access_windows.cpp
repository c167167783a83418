// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "files/file_access.h"
#include "files/windows_names.h"

namespace {

// The volume and the file's number on it identify the file whatever the path,
// letter case or link that led to it.
bool Identify(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
  std::wstring wide;
  if (name.empty() || !WideName(name, wide)) return false;
  // Asking only for attributes and sharing everything lets this open succeed while others use the
  // file; backup semantics admit folders too.
  const HANDLE file =
      CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return known;
}

// A new read-write file in the user's folder for temporary files, which
// the system removes once it is closed, whatever ends the process.
std::FILE* CreateSpool() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  // A length above MAX_PATH is the size the buffer would have needed, so folder holds no path
  // then. GetTempFileNameW, given 0, creates an empty file to reserve the name; hence
  // CREATE_ALWAYS below, and DeleteFileW when that open fails.
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"vtr", 0, name) == 0) return nullptr;
  const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    return nullptr;
  }
  // Once this succeeds the descriptor owns the handle, and once _fdopen succeeds the stream owns
  // the descriptor: each failure closes just the outermost owner. Closing it also deletes the
  // file.
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* spool = _fdopen(fd, "w+b");
  if (spool == nullptr) _close(fd);
  return spool;
}

}  // namespace

Failure SpoolIfNotSeekable(std::FILE*& stream) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  // Disk files and consoles stay as they are, as does a stream without a valid handle.
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_PIPE) return Failure::kNone;
  return SpoolInto(stream, CreateSpool());
}

std::FILE* OpenForReading(const std::string& name) {
  std::wstring wide;
  if (!WideName(name, wide)) return nullptr;
  return _wfopen(wide.c_str(), L"rb");
}

bool SeekTo(std::FILE* stream, std::uint64_t offset) {
  // A larger offset would turn negative in the signed cast.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool DesignateOneFile(const std::string& a, const std::string& b) {
  // Equal names match even when no such file exists; different ones must both be opened to be
  // compared.
  if (a == b) return true;
  BY_HANDLE_FILE_INFORMATION ia;
  BY_HANDLE_FILE_INFORMATION ib;
  return Identify(a, ia) && Identify(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool IdentifyStream(std::FILE* stream, FileId& id) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION info;
  if (file == INVALID_HANDLE_VALUE || GetFileInformationByHandle(file, &info) == 0) return false;
  id.device = info.dwVolumeSerialNumber;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined: high 1 and low 5
  // give 0x100000005.
  id.number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool StreamHolds(std::FILE* stream, std::uint64_t bytes) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  LARGE_INTEGER size;
  const __int64 at = _ftelli64(stream);
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK || at < 0 || GetFileSizeEx(file, &size) == 0)
    return true;
  // The first test keeps a position past the end from giving a negative difference, which the cast
  // would make huge. With size 100 and position 60, 40 bytes are held but 41 are not.
  return size.QuadPart >= at && static_cast<std::uint64_t>(size.QuadPart - at) >= bytes;
}
