#include "desktop/program.h"

#include <cstdio>
#include <memory>
#include <string>

#include "camera/open/camera_open.h"
#include "config/profile.h"
#include "diag/notes.h"

namespace desktop {

int RunDesktopProgram(CameraChoice camera, CZELTRAApp::Options options) {
  // The boxes name no file and no reason; these lines on standard error do.
  diag::SetNoteSink(
      [](const std::string& text) { std::fprintf(stderr, "eeprom-tool: %s\n", text.c_str()); });
  // The faces run on the defaults then, as they always have; the operator should know why.
  std::string why;
  if (!config::CheckProfileReadable(config::kSettingsFile, &why)) {
    diag::Note(config::NativePath(config::kSettingsFile) + ": " + why +
               "; the default settings apply");
  }
  const std::string choice =
      camera == CameraChoice::SimFolder ? std::string("sim:") + kSimCameraFolder : "usb";
  const auto notify = [](camera::OpenedCamera::Source source, const std::string& text) {
    std::fprintf(stderr,
                 source == camera::OpenedCamera::Source::kSimFolder ? "simulated camera: %s\n"
                                                                    : "eeprom-tool: %s\n",
                 text.c_str());
  };
  camera::OpenedCamera camera_run;
  camera::OpenFailure failure = camera::OpenFailure::kNone;
  std::string error;
  // Without a camera platform the faces simply find no camera.
  if (!camera_run.Open(choice, /*record=*/false, notify, &failure, &error)) {
    if (failure == camera::OpenFailure::kNoUsb) {
      error = "this program was built without the USB camera backend";
    }
    std::fprintf(stderr, "no camera platform: %s\n", error.c_str());
  }

  CZELTRAApp app(std::move(options));
  app.InitInstance();

  if (!camera_run.Close(&error)) {
    std::fprintf(stderr, "the simulated camera was not saved: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace desktop
