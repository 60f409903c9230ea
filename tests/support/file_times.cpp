/*
 * Sets a file's access and modification times together to one given time, through SetFileTime on
 * Windows and utimensat elsewhere, and returns 0 or an errno-style code.
 */
#include "support/file_times.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cerrno>

namespace tsupport {

int SetModified(const std::string& path, const timespec& modified) {
#ifdef _WIN32
  // Backup semantics let this open a folder as well as a file, and write-attributes access is all
  // SetFileTime needs.
  const HANDLE h = CreateFileW(std::filesystem::path(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ENOENT;
  // FILETIME counts 100 ns steps from 1601-01-01.
  const long long ticks = static_cast<long long>(modified.tv_sec) * 10000000LL +
                          modified.tv_nsec / 100 + 116444736000000000LL;
  // Nanoseconds below 100 are dropped, so tv_sec 1 with tv_nsec 250 adds 10000000 + 2 ticks to the
  // offset. The 64-bit count then splits into its low and high 32 bits.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
  CloseHandle(h);
  return ok ? 0 : EACCES;
#else
  const timespec times[2] = {modified, modified};
  // Both entries set access and modification, and flag 0 follows a symbolic link.
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
#endif
}

}  // namespace tsupport
