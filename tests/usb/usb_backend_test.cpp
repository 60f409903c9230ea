// The USB backend through real libusb against cameras emulated with umockdev.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/platform.h"
#include "camera/recording.h"
#include "camera/sim/sim_camera.h"
#include "camera/transport.h"
#include "camera/usb/usb_platform.h"
#include "diag/session_log.h"
#include "diag/trace.h"
#include "usb_fixture.h"

namespace usbtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fixed end of every device path the platform lists; PathOf appends it after the instance
// part.
constexpr char kPathTail[] = "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

std::string PathOf(const std::string& ids, const std::string& instance) {
  return "\\\\?\\usb#" + ids + "#" + instance + kPathTail;
}

// The two property-bag texts that every listed device must have.
struct Listed {
  std::string path;
  std::string clsid;
};

// What the platform lists, in its order.
std::vector<Listed> ListAll(camera::platform::HResult* hr = nullptr) {
  // Stays empty when enumeration does not return kOk, so callers can test emptiness and read the
  // result through hr.
  std::vector<Listed> out;
  std::unique_ptr<camera::platform::DeviceEnumerator> devices;
  const camera::platform::HResult result =
      camera::platform::GetPlatform()->EnumVideoInputDevices(&devices);
  // Set before the early return, so a caller gets kFalse even when nothing is listed.
  if (hr != nullptr) *hr = result;
  if (result != camera::platform::kOk) return out;
  // Next returns null after the last device, which ends the loop.
  while (std::unique_ptr<camera::platform::Device> device = devices->Next()) {
    Listed item;
    std::unique_ptr<camera::platform::PropertyBag> bag = device->OpenPropertyBag();
    EXPECT_TRUE(bag->ReadText("DevicePath", &item.path));
    EXPECT_TRUE(bag->ReadText("CLSID", &item.clsid));
    std::string other;
    // A listed device must not offer a FriendlyName.
    EXPECT_FALSE(bag->ReadText("FriendlyName", &other));
    out.push_back(item);
  }
  return out;
}

// Lays out the 8-byte setup packet as the bed records it: request type, request, selector as the
// high byte of wValue, unit as the high byte of wIndex (interface 0 as its low byte), then the
// length little-endian. SetCur(4, 4) is {0x21, 0x01, 0, 4, 0, 3, 4, 0}.
Setup SetupOf(uint8_t type, uint8_t request, uint8_t selector, uint8_t unit, uint16_t length) {
  return {type,
          request,
          0x00,
          selector,
          0x00,
          unit,
          static_cast<uint8_t>(length),
          static_cast<uint8_t>(length >> 8)};
}
// Class OUT request to unit 3 on interface 0; request 0x01 is the SET_CUR that SimResponder
// handles.
Setup SetCur(uint8_t selector, uint16_t length) {
  return SetupOf(0x21, 0x01, selector, 3, length);
}
// GET_LEN always asks for two bytes, the size of the length reply SimResponder builds.
Setup GetLen(uint8_t selector) {
  return SetupOf(0xA1, 0x85, selector, 3, 2);
}
// GET_CUR reads `length` bytes from the same unit and selector.
Setup GetCur(uint8_t selector, uint16_t length) {
  return SetupOf(0xA1, 0x81, selector, 3, length);
}

// An extension unit whose input pins run past its end (libusb passes it on; the parser stops).
Bytes BrokenXu() {
  Bytes xu = ExtensionUnit(3, camera::XuPropertySet, 24, {1});
  xu[21] = 0xFF;
  return xu;
}

using Listing = UsbTest;

// The keyboard and the hub are not listed. Cameras come bus by bus and, within a bus, by port:
// 1-3, then 1-4.2, then the bus 2 camera. That camera is named by its serial, with the space and
// '#' written as '_'. A VideoControl interface numbered 2 shows as mi_02. Listing opens nothing
// and leaves the driver alone.
TEST_F(Listing, ListsVideoControlDevicesByBusThenPortWithoutTouchingThem) {
  bed_->AddRootHub(1);
  bed_->AddRootHub(2);
  // AddDevice gives a class 0 device an interface of class 0x03, so this device has no video
  // interface.
  bed_->AddDevice(1, {2}, 3, 0x00, 0x046D, 0xC31C);  // a keyboard
  bed_->AddDevice(1, {4}, 4, 0x09, 0x05E3, 0x0608);  // a hub
  CameraSpec on_bus2;
  on_bus2.bus = 2;
  on_bus2.ports = {1};
  on_bus2.address = 2;
  on_bus2.serial = "SN 0042#A";
  CameraSpec behind_hub;
  behind_hub.ports = {4, 2};
  behind_hub.address = 5;
  behind_hub.product = 0x7D20;
  CameraSpec second_function;
  second_function.ports = {3};
  second_function.address = 6;
  // The camera's VideoControl interface is number 2, and its streaming interface is number 3.
  second_function.vc_interface = 2;
  const int a = bed_->AddCamera(on_bus2);
  const int b = bed_->AddCamera(behind_hub);
  const int c = bed_->AddCamera(second_function);
  StartUsb();

  const std::vector<Listed> listed = ListAll();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].path, PathOf("vid_5a1e&pid_d172&mi_02", "1-3"));
  EXPECT_EQ(listed[1].path, PathOf("vid_5a1e&pid_7d20&mi_00", "1-4.2"));
  EXPECT_EQ(listed[2].path, PathOf("vid_5a1e&pid_d172&mi_00", "SN_0042_A"));
  for (const Listed& item : listed) EXPECT_EQ(item.clsid, camera::platform::kProxyClsidText);
  // No camera was opened, detached or sent a request just by being listed.
  for (int id : {a, b, c}) {
    const CameraState state = bed_->State(id);
    EXPECT_EQ(state.opens, 0);
    EXPECT_EQ(state.driver, "uvcvideo");
    EXPECT_TRUE(state.setups.empty());
  }
}

// With only a non-camera device, enumeration reports kFalse with an empty list, and binding finds
// nothing to bind.
TEST_F(Listing, NoCameraIsAnEmptyCategory) {
  bed_->AddRootHub(1);
  bed_->AddDevice(1, {2}, 3, 0x00, 0x046D, 0xC31C);
  StartUsb();
  camera::platform::HResult hr = camera::platform::kOk;
  EXPECT_TRUE(ListAll(&hr).empty());
  EXPECT_EQ(hr, camera::platform::kFalse);
  EXPECT_EQ(camera::BindCamera(), 0);
}

// Each case is a camera on its own port, with serial camN, bound by that serial. ExtensionNodeId
// counts nodes from 0 in descriptor order, or is -1 without the extension unit. Topology stays set
// in the broken case, keeping the camera terminal parsed before the damage.
TEST_F(Listing, TopologyFollowsTheDescriptors) {
  struct Case {
    const char* name;
    Bytes block;
    int32_t extension_node;
  };
  const std::vector<Case> cases = {
      {"typical: extension unit at node 2", TypicalVcBlock(), 2},
      {"extension unit first", Cat({VcHeader(0x0110, {1}), ExtensionUnit(7, kOtherXu, 4, {})}), 0},
      {"no extension unit", Cat({VcHeader(0x0100, {1}), CameraTerminal(1), OutputTerminal(2, 1)}),
       -1},
      {"broken after the terminal: the nodes before it stay",
       Cat({VcHeader(0x0100, {1}), CameraTerminal(1), BrokenXu()}), -1},
  };
  bed_->AddRootHub(1);
  std::vector<int> ids;
  uint8_t port = 1;
  // Ports 1 to 4, addresses 2 to 5: address 1 on the bus is the root hub's.
  for (const Case& c : cases) {
    CameraSpec spec;
    spec.ports = {port};
    spec.address = static_cast<uint8_t>(port + 1);
    spec.serial = "cam" + std::to_string(port);
    spec.vc_block = c.block;
    ids.push_back(bed_->AddCamera(spec));
    ++port;
  }
  StartUsb();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Binding by path matches a substring, and "#camN#" is the instance part of camera N's path.
    ASSERT_EQ(camera::BindCameraByPath(("#cam" + std::to_string(i + 1) + "#").c_str()), 1);
    EXPECT_EQ(camera::BoundCamera.HasTopology, 1);
    EXPECT_EQ(camera::BoundCamera.ExtensionNodeId, cases[i].extension_node);
  }
  // Only the broken case leads to this trace.
  EXPECT_TRUE(Traced("VideoControl descriptors of interface 0 are broken"));
}

using Binding = UsbTest;

// Binding takes the VideoControl interface from uvcvideo: one detach, one claim, one open, and one
// handle kept open. It also sends one notice naming the camera and its port. ReleaseCamera keeps
// the claim, so register writes still work. ResetBoundCamera alone releases the interface,
// reattaches uvcvideo and closes the handle.
TEST_F(Binding, DetachesTheDriverWhileTheControlInterfaceLives) {
  bed_->AddRootHub(1);
  const int id = AddSimCamera({});
  StartUsb();

  ASSERT_EQ(camera::BindCamera(), 1);
  EXPECT_EQ(camera::BoundCamera.path, PathOf("vid_5a1e&pid_d172&mi_00", "1-1"));
  CameraState state = bed_->State(id);
  EXPECT_EQ(state.driver, "usbfs");
  EXPECT_EQ(state.detaches, 1);
  EXPECT_EQ(state.claims, 1);
  EXPECT_EQ(state.opens, 1);
  EXPECT_EQ(camera::usb::testing::OpenCameraHandles(), 1);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].first, camera::usb::Notice::kVideoStopped);
  EXPECT_THAT(Notices()[0].second, HasSubstr("5a1e:d172 at USB 1-1"));
  EXPECT_THAT(Notices()[0].second, HasSubstr("video stops"));

  // Releasing the filter keeps the control interface, and with it the claim.
  camera::ReleaseCamera();
  EXPECT_EQ(camera::WriteRegister(0x8103, 0x24), 1);
  state = bed_->State(id);
  EXPECT_EQ(state.driver, "usbfs");
  EXPECT_EQ(state.releases, 0);

  camera::ResetBoundCamera();
  state = bed_->State(id);
  EXPECT_EQ(state.releases, 1);
  EXPECT_EQ(state.attaches, 1);
  EXPECT_EQ(state.driver, "uvcvideo");
  EXPECT_EQ(camera::usb::testing::OpenCameraHandles(), 0);  // the device is closed again
  EXPECT_TRUE(Traced("uvcvideo reattached"));
}

// The second bind first gives back the first binding (one release, one attach), then detaches and
// claims again. The counts show this: two claims, two detaches, two opens, one release and one
// attach.
TEST_F(Binding, EachBindingGivesTheLastOneBackFirst) {
  bed_->AddRootHub(1);
  const int id = AddSimCamera({});
  StartUsb();
  ASSERT_EQ(camera::BindCamera(), 1);
  ASSERT_EQ(camera::BindCamera(), 1);
  // One handle: the first binding's went when the second began.
  EXPECT_EQ(camera::usb::testing::OpenCameraHandles(), 1);
  const CameraState state = bed_->State(id);
  EXPECT_EQ(state.claims, 2);
  EXPECT_EQ(state.releases, 1);
  EXPECT_EQ(state.attaches, 1);
  EXPECT_EQ(state.detaches, 2);
  EXPECT_EQ(state.driver, "usbfs");
  EXPECT_EQ(state.opens, 2);
  // The video notice comes once per camera.
  EXPECT_EQ(Notices().size(), 1u);
}

// Marking the interface as held by usbfs makes the claim fail with EBUSY in the bed, so binding
// fails. The user sees the single error box, and no driver is detached or attached. Resetting
// afterwards leaves no handle open.
TEST_F(Binding, AnotherProgramHoldingTheInterfaceMeansNoControl) {
  bed_->AddRootHub(1);
  CameraSpec spec;
  spec.driver = "usbfs";
  const int id = AddSimCamera(spec);
  StartUsb();
  EXPECT_EQ(camera::BindCamera(), 0);
  EXPECT_THAT(boxes_.shown(tsupport::RecordingBoxes::Owner::kOmit),
              ElementsAre("ERROR: Can not get pIKsControl !"));
  EXPECT_TRUE(Traced("claiming interface 0 failed"));
  camera::ResetBoundCamera();
  const CameraState state = bed_->State(id);
  EXPECT_EQ(state.driver, "usbfs");
  EXPECT_EQ(state.detaches, 0);
  EXPECT_EQ(state.attaches, 0);
  EXPECT_EQ(camera::usb::testing::OpenCameraHandles(), 0);
}

// Both cameras match, and the first on the bus (1-1) is bound first. After camera B has been bound
// by path, an unnamed bind prefers B's port. It still does so after B comes back with another
// product id and address, and it falls back to 1-1 only when B is gone.
TEST_F(Binding, PrefersThePortOfTheCameraBoundLast) {
  bed_->AddRootHub(1);
  CameraSpec first;
  first.ports = {1};
  first.address = 2;
  CameraSpec second;
  second.ports = {3};
  second.address = 3;
  second.serial = "B";
  AddSimCamera(first);
  const int b = AddSimCamera(second);
  StartUsb();
  ASSERT_EQ(camera::BindCamera(), 1);
  EXPECT_THAT(camera::BoundCamera.path, HasSubstr("#1-1#"));
  ASSERT_EQ(camera::BindCameraByPath("#B#"), 1);
  // Both match the driver rule; the one on the port bound last comes first now, also when it
  // comes back under other ids and another address.
  ASSERT_EQ(camera::BindCamera(), 1);
  EXPECT_THAT(camera::BoundCamera.path, HasSubstr("#B#"));
  camera::ResetBoundCamera();
  // B comes back as product 7d20 at address 9, so under a new device node.
  bed_->Replug(b, 0x7D20, 9);
  ASSERT_EQ(camera::BindCamera(), 1);
  EXPECT_EQ(camera::BoundCamera.path, PathOf("vid_5a1e&pid_7d20&mi_00", "B"));
  // Gone from the bus: the next camera in order is taken.
  camera::ResetBoundCamera();
  bed_->Unplug(b);
  ASSERT_EQ(camera::BindCamera(), 1);
  EXPECT_THAT(camera::BoundCamera.path, HasSubstr("#1-1#"));
}

using Transport = UsbTest;

// A register write is sent as SET_CUR requests to selector 4. The read here shows as a SET_CUR
// that selects, then GET_LEN, then a 4-byte GET_CUR. The recorded setups list both in order: two
// SET_CURs, then GET_LEN and GET_CUR.
TEST_F(Transport, RegisterWriteAndReadAreClassRequestsToTheExtensionUnit) {
  bed_->AddRootHub(1);
  const int id = AddSimCamera({});
  StartUsb();
  ASSERT_EQ(camera::BindCamera(), 1);
  ASSERT_EQ(camera::WriteRegister(0x8103, 0x24), 1);
  uint16_t value = 0;
  ASSERT_EQ(camera::ReadRegister(0x811A, &value), 1);
  EXPECT_EQ(value, 7);  // the firmware's first version byte
  EXPECT_THAT(bed_->State(id).setups,
              ElementsAre(SetCur(4, 4), SetCur(4, 4), GetLen(4), GetCur(4, 4)));
  // The responder uses the controller while HandleIoctl holds the bed's lock, so the test reads it
  // under the same lock.
  bed_->WithLock([&] { EXPECT_EQ(Controller(id)->reg(0x8103), 0x24); });
}

// The session log of the same operations is the same for a simulated and an emulated USB
// camera: property records, data, replies, result codes and byte counts.
TEST_F(Transport, SessionLogIsTheSimulatedCamerasOne) {
  // Runs once on the recording platform over a SimCamera and once over the emulated USB camera. It
  // ends unbound, so each run starts from the same state.
  auto operations = [] {
    EXPECT_EQ(camera::BindCamera(), 1);
    EXPECT_EQ(camera::WriteRegister(0x810F, 0x24), 1);
    uint8_t page[32];
    for (int i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(0xC0 + i);
    EXPECT_EQ(camera::WriteEepromPage(0x0120, page), 1);
    uint8_t back[32] = {};
    EXPECT_EQ(camera::ReadEepromPage(0x0120, back), 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 32), std::vector<uint8_t>(page, page + 32));
    EXPECT_EQ(camera::WriteRegister(0x811E, 0x21), 1);
    EXPECT_EQ(camera::WriteEepromPageStaged(0x0140, page), 1);
    uint16_t byte = 0;
    EXPECT_EQ(camera::ReadEepromByte(0x0141, &byte), 1);
    EXPECT_EQ(byte, 0xC1);
    EXPECT_EQ(camera::WriteRegister(0x8103, 0x24), 1);
    EXPECT_EQ(camera::WriteFlashBlock(0x0040, page, 32), 1);
    uint16_t count = 32;
    uint8_t flash[32] = {};
    EXPECT_EQ(camera::ReadFlashBlock(0x0040, &count, flash), 1);
    EXPECT_EQ(count, 32);
    EXPECT_EQ(std::vector<uint8_t>(flash, flash + 32), std::vector<uint8_t>(page, page + 32));
    camera::ResetBoundCamera();
  };

  std::string error;
  std::unique_ptr<camera::sim::SimCamera> sim = camera::sim::SimCamera::FromDescription("", &error);
  ASSERT_TRUE(sim) << error;
  std::unique_ptr<camera::platform::Platform> recorded = camera::MakeRecordingPlatform(sim.get());
  camera::platform::SetPlatform(recorded.get());
  operations();
  // The recording platform is dropped here, before its SimCamera goes, so the USB run below does
  // not use it.
  camera::platform::SetPlatform(nullptr);
  const std::vector<std::string> simulated = Xfers();
  // Only the USB run's lines are left to compare with the simulated ones.
  ClearLines();

  bed_->AddRootHub(1);
  const int id = AddSimCamera({});
  StartUsb();
  operations();
  EXPECT_EQ(Xfers(), simulated);
  EXPECT_FALSE(simulated.empty());
  // The EEPROM page written at 0x0120 starts with 0xC0. The staged page at 0x0140 ends at 0x0140 +
  // 31 = 0x015F, holding 0xC0 + 31 = 0xDF. The flash block at 0x0040 ends at 0x005F, also 0xDF.
  bed_->WithLock([&] {
    EXPECT_EQ(Controller(id)->eeprom()[0x0120], 0xC0);
    EXPECT_EQ(Controller(id)->eeprom()[0x015F], 0xDF);
    EXPECT_EQ(Controller(id)->flash()[0x005F], 0xDF);
  });
}

TEST_F(Transport, AStalledRequestFailsWithTheCause) {
  bed_->AddRootHub(1);
  // Every request stalls, which the bed reports to libusb as a URB status of -EPIPE.
  const int id = bed_->AddCamera({}, [](const ControlRequest&) {
    ControlReply reply;
    reply.stall = true;
    return reply;
  });
  StartUsb();
  ASSERT_EQ(camera::BindCamera(), 1);
  ClearLines();
  const uint8_t data[4] = {0x20, 0x03, 0x81, 0x24};
  // A stalled SET_CUR fails with 0 bytes returned, and the hr appears in both the transfer line
  // and the trace.
  EXPECT_EQ(camera::SetControl(4, data, 4), 0);
  EXPECT_THAT(Xfers(), ElementsAre(HasSubstr("\"hr\":\"0x8007001f\",\"returned\":0")));
  EXPECT_TRUE(Traced("Set Property 4 fail, hr = 8007001f"));
  EXPECT_TRUE(Traced("USB control transfer failed: Pipe error"));
  uint8_t buffer[64];
  uint32_t length = 64;
  EXPECT_EQ(camera::GetControl(4, buffer, &length), 0);
  // GetControl stops at its stalled GET_LEN and never sends a GET_CUR.
  EXPECT_THAT(bed_->State(id).setups, ElementsAre(SetCur(4, 4), GetLen(4)));
}

// A transfer that moves fewer bytes than the request needs is a failure, not a success.
TEST_F(Transport, ShortTransfersFail) {
  bed_->AddRootHub(1);
  bed_->AddCamera({}, [](const ControlRequest& req) {
    ControlReply reply;
    // The bed caps out_taken at the request's room, so the 4-byte SET_CUR reports 3 bytes moved.
    if (req.setup[1] == 0x01) reply.out_taken = 3;  // SET_CUR: one byte short
    if (req.setup[1] == 0x85) reply.in = {0x04};    // GET_LEN: one byte of two
    return reply;
  });
  StartUsb();
  ASSERT_EQ(camera::BindCamera(), 1);
  ClearLines();
  const uint8_t data[4] = {0x20, 0x03, 0x81, 0x24};
  // Both calls return 0, and each transfer line carries the failure hr with 0 returned.
  EXPECT_EQ(camera::SetControl(4, data, 4), 0);
  uint8_t buffer[64];
  uint32_t length = 64;
  EXPECT_EQ(camera::GetControl(4, buffer, &length), 0);
  EXPECT_THAT(Xfers(), ElementsAre(HasSubstr("\"hr\":\"0x8007001f\",\"returned\":0"),
                                   HasSubstr("\"hr\":\"0x8007001f\",\"returned\":0")));
  EXPECT_TRUE(Traced("USB control transfer failed: Input/Output Error"));
}

// The extension unit at node 2 carries kOtherXu. The backend refuses both register calls without
// sending anything: no setups, and each transfer line carries the refusal hr.
TEST_F(Transport, AnotherPropertySetNeverReachesTheCamera) {
  bed_->AddRootHub(1);
  CameraSpec spec;
  // Node 2 is an extension unit, but not the one this tool programs.
  spec.vc_block = Cat({VcHeader(0x0100, {1}), CameraTerminal(1), ProcessingUnit(2, 1, 2, false),
                       ExtensionUnit(3, kOtherXu, 8, {2}), OutputTerminal(5, 3)});
  const int id = AddSimCamera(spec);
  StartUsb();
  ASSERT_EQ(camera::BindCamera(), 1);
  ASSERT_EQ(camera::BoundCamera.ExtensionNodeId, 2);
  EXPECT_EQ(camera::WriteRegister(0x8103, 0x24), 0);
  uint16_t value = 0;
  EXPECT_EQ(camera::ReadRegister(0x811A, &value), 0);
  EXPECT_TRUE(bed_->State(id).setups.empty());
  // The read stops at its failed selecting set.
  EXPECT_THAT(Xfers(),
              ElementsAre(HasSubstr("\"hr\":\"0x80070492\""), HasSubstr("\"hr\":\"0x80070492\"")));
}

// After Unplug every request to the old node gets ENODEV, so the write fails. The camera is no
// longer listed, so the next bind finds nothing.
TEST_F(Transport, ACameraGoneFromTheBusFailsEveryRequest) {
  bed_->AddRootHub(1);
  const int id = AddSimCamera({});
  StartUsb();
  ASSERT_EQ(camera::BindCamera(), 1);
  bed_->Unplug(id);
  ClearLines();
  EXPECT_EQ(camera::WriteRegister(0x8103, 0x24), 0);
  EXPECT_THAT(Xfers(), ElementsAre(HasSubstr("\"hr\":\"0x8007048f\"")));
  camera::ResetBoundCamera();  // giving back a camera that is gone is harmless
  EXPECT_EQ(camera::BindCamera(), 0);
}

using Permissions = UsbTest;

// fail_open_with makes opening fail with LIBUSB_ERROR_ACCESS. Two binds give two failed bind lines
// and traces, but only one notice, and it names the udev rule. The driver stays uvcvideo because
// nothing was opened.
TEST_F(Permissions, NoPermissionIsTracedAndNoticedOnceWithTheRule) {
  bed_->AddRootHub(1);
  const int id = AddSimCamera({});
  camera::usb::UsbOptions options;
  options.fail_open_with = LIBUSB_ERROR_ACCESS;
  StartUsb(options);
  EXPECT_EQ(camera::BindCamera(), 0);
  EXPECT_EQ(camera::BindCamera(), 0);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].first, camera::usb::Notice::kNoPermission);
  EXPECT_EQ(Notices()[0].second,
            "no permission to open camera 5a1e:d172 at USB 1-1 (/dev/bus/usb/001/002); install "
            "the udev rule packaging/udev/70-eeprom-cameras.rules as "
            "/etc/udev/rules.d/70-eeprom-cameras.rules and plug the camera in again (see "
            "docs/real-cameras.md)");
  EXPECT_TRUE(
      Traced("USB camera 5a1e:d172 at USB 1-1: no permission to open /dev/bus/usb/001/002"));
  EXPECT_EQ(bed_->State(id).driver, "uvcvideo");
  EXPECT_THAT(Lines(), ElementsAre("{\"ev\":\"bind\",\"ok\":0,\"path\":\"\"}",
                                   "{\"ev\":\"bind\",\"ok\":0,\"path\":\"\"}"));
}

// An open failure other than no permission shows no notice, only a trace naming the libusb error.
TEST_F(Permissions, OtherOpenFailuresAreOnlyTraced) {
  bed_->AddRootHub(1);
  AddSimCamera({});
  camera::usb::UsbOptions options;
  options.fail_open_with = LIBUSB_ERROR_IO;
  StartUsb(options);
  EXPECT_EQ(camera::BindCamera(), 0);
  EXPECT_TRUE(Notices().empty());
  EXPECT_TRUE(Traced("/dev/bus/usb/001/002 cannot be opened: LIBUSB_ERROR_IO"));
}

// The real thing: a device node the user may not write. Root may write any node.
TEST_F(Permissions, ADeviceNodeWithoutWriteAccess) {
  // Root opens the node despite its mode, so the test would not fail the open.
  if (geteuid() == 0) GTEST_SKIP() << "runs as root, who may open any device node";
  bed_->AddRootHub(1);
  const int id = AddSimCamera({});
  const char* root = std::getenv("UMOCKDEV_DIR");
  ASSERT_NE(root, nullptr);
  // The node lies under the testbed's directory, so the mode is changed on that file.
  const std::string node = root + bed_->DeviceNode(id);
  ASSERT_EQ(chmod(node.c_str(), 0444), 0) << node;
  StartUsb();
  EXPECT_EQ(camera::BindCamera(), 0);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].first, camera::usb::Notice::kNoPermission);
}

using Claims = UsbTest;

// The cleanup hook reports the signal through a promise, so the test waits for cleanup to end
// rather than for the process. Afterwards uvcvideo is back and the interface released. Writes then
// fail, and a later reset neither releases nor attaches again, though it still closes the handle.
TEST_F(Claims, ASignalGivesTheCameraBackBeforeTheProcessEnds) {
  bed_->AddRootHub(1);
  const int id = AddSimCamera({});
  StartUsb();
  ASSERT_EQ(camera::usb::InstallSignalCleanup(), 1);
  ASSERT_EQ(camera::BindCamera(), 1);
  std::promise<int> ended;
  camera::usb::testing::SetAfterSignalCleanup([&](int signal) { ended.set_value(signal); });
  std::future<int> signal = ended.get_future();
  ASSERT_EQ(raise(SIGTERM), 0);
  // Bounded by real time, so a cleanup that never runs fails the test instead of hanging it.
  ASSERT_EQ(signal.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  camera::usb::testing::SetAfterSignalCleanup(nullptr);
  EXPECT_EQ(signal.get(), SIGTERM);

  CameraState state = bed_->State(id);
  EXPECT_EQ(state.driver, "uvcvideo");
  EXPECT_EQ(state.releases, 1);
  EXPECT_EQ(state.attaches, 1);
  // The control interface is still there, but the camera is not ours any more.
  EXPECT_EQ(camera::WriteRegister(0x8103, 0x24), 0);
  camera::ResetBoundCamera();
  state = bed_->State(id);
  EXPECT_EQ(state.releases, 1);
  EXPECT_EQ(state.attaches, 1);
  EXPECT_EQ(camera::usb::testing::OpenCameraHandles(), 0);
}

// Four cases: no driver (reattached), held by usbfs (left alone), uvcvideo bound (not touched and
// not reported), and no driver with none available. In the bed, that last one's CONNECT succeeds
// without attaching, which the report shows as LIBUSB_ERROR_NOT_FOUND. Each camera is opened once
// and all handles are closed again.
TEST_F(Claims, StrandedCamerasGetTheirDriverBack) {
  bed_->AddRootHub(1);
  CameraSpec stranded;
  stranded.ports = {1};
  stranded.address = 2;
  stranded.driver = "";
  CameraSpec held;
  held.ports = {2};
  held.address = 3;
  held.driver = "usbfs";
  CameraSpec streaming;
  streaming.ports = {3};
  streaming.address = 4;
  CameraSpec unwanted;
  unwanted.ports = {4};
  unwanted.address = 5;
  unwanted.driver = "";
  unwanted.driver_available = false;
  const int a = bed_->AddCamera(stranded);
  const int b = bed_->AddCamera(held);
  const int c = bed_->AddCamera(streaming);
  const int d = bed_->AddCamera(unwanted);

  std::string report;
  EXPECT_EQ(camera::usb::ReattachStrandedCameras(&report), 1);
  EXPECT_EQ(report,
            "camera 5a1e:d172 at USB 1-1: was without its driver; uvcvideo reattached\n"
            "camera 5a1e:d172 at USB 1-2: held by another program; left alone\n"
            "camera 5a1e:d172 at USB 1-4: without a driver, and reattaching failed: "
            "LIBUSB_ERROR_NOT_FOUND (Entity not found)\n");
  EXPECT_EQ(bed_->State(a).driver, "uvcvideo");
  EXPECT_EQ(bed_->State(b).driver, "usbfs");
  EXPECT_EQ(bed_->State(c).attaches + bed_->State(c).detaches, 0);
  EXPECT_EQ(bed_->State(d).driver, "");
  for (int id : {a, b, c, d}) EXPECT_EQ(bed_->State(id).opens, 1);
  EXPECT_EQ(camera::usb::testing::OpenCameraHandles(), 0);
}

}  // namespace
}  // namespace usbtest
