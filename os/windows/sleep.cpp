#include "os/sleep.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace os {
namespace {

using std::chrono::steady_clock;

// The furthest deadline a steady_clock time point holds; later ones wait that long instead.
const uint64_t kLatestMicros = static_cast<uint64_t>(
    std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::duration::max()).count());

}  // namespace

uint64_t MonotonicMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now().time_since_epoch())
          .count());
}

void SleepUntilMicros(uint64_t deadline_us) {
  const steady_clock::time_point deadline{std::chrono::microseconds(
      static_cast<std::chrono::microseconds::rep>(std::min(deadline_us, kLatestMicros)))};
  // sleep_until makes a single sleep towards a steady deadline and trusts it to get there; the
  // deadline is checked again so that a sleep the system rounds short cannot end the wait early.
  while (MonotonicMicros() < deadline_us) std::this_thread::sleep_until(deadline);
}

}  // namespace os
