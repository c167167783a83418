// SPDX-License-Identifier: MIT
// The program behind the platform's entry point (main, or wmain on Windows),
// which hands it the arguments after the program's name in UTF-8.
#ifndef VANTREL_APP_MAIN_H_
#define VANTREL_APP_MAIN_H_

#include <string>
#include <vector>

// slashHelp: "/?" asks for help too. Returns the exit status.
int VantrelMain(const std::vector<std::string>& arguments, bool slashHelp);

#endif  // VANTREL_APP_MAIN_H_
