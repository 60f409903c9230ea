// The station's standard error: message boxes as "CAPTION: text" lines and, on a terminal,
// a live progress bar that a box never overwrites.
#pragma once

#include <cstdio>
#include <mutex>

#include "diag/message_box.h"
#include "station/commands.h"

namespace station {

class Console final : public diag::MessageBoxSink, public ProgressDisplay {
 public:
  // `err` receives everything; `live_bar` draws the progress bar (a terminal), else progress
  // goes as a line every 10 %.
  Console(std::FILE* err, bool live_bar) : err_(err), live_bar_(live_bar) {}

  void Show(const std::string& text, const std::string& caption, uint32_t style,
            bool owned) override;
  void Show(int pos) override;
  void Finish(bool ended_well) override;

  // Prints one line of the station's own ("eeprom-station: ...").
  void Line(const std::string& text);

 private:
  void EndBarLine();  // mutex_ held

  std::mutex mutex_;
  std::FILE* err_;
  bool live_bar_;
  bool bar_shown_ = false;
  int last_line_ = 0;     // the last tenth a progress line showed
  void DrawBar(int pos);  // mutex_ held
};

}  // namespace station
