/*
 * Serializes all output to the error stream behind one mutex. Boxes and station lines go out as
 * whole lines. Progress is either a bar redrawn in place with a carriage return or, when not live,
 * one line per new tenth. Any other text first ends a bar still on screen, so it never lands on
 * the bar's line.
 */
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

void Console::DrawBar(int pos) {
  const int clamped = std::clamp(pos, 0, 100);
  // For example, 55 fills 55 * 40 / 100 = 22 cells by integer division and leaves 18 dots.
  const int filled = clamped * kBarWidth / 100;
  std::string percent = std::to_string(clamped);
  // This right-aligns the number in three characters, so "7" becomes "  7" and the bar does not
  // shift.
  percent.insert(0, 3 - percent.size(), ' ');
  Write(err_, "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " +
                  percent + "%");
  bar_shown_ = true;
}

void Console::Show(int pos) {
  std::lock_guard lock(mutex_);
  if (live_bar_) {
    DrawBar(pos);
    return;
  }
  // A log or a pipe gets a line at each new tenth, never one for going back.
  const int tenth = std::clamp(pos, 0, 100) / 10 * 10;
  if (tenth <= last_line_) return;
  last_line_ = tenth;
  Write(err_, "progress: " + std::to_string(tenth) + "%\n");
}

void Console::Finish(bool ended_well) {
  std::lock_guard lock(mutex_);
  // A job that ends well still shows 100% once, even after a last line of 90%. A failure leaves
  // the last shown value standing.
  if (ended_well) {
    if (live_bar_) {
      DrawBar(100);
    } else if (last_line_ < 100) {
      last_line_ = 100;
      Write(err_, "progress: 100%\n");
    }
  }
  EndBarLine();
}

void Console::Line(const std::string& text) {
  std::lock_guard lock(mutex_);
  EndBarLine();
  Write(err_, text + "\n");
}

}  // namespace station
