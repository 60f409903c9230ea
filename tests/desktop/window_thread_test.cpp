// The hand-off between job threads and the window thread.
#include "desktop/window_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using desktop::WindowThread;

// Emits `done` on the window thread once the worker it was handed has finished.
class Finish final : public QObject {
  Q_OBJECT
 signals:
  void done();
};

TEST(WindowThreadTest, CallFromWorkerRunsOnWindowThreadAndReturnsAfterIt) {
  WindowThread::ResetCrossThreadCalls();
  QThread* window_thread = QThread::currentThread();
  Finish finish;
  QSignalSpy finished(&finish, &Finish::done);
  std::atomic<QThread*> ran_on{nullptr};
  std::atomic<int> seen_after_return{0};
  int value = 0;  // written by the window thread only, read by the worker after the call
  std::thread worker([&] {
    WindowThread::Call([&] {
      ran_on.store(QThread::currentThread());
      value = 42;
    });
    seen_after_return.store(value);
    WindowThread::Post([&] { emit finish.done(); });
  });
  ASSERT_TRUE(finished.wait(5000));
  worker.join();
  EXPECT_EQ(ran_on.load(), window_thread);
  EXPECT_EQ(seen_after_return.load(), 42);
  EXPECT_EQ(WindowThread::CrossThreadCalls(), 2u);  // the call and the post
}

TEST(WindowThreadTest, CallOnWindowThreadRunsInlineWithoutCrossing) {
  WindowThread::ResetCrossThreadCalls();
  EXPECT_TRUE(WindowThread::IsWindowThread());
  int ran = 0;
  WindowThread::Call([&] { ++ran; });
  EXPECT_EQ(ran, 1);  // no event loop ran in between
  EXPECT_EQ(WindowThread::CrossThreadCalls(), 0u);
}

TEST(WindowThreadTest, PostedCallsRunLaterAndInOrder) {
  WindowThread::ResetCrossThreadCalls();
  Finish finish;
  QSignalSpy finished(&finish, &Finish::done);
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) WindowThread::Post([&order, i] { order.push_back(i); });
    WindowThread::Post([&] { emit finish.done(); });
  });
  worker.join();
  EXPECT_TRUE(order.empty());  // nothing runs until the window thread handles events
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(WindowThread::CrossThreadCalls(), 6u);
}

// The pattern a closing face relies on: it waits for a worker that is itself inside a call to
// the window thread. A plain join here would never return.
TEST(WindowThreadTest, WaitPumpingServesAWorkerThatCallsIn) {
  std::atomic<bool> worker_done{false};
  int calls = 0;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) WindowThread::Call([&] { ++calls; });
    worker_done.store(true);
  });
  WindowThread::WaitPumping([&] { return worker_done.load(); });
  worker.join();
  EXPECT_EQ(calls, 3);
}

// A hand-off that goes away (the program ending) must not leave a worker waiting for ever.
TEST(WindowThreadTest, DroppedCallReleasesItsCaller) {
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread worker;
  {
    WindowThread inner;  // replaces the process's hand-off while it lives
    WindowThread::ResetCrossThreadCalls();
    worker = std::thread([&] {
      WindowThread::Call([&] { ran.store(true); });
      returned.store(true);
    });
    // The call is queued once it is counted; no event is handled in between.
    while (WindowThread::CrossThreadCalls() == 0) std::this_thread::yield();
  }
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(ran.load());
  // The process's hand-off is back.
  int value = 0;
  std::thread again([&] { WindowThread::Call([&] { value = 1; }); });
  WindowThread::WaitPumping([&] { return value == 1; });
  again.join();
  EXPECT_EQ(value, 1);
}

}  // namespace

#include "window_thread_test.moc"
