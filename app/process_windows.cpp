// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/process.h"
#include "files/windows_names.h"

namespace {

void (*removeFile)() = nullptr;
bool outputMissing = false;

// Ctrl-C, Ctrl-Break, a closed console window, logoff or shutdown: the file
// goes first. Then Ctrl-C and Ctrl-Break end the process with the status that
// the system's own handler gives (Wine's gives 0, which would read as a
// success), at once, as no other thread may still hold a lock that an orderly
// exit would wait on; the other events end it as the system does anyway.
BOOL WINAPI StopOnControl(DWORD event) {
  removeFile();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return FALSE;
}

}  // namespace

// A missing console stream is no hazard here: the C runtime marks descriptors
// 0 to 2 open at start, with or without a handle behind them, so no file
// opened later takes their place.
bool PrepareProcess(void (*removeOnSignal)()) {
  // A name on a drive without a medium is then an ordinary open failure,
  // rather than a dialog box that a script would wait on forever.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS);
  // The C runtime buffers standard error when it is no console, so that in
  // a redirect of both streams to one file its lines would come last.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  removeFile = removeOnSignal;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  outputMissing = output == nullptr || output == INVALID_HANDLE_VALUE;
  return SetConsoleCtrlHandler(StopOnControl, TRUE) != 0;
}

bool StandardOutputWasMissing() { return outputMissing; }

bool ErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Only "-" names standard output here: Windows has no name for a handle.
bool IsStandardOutput(const std::string&) { return false; }

std::FILE* BinaryStandardInput() {
  _setmode(_fileno(stdin), _O_BINARY);
  return stdin;
}

namespace {

std::wstring spooledInput;

void RemoveSpooledInput() { DeleteFileW(spooledInput.c_str()); }

}  // namespace

// Standard input has no name here either, and the input is read twice: it
// is first copied, as it comes, to a file of its own in the folder of
// temporary files, which goes when the process ends.
std::string StandardInputName() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t file[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"vti", 0, file) == 0) return "";
  spooledInput = file;
  std::atexit(RemoveSpooledInput);
  std::FILE* to = _wfopen(file, L"wb");
  if (to == nullptr) return "";
  std::FILE* from = BinaryStandardInput();
  static char buffer[65536];
  bool whole = true;
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, from)) > 0;)
    whole = whole && std::fwrite(buffer, 1, got, to) == got;
  whole = std::ferror(from) == 0 && whole;
  if (std::fclose(to) != 0 || !whole) return "";
  std::string name;
  return Utf8Name(spooledInput, name) ? name : "";
}

bool IsExistingFile(const std::string& name) {
  std::wstring wide;
  if (!WideName(name, wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IdentifyName(const std::string& name, FileId& id) {
  std::wstring wide;
  if (!WideName(name, wide)) return false;
  const HANDLE file =
      CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return false;
  id.device = info.dwVolumeSerialNumber;
  id.number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

// Windows gives a pipe no name that the converter could open as a file
// (a named pipe is taken by the first open, which the converter's check of
// the name would be): the image goes to a file of its own in the folder of
// temporary files, copied to standard output once it is whole and then
// removed. A failed conversion thus writes nothing there.
struct StandardOutputPipe::State {
  std::wstring file;
};

StandardOutputPipe::StandardOutputPipe() : state(new State) {}

StandardOutputPipe::~StandardOutputPipe() { Finish(); }

bool StandardOutputPipe::Open() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t file[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"vtr", 0, file) == 0) return false;
  state->file = file;
  // The converter makes the file anew; an existing one would be replaced.
  DeleteFileW(file);
  return Utf8Name(state->file, name);
}

bool StandardOutputPipe::Finish() {
  if (state->file.empty()) return true;
  const HANDLE from = CreateFileW(state->file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  state->file.clear();
  if (from == INVALID_HANDLE_VALUE) return true;  // nothing was made: the conversion failed
  const HANDLE to = GetStdHandle(STD_OUTPUT_HANDLE);
  bool whole = to != nullptr && to != INVALID_HANDLE_VALUE;
  static char buffer[65536];
  DWORD got = 0;
  while (whole && ReadFile(from, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    for (DWORD done = 0; whole && done < got;) {
      DWORD put = 0;
      whole = WriteFile(to, buffer + done, got - done, &put, nullptr) != 0 && put > 0;
      done += put;
    }
  }
  CloseHandle(from);
  return whole;
}

// The system's heap gives blocks this large their own pages already.
void KeepLargeBlocksApart() {}

bool OwnsConsoleAlone() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForEnter() {
  std::fputs("\nPress Enter to close this window.", stdout);
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}
