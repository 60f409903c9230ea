// A job's row from what the process knows once the job is over: the station, the camera last
// bound, the requests sent, the outcome. The program that ran the job adds what only it knows
// (command, image, times, session log).
#pragma once

#include <string>

#include "diag/outcome.h"
#include "results/job_record.h"

namespace results {

// A new id, the host name and the tool's version.
void NoteStation(JobRecord* record, const std::string& tool_version);
// The last camera bound, as the platform's listing describes it (path, bus-port, USB ids,
// serial; what is unknown stays empty), and the requests sent so far. Before the camera is
// closed, which forgets it. Sends nothing to the camera.
void NoteCamera(JobRecord* record);
// The result and why the job ended so.
void NoteOutcome(JobRecord* record, const std::string& result, const diag::outcome::Note& note);

}  // namespace results
