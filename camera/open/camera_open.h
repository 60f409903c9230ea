// The camera a program runs on: real cameras ("usb": the USB backend on Linux, DirectShow on
// Windows) or the simulated camera kept in a folder ("sim:DIR"), installed as the process's
// camera platform, and taken down again in the order that gives a USB camera its video driver
// back and saves a simulated camera's memories.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "camera/platform.h"

namespace camera::sim {
class SimCamera;
}

namespace camera {

inline constexpr char kSimCameraPrefix[] = "sim:";

// Whether `choice` is "usb" or "sim:DIR" with a folder named.
bool IsCameraChoice(const std::string& choice);

// Why an opening failed; each program words it its own way.
enum class OpenFailure {
  kNone,
  kSimFolder,  // the simulated camera folder cannot be used (missing, malformed, held)
  kUsb,        // the USB backend could not start
  kNoUsb,      // this build has no USB backend
};

class OpenedCamera {
 public:
  // Lines for the operator: what loading a simulated camera folder had to change, and the USB
  // backend's notices (a camera given back to its driver, say). Each program words them.
  enum class Source { kSimFolder, kUsb };
  using Notify = std::function<void(Source source, const std::string& text)>;

  OpenedCamera();
  // Closes the camera if the program did not (its save result is then lost).
  ~OpenedCamera();
  OpenedCamera(const OpenedCamera&) = delete;
  OpenedCamera& operator=(const OpenedCamera&) = delete;

  // Opens `choice` and installs it as the camera platform; with `record`, every property
  // request passes through the recording layer into the session log. For "usb" on Linux it
  // first gives cameras that an earlier, abruptly ended run left without their driver back,
  // then makes SIGINT, SIGTERM, SIGHUP and SIGQUIT give this run's cameras back (on Windows
  // there is nothing of the kind to do). Without `repair` the first step is left out: a run
  // of a gang, whose other runs hold their cameras without a driver on purpose, leaves the
  // repair to the gang, which made it before any of them started. 1 when installed; 0 with
  // `failure` and `error` set.
  int Open(const std::string& choice, bool record, Notify notify, OpenFailure* failure,
           std::string* error, bool repair = true);

  // Opens `choice` only to list its video devices (platform::Device::Describe): a simulated
  // camera folder is read without taking its lock, and the USB backend gives no camera back to
  // its driver and installs no signal handling, since another run may be programming one.
  // Nothing is recorded, and closing saves nothing. With `repair`, USB cameras left without
  // their driver get it back first, as Open does (a gang, once for all its runs). 1 when
  // installed; 0 as Open.
  int OpenForListing(const std::string& choice, OpenFailure* failure, std::string* error,
                     bool repair = false);

  // Releases a camera still bound, empties the camera slot while its platform still exists,
  // removes the platform, stops the notices, then saves a simulated camera's memories. 1, or 0
  // with `error` set when the save failed. Does nothing when nothing is open.
  int Close(std::string* error);

 private:
  // Both openings: a listing takes no lock on a simulated camera folder and, on USB, neither
  // repairs stranded cameras nor takes over the signals.
  int OpenWith(const std::string& choice, bool listing, bool record, bool repair,
               const Notify& notify, OpenFailure* failure, std::string* error);
  std::unique_ptr<sim::SimCamera> sim_;
  // The machine's cameras: the USB backend on Linux, DirectShow on Windows.
  std::unique_ptr<platform::Platform> machine_;
  std::unique_ptr<platform::Platform> recording_;
  bool open_ = false;
  bool listing_ = false;
};

}  // namespace camera
