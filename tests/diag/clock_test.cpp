/*
 * Checks the process clock switch and its clocks. The fixture installs a VirtualClock with
 * SetClock for each test and clears it afterwards, so that GetClock falls back to a RealClock.
 * Sleep advances virtual time by the given milliseconds in microseconds and logs a sleep line only
 * for positive values. Sleeps from several threads all add up. The real and spinning clocks are
 * checked never to return early and to share one monotonic time.
 */
#include "diag/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/session_capture.h"

namespace diag {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(&clock_); }
  // Clearing the clock stops later code from reaching this fixture's VirtualClock after the
  // fixture is gone.
  void TearDown() override { SetClock(nullptr); }
  VirtualClock clock_;
};

TEST_F(ClockTest, SleepAdvancesVirtualTimeAndRecordsThePause) {
  tsupport::SessionCapture capture;
  // Zero, negative values and INT64_MIN leave time alone and log nothing; 1 ms advances 1000 us
  // and 500 ms advances 500000 us.
  const struct {
    int64_t ms;
    uint64_t advance_us;
    std::vector<std::string> lines;
  } cases[] = {
      {0, 0, {}},
      {-5, 0, {}},
      {INT64_MIN, 0, {}},
      {1, 1000, {R"({"ev":"sleep","ms":1})"}},
      {500, 500000, {R"({"ev":"sleep","ms":500})"}},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const uint64_t before = clock_.NowMicros();
    Sleep(c.ms);
    EXPECT_EQ(clock_.NowMicros() - before, c.advance_us) << c.ms;
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  }
  EXPECT_EQ(capture.lines(), expected);
}

TEST_F(ClockTest, GetClockFollowsSetClock) {
  EXPECT_EQ(&GetClock(), &clock_);
  SetClock(nullptr);
  EXPECT_NE(dynamic_cast<RealClock*>(&GetClock()), nullptr);
}

TEST_F(ClockTest, VirtualClockSumsWaitsOfSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) Sleep(2);
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads x 1000 sleeps x 2000 us each gives 8000000 us, so no wait is lost when threads sleep
  // at once.
  EXPECT_EQ(clock_.NowMicros(), 4u * 1000u * 2000u);
}

TEST(RealClockTest, NeverReturnsEarly) {
  RealClock clock;
  for (const uint64_t us : {0u, 50u, 125u, 300u}) {
    const uint64_t start = clock.NowMicros();
    clock.WaitMicros(us);
    EXPECT_GE(clock.NowMicros() - start, us);
  }
}

// Both real clocks read the same monotonic clock, which never goes back, and a wait of nothing
// returns at once whichever way the clock waits.
TEST(RealClockTest, RealAndSpinningClocksShareOneMonotonicTime) {
  RealClock real;
  SpinClock spin;
  uint64_t last = real.NowMicros();
  for (int i = 0; i < 1000; ++i) {
    Clock& clock = i % 2 == 0 ? static_cast<Clock&>(real) : static_cast<Clock&>(spin);
    clock.WaitMicros(0);
    const uint64_t now = clock.NowMicros();
    EXPECT_GE(now, last) << i;
    last = now;
  }
}

}  // namespace
}  // namespace diag
