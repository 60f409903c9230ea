#include "diag/worker_thread.h"

namespace diag {

WorkerThread::~WorkerThread() {
  Join();
}

bool WorkerThread::Start(std::function<void()> body) {
  if (thread_.joinable()) return false;
  ended_ = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([ended = ended_, body = std::move(body)] {
    if (body) body();
    ended->store(true);
  });
  return true;
}

void WorkerThread::Join() {
  if (!thread_.joinable()) return;
  // A body that ends its own WorkerThread cannot wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

}  // namespace diag
