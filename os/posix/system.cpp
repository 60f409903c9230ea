#include <unistd.h>

#include <csignal>

#include "os/console.h"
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

}  // namespace os
