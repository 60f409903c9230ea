#include "desktop/window_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <semaphore>
#include <utility>

namespace desktop {
namespace {

const QEvent::Type kCallEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// One call in flight. Whatever becomes of the event (run, or dropped because the receiver
// went away), its destruction releases the waiting worker, so a worker can never be left
// waiting for a call that will not run.
class CallEvent final : public QEvent {
 public:
  CallEvent(const std::function<void()>* borrowed, std::function<void()> owned,
            std::binary_semaphore* done)
      : QEvent(kCallEventType), borrowed_(borrowed), owned_(std::move(owned)), done_(done) {
    // Qt's event queue is not visible to the thread sanitizer; this pair of atomic operations
    // tells it that what the worker built here happens before the window thread runs it.
    published_.store(true, std::memory_order_release);
  }
  ~CallEvent() override {
    if (done_ != nullptr) done_->release();
  }
  CallEvent(const CallEvent&) = delete;
  CallEvent& operator=(const CallEvent&) = delete;

  void Run() {
    if (!published_.load(std::memory_order_acquire)) return;
    if (borrowed_ != nullptr) {
      (*borrowed_)();
    } else if (owned_) {
      owned_();
    }
  }

 private:
  const std::function<void()>* borrowed_;  // a blocking call: the caller's function
  std::function<void()> owned_;            // a posted call: its own copy
  std::binary_semaphore* done_;
  std::atomic<bool> published_{false};
};

class Receiver final : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == kCallEventType) {
      static_cast<CallEvent*>(e)->Run();
      return true;
    }
    return QObject::event(e);
  }
};

std::atomic<WindowThread*> instance{nullptr};
std::atomic<uint64_t> cross_thread_calls{0};

}  // namespace

struct WindowThread::Impl {
  Receiver receiver;
  QThread* thread = QThread::currentThread();
  WindowThread* previous = nullptr;
};

WindowThread::WindowThread() : impl_(std::make_unique<Impl>()) {
  impl_->previous = instance.exchange(this);
}

WindowThread::~WindowThread() {
  instance.store(impl_->previous);
  // Dropping the receiver deletes the events still queued for it, which releases their callers.
}

bool WindowThread::IsWindowThread() {
  WindowThread* self = instance.load();
  return self != nullptr && self->impl_->thread == QThread::currentThread();
}

void WindowThread::Call(const std::function<void()>& fn) {
  WindowThread* self = instance.load();
  if (self == nullptr || self->impl_->thread == QThread::currentThread()) {
    fn();
    return;
  }
  std::binary_semaphore done(0);
  auto event = std::make_unique<CallEvent>(&fn, nullptr, &done);
  // The event queue takes ownership.
  QCoreApplication::postEvent(&self->impl_->receiver, event.release());
  cross_thread_calls.fetch_add(1, std::memory_order_release);
  done.acquire();
}

void WindowThread::Post(std::function<void()> fn) {
  WindowThread* self = instance.load();
  if (self == nullptr) {
    fn();
    return;
  }
  const bool crossing = self->impl_->thread != QThread::currentThread();
  auto event = std::make_unique<CallEvent>(nullptr, std::move(fn), nullptr);
  QCoreApplication::postEvent(&self->impl_->receiver, event.release());
  if (crossing) cross_thread_calls.fetch_add(1, std::memory_order_release);
}

void WindowThread::WaitPumping(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer check;
  // The condition (a worker's end) posts no event of its own, so it is looked at regularly.
  check.setInterval(5);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start();
  loop.exec();
}

uint64_t WindowThread::CrossThreadCalls() {
  return cross_thread_calls.load(std::memory_order_acquire);
}

void WindowThread::ResetCrossThreadCalls() {
  cross_thread_calls.store(0, std::memory_order_relaxed);
}

}  // namespace desktop
