// Discovery rules and the life of BoundCamera.
#include "camera/binding.h"

#include <string>
#include <vector>

#include "camera/transport.h"
#include "camera_test.h"

namespace camera::testing {
namespace {

// A CLSID text other than platform::kProxyClsidText; a device carrying it fails the driver rule,
// so cases use it for devices that only the VID/PID rule or a path search can pick.
constexpr char kOtherClsid[] = "{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
// An upper-case device path with the identifiers in its middle, so a match on it shows that the
// VID/PID compare ignores case and position.
constexpr char kUpperPath[] = "\\\\?\\USB#VID_5A1E&PID_D172&MI_00#CAM";

// Starts from the default Camera() spec and replaces only the path and CLSID; std::nullopt for
// either stands for a device whose property cannot be read.
FakeDeviceSpec Device(std::optional<std::string> path, std::optional<std::string> clsid) {
  FakeDeviceSpec spec = Camera();
  spec.path = std::move(path);
  spec.clsid = std::move(clsid);
  return spec;
}

// One search: the two switches, the settings text, the devices in enumeration order, and what
// FindCamera must return and leave bound.
struct DiscoveryCase {
  const char* name;
  int32_t factory_mode;
  int32_t check_vidpid;
  const char* settings;  // Setting.ini text; nullptr: no file
  std::vector<FakeDeviceSpec> devices;
  int expected;            // FindCamera's result
  std::string bound_path;  // the bound device's path when it matched
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* os) {
  *os << c.name;
}

class DiscoveryTest : public CameraTest, public ::testing::WithParamInterface<DiscoveryCase> {};

// The switches and the settings file are set before the search because FindCamera consults them
// while it walks the devices.
TEST_P(DiscoveryTest, PicksTheRightDevice) {
  const DiscoveryCase& c = GetParam();
  config::FactoryMode.store(c.factory_mode);
  config::CheckVIDPID.store(c.check_vidpid);
  if (c.settings != nullptr) WriteSettings(c.settings);
  // Enumeration order is the vector order, which decides the "first match wins" cases.
  fake_.devices = c.devices;

  EXPECT_EQ(FindCamera(), c.expected);
  if (c.expected == 1) {
    ASSERT_NE(BoundCamera.filter, nullptr);
    EXPECT_EQ(BoundCamera.path, c.bound_path);
    // live_filters counts the filters the fake handed out and not yet released; 1 means the
    // devices that did not match left no filter behind.
    EXPECT_EQ(fake_.live_filters, 1);
  } else {
    EXPECT_EQ(BoundCamera.filter, nullptr);
    // A search that ends without a match must hold no filter at all.
    EXPECT_EQ(fake_.live_filters, 0);
  }
}

// The last argument names each instance after its case, so a failure reads as, for example,
// Rules/DiscoveryTest.PicksTheRightDevice/NoDevices.
INSTANTIATE_TEST_SUITE_P(
    Rules, DiscoveryTest,
    ::testing::Values(
        // Factory face: the driver rule, a camera of another driver is skipped although its
        // path carries the identifiers.
        DiscoveryCase{"FactoryTakesProxyClsid",
                      1,
                      1,
                      "[UserUpdate]\nVIDPID=VID_5A1E&PID_D172\n",
                      {Device("vid_5a1e&pid_d172 webcam", kOtherClsid),
                       Device("second", platform::kProxyClsidText)},
                      1,
                      "second"},
        // Update face with CheckVIDPID 1: the VID/PID rule ignores the CLSID; a lower-case
        // setting matches an upper-case path, anywhere inside it.
        DiscoveryCase{"LowerCaseVidPidMatchesInside",
                      0,
                      1,
                      "[UserUpdate]\nVIDPID=vid_5a1e&pid_d172\n",
                      {Device("\\\\?\\USB#VID_0000&PID_0000", platform::kProxyClsidText),
                       Device(kUpperPath, kOtherClsid)},
                      1,
                      kUpperPath},
        // Without a settings file the default text applies.
        DiscoveryCase{"DefaultVidPid",
                      0,
                      1,
                      nullptr,
                      {Device("\\\\?\\usb#vid_5a1e&pid_7d20#x", platform::kProxyClsidText),
                       Device(kCameraPath, kOtherClsid)},
                      1,
                      kCameraPath},
        // CheckVIDPID is on only when it is exactly 1.
        DiscoveryCase{"CheckVidPid2UsesDriverRule",
                      0,
                      2,
                      "[UserUpdate]\nVIDPID=VID_5A1E&PID_D172\n",
                      {Device(kUpperPath, kOtherClsid), Device("proxy", platform::kProxyClsidText)},
                      1,
                      "proxy"},
        DiscoveryCase{"FactoryModeOverridesCheckVidPid",
                      1,
                      1,
                      "[UserUpdate]\nVIDPID=VID_5A1E&PID_D172\n",
                      {Device(kUpperPath, kOtherClsid)},
                      0,
                      ""},
        DiscoveryCase{"NegativeFactoryModeIsNotZero",
                      -1,
                      1,
                      "[UserUpdate]\nVIDPID=VID_5A1E&PID_D172\n",
                      {Device(kUpperPath, kOtherClsid)},
                      0,
                      ""},
        // An empty VIDPID is found in every path: the first device with a readable path wins.
        DiscoveryCase{"EmptyVidPidTakesFirstReadablePath",
                      0,
                      1,
                      "[UserUpdate]\nVIDPID=\n",
                      {Device(std::nullopt, platform::kProxyClsidText),
                       Device("any path", kOtherClsid), Device("later", kOtherClsid)},
                      1,
                      "any path"},
        // The CLSID compare is exact: case, braces and length.
        DiscoveryCase{"ClsidCompareIsExact",
                      1,
                      0,
                      nullptr,
                      {Device("lower", "{17cca71b-ecd7-11d0-b908-00a0c9223196}"),
                       Device("nobraces", "17CCA71B-ECD7-11D0-B908-00A0C9223196"),
                       Device("longer", "{17CCA71B-ECD7-11D0-B908-00A0C9223196}x"),
                       Device("shorter", "{17CCA71B-ECD7-11D0-B908-00A0C9223196"),
                       Device("noclsid", std::nullopt)},
                      0,
                      ""},
        DiscoveryCase{"FirstMatchWins",
                      1,
                      0,
                      nullptr,
                      {Device("first", platform::kProxyClsidText),
                       Device("second", platform::kProxyClsidText)},
                      1,
                      "first"},
        DiscoveryCase{"NoDevices", 1, 0, nullptr, {}, 0, ""}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return info.param.name; });

// A device whose property bag cannot be opened is passed over, not treated as the end of the
// search, so the next device is still examined and bound.
TEST_F(CameraTest, DeviceWhoseBagFailsIsSkipped) {
  FakeDeviceSpec broken = Camera("broken");
  broken.bag_fails = true;
  fake_.devices = {broken, Camera("good")};
  EXPECT_EQ(FindCamera(), 1);
  EXPECT_EQ(BoundCamera.path, "good");
}

TEST_F(CameraTest, FailedFilterBindEndsTheSearch) {
  FakeDeviceSpec unbindable = Camera("first");
  unbindable.bind_fails = true;
  fake_.devices = {unbindable, Camera("second")};
  // The match itself counts for FindCamera; the binder sees the empty filter.
  EXPECT_EQ(FindCamera(), 1);
  EXPECT_EQ(BoundCamera.filter, nullptr);
  // BindCamera returns 0 although the second device could be bound: the failed bind on the first
  // match stops the search. It leaves no filter alive, logs a bind-failure event and shows no
  // message box.
  EXPECT_EQ(BindCamera(), 0);
  EXPECT_EQ(fake_.live_filters, 0);
  EXPECT_EQ(Events("bind"), Wire{}.BindFails().lines);
  EXPECT_TRUE(boxes_.boxes().empty());
}

// Both enumeration results make FindCamera and BindCamera return 0 with a device present, so
// neither call treats a non-success result as a list to walk.
TEST_F(CameraTest, EnumerationFailuresFindNothing) {
  fake_.devices = {Camera()};
  for (const HResult hr : {platform::kFalse, platform::kGenFailure}) {
    fake_.enum_hr = hr;
    EXPECT_EQ(FindCamera(), 0) << hr;
    EXPECT_EQ(BindCamera(), 0) << hr;
  }
  // With no platform installed, BindCamera still just returns 0.
  platform::SetPlatform(nullptr);
  EXPECT_EQ(BindCamera(), 0);
}

TEST_F(CameraTest, VidPidRuleTracesAndCutsPathAt259) {
  config::FactoryMode.store(0);
  config::CheckVIDPID.store(1);
  WriteSettings("[UserUpdate]\nVIDPID=VID_5A1E&PID_D172\n");
  // The identifiers sit beyond the 259 characters the path is cut to: no match.
  const std::string long_path = std::string(259, 'x') + "VID_5A1E&PID_D172";
  // The second device has a foreign CLSID and is still bound: under the VID/PID rule only the path
  // counts.
  fake_.devices = {Device(long_path, platform::kProxyClsidText), Device(kUpperPath, kOtherClsid)};
  EXPECT_EQ(FindCamera(), 1);
  EXPECT_EQ(BoundCamera.path, kUpperPath);
  // Each examined device gives two trace lines, its path and then the setting it is compared with.
  // For the long path, "Device PIDVID = " (16 characters) plus 259 x's makes 275 characters, cut
  // to 259, so 243 x's remain.
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          // The trace line itself is cut at 259 characters as well.
                          ("Device PIDVID = " + std::string(259, 'x')).substr(0, 259),
                          "Cmpare PIDVID = VID_5A1E&PID_D172",
                          std::string("Device PIDVID = ") + kUpperPath,
                          "Cmpare PIDVID = VID_5A1E&PID_D172",
                      }));
}

// The setting changes while the first device is being examined; the second device contains
// VID_3333 but not NOWHERE, so binding it proves the value is read again for each device rather
// than once per search.
TEST_F(CameraTest, VidPidSettingIsReadAfreshForEveryDevice) {
  config::FactoryMode.store(0);
  config::CheckVIDPID.store(1);
  WriteSettings("[UserUpdate]\nVIDPID=NOWHERE\n");
  FakeDeviceSpec first = Device("\\\\?\\usb#vid_1111&pid_2222", kOtherClsid);
  // While the first device is examined, the settings file changes under the search.
  first.on_open_bag = [this] { WriteSettings("[UserUpdate]\nVIDPID=VID_3333\n"); };
  fake_.devices = {first, Device("\\\\?\\usb#vid_3333&pid_4444", kOtherClsid)};
  EXPECT_EQ(FindCamera(), 1);
  EXPECT_EQ(BoundCamera.path, "\\\\?\\usb#vid_3333&pid_4444");
}

// FindCameraByPath matches its argument inside the path without regard to case. The vid_9999
// device matches the setting but not the argument and is passed over.
TEST_F(CameraTest, FindCameraByPathReadsNoSettings) {
  // Settings that would steer FindCamera elsewhere do not matter here; neither does the CLSID.
  config::FactoryMode.store(0);
  config::CheckVIDPID.store(1);
  WriteSettings("[UserUpdate]\nVIDPID=VID_9999\n");
  fake_.devices = {Device(std::nullopt, kOtherClsid), Device("\\\\?\\usb#vid_9999", kOtherClsid),
                   Device(kUpperPath, kOtherClsid)};
  EXPECT_EQ(FindCameraByPath("vid_5a1e&pid_d172"), 1);
  EXPECT_EQ(BoundCamera.path, kUpperPath);
  // The device without a readable path leaves no trace line; each path that is read leaves one
  // "Device Class GUID = " line.
  EXPECT_EQ(Traces(), (std::vector<std::string>{"Device Class GUID = \\\\?\\usb#vid_9999",
                                                std::string("Device Class GUID = ") + kUpperPath}));
  // When no path contains the text, the result is 0.
  EXPECT_EQ(FindCameraByPath("VID_0000"), 0);
}

// The argument is upper case and the path lower case; the bind event names the path of the device
// that was bound.
TEST_F(CameraTest, BindCameraByPathBindsTheMatchingDevice) {
  fake_.devices = {Camera("\\\\?\\usb#vid_1111"), TunnelCamera("\\\\?\\usb#vid_2222")};
  EXPECT_EQ(BindCameraByPath("VID_2222"), 1);
  EXPECT_EQ(BoundCamera.HasTopology, 0);
  EXPECT_EQ(Events("bind"), Wire{}.Bind("\\\\?\\usb#vid_2222").lines);
}

// has_topology and num_nodes_fails shape the fake device; nodes lists the node types by index;
// node_id and has_topology_flag are the ExtensionNodeId and HasTopology the binding must set.
struct TopologyCase {
  const char* name;
  bool has_topology;
  bool num_nodes_fails;
  std::vector<platform::Guid> nodes;
  int32_t node_id;
  int32_t has_topology_flag;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const TopologyCase& c, std::ostream* os) {
  *os << c.name;
}

class TopologyTest : public CameraTest, public ::testing::WithParamInterface<TopologyCase> {};

TEST_P(TopologyTest, FindsTheExtensionNode) {
  const TopologyCase& c = GetParam();
  FakeDeviceSpec spec = Camera();
  spec.has_topology = c.has_topology;
  spec.num_nodes_fails = c.num_nodes_fails;
  spec.node_types = c.nodes;
  fake_.devices = {spec};
  // A stale value, so each case proves the binding writes ExtensionNodeId itself, including -1
  // when no node is found.
  BoundCamera.ExtensionNodeId = 7;  // left from an earlier binding
  // Every case binds successfully: a missing topology or extension node does not make BindCamera
  // fail.
  EXPECT_EQ(BindCamera(), 1);
  EXPECT_EQ(BoundCamera.ExtensionNodeId, c.node_id);
  EXPECT_EQ(BoundCamera.HasTopology, c.has_topology_flag);
  EXPECT_EQ(BoundCamera.topology != nullptr, c.has_topology);
  EXPECT_NE(BoundCamera.control, nullptr);
  EXPECT_EQ(Events("bind"), Wire{}.Bind(kCameraPath).lines);
}

// The expected node is the index of the first platform::kNodeTypeDevSpecific node: in FirstOfTwo,
// nodes 1 and 2 both qualify and 1 is taken. When the count query fails the id stays -1 while
// HasTopology is still 1.
INSTANTIATE_TEST_SUITE_P(
    Nodes, TopologyTest,
    ::testing::Values(
        TopologyCase{"ExtensionAtNode2", true, false, NodesWithExtensionAt(2, 3), 2, 1},
        // The first extension node is taken.
        TopologyCase{
            "FirstOfTwo",
            true,
            false,
            {platform::Guid{}, platform::kNodeTypeDevSpecific, platform::kNodeTypeDevSpecific},
            1,
            1},
        TopologyCase{"NoExtensionNode", true, false, NodesWithExtensionAt(-1, 4), -1, 1},
        TopologyCase{"CountQueryFails", true, true, NodesWithExtensionAt(0, 2), -1, 1},
        TopologyCase{"NoTopology", false, false, {}, -1, 0}),
    [](const ::testing::TestParamInfo<TopologyCase>& info) { return info.param.name; });

// Runs with and without topology; boxes and captured events are cleared each round so each round's
// checks see only its own output.
TEST_F(CameraTest, NoControlInterfaceIsReported) {
  for (const bool topology : {true, false}) {
    SCOPED_TRACE(topology);
    boxes_.Clear();
    capture_.Clear();
    FakeDeviceSpec spec = Camera();
    spec.has_topology = topology;
    spec.has_control = false;
    fake_.devices = {spec};
    EXPECT_EQ(BindCamera(), 0);
    EXPECT_EQ(boxes_.boxes(), std::vector<Box>{ErrorBox("Can not get pIKsControl !")});
    EXPECT_EQ(BoundCamera.control, nullptr);
    // The filter stays held until the next binding or release.
    EXPECT_NE(BoundCamera.filter, nullptr);
    EXPECT_EQ(Events("bind"), Wire{}.BindFails().lines);
    // A request on this slot fails instead of reaching a missing interface.
    const uint8_t payload[4] = {0x20, 0x03, 0x81, 0x24};
    EXPECT_EQ(SetControl(RegisterControl, payload, 4), 0);
    // Releasing here makes the next round start from an empty slot.
    ReleaseCamera();
  }
}

// The weak pointers expire only when no owner of the first control and topology remains, so the
// slot keeps no reference to them after rebinding. The events show a release between the two
// binds, and only one filter stays alive.
TEST_F(CameraTest, RebindingHoldsNothingOfTheFirstBinding) {
  fake_.devices = {Camera()};
  ASSERT_EQ(BindCamera(), 1);
  std::weak_ptr<platform::ControlInterface> first_control = BoundCamera.control;
  std::weak_ptr<platform::TopologyInfo> first_topology = BoundCamera.topology;
  ASSERT_EQ(BindCamera(), 1);
  EXPECT_TRUE(first_control.expired());
  EXPECT_TRUE(first_topology.expired());
  EXPECT_EQ(fake_.live_filters, 1);
  EXPECT_EQ(CameraEvents(), Wire{}.Bind(kCameraPath).Release().Bind(kCameraPath).lines);
}

// ReleaseCamera frees the filter only; the control interface, topology, node id and flag stay as
// the binding left them.
TEST_F(CameraTest, ReleaseDropsOnlyTheFilter) {
  fake_.devices = {Camera()};
  ASSERT_EQ(BindCamera(), 1);
  ReleaseCamera();
  EXPECT_EQ(fake_.live_filters, 0);
  EXPECT_EQ(BoundCamera.filter, nullptr);
  EXPECT_NE(BoundCamera.control, nullptr);
  EXPECT_NE(BoundCamera.topology, nullptr);
  EXPECT_EQ(BoundCamera.ExtensionNodeId, 2);
  EXPECT_EQ(BoundCamera.HasTopology, 1);
  // Requests still go through the control interface.
  const uint8_t payload[4] = {0x20, 0x03, 0x81, 0x24};
  EXPECT_EQ(SetControl(RegisterControl, payload, 4), 1);
  // Releasing an empty slot is not a release.
  ReleaseCamera();
  // Only one release event is logged although ReleaseCamera was called twice.
  EXPECT_EQ(Events("release"), Wire{}.Release().lines);
}

// A bind that finds no device still releases the filter held before and clears control and
// topology; the events run bind, release, bind failure.
TEST_F(CameraTest, FailedBindStillReleasesWhatTheSlotHeld) {
  fake_.devices = {Camera()};
  ASSERT_EQ(BindCamera(), 1);
  fake_.devices.clear();
  EXPECT_EQ(BindCamera(), 0);
  EXPECT_EQ(fake_.live_filters, 0);
  EXPECT_EQ(BoundCamera.control, nullptr);
  EXPECT_EQ(BoundCamera.topology, nullptr);
  EXPECT_EQ(CameraEvents(), Wire{}.Bind(kCameraPath).Release().BindFails().lines);
}

// ResetBoundCamera returns every field to its empty value (node id -1, HasTopology 0, empty path)
// and frees the filter. The capture is cleared first, so the empty line list shows the reset logs
// no event.
TEST_F(CameraTest, ResetEmptiesTheSlotSilently) {
  fake_.devices = {Camera()};
  ASSERT_EQ(BindCamera(), 1);
  capture_.Clear();
  ResetBoundCamera();
  EXPECT_EQ(fake_.live_filters, 0);
  EXPECT_EQ(BoundCamera.control, nullptr);
  EXPECT_EQ(BoundCamera.ExtensionNodeId, -1);
  EXPECT_EQ(BoundCamera.HasTopology, 0);
  EXPECT_TRUE(BoundCamera.path.empty());
  EXPECT_TRUE(capture_.lines().empty());
}

// Each call is passed on to the installed platform once.
TEST_F(CameraTest, ThreadInitialisationGoesToThePlatform) {
  CoInitialize();
  CoUninitialize();
  EXPECT_EQ(fake_.thread_inits, 1);
  EXPECT_EQ(fake_.thread_uninits, 1);
}

}  // namespace
}  // namespace camera::testing
