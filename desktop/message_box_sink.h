// The desktop program's message boxes: every box of the system, from any thread, becomes a
// QMessageBox on the window thread, and the caller waits until it has been confirmed.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "diag/message_box.h"

class QMessageBox;

namespace desktop {

// The icon a box style asks for (its icon bits 0xF0): 0x10 stop, 0x20 question,
// 0x30 exclamation, 0x40 information; anything else shows no icon.
int IconForStyle(uint32_t style);  // a QMessageBox::Icon

class QtMessageBoxSink final : public diag::MessageBoxSink {
 public:
  // Installs itself as the system's sink; the destructor restores the default one. Create it
  // on the window thread; it must live as long as anything may show a box.
  QtMessageBoxSink();
  ~QtMessageBoxSink() override;
  QtMessageBoxSink(const QtMessageBoxSink&) = delete;
  QtMessageBoxSink& operator=(const QtMessageBoxSink&) = delete;

  // The window that owns the boxes raised "owned" (the page or the update dialog). A box
  // without owner, or an owned one while no owner window exists, is application-modal.
  void SetOwner(QWidget* owner);

  // The installed desktop sink, or nullptr.
  static QtMessageBoxSink* Current();

  // Called on the window thread with each box once it is shown; the responder must close it.
  // Tests confirm boxes this way (and see what was shown). Empty: the user confirms.
  void SetResponder(std::function<void(QMessageBox&)> responder);

  void Show(const std::string& text, const std::string& caption, uint32_t style,
            bool owned) override;

 private:
  void ShowOnWindowThread(const std::string& text, const std::string& caption, uint32_t style,
                          bool owned);

  QPointer<QWidget> owner_;
  std::function<void(QMessageBox&)> responder_;
};

}  // namespace desktop
