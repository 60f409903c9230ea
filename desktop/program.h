// The desktop program around the application's start: the camera platform it runs on, and,
// for the simulated camera, saving its memories back when the program ends.
#pragma once

#include "desktop/app_start.h"

namespace desktop {

enum class CameraChoice {
  Usb,        // real cameras (none when the program is built without the USB backend)
  SimFolder,  // the simulated camera kept in the folder "SimCamera" of the current directory
};

inline constexpr char kSimCameraFolder[] = "SimCamera";

// Runs the program on the window thread (a QApplication, a WindowThread and a message-box
// sink must exist). Problems with the platform are printed on standard error; without a
// platform no camera is found. Returns the process's exit status: 0, or 1 when the simulated
// camera could not be saved.
int RunDesktopProgram(CameraChoice camera, CZELTRAApp::Options options = {});

}  // namespace desktop
