// Collects the session log lines written while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "diag/session_log.h"

namespace testutil {

// Every line written to the session log while the object lives lands in lines_, and the destructor
// closes the log.
class SessionCapture {
 public:
  SessionCapture() {
    // Registers the callback as the session log. The lambda captures this, which is why copying is
    // deleted.
    diag::session::OpenCallback([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~SessionCapture() { diag::session::Close(); }
  SessionCapture(const SessionCapture&) = delete;
  SessionCapture& operator=(const SessionCapture&) = delete;

  // Returns a copy made under the lock, so a read while other threads still write gets a whole
  // snapshot.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testutil
