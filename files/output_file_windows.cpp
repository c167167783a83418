// SPDX-License-Identifier: MIT
// OutputFile with the native calls: a file that exists is replaced by one
// MoveFileExW, which renames onto an existing name only when asked to. The
// temporary file is removed through a handle of its own, which finds it
// wherever it is and, held open, keeps its folder from being moved.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "files/output_file.h"
#include "files/windows_names.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The handle of the temporary file that a console control handler (Ctrl-C,
// a closed console window) must remove. The handler runs on a thread of its
// own, so a lock makes the file's coming and going, and its listing, one
// step.
SRWLOCK pendingLock = SRWLOCK_INIT;
HANDLE pendingTemporary = INVALID_HANDLE_VALUE;

class PendingHeld {
 public:
  PendingHeld() { AcquireSRWLockExclusive(&pendingLock); }
  ~PendingHeld() { ReleaseSRWLockExclusive(&pendingLock); }
  PendingHeld(const PendingHeld&) = delete;
  PendingHeld& operator=(const PendingHeld&) = delete;
};

// The attributes that the replaced file's owner chose and the new file keeps.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The name up to and with its last separator (or a drive's "C:"), to which a
// file name of the same folder is appended; empty for the current folder.
std::wstring FolderPrefix(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1]) && !(end == 2 && path[1] == L':')) --end;
  return path.substr(0, end);
}

// The name that will really be written, links followed, as "\\?\C:\..." so
// that a link keeps pointing at the new file; the name as given where that
// cannot be learnt or held as UTF-8.
std::wstring FinalName(HANDLE file, const std::wstring& name) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return name;
    if (length < path.size()) {
      path.resize(length);
      std::string utf8;
      return Utf8Name(path, utf8) ? path : name;
    }
    path.resize(length);  // the size needed, its terminating NUL included
  }
}

// Six letters or digits that another run is unlikely to choose at the same time.
std::wstring RandomSuffix(std::uint64_t& state) {
  static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring suffix;
  for (int i = 0; i < 6; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    suffix.push_back(kLetters[(state >> 33) % 62]);
  }
  return suffix;
}

// The file of handle goes once its last handle is closed, wherever it is.
void RemoveThrough(HANDLE handle) {
  FILE_DISPOSITION_INFO remove{TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
}

// Creates a new temporary file, with a handle of its own that removes it
// (kept, which may remove it while it is still open for writing), and lists
// that handle for the control handler. The handle to write through, or
// invalid with name empty.
HANDLE CreateTemporary(const std::wstring& folder, DWORD attributes, std::wstring& name, HANDLE& remover) {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  std::uint64_t state = static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32);
  const PendingHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + L".vantrel-" + RandomSuffix(state);
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      remover = ReOpenFile(file, DELETE, kShareAll, 0);
      if (remover != INVALID_HANDLE_VALUE) {
        pendingTemporary = remover;
        return file;
      }
      CloseHandle(file);
      DeleteFileW(name.c_str());
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  name.clear();
  return INVALID_HANDLE_VALUE;
}

// Moves the temporary file onto the target, or removes it, and unlists and
// closes its handle.
bool SettleTemporary(const std::string& temporaryName, const std::string& targetName, std::intptr_t& remover,
                     bool move) {
  const HANDLE handle = reinterpret_cast<HANDLE>(remover);
  std::wstring temporary;
  std::wstring target;
  const PendingHeld held;
  const bool moved =
      move && WideName(temporaryName, temporary) && WideName(targetName, target) &&
      MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!moved) RemoveThrough(handle);
  if (pendingTemporary == handle) pendingTemporary = INVALID_HANDLE_VALUE;
  CloseHandle(handle);
  remover = -1;
  return moved;
}

// The volume and the file's number on it.
FileId Identity(const BY_HANDLE_FILE_INFORMATION& info) {
  FileId id;
  id.device = info.dwVolumeSerialNumber;
  id.number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return id;
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

Failure OutputFile::Open(const std::string& name, const FileId* input, std::FILE*& stream,
                         const ReplacedFileCheck* check) {
  stream = nullptr;
  direct = false;
  std::wstring wide;
  if (name.empty() || !WideName(name, wide) || IsSeparator(wide.back())) return Failure::kCannotOpen;

  std::wstring target = wide;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  const HANDLE existing = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    // Only a name not yet taken is created; a file we may not look at is left
    // alone, and a link that leads to no file is refused rather than made a
    // file in its place.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return Failure::kCannotOpen;
    const HANDLE link = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (link != INVALID_HANDLE_VALUE) {
      CloseHandle(link);
      return Failure::kCannotOpen;
    }
  } else {
    if (GetFileType(existing) != FILE_TYPE_DISK) {
      // A device (NUL, CON, a port) or a pipe cannot be replaced and must never be deleted.
      CloseHandle(existing);
      stream = _wfopen(wide.c_str(), L"wb");
      direct = stream != nullptr;
      return stream != nullptr ? Failure::kNone : Failure::kCannotOpen;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(existing, &info) != 0;
    // Whatever name led to it, the input is never written.
    if (known && input != nullptr && Identity(info) == *input) {
      CloseHandle(existing);
      return Failure::kIdenticalNames;
    }
    // A read-only file is refused before any work, as one that cannot be
    // opened for writing, whoever runs the program.
    if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      CloseHandle(existing);
      return Failure::kCannotOpen;
    }
    if ((info.dwFileAttributes & kKeptAttributes) != 0) attributes = info.dwFileAttributes & kKeptAttributes;
    if (check != nullptr && check->judge) {
      // The first bytes of the very file found, through a handle of its own.
      std::string head(check->headBytes, '\0');
      DWORD got = 0;
      const HANDLE reader = ReOpenFile(existing, FILE_READ_DATA, kShareAll, 0);
      if (reader != INVALID_HANDLE_VALUE) {
        if (ReadFile(reader, head.data(), static_cast<DWORD>(head.size()), &got, nullptr) == 0) got = 0;
        CloseHandle(reader);
      }
      const Failure refused = check->judge(reinterpret_cast<const unsigned char*>(head.data()), got);
      if (refused != Failure::kNone) {
        CloseHandle(existing);
        return refused;
      }
    }
    target = FinalName(existing, wide);
    CloseHandle(existing);
    // The file's own permissions must allow writing, as for writing in place.
    const HANDLE probe = CreateFileW(target.c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return Failure::kCannotOpen;
    CloseHandle(probe);
  }

  std::wstring temporaryWide;
  HANDLE remover = INVALID_HANDLE_VALUE;
  const HANDLE file = CreateTemporary(FolderPrefix(target), attributes, temporaryWide, remover);
  if (file == INVALID_HANDLE_VALUE) return Failure::kCannotOpen;
  keptOpen = reinterpret_cast<std::intptr_t>(remover);
  Utf8Name(target, targetName);  // cannot fail: target is the name given or checked by FinalName
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
  } else if ((stream = _fdopen(fd, "wb")) == nullptr) {
    _close(fd);
  }
  if (stream == nullptr || !Utf8Name(temporaryWide, temporaryName)) {
    if (stream != nullptr) std::fclose(stream);
    stream = nullptr;
    SettleTemporary(temporaryName, targetName, keptOpen, false);
    temporaryName.clear();
    return Failure::kCannotOpen;
  }
  return Failure::kNone;
}

Failure OutputFile::Commit() {
  if (temporaryName.empty()) return Failure::kNone;
  const bool moved = SettleTemporary(temporaryName, targetName, keptOpen, true);
  temporaryName.clear();
  return moved ? Failure::kNone : Failure::kCannotWrite;
}

void OutputFile::Abandon() {
  if (!temporaryName.empty()) {
    SettleTemporary(temporaryName, targetName, keptOpen, false);
    temporaryName.clear();
  }
}

void OutputFile::RemoveTemporaryOnSignal() {
  const PendingHeld held;
  if (pendingTemporary != INVALID_HANDLE_VALUE) RemoveThrough(pendingTemporary);
  pendingTemporary = INVALID_HANDLE_VALUE;
}
