// Finding the camera among the video input devices and keeping it bound in BoundCamera.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/platform.h"

namespace camera {

struct BoundCameraSlot {
  std::unique_ptr<platform::Filter> filter;  // the camera counts as bound while set
  std::shared_ptr<platform::TopologyInfo> topology;
  std::shared_ptr<platform::ControlInterface> control;
  int32_t ExtensionNodeId = -1;
  int32_t HasTopology = 0;
  std::string path;  // the bound device's "DevicePath" (for the session log)
};

// The one process-wide camera slot. Empty at start.
extern BoundCameraSlot BoundCamera;

// Per-thread component initialisation (through the platform).
void CoInitialize();
void CoUninitialize();

int FindCamera();
int FindCameraByPath(const char* match);
int BindCamera();
int BindCameraByPath(const char* match);
// Narrows every binding of the process to one camera among several: the video devices whose
// bus-port is exactly `selector`, else those whose serial number is, else those whose device
// path is. The others are still counted but never bound. Once a device has been bound, later
// bindings see only what sits on its bus-port, which a camera keeps through a restart while
// its path changes. "" (the start): no narrowing.
void SetDeviceSelector(std::string selector);
const std::string& DeviceSelector();
// Back to no narrowing, forgetting the bus-port bound.
void ResetDeviceSelector();

// What every video device the platform lists says about itself, in the listing's order; none
// is bound. A device that cannot describe itself gives what its property bag has. 1, also for
// no devices; 0 when the devices could not be listed.
int DescribeVideoDevices(std::vector<platform::DeviceFacts>* out);
// The video devices a job's first search would take, described as above, in the listing's
// order: those whose device path holds `vidpid` (without regard to case) when it is not empty,
// else those of the capture driver the driver rule takes. Binds nothing and ignores the device
// selector. `listed`, when given, receives how many video devices there were. 1; 0 when the
// devices could not be listed.
int DescribeAcceptedDevices(const std::string& vidpid, std::vector<platform::DeviceFacts>* out,
                            int* listed = nullptr);

// Releases the filter only; topology, control, node id and form stay as they are.
void ReleaseCamera();
// Empties the whole slot without events (tests, and the end of a run after ReleaseCamera).
void ResetBoundCamera();
// The device path of the last binding that succeeded ("" before the first), kept after the
// release; ResetBoundCamera clears it.
std::string LastBoundPath();

}  // namespace camera
