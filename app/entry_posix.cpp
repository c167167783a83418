// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "app/main.h"

int main(int argc, char** argv) {
  // A program may be started with no argv[0] at all.
  const std::vector<std::string> arguments =
      argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  return VantrelMain(arguments, false);
}
