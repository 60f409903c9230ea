// The two process-wide switches that steer the camera search.
#pragma once

#include <atomic>
#include <cstdint>

namespace config {

// From [Setting] "FactoryMode" at start (default 1).
extern std::atomic<int32_t> FactoryMode;
// From [UserUpdate] "CheckVIDPID" at start (default 0); rewritten by some jobs.
extern std::atomic<int32_t> CheckVIDPID;

// Application start: [UserUpdate] CheckVIDPID, then [Setting] FactoryMode.
void ReadStartSwitches();
// Back to the values before any start (tests).
void ResetSwitches();

}  // namespace config
