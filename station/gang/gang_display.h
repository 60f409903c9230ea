// What the operator sees of a gang: on a terminal one live line per camera, elsewhere one line
// per camera event; at the end a table and a totals line, or one JSON object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "station/gang/gang.h"

namespace station::gang {

// How a camera's run ended.
enum class Ending {
  kNone,          // not yet
  kOk,            // OK or SUCCESS
  kFailed,        // a job ran and ended any other way, or the child ended abnormally
  kNotStarted,    // no job started: the child refused (status 2) or could not be started
  kInterrupted,   // ended by the signal the gang passed on
  kNeverStarted,  // the gang was interrupted before its turn came
};

struct CameraRow {
  GangCamera camera;
  std::string family = "-";
  std::string state = "waiting";  // waiting, binding, writing, verifying, restarting
  std::string note;               // the last wait line ("waiting for the camera to come back …")
  int progress = 0;
  Ending ending = Ending::kNone;
  std::string result = "none";  // OK, NG, SUCCESS, ERROR, none
  std::string reason;           // the code of the outcome
  std::string detail;           // its text, or why the run did not start or was ended
  int exit = -1;                // the child's exit status; -1 when it did not exit
  int signal = 0;               // the signal that ended it
  int64_t duration_ms = 0;
  std::string summary;  // the child's --json object as it printed it ("" when none)
};

// The words of an ending on the camera's line and in the table.
std::string EndingText(const CameraRow& row);
// One camera's live line.
std::string LiveLine(const CameraRow& row);
// "[0 1-2.1 CAM-A] " before a camera's event lines.
std::string EventPrefix(const CameraRow& row);
// The table and the totals line that end a gang on standard output.
std::string Table(const std::vector<CameraRow>& rows, int64_t duration_ms);
// The one object of --json.
std::string Json(const std::string& command, const std::vector<CameraRow>& rows,
                 int64_t duration_ms, int status, int signal);

// Standard error during the run: live lines that redraw on a terminal, event lines elsewhere.
class Board {
 public:
  Board(std::FILE* err, bool live, bool quiet) : err_(err), live_(live), quiet_(quiet) {}

  // Row `at` changed. `event`: the line a log gets for it ("" for a change only the live lines
  // show); progress gets a line each tenth unless quiet.
  void Changed(const std::vector<CameraRow>& rows, size_t at, const std::string& event);
  // A line the camera's run printed (a message box, a note), shown as it stands.
  void Line(const std::vector<CameraRow>& rows, size_t at, const std::string& text);
  // Leaves the live lines as they stand.
  void Close(const std::vector<CameraRow>& rows);

 private:
  void Redraw(const std::vector<CameraRow>& rows);
  void Write(const std::string& text);
  std::FILE* err_;
  bool live_;
  bool quiet_;
  size_t drawn_ = 0;
  std::vector<int> tenths_;
};

}  // namespace station::gang
