#include "os/monitor_link.h"

#include <windows.h>

namespace os {

MonitorLink::MonitorLink() : handle_(0) {}

MonitorLink::~MonitorLink() = default;

bool MonitorLink::Find() {
  // By window name only, no class: whatever program shows a window of that name is the monitor.
  handle_ = reinterpret_cast<intptr_t>(FindWindowA(nullptr, "DBMonitor"));
  return handle_ != 0;
}

void MonitorLink::Send(uint32_t tag, const void* data, uint32_t size) {
  if (handle_ == 0 || data == nullptr) return;
  COPYDATASTRUCT record{tag, size, const_cast<void*>(data)};
  // A plain SendMessage would wait for ever on a monitor that hangs, with the camera bound; a
  // line not taken within a second is dropped, as a full socket queue drops it on Linux.
  DWORD_PTR reply = 0;
  SendMessageTimeoutA(reinterpret_cast<HWND>(handle_), WM_COPYDATA, 0,
                      reinterpret_cast<LPARAM>(&record), SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000,
                      &reply);
}

}  // namespace os
