#include "station/console.h"

#include <algorithm>
#include <string>

namespace station {

namespace {

constexpr int kBarWidth = 40;

void Write(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

void Console::EndBarLine() {
  if (bar_shown_) Write(err_, "\n");
  bar_shown_ = false;
}

void Console::Show(const std::string& text, const std::string& caption, uint32_t /*style*/,
                   bool /*owned*/) {
  std::lock_guard lock(mutex_);
  EndBarLine();
  Write(err_, caption + ": " + text + "\n");
}

void Console::Show(int pos) {
  if (!live_bar_) return;
  const int clamped = std::clamp(pos, 0, 100);
  const int filled = clamped * kBarWidth / 100;
  std::string percent = std::to_string(clamped);
  percent.insert(0, 3 - percent.size(), ' ');
  const std::string bar = "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') +
                          "] " + percent + "%";
  std::lock_guard lock(mutex_);
  Write(err_, bar);
  bar_shown_ = true;
}

void Console::Finish() {
  std::lock_guard lock(mutex_);
  EndBarLine();
}

void Console::Line(const std::string& text) {
  std::lock_guard lock(mutex_);
  EndBarLine();
  Write(err_, text + "\n");
}

}  // namespace station
