// Feeds arbitrary text to the simulated camera as its camera.ini, then, when the description
// is accepted, makes the camera the platform and runs a short fixed session against it through
// the real command set: binding, the firmware read, EEPROM bytes and pages (both ways), flash
// blocks, the identification, a few malformed property records, and a restart with the search
// for the camera afterwards. Time is virtual, so latencies and identification polls cost
// nothing. Besides the sanitizers it checks that the memories keep their described sizes and
// that a camera described without faults gives back what was written to it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/platform.h"
#include "camera/sim/sim_camera.h"
#include "camera/transport.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/clock.h"
#include "fuzz_util.h"

namespace {

fuzzutil::SilentBoxes boxes;
diag::VirtualClock virtual_clock;

using camera::sim::CameraDescription;

bool WithoutFaults(const CameraDescription& d) {
  const auto& c = d.controller;
  return d.fail_calls.empty() && c.fail_register_writes.empty() && c.eeprom_read_flips.empty() &&
         c.flash_read_flips.empty() && !c.flash_reply_count && !d.reply_bytes &&
         !d.size_query_success && !c.ignore_writes && c.eeprom_size >= 64 && c.flash_size >= 64;
}

std::vector<uint8_t> Page(uint8_t seed) {
  std::vector<uint8_t> page(32);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(seed + 7 * i);
  return page;
}

// The bound camera answers the requests of a healthy controller: what goes in comes out.
void CheckRoundTrips(const camera::sim::SimCamera& sim) {
  const std::vector<uint8_t> page = Page(0x31);
  FUZZ_CHECK(camera::WriteRegister(0x810F, 36));
  FUZZ_CHECK(camera::WriteEepromPage(0x20, page.data()));
  std::vector<uint8_t> back(32);
  FUZZ_CHECK(camera::ReadEepromPage(0x20, back.data()));
  FUZZ_CHECK(back == page);
  const std::vector<uint8_t> eeprom = sim.Eeprom();
  FUZZ_CHECK(std::memcmp(eeprom.data() + 0x20, page.data(), page.size()) == 0);

  const std::vector<uint8_t> staged = Page(0x90);
  FUZZ_CHECK(camera::WriteRegister(0x811E, 33));
  FUZZ_CHECK(camera::WriteEepromPageStaged(0, staged.data()));
  for (uint16_t i : {0, 5, 31}) {
    uint16_t value = 0;
    FUZZ_CHECK(camera::ReadEepromByte(i, &value));
    FUZZ_CHECK(value == staged[i]);
  }

  const std::vector<uint8_t> block = Page(0x05);
  FUZZ_CHECK(camera::WriteRegister(camera::BankRegister, 0));
  FUZZ_CHECK(camera::WriteFlashBlock(0x10, block.data(), 32));
  std::vector<uint8_t> flash_back(32);
  uint16_t count = 32;
  FUZZ_CHECK(camera::ReadFlashBlock(0x10, &count, flash_back.data()));
  FUZZ_CHECK(count == 32);
  FUZZ_CHECK(flash_back == block);
}

// Property records the transport never builds: too short, unknown set, buffers too small.
void SendMalformedRecords() {
  std::shared_ptr<camera::platform::ControlInterface> control = camera::BoundCamera.control;
  if (!control) return;
  uint32_t returned = 0;
  uint8_t small[8] = {};
  const auto node = camera::BuildKspNode(camera::RegisterControl, 0x10000001,
                                         camera::BoundCamera.ExtensionNodeId);
  control->KsProperty(node.data(), 8, nullptr, 0, &returned);
  control->KsProperty(node.data(), node.size(), small, sizeof small, &returned);
  control->KsProperty(node.data(), node.size(), small, 2, nullptr);
  auto tunnel = camera::BuildTunnelRequest(1, 0, camera::BlockControl, 64, nullptr, 0);
  control->KsProperty(tunnel.data(), tunnel.size(), small, sizeof small, &returned);
  control->KsProperty(tunnel.data(), 40, tunnel.data(), tunnel.size(), &returned);
  auto oversize = camera::BuildTunnelRequest(2, 1, camera::RegisterControl, 200, nullptr, 0);
  control->KsProperty(oversize.data(), oversize.size(), oversize.data(), oversize.size(),
                      &returned);
}

void RunSession(camera::sim::SimCamera& sim) {
  const CameraDescription& d = sim.description();
  FUZZ_CHECK(sim.Eeprom().size() == d.controller.eeprom_size);
  FUZZ_CHECK(sim.Flash().size() == d.controller.flash_size);

  uint32_t version = 0;
  camera::ReadFirmwareVersion(&version);
  if (!camera::BindCamera()) return;
  // Another listed device may have been bound instead (it fails every request), or the
  // described node may not be the extension unit: only a camera that answers is checked.
  uint16_t value = 0;
  const bool answers = camera::ReadRegister(0x811A, &value) != 0;
  if (answers && WithoutFaults(d)) {
    FUZZ_CHECK(value == d.controller.firmware[0]);
    CheckRoundTrips(sim);
  }

  const std::vector<uint8_t> page = Page(0x77);
  uint8_t data[32] = {};
  camera::WriteRegister(0x810F, 36);
  camera::WriteEepromPage(0xFFF0, page.data());
  camera::ReadEepromPage(0xFFF0, data);
  camera::WriteRegister(0x811E, 33);
  camera::WriteEepromPageStaged(0x40, page.data());
  camera::WriteEepromByte(1, 0x55);
  camera::ReadEepromByte(1, &value);
  camera::SendFlashSetup();
  for (uint8_t bank : {0, 1, 2, 255}) {
    camera::WriteRegister(camera::BankRegister, bank);
    camera::WriteFlashBlock(0xFFF0, page.data(), 16);
    uint16_t count = 16;
    camera::ReadFlashBlock(0xFFF0, &count, data);
  }
  camera::DetectFlashVendor();
  uint8_t reply[camera::kControlBufferSize] = {};
  for (uint16_t selector : {4, 5, 23, 24, 99}) {
    uint32_t length = 36;
    camera::GetControl(selector, reply, &length);
  }
  SendMalformedRecords();

  camera::ReadRegister(0xB007, &value);
  camera::WriteRegister(0xB005, 0x80);
  camera::ReleaseCamera();
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (camera::BindCameraByPath("vid_5a1e&pid_7d20")) break;
  }
  camera::ReadRegister(0x811A, &value);

  FUZZ_CHECK(sim.Eeprom().size() == d.controller.eeprom_size);
  FUZZ_CHECK(sim.Flash().size() == d.controller.flash_size);
  std::string error;
  FUZZ_CHECK(sim.Save(&error) == 0 && !error.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  diag::SetMessageBoxSink(&boxes);
  diag::SetClock(&virtual_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::unique_ptr<camera::sim::SimCamera> sim =
      camera::sim::SimCamera::FromDescription(text, &error);
  if (!sim) {
    // A refused description says which key was wrong.
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  camera::ResetBoundCamera();
  camera::ResetFlashState();
  config::ResetSwitches();
  diag::ResetSheetCaption();
  camera::platform::SetPlatform(sim.get());
  RunSession(*sim);
  camera::ResetBoundCamera();
  camera::platform::SetPlatform(nullptr);
  return 0;
}
