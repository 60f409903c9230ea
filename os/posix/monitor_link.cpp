#include "os/monitor_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace os {

MonitorLink::MonitorLink() : handle_(-1) {}

MonitorLink::~MonitorLink() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool MonitorLink::Find() {
  if (handle_ < 0) handle_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (handle_ < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  static constexpr char kName[] = "\0DBMonitor";  // abstract namespace: leading NUL
  std::memcpy(addr.sun_path, kName, sizeof kName - 1);
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kName - 1);
  // Connecting again on every send follows a monitor that was restarted meanwhile.
  return ::connect(static_cast<int>(handle_), reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

void MonitorLink::Send(uint32_t tag, const void* data, uint32_t size) {
  (void)tag;  // a datagram carries only the text
  if (handle_ < 0 || data == nullptr) return;
  // A monitor that stops reading must not stall a camera job: a full queue drops the line.
  [[maybe_unused]] const ssize_t sent = ::send(static_cast<int>(handle_), data, size, MSG_DONTWAIT);
}

}  // namespace os
