// Why a job of either face ended as it did, for the person at the desktop: on the trace channel
// and on standard error (through the note sink), the same line the station prints.
#pragma once

#include <cstdint>
#include <string>

namespace desktop {

// After a job: `result` as the face shows it ("OK", "NG", "SUCCESS", "ERROR"; "none").
void ReportJobEnd(const std::string& result, bool ended_well, int32_t need_write,
                  int32_t need_compare);
// After a start that ran no job: the reason noted, if the start noted one (a start refused
// because a job is running notes none and says nothing).
void ReportJobRefused();

}  // namespace desktop
