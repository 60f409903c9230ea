#include "diag/clock.h"

#include <limits>

#include "diag/session_log.h"
#include "os/sleep.h"

namespace diag {
namespace {

// SpinClock: the scheduler may wake a sleeper tens of microseconds late, so the last stretch of
// a long wait is spun; a wait of a millisecond or less is spun whole, a sleep that short saving
// next to nothing of it.
constexpr uint64_t kSpinMicros = 100;
constexpr uint64_t kSpinWholeMicros = 1000;

// A wait too long to add to the clock's reading ends at the end of the clock's range.
uint64_t DeadlineAfter(uint64_t us) {
  const uint64_t now = os::MonotonicMicros();
  return us > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max()
                                                         : now + us;
}

RealClock& DefaultClock() {
  static RealClock clock;
  return clock;
}

std::atomic<Clock*> current_clock{nullptr};

}  // namespace

void RealClock::WaitMicros(uint64_t us) {
  os::SleepUntilMicros(DeadlineAfter(us));
}

uint64_t RealClock::NowMicros() const {
  return os::MonotonicMicros();
}

void SpinClock::WaitMicros(uint64_t us) {
  const uint64_t deadline = DeadlineAfter(us);
  if (us > kSpinWholeMicros) os::SleepUntilMicros(deadline - kSpinMicros);
  while (os::MonotonicMicros() < deadline) {
  }
}

uint64_t SpinClock::NowMicros() const {
  return os::MonotonicMicros();
}

Clock& GetClock() {
  Clock* clock = current_clock.load();
  return clock != nullptr ? *clock : DefaultClock();
}

void SetClock(Clock* clock) {
  current_clock.store(clock);
}

void Sleep(int64_t ms) {
  if (ms <= 0) return;
  session::Sleep(ms);
  GetClock().WaitMicros(static_cast<uint64_t>(ms) * 1000u);
}

}  // namespace diag
