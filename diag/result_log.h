// The result log "Result.log": one time-stamped record per failed factory comparison.
#pragma once

#include <ctime>
#include <functional>

namespace diag {

inline constexpr char kResultLogFile[] = "Result.log";

// Appends "YYYY-MM-DD hh:mm:ss : " and the expanded text (at most 511 characters) to
// Result.log in the current directory, every line end stored as CR LF. Returns 1, or 0 after
// the "Open log file failed !" box when the file cannot be opened. Records a "log" event.
int LogResult(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The local time used for the time stamp; empty restores the system's local time.
void SetLocalTimeSource(std::function<std::tm()> source);

}  // namespace diag
