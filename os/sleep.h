// The monotonic clock, and sleeping to a point of it as closely as the system allows.
#pragma once

#include <cstdint>

namespace os {

// Microseconds of the system's monotonic clock (CLOCK_MONOTONIC on Linux, the steady clock
// elsewhere) since an arbitrary, fixed origin. Never goes back.
uint64_t MonotonicMicros();

// Sleeps until MonotonicMicros() has reached `deadline_us`, never returning before it; a deadline
// already past returns at once. A signal that interrupts the sleep does not end it.
void SleepUntilMicros(uint64_t deadline_us);

}  // namespace os
