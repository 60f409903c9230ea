// The firmware check that runs before a family-Arn job.
#pragma once

#include <cstdint>

namespace factory {

// Reads the camera's firmware version (one-shot register reads). Shows "Read Firmware version
// failed !" or "Firmware version is too old !" and returns 0 when no job may start; versions
// of 70528 and above, taken as unsigned, pass.
int PassFirmwareGate();

}  // namespace factory
