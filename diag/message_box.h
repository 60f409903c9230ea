// The message-box convention: every box of the system goes through here.
#pragma once

#include <cstdint>
#include <string>

namespace diag {

// Who shows boxes: the desktop faces, the station (prints them) and tests (record them).
class MessageBoxSink {
 public:
  virtual ~MessageBoxSink() = default;
  // Shows the box modally and returns once it is confirmed. `owned` is true for boxes owned
  // by the page or dialog (image-file failures), false for boxes without an owner window.
  virtual void Show(const std::string& text, const std::string& caption, uint32_t style,
                    bool owned) = 0;
};

// nullptr restores the default sink, which prints "CAPTION: text" on standard error.
void SetMessageBoxSink(MessageBoxSink* sink);

// A box without owner window. Records a "message" event, then shows it. Returns 1 (OK).
int MessageBoxA(const char* text, const char* caption, uint32_t style);
// A box owned by the face that raised it (the page or the update dialog).
int OwnedMessageBox(const char* text, const char* caption, uint32_t style);

}  // namespace diag
