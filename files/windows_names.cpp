// SPDX-License-Identifier: MIT
#include "files/windows_names.h"

#include <windows.h>

#include <climits>

bool WideName(const std::string& name, std::wstring& wide) {
  wide.clear();
  if (name.empty()) return true;
  if (name.find('\0') != std::string::npos || name.size() > INT_MAX) return false;
  const int length = static_cast<int>(name.size());
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
  if (units <= 0) return false;
  wide.resize(static_cast<std::size_t>(units));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, wide.data(), units) == units;
}

bool Utf8Name(const std::wstring& wide, std::string& name) {
  name.clear();
  if (wide.empty()) return true;
  if (wide.size() > INT_MAX) return false;
  const int length = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  name.resize(static_cast<std::size_t>(bytes));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, name.data(), bytes, nullptr,
                             nullptr) == bytes;
}
