/*
 * Turns each box the system raises into a QMessageBox on the window thread. Constructing the sink
 * records it as the current desktop sink and installs it with diag; the destructor undoes both in
 * reverse order. Show hands the work to WindowThread::Call, so a worker waits until the box is
 * closed, while ShowOnWindowThread picks icon, parent and modality.
 */
#include "desktop/message_box_sink.h"

#include <QMessageBox>
#include <QTimer>
#include <atomic>

#include "desktop/window_thread.h"

namespace desktop {
namespace {

std::atomic<QtMessageBoxSink*> current{nullptr};

}  // namespace

int IconForStyle(uint32_t style) {
  // Only the icon bits count: style 0x34 masks to 0x30 and shows Warning; 0x00 shows none.
  switch (style & 0xF0u) {
    case 0x10:
      return QMessageBox::Critical;
    case 0x20:
      return QMessageBox::Question;
    case 0x30:
      return QMessageBox::Warning;
    case 0x40:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

QtMessageBoxSink::QtMessageBoxSink() {
  current.store(this);
  diag::SetMessageBoxSink(this);
}

QtMessageBoxSink::~QtMessageBoxSink() {
  diag::SetMessageBoxSink(nullptr);
  current.store(nullptr);
}

QtMessageBoxSink* QtMessageBoxSink::Current() {
  return current.load();
}

void QtMessageBoxSink::SetOwner(QWidget* owner) {
  owner_ = owner;
}

void QtMessageBoxSink::SetResponder(std::function<void(QMessageBox&)> responder) {
  responder_ = std::move(responder);
}

void QtMessageBoxSink::Show(const std::string& text, const std::string& caption, uint32_t style,
                            bool owned) {
  // Capturing by reference holds because Call returns only after the lambda has run.
  WindowThread::Call([&] { ShowOnWindowThread(text, caption, style, owned); });
}

void QtMessageBoxSink::ShowOnWindowThread(const std::string& text, const std::string& caption,
                                          uint32_t style, bool owned) {
  // A QPointer reads null once the owner window is destroyed, so the box falls back to
  // application-modal.
  QWidget* parent = owned ? owner_.data() : nullptr;
  QMessageBox box(static_cast<QMessageBox::Icon>(IconForStyle(style)),
                  QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                  parent);
  // The texts are the system's own, never markup.
  box.setTextFormat(Qt::PlainText);
  // An owned box blocks its owner, as a box owned by a window does; a box without owner
  // blocks every window of the program.
  box.setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  if (responder_) {
    // A zero-delay timer fires inside exec's own loop, after the box is shown; with the box as
    // context it never outlives it.
    QTimer::singleShot(0, &box, [this, &box] { responder_(box); });
  }
  // Returns only once the box is closed, so a responder that leaves it open blocks here.
  box.exec();
}

}  // namespace desktop
