// The application's start: the two process-wide switches, one face shown modally, and the
// camera slot released once the face (and its job) is over.
#pragma once

#include <QDialog>
#include <functional>

#include "desktop/userupdate/user_update_dialog.h"

namespace desktop {

enum class Face { None, Factory, User };

class CZELTRAApp {
 public:
  struct Options {
    CUserUpdate::Timing update_timing;
    // Called on the window thread once the face's event loop runs (tests drive the face from
    // here and close it). Empty: the user does.
    std::function<void(Face, QDialog&)> on_face_shown;
  };

  CZELTRAApp() = default;
  explicit CZELTRAApp(Options options) : options_(std::move(options)) {}

  // Runs the program's life on the window thread, which must already have a QApplication, a
  // WindowThread and a message-box sink: reads [UserUpdate] "CheckVIDPID" and [Setting]
  // "FactoryMode", shows the factory sheet (FactoryMode not 0) or the update dialog (0), and
  // when it has closed releases a camera still bound. Returns 0, as the program's start does
  // in every case.
  int InitInstance();

  Face face() const { return face_; }

 private:
  Options options_;
  Face face_ = Face::None;
};

}  // namespace desktop
