/*
 * Checks WorkerThread, which runs one body at a time on a thread of its own. Start refuses a
 * second body while one is running. Join waits for the body and leaves the object ready for the
 * next one, and the destructor also waits.
 */
#include "diag/worker_thread.h"

#include <gtest/gtest.h>

#include <future>

namespace diag {
namespace {

TEST(WorkerThreadTest, RunsTheBodyAndReportsItsEnd) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> runs{0};
  WorkerThread worker;
  EXPECT_FALSE(worker.Started());
  EXPECT_TRUE(worker.Start([&] {
    // The body blocks on the gate, so the running state can be checked before it ends.
    gate.wait();
    ++runs;
  }));
  EXPECT_TRUE(worker.Started());
  EXPECT_FALSE(worker.HasEnded());
  EXPECT_FALSE(worker.Start([&] { ++runs; }));  // one at a time
  release.set_value();
  worker.Join();
  EXPECT_TRUE(worker.HasEnded());
  // After Join, Started() is false while HasEnded() stays true.
  EXPECT_FALSE(worker.Started());
  EXPECT_EQ(runs.load(), 1);

  // After the join the object can run the next job.
  EXPECT_TRUE(worker.Start([&] { ++runs; }));
  worker.Join();
  EXPECT_EQ(runs.load(), 2);
}

TEST(WorkerThreadTest, DestructorWaitsForTheBody) {
  std::atomic<bool> done{false};
  {
    WorkerThread worker;
    worker.Start([&] { done = true; });
  }
  EXPECT_TRUE(done.load());
}

TEST(WorkerThreadTest, JoinWithoutStartIsHarmless) {
  WorkerThread worker;
  worker.Join();
  EXPECT_FALSE(worker.Started());
  EXPECT_FALSE(worker.HasEnded());
}

}  // namespace
}  // namespace diag
