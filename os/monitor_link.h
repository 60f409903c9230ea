// The way to the trace monitor, a separate diagnostic program: the window named "DBMonitor",
// sent WM_COPYDATA, on Windows; on Linux a datagram socket bound to the abstract name
// "\0DBMonitor", one datagram per line (see docs/trace.md).
#pragma once

#include <cstdint>

namespace os {

class MonitorLink {
 public:
  MonitorLink();
  ~MonitorLink();
  MonitorLink(const MonitorLink&) = delete;
  MonitorLink& operator=(const MonitorLink&) = delete;

  // Looks the monitor up anew (it may have been restarted since the last line); false when
  // there is none.
  bool Find();
  // Hands one record to the monitor found last: `data` is `size` bytes (the text and its NUL),
  // `tag` the record's dwData. A monitor that does not take it in time loses the line rather
  // than stalling a camera job.
  void Send(uint32_t tag, const void* data, uint32_t size);

 private:
  intptr_t handle_;
};

}  // namespace os
