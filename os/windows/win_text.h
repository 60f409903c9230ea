// UTF-8 and the system's UTF-16, and the system's error codes as errno-style codes: the core
// keeps paths in UTF-8 and words every failure from an errno-style code.
#pragma once

#include <windows.h>

#include <string>

namespace os::win {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* wide, int length = -1);
int ErrnoFrom(DWORD error);
inline int LastErrno() {
  return ErrnoFrom(GetLastError());
}

}  // namespace os::win
