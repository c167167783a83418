// SPDX-License-Identifier: MIT
// The program behind the platform's entry point (main, or wmain on Windows),
// which hands it the arguments after the program's name in UTF-8.
#ifndef VANTREL_APP_MAIN_H_
#define VANTREL_APP_MAIN_H_

#include <string>
#include <vector>

// windows: the conventions of Windows, "/?" asking for help too and a backslash or a
// drive's ":" ending a folder in a name. Returns the exit status.
int VantrelMain(const std::vector<std::string>& arguments, bool windows);

#endif  // VANTREL_APP_MAIN_H_
