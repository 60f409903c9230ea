#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "os/console.h"
#include "os/host.h"
#include "os/local_time.h"

namespace os {

bool IsTerminal(int fd) {
  // _isatty also answers yes for the NUL device; only a console has a console mode.
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void IgnoreWriteSignals() {}

int LocalTime(std::time_t when, std::tm* out) {
  return localtime_s(out, &when) == 0 ? 1 : 0;
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof(name);
  if (GetComputerNameA(name, &size) == 0) return "";
  return std::string(name, size);
}

}  // namespace os
