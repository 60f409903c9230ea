// The local calendar time, thread-safe on every system.
#pragma once

#include <ctime>

namespace os {

// 1 with `out` filled; 0 when the time cannot be converted.
int LocalTime(std::time_t when, std::tm* out);

}  // namespace os
