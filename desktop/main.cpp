// eeprom-tool (real cameras) and eeprom-tool-sim (the simulated camera in ./SimCamera). Both
// read ./Setting.ini and nothing else: the command line is not looked at.
#include <QApplication>

#include "desktop/message_box_sink.h"
#include "desktop/program.h"
#include "desktop/window_thread.h"
#include "os/console.h"

int main(int argc, char** argv) {
  // A write to a pipe whose reader went away fails and is reported; it must not end the
  // program before a simulated camera is saved or a USB camera given back.
  os::IgnoreWriteSignals();
  // Only the program's name reaches Qt, so no argument can change what the program does.
  int qt_argc = 1;
  char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication application(qt_argc, qt_argv);
  desktop::WindowThread window_thread;
  desktop::QtMessageBoxSink message_boxes;
#if defined(EEPROM_DESKTOP_SIM)
  return desktop::RunDesktopProgram(desktop::CameraChoice::SimFolder);
#else
  return desktop::RunDesktopProgram(desktop::CameraChoice::Usb);
#endif
}
