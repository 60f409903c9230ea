/*
 * Runs the program's one modal face. It reads the start switches, shows the factory sheet or the
 * update dialog, and then releases any camera still bound.
 */
#include "desktop/app_start.h"

#include <QTimer>

#include "camera/binding.h"
#include "config/switches.h"
#include "desktop/factory/factory_sheet.h"
#include "desktop/factory/write_eeprom_page.h"

namespace desktop {
namespace {

int RunModal(QDialog& face, Face which, const std::function<void(Face, QDialog&)>& on_shown) {
  if (on_shown) {
    // A zero-delay timer fires only once exec runs the event loop. The reference captures stay
    // valid because exec returns only after the face closes.
    QTimer::singleShot(0, &face, [&] { on_shown(which, face); });
  }
  return face.exec();
}

}  // namespace

int CZELTRAApp::InitInstance() {
  camera::CoInitialize();
  config::ReadStartSwitches();
  if (config::FactoryMode.load() != 0) {
    face_ = Face::Factory;
    FactorySheet sheet;
    CWrite_EEPROM page;
    sheet.AddPage(&page);
    RunModal(sheet, face_, options_.on_face_shown);
    // The sheet closes only once the page's job has ended, so nothing still uses the camera.
  } else {
    face_ = Face::User;
    CUserUpdate dialog(options_.update_timing, nullptr);
    RunModal(dialog, face_, options_.on_face_shown);
  }
  // Releases only a camera that is still bound.
  if (camera::BoundCamera.filter) camera::ReleaseCamera();
  camera::CoUninitialize();
  return 0;
}

}  // namespace desktop
