// The one clock through which every pause of the system goes, so tests run in virtual time.
#pragma once

#include <atomic>
#include <cstdint>

namespace diag {

class Clock {
 public:
  virtual ~Clock() = default;
  // Blocks the calling thread for `us` microseconds (or, for a virtual clock, only advances).
  virtual void WaitMicros(uint64_t us) = 0;
  // Microseconds since an arbitrary, fixed origin.
  virtual uint64_t NowMicros() const = 0;
};

// Sleeps to a deadline on the system's monotonic clock (os/sleep.h), however short the wait.
// Several simulated cameras run side by side as processes, on machines with as few as two cores:
// a wait that spun would hold a core for its whole length and starve the others, where a sleep
// costs only the system's wake-up latency, tens of microseconds. Against a real camera the
// transfer's wait is the kernel's anyway.
class RealClock final : public Clock {
 public:
  void WaitMicros(uint64_t us) override;
  uint64_t NowMicros() const override;
};

// Spins waits of up to a millisecond whole, and the last 100 us of longer ones after sleeping
// through the rest, so that a wait ends within a microsecond or so of its deadline. For the
// benchmarks that set a job's wall time against its requests x 125 us alone: there a sleep's
// late wake-up would be counted as the job's own time. It holds a core for as long as it waits,
// so nothing that runs beside other processes uses it.
class SpinClock final : public Clock {
 public:
  void WaitMicros(uint64_t us) override;
  uint64_t NowMicros() const override;
};

// Never blocks: waiting only moves its time forward. Safe to use from several threads.
class VirtualClock final : public Clock {
 public:
  void WaitMicros(uint64_t us) override { now_.fetch_add(us); }
  uint64_t NowMicros() const override { return now_.load(); }

 private:
  std::atomic<uint64_t> now_{0};
};

// The process's clock; a RealClock until SetClock replaces it (nullptr restores the real one).
Clock& GetClock();
void SetClock(Clock* clock);

// The system's pause in milliseconds. A value of 0 or less makes no pause and records nothing;
// any other value is recorded as a "sleep" event of the session log and waited on GetClock().
void Sleep(int64_t ms);

}  // namespace diag
