// Why a job of either face ended as it did, for the person at the desktop: on the trace channel
// and on standard error (through the note sink), the same line the station prints; and, when
// the settings name a results store, the job's row in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace desktop {

// What a face knows of its job beyond the process-wide records, taken when it starts.
struct JobFacts {
  std::string command;  // "factory" or "update"
  int32_t chip_type = -1;
  std::string image_name;
  std::optional<uint64_t> image_size;  // the image as its file held it
  std::string image_sha256;
  std::chrono::system_clock::time_point started;
  uint64_t requests_before = 0;  // the requests the program had sent before this job
};

// The time and the requests sent so far, for a job about to start.
JobFacts StartJobFacts(const std::string& command, int32_t chip_type, const std::string& image_name,
                       std::optional<uint64_t> image_size, const std::string& image_sha256);

// After a job: `result` as the face shows it ("OK", "NG", "SUCCESS", "ERROR"; "none"). With
// `facts`, the job's row goes to [Results] Store= of the settings; without that key, nowhere.
void ReportJobEnd(const std::string& result, bool ended_well, int32_t need_write,
                  int32_t need_compare, const JobFacts* facts = nullptr);
// After a start that ran no job: the reason noted, if the start noted one (a start refused
// because a job is running notes none and says nothing).
void ReportJobRefused();

}  // namespace desktop
