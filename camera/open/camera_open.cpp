#include "camera/open/camera_open.h"

#include <utility>

#include "camera/binding.h"
#include "camera/recording.h"
#include "camera/sim/sim_camera.h"
#ifdef EEPROM_CAMERA_OPEN_HAS_USB
#include "camera/usb/usb_platform.h"
#endif
#ifdef EEPROM_CAMERA_OPEN_HAS_DSHOW
#include "camera/dshow/dshow_platform.h"
#endif

namespace camera {

bool IsCameraChoice(const std::string& choice) {
  if (choice == "usb") return true;
  const std::string prefix = kSimCameraPrefix;
  return choice.rfind(prefix, 0) == 0 && choice.size() > prefix.size();
}

OpenedCamera::OpenedCamera() = default;

OpenedCamera::~OpenedCamera() {
  std::string ignored;
  Close(&ignored);
}

int OpenedCamera::Open(const std::string& choice, bool record, Notify notify, OpenFailure* failure,
                       std::string* error, bool repair) {
  return OpenWith(choice, /*listing=*/false, record, repair, notify, failure, error);
}

int OpenedCamera::OpenForListing(const std::string& choice, OpenFailure* failure,
                                 std::string* error, bool repair) {
  return OpenWith(choice, /*listing=*/true, /*record=*/false, repair, nullptr, failure, error);
}

int OpenedCamera::OpenWith(const std::string& choice, bool listing, bool record, bool repair,
                           const Notify& notify, OpenFailure* failure, std::string* error) {
  *failure = OpenFailure::kNone;
  platform::Platform* inner = nullptr;
  const std::string prefix = kSimCameraPrefix;
  if (choice.rfind(prefix, 0) == 0) {
    const std::string folder = choice.substr(prefix.size());
    sim_ = listing ? sim::SimCamera::DescribeFolder(folder, error)
                   : sim::SimCamera::OpenFolder(folder, error);
    if (!sim_) {
      *failure = OpenFailure::kSimFolder;
      return 0;
    }
    // What the folder's loading had to change (a memory file longer than the memory, say)
    // would otherwise only show when the saved files are looked at.
    if (notify) {
      for (const std::string& note : sim_->notes()) notify(Source::kSimFolder, note);
    }
    inner = sim_.get();
  } else {
#ifdef EEPROM_CAMERA_OPEN_HAS_USB
    machine_ = usb::CreateUsbPlatform(error);
    if (!machine_) {
      *failure = OpenFailure::kUsb;
      return 0;
    }
    inner = machine_.get();
    // A run that ended abruptly may have left a camera without its video driver.
    if (repair) usb::ReattachStrandedCameras();
    if (!listing) {
      // This run gives its own cameras back even when it is interrupted.
      usb::InstallSignalCleanup();
      usb::SetNoticeHandler([notify](usb::Notice, const std::string& text) {
        if (notify) notify(Source::kUsb, text);
      });
    }
#elif defined(EEPROM_CAMERA_OPEN_HAS_DSHOW)
    (void)repair;
    // DirectShow holds a camera only through the objects of this process, which the system
    // takes back however the process ends: nothing to repair first, no signals to take over.
    machine_ = std::make_unique<dshow::DShowPlatform>();
    inner = machine_.get();
#else
    (void)repair;
    *failure = OpenFailure::kNoUsb;
    *error = "this build has no USB camera support";
    return 0;
#endif
  }
  if (record) {
    recording_ = MakeRecordingPlatform(inner);
    inner = recording_.get();
  }
  platform::SetPlatform(inner);
  open_ = true;
  listing_ = listing;
  return 1;
}

int OpenedCamera::Close(std::string* error) {
  if (!open_) return 1;
  open_ = false;
  // A filter a job left bound goes first, then the control interface that outlives a release
  // (a USB camera gets its video driver back), all before the platform they came from.
  ReleaseCamera();
  ResetBoundCamera();
  platform::SetPlatform(nullptr);
#ifdef EEPROM_CAMERA_OPEN_HAS_USB
  if (machine_) usb::SetNoticeHandler(nullptr);
#endif
  recording_.reset();
  const bool listing = std::exchange(listing_, false);
  if (sim_ && !listing && !sim_->Save(error)) return 0;
  return 1;
}

}  // namespace camera
