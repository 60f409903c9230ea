#include "app/program.h"

#include <cstdio>
#include <memory>
#include <string>

#include "camera/binding.h"
#include "camera/platform.h"
#include "camera/sim/sim_camera.h"
#include "config/profile.h"
#include "diag/notes.h"
#if defined(EEPROM_HAVE_USB)
#include "camera/usb/usb_platform.h"
#endif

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
  std::string error;
  std::unique_ptr<camera::sim::SimCamera> sim;
  std::unique_ptr<camera::platform::Platform> usb;
  if (camera == CameraChoice::SimFolder) {
    sim = camera::sim::SimCamera::OpenFolder(kSimCameraFolder, &error);
    for (const std::string& note : sim ? sim->notes() : std::vector<std::string>{}) {
      std::fprintf(stderr, "simulated camera: %s\n", note.c_str());
    }
  } else {
#if defined(EEPROM_HAVE_USB)
    usb = camera::usb::CreateUsbPlatform(&error);
    if (usb) {
      // A run that ended abruptly may have left a camera without its video driver; this run
      // gives its own cameras back even when it is interrupted.
      camera::usb::ReattachStrandedCameras();
      camera::usb::InstallSignalCleanup();
      camera::usb::SetNoticeHandler([](camera::usb::Notice, const std::string& text) {
        std::fprintf(stderr, "eeprom-tool: %s\n", text.c_str());
      });
    }
#else
    error = "this program was built without the USB camera backend";
#endif
  }
  camera::platform::Platform* platform =
      sim ? static_cast<camera::platform::Platform*>(sim.get()) : usb.get();
  if (platform == nullptr) std::fprintf(stderr, "no camera platform: %s\n", error.c_str());
  camera::platform::SetPlatform(platform);

  CZELTRAApp app(std::move(options));
  app.InitInstance();

  // The control interface outlives a release: drop it while its platform still exists, so a
  // USB camera gets its video driver back now rather than during static destruction.
  camera::ResetBoundCamera();
  camera::platform::SetPlatform(nullptr);
#if defined(EEPROM_HAVE_USB)
  if (usb) camera::usb::SetNoticeHandler(nullptr);
#endif
  if (sim && !sim->Save(&error)) {
    std::fprintf(stderr, "the simulated camera was not saved: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace desktop
