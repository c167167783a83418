// SPDX-License-Identifier: MIT
// The arguments as Windows has them, in UTF-16, whatever the console's code
// page: built with -municode, the runtime calls wmain instead of main.
#include <cwchar>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

extern "C" int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(Utf8Argument(std::u16string(argv[i], argv[i] + std::wcslen(argv[i]))));
  return VantrelMain(arguments, true);
}
