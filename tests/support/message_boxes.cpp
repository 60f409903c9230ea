/*
 * Records message boxes instead of showing them. Show appends under the mutex, and every reader
 * copies the list under the same lock, so boxes arriving from other threads never race with a test
 * reading them.
 */
#include "support/message_boxes.h"

namespace tsupport {

void RecordingBoxes::Show(const std::string& text, const std::string& caption, uint32_t style,
                          bool owned) {
  std::lock_guard lock(mutex_);
  // Fields go in ShownBox's order, caption before text, which is the reverse of Show's parameters.
  boxes_.push_back({caption, text, style, owned});
}

std::vector<ShownBox> RecordingBoxes::boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<std::string> RecordingBoxes::shown(Owner owner) const {
  std::vector<std::string> out;
  for (const ShownBox& box : boxes()) {
    out.push_back(box.caption + ": " + box.text +
                  (box.owned && owner == Owner::kMark ? " [owned]" : ""));
  }
  return out;
}

void RecordingBoxes::Clear() {
  std::lock_guard lock(mutex_);
  boxes_.clear();
}

}  // namespace tsupport
