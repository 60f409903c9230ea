// One job's row in the results store: what was programmed, where, with which image, how it
// ended and when. Filled in by the program that ran the job once the job is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace results {

struct JobRecord {
  std::string id;            // a random UUID made by the station, unique in the store
  std::string host;          // the station's host name
  std::string tool_version;  // "1.17"
  std::string command;       // factory, verify or update (a gang's children: the gang's command)
  std::optional<int32_t> gang_index;  // the camera's index in its gang
  // Text that is "" is stored as NULL: unknown or not applicable.
  std::string family;       // "arn", "bex", "cyl"
  std::string device_path;  // the camera's device path as last bound
  std::string bus_port;     // "1-2.3"
  std::optional<int32_t> vid;
  std::optional<int32_t> pid;
  std::string serial;
  std::string image_name;
  std::optional<uint64_t> image_size;
  std::string image_sha256;  // lower-case hex
  std::string result;        // OK, NG, SUCCESS, ERROR or none
  std::string reason;        // the outcome's code ("ok", "compare", ...)
  std::string detail;        // the outcome's line for people
  std::optional<uint32_t> address;
  std::string expected;    // lower-case hex of the bytes expected ("" none)
  std::string found;       // lower-case hex of the bytes found ("" none)
  uint64_t requests = 0;   // property requests sent
  std::string started_at;  // UTC, "2026-12-13T08:15:02.123Z"
  std::string ended_at;
  std::string session_log;  // the session log's path ("" none, "-" standard output)

  bool operator==(const JobRecord&) const = default;
};

// A version 4 UUID in its lower-case text form.
std::string NewRecordId();

// `when` in UTC as "YYYY-MM-DDTHH:MM:SS.mmmZ": text that sorts as time does.
std::string UtcText(std::chrono::system_clock::time_point when);

// `text` as valid UTF-8: every byte that is not part of a well-formed sequence becomes U+FFFD.
// A server keeping text as UTF-8 refuses a row with a device path or a file name in another
// encoding, and a row refused for ever would be a row lost.
std::string ValidUtf8(std::string_view text);

// Every text field through ValidUtf8.
void MakeTextValid(JobRecord* record);

// Whether the job this row describes ended well (OK or SUCCESS).
bool EndedWell(const JobRecord& record);

}  // namespace results
