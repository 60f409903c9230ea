/*
 * Builds the gang's text from camera rows. EndingText, LiveLine and EventPrefix are shared by the
 * Board's stderr output and by Table's final summary, while Json renders the same rows as one
 * object. Board takes the whole rows vector on every call plus the index of the row that changed.
 * On a terminal it moves the cursor up over the block it drew last and rewrites every line.
 * Elsewhere it writes event lines and tracks each camera's last printed tenth.
 */
#include "station/gang/gang_display.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "os/process.h"

namespace station::gang {
namespace {

constexpr int kBarWidth = 20;

// Shows milliseconds with two decimals, so 1234 becomes "1.23 s".
std::string Seconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// Only pads and never truncates, so longer text stays whole and pushes later columns right.
std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Label(const CameraRow& row) {
  return std::to_string(row.camera.index) + " " + row.camera.name;
}

}  // namespace

std::string EndingText(const CameraRow& row) {
  switch (row.ending) {
    case Ending::kNone:
      return row.state;
    case Ending::kOk:
    case Ending::kFailed:
      // Shows the result alone, or for example "NG: " followed by the detail.
      return row.detail.empty() ? row.result : row.result + ": " + row.detail;
    case Ending::kNotStarted:
      return "did not start: " + row.detail;
    case Ending::kInterrupted:
      return "interrupted by " + os::SignalName(row.signal);
    case Ending::kNeverStarted:
      return "not started: the gang was interrupted";
  }
  return "";
}

std::string LiveLine(const CameraRow& row) {
  const int pos = std::clamp(row.progress, 0, 100);
  const int filled = pos * kBarWidth / 100;
  std::string percent = std::to_string(pos);
  percent.insert(0, 3 - percent.size(), ' ');
  std::string state = EndingText(row);
  // The wait note is appended only while the run has not ended.
  if (row.ending == Ending::kNone && !row.note.empty()) state += " (" + row.note + ")";
  // For example, progress 50 gives 50 * 20 / 100 = 10 '#' and 10 '.'.
  return Pad(Label(row), 24) + " " + Pad(row.family, 4) + " [" + std::string(filled, '#') +
         std::string(kBarWidth - filled, '.') + "] " + percent + "% " + state;
}

std::string EventPrefix(const CameraRow& row) {
  return "[" + Label(row) + "] ";
}

std::string Table(const std::vector<CameraRow>& rows, int64_t duration_ms) {
  // The header row sits in the same cells, so its words count toward the column widths.
  std::vector<std::array<std::string, 4>> cells = {{"camera", "result", "reason", "time"}};
  int ok = 0, failed = 0, not_started = 0, interrupted = 0;
  for (const CameraRow& row : rows) {
    std::string result = row.result, reason = row.detail;
    switch (row.ending) {
      case Ending::kOk:
        ++ok;
        break;
      // A row still unended when the table is built counts as failed.
      case Ending::kNone:
      case Ending::kFailed:
        ++failed;
        break;
      case Ending::kNotStarted:
        ++not_started;
        reason = "did not start: " + row.detail;
        break;
      case Ending::kInterrupted:
        ++interrupted;
        reason = "interrupted by " + os::SignalName(row.signal);
        break;
      case Ending::kNeverStarted:
        ++interrupted;
        reason = "not started: the gang was interrupted";
        break;
    }
    cells.push_back({Label(row), result, reason, Seconds(row.duration_ms)});
  }
  // Only the first three columns get widths; time is last and left unpadded.
  std::array<size_t, 3> width{};
  for (const auto& line : cells) {
    for (size_t i = 0; i < width.size(); ++i) width[i] = std::max(width[i], line[i].size());
  }
  std::string text;
  for (const auto& line : cells) {
    text += Pad(line[0], width[0]) + "  " + Pad(line[1], width[1]) + "  " + Pad(line[2], width[2]) +
            "  " + line[3] + "\n";
  }
  text += std::to_string(rows.size()) + (rows.size() == 1 ? " camera: " : " cameras: ") +
          std::to_string(ok) + " OK, " + std::to_string(failed) + " failed, " +
          std::to_string(not_started) + " did not start";
  // Both kInterrupted and kNeverStarted rows count here, and this clause appears only when there
  // is at least one.
  if (interrupted > 0) text += ", " + std::to_string(interrupted) + " interrupted";
  text += "; " + Seconds(duration_ms) + "\n";
  return text;
}

std::string Json(const std::string& command, const std::vector<CameraRow>& rows,
                 int64_t duration_ms, int status, int signal) {
  using nlohmann::ordered_json;
  ordered_json all = ordered_json::array();
  for (const CameraRow& row : rows) {
    ordered_json c;
    c["index"] = row.camera.index;
    c["camera"] = row.camera.choice;
    // Empty text fields become JSON null rather than "".
    c["device"] = row.camera.device.empty() ? ordered_json() : ordered_json(row.camera.device);
    c["bus_port"] = row.camera.bus_port;
    c["serial"] = row.camera.serial.empty() ? ordered_json() : ordered_json(row.camera.serial);
    c["session_log"] =
        row.camera.session_log.empty() ? ordered_json() : ordered_json(row.camera.session_log);
    const char* ending = "failed";
    switch (row.ending) {
      case Ending::kOk:
        ending = "ok";
        break;
      case Ending::kNone:
      case Ending::kFailed:
        ending = "failed";
        break;
      case Ending::kNotStarted:
        ending = "not-started";
        break;
      case Ending::kInterrupted:
      case Ending::kNeverStarted:
        ending = "interrupted";
        break;
    }
    c["ending"] = ending;
    c["result"] = row.result;
    c["reason"] = row.reason.empty() ? ordered_json() : ordered_json(row.reason);
    c["detail"] = row.detail;
    // The defaults "-", -1 and 0 also become null.
    c["family"] = row.family == "-" ? ordered_json() : ordered_json(row.family);
    c["exit"] = row.exit < 0 ? ordered_json() : ordered_json(row.exit);
    c["signal"] = row.signal == 0 ? ordered_json() : ordered_json(os::SignalName(row.signal));
    c["duration_ms"] = row.duration_ms;
    // Parsing without exceptions means an empty or malformed summary is discarded and stored as
    // null.
    ordered_json run = ordered_json::parse(row.summary, nullptr, false);
    c["run"] = run.is_discarded() ? ordered_json() : run;
    all.push_back(std::move(c));
  }
  ordered_json gang;
  gang["command"] = command;
  gang["cameras"] = std::move(all);
  gang["duration_ms"] = duration_ms;
  gang["signal"] = signal == 0 ? ordered_json() : ordered_json(os::SignalName(signal));
  gang["exit"] = status;
  // Produces a compact one-line dump that replaces invalid UTF-8 instead of throwing.
  return gang.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void Board::Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
}

void Board::Redraw(const std::vector<CameraRow>& rows) {
  std::string text;
  // Moves up drawn_ lines to the top of the previous block; each row then clears its line before
  // rewriting it.
  if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
  for (const CameraRow& row : rows) text += "\r\x1b[2K" + LiveLine(row) + "\n";
  drawn_ = rows.size();
  Write(text);
}

void Board::Changed(const std::vector<CameraRow>& rows, size_t at, const std::string& event) {
  if (live_) {
    Redraw(rows);
    return;
  }
  // New cameras start at tenth 0, so the first progress line appears at 10%.
  tenths_.resize(rows.size(), 0);
  if (!event.empty()) Write(EventPrefix(rows[at]) + event + "\n");
  const int tenth = std::clamp(rows[at].progress, 0, 100) / 10 * 10;
  // Quiet suppresses progress lines but not events. An ended row gets none, and a drop in progress
  // prints nothing.
  if (!quiet_ && rows[at].ending == Ending::kNone && tenth > tenths_[at]) {
    tenths_[at] = tenth;
    Write(EventPrefix(rows[at]) + "progress " + std::to_string(tenth) + "%\n");
  }
}

void Board::Line(const std::vector<CameraRow>& rows, size_t at, const std::string& text) {
  if (!live_) {
    Write(EventPrefix(rows[at]) + text + "\n");
    return;
  }
  // Above the live lines, which are drawn again below it.
  std::string out;
  // Erases the whole live block down to the end of the screen, prints the line where the block
  // started, then redraws the block below it.
  if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A\r\x1b[J";
  drawn_ = 0;
  Write(out + EventPrefix(rows[at]) + text + "\n");
  Redraw(rows);
}

void Board::Close(const std::vector<CameraRow>& rows) {
  // In event mode every line is already final, so there is nothing to redraw.
  if (live_) Redraw(rows);
}

}  // namespace station::gang
