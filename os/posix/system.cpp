#include <unistd.h>

#include <csignal>

#include "os/console.h"
#include "os/host.h"
#include "os/local_time.h"

namespace os {

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

void UseBinaryStandardStreams() {}

void IgnoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

int LocalTime(std::time_t when, std::tm* out) {
  return localtime_r(&when, out) != nullptr ? 1 : 0;
}

std::string HostName() {
  char name[256] = {};
  // A name cut at the buffer's end may lack its terminator.
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

}  // namespace os
