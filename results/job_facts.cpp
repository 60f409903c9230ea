/*
 * Fills parts of a JobRecord from process-wide state: the station, the camera last bound together
 * with what the platform's device listing says about it, and the job's outcome. Each function
 * writes only its own fields and leaves the others as they were.
 */
#include "results/job_facts.h"

#include <vector>

#include "camera/binding.h"
#include "camera/transport.h"
#include "diag/session_log.h"
#include "os/host.h"

namespace results {

void NoteStation(JobRecord* record, const std::string& tool_version) {
  record->id = NewRecordId();
  record->host = os::HostName();
  record->tool_version = tool_version;
}

void NoteCamera(JobRecord* record) {
  record->requests = camera::RequestsSent();
  record->device_path = camera::LastBoundPath();
  // With no bound camera the device fields stay untouched, though requests has already been
  // written.
  if (record->device_path.empty()) return;
  std::vector<camera::platform::DeviceFacts> facts;
  // If the listing fails, only the path and the request count are recorded.
  if (!camera::DescribeVideoDevices(&facts)) return;
  for (const auto& device : facts) {
    // Only the listed device whose path equals the bound path is used.
    if (device.path != record->device_path) continue;
    record->serial = device.serial;
    record->bus_port = device.bus_port;
    // A negative id is left unset.
    if (device.vendor >= 0) record->vid = device.vendor;
    if (device.product >= 0) record->pid = device.product;
    break;
  }
}

void NoteOutcome(JobRecord* record, const std::string& result, const diag::outcome::Note& note) {
  record->result = result;
  record->reason = diag::outcome::Code(note.reason);
  record->detail = diag::outcome::DetailLine(note);
  record->address = note.address;
  // Absent expected or found bytes become empty text, which the store keeps as NULL.
  record->expected = note.expected ? diag::session::Hex(*note.expected) : "";
  record->found = note.found ? diag::session::Hex(*note.found) : "";
}

}  // namespace results
