// SPDX-License-Identifier: MIT
// spawn_wide [--no-output | --new-console] PROGRAM ARGUMENT...: runs PROGRAM, a Windows
// path, with the arguments, in which \uXXXX stands for one UTF-16 unit and
// \\ for a backslash, with this process's standard handles, and exits with
// its exit status. Wine makes the arguments of a program started from Linux
// out of UTF-8, so a lone surrogate can reach a program only this way.
// --no-output starts it without standard output and error handles, as a
// Windows parent does that has none to give: a Linux process started under
// Wine with those descriptors closed has Wine's own files in their place.
// --new-console starts it in a console of its own, as Explorer starts a
// program that files were dropped on.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// False when an escape is malformed.
bool Unescape(const wchar_t* text, std::wstring& units) {
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    if (*p != L'\\') {
      units += *p;
    } else if (p[1] == L'\\') {
      units += *++p;
    } else if (p[1] == L'u') {
      int unit = 0;
      for (int i = 2; i < 6; ++i) {
        const int digit = HexDigit(p[i]);
        if (digit < 0) return false;
        unit = unit * 16 + digit;
      }
      units += static_cast<wchar_t>(unit);
      p += 5;
    } else {
      return false;
    }
  }
  return true;
}

// Quoted as the C runtime splits a command line: backslashes are literal
// unless a quote follows them, where each pair stands for one.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  line += L" \"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
  const bool noOutput = argc > 1 && std::wcscmp(argv[1], L"--no-output") == 0;
  const bool newConsole = argc > 1 && std::wcscmp(argv[1], L"--new-console") == 0;
  const int program = noOutput || newConsole ? 2 : 1;
  if (argc <= program) {
    std::fputs("usage: spawn_wide [--no-output | --new-console] PROGRAM ARGUMENT...\n", stderr);
    return 125;
  }
  std::wstring line;
  AppendQuoted(line, argv[program]);
  for (int i = program + 1; i < argc; ++i) {
    std::wstring argument;
    if (!Unescape(argv[i], argument)) {
      std::fprintf(stderr, "spawn_wide: a malformed escape in argument %d\n", i - program);
      return 125;
    }
    AppendQuoted(line, argument);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = newConsole ? 0 : STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = noOutput ? nullptr : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = noOutput ? nullptr : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(argv[program], &line[1], nullptr, nullptr, !newConsole, newConsole ? CREATE_NEW_CONSOLE : 0,
                     nullptr, nullptr, &startup, &process) == 0) {
    std::fprintf(stderr, "spawn_wide: could not start the program (error %lu)\n", GetLastError());
    return 125;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
