#include "diag/message_box.h"

#include <atomic>
#include <cstdio>

#include "diag/session_log.h"

namespace diag {
namespace {

class StderrSink final : public MessageBoxSink {
 public:
  void Show(const std::string& text, const std::string& caption, uint32_t /*style*/,
            bool /*owned*/) override {
    // One write per box so that boxes of two threads do not interleave.
    const std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

StderrSink default_sink;
std::atomic<MessageBoxSink*> current_sink{nullptr};

int ShowBox(const char* text, const char* caption, uint32_t style, bool owned) {
  const std::string t = text != nullptr ? text : "";
  const std::string c = caption != nullptr ? caption : "";
  session::Message(c, t, style);
  MessageBoxSink* sink = current_sink.load();
  (sink != nullptr ? sink : &default_sink)->Show(t, c, style, owned);
  return 1;  // IDOK: every box of the system has a single OK button
}

}  // namespace

void SetMessageBoxSink(MessageBoxSink* sink) {
  current_sink.store(sink);
}

int MessageBoxA(const char* text, const char* caption, uint32_t style) {
  return ShowBox(text, caption, style, false);
}

int OwnedMessageBox(const char* text, const char* caption, uint32_t style) {
  return ShowBox(text, caption, style, true);
}

}  // namespace diag
