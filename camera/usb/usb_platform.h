// Real cameras on Linux: the camera platform over libusb-1.0.
//
// Every USB device with a VideoControl interface is a video input device. Listing reads
// descriptors only (and the serial number from sysfs), so it works for any user and never
// disturbs a camera that is streaming. Binding opens the device, which needs write access to its
// device node (see packaging/udev). The control interface claims the VideoControl interface and
// detaches uvcvideo from it for as long as it lives: the camera's video stops meanwhile and comes
// back when the control interface is released.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "camera/platform.h"

namespace camera::usb {

// The udev rule that lets the logged-in user open the cameras, as shipped and as installed.
inline constexpr char kUdevRuleFile[] = "70-eeprom-cameras.rules";
inline constexpr char kUdevRuleSource[] = "packaging/udev/70-eeprom-cameras.rules";

struct UsbOptions {
  // Every control transfer gives up after this long.
  unsigned transfer_timeout_ms = 1000;
  // For tests of the reporting: opening any camera fails with this libusb error code instead of
  // being tried (0: cameras are opened for real).
  int fail_open_with = 0;
};

// nullptr with `error` set when libusb cannot be initialised.
std::unique_ptr<platform::Platform> CreateUsbPlatform(std::string* error = nullptr);
std::unique_ptr<platform::Platform> CreateUsbPlatform(const UsbOptions& options,
                                                      std::string* error = nullptr);

// What the operator should be told beside the system's own messages (which stay as they are:
// a camera that cannot be opened is still "Can not find device !").
enum class Notice {
  kNoPermission,  // a camera could not be opened for lack of write access to its device node
  kVideoStopped,  // uvcvideo was detached from a camera: its video stops until it is released
};
using NoticeHandler = std::function<void(Notice notice, const std::string& text)>;

// Notices go to `handler` (on the thread that binds), once per camera and kind in a process.
// nullptr: notices are only traced.
void SetNoticeHandler(NoticeHandler handler);
// Forgets which notices were given (tests).
void ResetNotices();

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that give every claimed camera back to
// uvcvideo and then let the signal take its course (the previous disposition). Signals the
// process ignores stay ignored. Safe to call more than once. 1 = installed, 0 = failed.
int InstallSignalCleanup();

// Releases every VideoControl interface this process holds and reattaches uvcvideo where it was
// detached. Returns how many interfaces were given back. The control interfaces stay usable as
// objects; their transfers fail from then on.
int ReleaseAllClaims();

// Start-up repair: reattaches uvcvideo to every camera whose VideoControl interface has no driver
// and is claimed by nobody, as a run that crashed while it held the camera leaves it. Cameras
// that cannot be opened are left alone. Returns how many got their driver back; `report`, when
// given, receives one line per camera that was looked at more closely.
int ReattachStrandedCameras(std::string* report = nullptr);

namespace testing {
// Cameras this process holds open right now.
int OpenCameraHandles();
// After a signal's cleanup, call `after` instead of letting the signal end the process
// (nullptr: back to the signal's own course).
void SetAfterSignalCleanup(std::function<void(int signal)> after);
}  // namespace testing

}  // namespace camera::usb
