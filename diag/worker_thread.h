// A job's worker thread: started at once with one argument, tested for its end without waiting.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace diag {

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();  // joins
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts `body` on a new thread. Returns false if one was started already.
  bool Start(std::function<void()> body);
  bool Started() const { return thread_.joinable(); }
  // True once `body` has returned (a time-out 0 test). Valid until Join.
  bool HasEnded() const { return ended_->load(); }
  void Join();

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace diag
