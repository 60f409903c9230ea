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
// What every video device the platform lists says about itself, in the listing's order; none
// is bound. A device that cannot describe itself gives what its property bag has. 1, also for
// no devices; 0 when the devices could not be listed.
int DescribeVideoDevices(std::vector<platform::DeviceFacts>* out);

// Releases the filter only; topology, control, node id and form stay as they are.
void ReleaseCamera();
// Empties the whole slot without events (tests, and the end of a run after ReleaseCamera).
void ResetBoundCamera();

}  // namespace camera
