#include "diag/clock.h"

#include <chrono>
#include <thread>

#include "diag/session_log.h"

namespace diag {
namespace {

// The scheduler may wake a sleeping thread late by tens of microseconds (timer slack alone is
// 50 us); the last stretch of a wait is spun so that a 125 us transfer delay does not grow by
// half. Waits up to a millisecond are spun whole: a sleep that short gains nothing.
constexpr uint64_t kSpinMicros = 100;
constexpr uint64_t kSpinWholeMicros = 1000;

RealClock& DefaultClock() {
  static RealClock clock;
  return clock;
}

std::atomic<Clock*> current_clock{nullptr};

}  // namespace

void RealClock::WaitMicros(uint64_t us) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::microseconds(us);
  if (us > kSpinWholeMicros) {
    std::this_thread::sleep_until(deadline - std::chrono::microseconds(kSpinMicros));
  }
  while (steady_clock::now() < deadline) {
  }
}

uint64_t RealClock::NowMicros() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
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
