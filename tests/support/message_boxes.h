// A message-box sink that shows nothing and keeps every box it is given, from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "diag/message_box.h"

namespace tsupport {

struct ShownBox {
  std::string caption;
  std::string text;
  uint32_t style = 0;
  bool owned = false;
  friend bool operator==(const ShownBox&, const ShownBox&) = default;
};

class RecordingBoxes final : public diag::MessageBoxSink {
 public:
  enum class Owner { kMark, kOmit };

  void Show(const std::string& text, const std::string& caption, uint32_t style,
            bool owned) override;

  std::vector<ShownBox> boxes() const;
  // Each box as "CAPTION: text", with " [owned]" for a box owned by the page or the dialog
  // unless `owner` leaves that out.
  std::vector<std::string> shown(Owner owner = Owner::kMark) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<ShownBox> boxes_;
};

// Makes `sink` the process's message-box sink while it lives; the default sink afterwards.
class ScopedBoxSink {
 public:
  explicit ScopedBoxSink(diag::MessageBoxSink* sink) { diag::SetMessageBoxSink(sink); }
  ~ScopedBoxSink() { diag::SetMessageBoxSink(nullptr); }
  ScopedBoxSink(const ScopedBoxSink&) = delete;
  ScopedBoxSink& operator=(const ScopedBoxSink&) = delete;
};

}  // namespace tsupport
