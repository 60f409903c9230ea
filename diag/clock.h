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

// Waits on the steady clock; short waits finish by spinning so they do not overshoot.
class RealClock final : public Clock {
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
