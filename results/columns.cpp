/*
 * Keeps the job table's 24 column names in one text, spliced into INSERT statements whose
 * placeholders must follow the same order.
 */
#include "results/columns.h"

namespace results {

const char* JobColumns() {
  return "id, host, tool_version, command, gang_index, family, device_path, bus_port, vid, pid, "
         "serial, image_name, image_size, image_sha256, result, reason, detail, address, "
         "expected, found, requests, started_at, ended_at, session_log";
}

}  // namespace results
