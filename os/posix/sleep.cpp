#include "os/sleep.h"

#include <errno.h>
#include <time.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace os {
namespace {

// The kernel may defer a sleeper's wake-up by its timer slack, 50 us by default, to wake it
// together with other timers; that alone could add 40 % to a 125 us transfer delay. With 1 us
// of slack only the system's own wake-up latency is left. The slack belongs to the thread, so
// each thread sets its own the first time it sleeps.
void TightenTimerSlack() {
#ifdef __linux__
  thread_local bool tightened = false;
  if (!tightened) {
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    tightened = true;
  }
#endif
}

}  // namespace

uint64_t MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void SleepUntilMicros(uint64_t deadline_us) {
  TightenTimerSlack();
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(deadline_us / 1000000u);
  deadline.tv_nsec = static_cast<long>(deadline_us % 1000000u * 1000u);
  // An absolute deadline: a sleep resumed after a signal ends where the first would have, not a
  // whole wait later.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace os
