// The firmware check that runs before a job of a family whose table row asks for it.
#pragma once

#include <cstdint>

namespace jobs {

// The factory page traces the two versions it compares; the update dialog traces nothing.
enum class GateTrace { kVersions, kSilent };

// Reads the camera's firmware version (one-shot register reads). Shows "Read Firmware version
// failed !" or "Firmware version is too old !" and returns 0 when no job may start; versions
// of 70528 and above, taken as unsigned, pass.
int PassFirmwareGate(GateTrace trace);

}  // namespace jobs
