// eeprom-tool (real cameras) and eeprom-tool-sim (the simulated camera in ./SimCamera). Both
// read ./Setting.ini and nothing else: the command line is not looked at.
#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_start.h"
#include "app/message_box_sink.h"
#include "app/window_thread.h"
#include "camera/platform.h"

#if defined(EEPROM_DESKTOP_SIM)
#include "camera/sim/sim_camera.h"
#elif defined(EEPROM_HAVE_USB)
#include "camera/usb/usb_platform.h"
#endif

int main(int argc, char** argv) {
  // Only the program's name reaches Qt, so no argument can change what the program does.
  int qt_argc = 1;
  char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication application(qt_argc, qt_argv);
  desktop::WindowThread window_thread;
  desktop::QtMessageBoxSink message_boxes;

  std::string error;
#if defined(EEPROM_DESKTOP_SIM)
  std::unique_ptr<camera::sim::SimCamera> platform =
      camera::sim::SimCamera::OpenFolder("SimCamera", &error);
#elif defined(EEPROM_HAVE_USB)
  std::unique_ptr<camera::platform::Platform> platform = camera::usb::CreateUsbPlatform(&error);
#else
  std::unique_ptr<camera::platform::Platform> platform;
  error = "built without the USB camera backend";
#endif
  // Without a platform no camera is found, which the faces report in their own way.
  if (!platform) std::fprintf(stderr, "%s: no camera platform: %s\n", qt_argv[0], error.c_str());
  camera::platform::SetPlatform(platform.get());

  desktop::CZELTRAApp app;
  app.InitInstance();

  camera::platform::SetPlatform(nullptr);
#if defined(EEPROM_DESKTOP_SIM)
  if (platform && !platform->Save(&error)) {
    std::fprintf(stderr, "%s: the simulated camera was not saved: %s\n", qt_argv[0], error.c_str());
    return 1;
  }
#endif
  return 0;
}
