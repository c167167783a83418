// SPDX-License-Identifier: MIT
// File names on Windows: they arrive as UTF-8 bytes and the wide-character
// calls take them as UTF-16, so that every letter works whatever code page
// the console uses.
#ifndef VANTREL_FILES_WINDOWS_NAMES_H_
#define VANTREL_FILES_WINDOWS_NAMES_H_

#include <string>

// False when the name holds a NUL byte or is not valid UTF-8.
bool WideName(const std::string& name, std::wstring& wide);

// False when the name holds a lone surrogate, which UTF-8 cannot carry.
bool Utf8Name(const std::wstring& wide, std::string& name);

#endif  // VANTREL_FILES_WINDOWS_NAMES_H_
