// The hand-off between a job's worker thread and the window thread. A job changes controls and
// shows message boxes synchronously, as if it owned the window; widgets, however, may only be
// touched on the thread that runs the event loop. A call is posted to the window thread as an
// event and the worker waits on a semaphore until the window thread has run it.
//
// Rules that keep this free of deadlocks:
// - on the window thread a call runs inline (a blocking call to oneself can never return);
// - the window thread never blocks on a worker that may be inside Call(): a face that has to
//   wait for its job keeps processing events until the job has returned (WaitPumping), and
//   only then joins it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace desktop {

class WindowThread {
 public:
  // Create one on the window thread, after the QApplication; it must outlive every job that
  // may call into it. Destroying it drops calls still queued (their callers return without
  // the call having run) and brings back the one that was there before.
  WindowThread();
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // True on the thread that runs the window event loop. False when no WindowThread exists.
  static bool IsWindowThread();

  // Runs `fn` on the window thread and returns once it has run. Inline on the window thread,
  // and inline as well when there is no WindowThread (no windows to protect).
  static void Call(const std::function<void()>& fn);

  // Queues `fn` for the window thread and returns at once. Inline when there is no
  // WindowThread.
  static void Post(std::function<void()> fn);

  // Processes window events until `done` returns true. Only on the window thread: this is how
  // the window thread waits for a job that may be calling into it.
  static void WaitPumping(const std::function<bool()>& done);

  // Calls that crossed from another thread (blocking and posted) since the last reset; a call
  // is counted once it is queued.
  static uint64_t CrossThreadCalls();
  static void ResetCrossThreadCalls();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
