// Real cameras on Windows: the camera platform over DirectShow's system device enumerator and
// the kernel-streaming interfaces of the capture filter a device binds to.
//
// The video input devices are the monikers of the video input device category; a device's
// property bag gives its "DevicePath" and "CLSID", binding it makes its capture filter, whose
// IKsTopologyInfo is the topology and whose IKsControl carries the property requests unchanged.
// Nothing here outlives the process: DirectShow takes no claim on a camera that a crash could
// leave behind.
//
// Windows headers stay out of this header, so that the modules opening the camera are not
// compiled under their macros.
#pragma once

#include <functional>

#include "camera/platform.h"

struct ICreateDevEnum;

namespace camera::dshow {

// Makes a system device enumerator: a success code with `*out` holding one reference that the
// caller owns, or a failure code.
using DevEnumFactory = std::function<platform::HResult(ICreateDevEnum** out)>;

// CoCreateInstance of the system device enumerator (CLSID_SystemDeviceEnum, in process). The
// calling thread must have initialised COM (Platform::ThreadInit).
platform::HResult CreateSystemDevEnum(ICreateDevEnum** out);

class DShowPlatform final : public platform::Platform {
 public:
  explicit DShowPlatform(DevEnumFactory make_enumerator = CreateSystemDevEnum);

  // A fresh enumerator for every listing, so a camera plugged in or restarted meanwhile is
  // seen. kFalse for an empty category; the enumerator's or the category's failure code as it
  // came.
  platform::HResult EnumVideoInputDevices(
      std::unique_ptr<platform::DeviceEnumerator>* out) override;

  // CoInitialize(nullptr) on the calling thread; each ThreadUninit ends the latest ThreadInit
  // of its thread, and uninitialises only when that one succeeded (a thread already in the
  // multithreaded apartment refuses it).
  void ThreadInit() override;
  void ThreadUninit() override;

 private:
  DevEnumFactory make_enumerator_;
};

}  // namespace camera::dshow
