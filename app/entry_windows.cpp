// SPDX-License-Identifier: MIT
// The arguments as Windows has them, in UTF-16, whatever the console's code
// page: built with -municode, the runtime calls wmain instead of main.
#include <cwchar>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main.h"
#include "app/process.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

extern "C" int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(Utf8Argument(std::u16string(argv[i], argv[i] + std::wcslen(argv[i]))));
  // Started from Explorer, the program has a window of its own, which closes
  // the moment it ends. Files dropped on it come as arguments, in an order
  // of Explorer's, and never mean INPUT OUTPUT: each is an input, converted
  // beside itself; a double-click runs the dialogue. Either way the window
  // stays until Enter, so that what it says can be read.
  if (!OwnsConsoleAlone()) return VantrelMain(arguments, true);
  bool dropped = !arguments.empty();
  for (const std::string& argument : arguments) dropped = dropped && IsExistingFile(argument);
  if (!dropped && !arguments.empty()) return VantrelMain(arguments, true);
  std::vector<std::string> batch;
  if (dropped) batch = {"--suffix=-8bit", "--"};
  batch.insert(batch.end(), arguments.begin(), arguments.end());
  const int status = VantrelMain(batch, true);
  WaitForEnter();
  return status;
}
