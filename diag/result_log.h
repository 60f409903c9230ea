// The result log "Result.log": one time-stamped record per failed factory comparison.
#pragma once

#include <ctime>
#include <functional>

namespace diag {

inline constexpr char kResultLogFile[] = "Result.log";

// Appends "YYYY-MM-DD hh:mm:ss : " and the expanded text (at most 511 characters) to
// Result.log in the current directory, every line end stored as CR LF, in one write. Returns 1
// once the record is in the file; 0 after the "Open log file failed !" box when the file cannot
// be opened without waiting, is not a regular file, or did not take the whole record (a note
// on standard error says which and why). Records a "log" event only for a written record.
int LogResult(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How many records could not be written since the start or the last reset: a job that ended
// OK while its record was lost must not count as a success.
int LostResultRecords();
void ResetLostResultRecords();

// The local time used for the time stamp; empty restores the system's local time.
void SetLocalTimeSource(std::function<std::tm()> source);

}  // namespace diag
