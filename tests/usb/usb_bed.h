// Cameras emulated with umockdev: sysfs devices with their descriptors, and device nodes whose
// usbdevfs ioctls are answered here (driver queries, detach and reattach, claims, control URBs),
// so that the USB backend runs through real libusb. Needs the process to run under
// umockdev-wrapper.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/sim/sim_controller.h"
#include "diag/clock.h"
#include "vc_blocks.h"

namespace usbtest {

// True when the tests can run: the process runs under umockdev-wrapper. Else `why` says so.
bool UmockdevAvailable(std::string* why);

using Setup = std::array<uint8_t, 8>;

struct ControlRequest {
  Setup setup{};
  Bytes out;  // the data of an OUT transfer
};

struct ControlReply {
  bool stall = false;
  Bytes in;                // the data of an IN transfer (cut to wLength)
  bool leave_bus = false;  // the camera drops off the bus after this transfer
  int out_taken = -1;      // an OUT transfer: bytes the camera took (-1: all of them)
};

// Answers the class requests that reach a camera's VideoControl interface.
using Responder = std::function<ControlReply(const ControlRequest&)>;

struct CameraSpec {
  uint16_t vendor = 0x5A1E;
  uint16_t product = 0xD172;
  std::string serial;  // none when empty
  uint8_t bus = 1;
  std::vector<uint8_t> ports = {1};
  uint8_t address = 2;
  uint8_t vc_interface = 0;
  Bytes vc_block = TypicalVcBlock();
  // Who has the VideoControl interface: "uvcvideo", "usbfs" (another program) or "" (nobody).
  std::string driver = "uvcvideo";
  // Whether uvcvideo takes the interface when asked to (a reattachment).
  bool driver_available = true;
};

// One thing that happened to a camera. `order` counts across every camera of the bed, so that
// what happened to one camera can be placed against what happened to another.
struct CameraEvent {
  enum class Kind { kDetach, kAttach, kClaim, kRelease, kTransfer, kLeave, kReturn };
  Kind kind;
  uint64_t order;
};

// What happened to one camera, for assertions.
struct CameraState {
  std::string driver;
  int opens = 0;     // the device node opened
  int detaches = 0;  // the kernel driver taken away (disconnect, or disconnect-and-claim)
  int attaches = 0;  // the kernel driver bound again
  int claims = 0;
  int releases = 0;
  std::vector<Setup> setups;  // every control transfer, in order
  int held = 0;               // transfers left unanswered by HoldTransfer, released or not
  bool gone = false;          // off the bus: every request fails with ENODEV
  std::vector<CameraEvent> events;
};

class UsbBed {
 public:
  UsbBed();
  ~UsbBed();
  UsbBed(const UsbBed&) = delete;
  UsbBed& operator=(const UsbBed&) = delete;

  // The root hub of a bus, and a hub or another device that is not a camera.
  void AddRootHub(uint8_t bus);
  void AddDevice(uint8_t bus, std::vector<uint8_t> ports, uint8_t address, uint8_t device_class,
                 uint16_t vendor, uint16_t product);
  // Returns the camera's id. Unknown class requests stall when `responder` is empty.
  int AddCamera(const CameraSpec& spec, Responder responder = nullptr);

  CameraState State(int id) const;
  std::string DeviceNode(int id) const;
  std::string SysfsPath(int id) const;
  // Changes who has the VideoControl interface.
  void SetDriver(int id, const std::string& driver);

  // Drops the camera off the bus, as unplugging it does.
  void Unplug(int id);
  // Brings it back at the same place, with another product id and address (driver uvcvideo).
  void Replug(int id, uint16_t product, uint8_t address);
  // When the camera leaves the bus by itself (ControlReply::leave_bus), Tick() takes it off and,
  // `absent_ticks` ticks later, brings it back under `product` at `address`.
  void ReturnAfterLeaving(int id, uint16_t product, uint8_t address, int absent_ticks);
  void Tick();
  // The return of a camera whose run is another process's: that run's pauses are not the bed's
  // to see, so the return goes by requests the bed answers. Once the camera has left by itself it
  // stays listed, and every request to it waits unanswered until camera `witness` has answered
  // `transfers` control transfers in all, or has given up a claim (its run ended first); then
  // the camera is taken off, brought back under `product` at `address`, and the waiting requests
  // fail as requests to a camera that left do.
  void ReturnAfterTransfersOf(int id, uint16_t product, uint8_t address, int witness,
                              int transfers);

  // A camera in the middle of a request, for as long as a test needs it there: the camera's
  // `nth` control transfer (counted from 1) is taken and answered by the responder, but the
  // answer stays on its way, and the run that sent it waits, until ReleaseHeldTransfers. The
  // camera's other requests (its claim, its driver) are answered meanwhile, as the kernel answers
  // them while a transfer is in flight.
  void HoldTransfer(int id, int nth);
  // Waits until every camera of `ids` has its transfer held; false when `limit` passes first.
  bool WaitForHeldTransfers(const std::vector<int>& ids, std::chrono::seconds limit);
  // Lets the held answers arrive: a run still waiting on one goes on.
  void ReleaseHeldTransfers();

  // Runs `fn` under the lock the responders run under.
  void WithLock(const std::function<void()>& fn) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A responder over the simulated camera's controller, behind the extension unit `unit`:
// SET_CUR is a set on the selector, GET_LEN the length of the next reply, GET_CUR the reply.
// A restart request makes the camera leave the bus. Not locked itself: the bed locks.
Responder SimResponder(std::shared_ptr<camera::sim::SimController> controller, uint8_t unit);

// Virtual time that lets the bed move on (Tick) at every pause the system makes.
class BedClock final : public diag::Clock {
 public:
  explicit BedClock(UsbBed* bed) : bed_(bed) {}
  void WaitMicros(uint64_t us) override;
  uint64_t NowMicros() const override;
  int waits() const;

 private:
  UsbBed* bed_;
  mutable std::mutex mu_;
  uint64_t now_ = 0;
  int waits_ = 0;
};

}  // namespace usbtest
