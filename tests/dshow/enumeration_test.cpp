// Listing and binding through the system device enumerator, the monikers and their property
// bags, and what a bound filter's topology and control interface give the camera slot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/sim/sim_controller.h"
#include "config/switches.h"
#include "diag/outcome.h"
#include "dshow_fixture.h"
#include "support/wire.h"

namespace dshowtest {
namespace {

using camera::BoundCamera;
using camera::platform::kProxyClsidText;
using ::testing::ElementsAre;

constexpr char kOtherClsid[] = "{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
const std::string kPath = camera::sim::kDefaultDevicePath;

FakeDevice BagOnly(std::map<std::wstring, BagValue> values) {
  FakeDevice device;
  device.bag = std::move(values);
  return device;
}

std::vector<std::string> Binds(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.rfind("{\"ev\":\"bind\"", 0) == 0) out.push_back(line);
  }
  return out;
}

class EnumerationTest : public DShowTest {
 protected:
  void SetUp() override {
    DShowTest::SetUp();
    // The factory face: the first device of the proxy class is the camera.
    config::FactoryMode.store(1);
  }
};

TEST_F(EnumerationTest, TheFirstDeviceOfTheProxyClassIsBoundWithItsTopologyAndControl) {
  // Before the camera: another driver's device that carries the same ids, and one whose bag
  // cannot be read.
  UseCamera(std::string("[Camera]\nPosition=2\n[Device1]\nDevicePath=") + kPath +
            "\nCLSID=" + kOtherClsid + "\n[Device2]\nBagFails=1\n");
  ASSERT_EQ(camera::BindCamera(), 1);
  EXPECT_EQ(BoundCamera.path, kPath);
  EXPECT_EQ(BoundCamera.HasTopology, 1);
  EXPECT_EQ(BoundCamera.ExtensionNodeId, 2);
  EXPECT_TRUE(BoundCamera.control);
  EXPECT_EQ(Binds(Lines()), tsupport::Wire{}.Bind(kPath).lines);
  // One listing of the video input category, and only the camera was bound.
  ASSERT_EQ(system_->categories.size(), 1u);
  EXPECT_TRUE(system_->categories[0] == CLSID_VideoInputDeviceCategory);
  EXPECT_EQ(system_->enumerators_made, 1);
}

TEST_F(EnumerationTest, TheTopologyDecidesTheWireForm) {
  struct Case {
    const char* camera_ini;
    int32_t has_topology;
    int32_t node;
  };
  for (const Case& c :
       {Case{"[Camera]\nNodes=6\nExtensionNode=5\n", 1, 5},
        Case{"[Camera]\nExtensionNode=-1\n", 1, -1}, Case{"[Camera]\nTopology=0\n", 0, -1}}) {
    SCOPED_TRACE(c.camera_ini);
    UseCamera(c.camera_ini);
    ASSERT_EQ(camera::BindCamera(), 1);
    EXPECT_EQ(BoundCamera.HasTopology, c.has_topology);
    EXPECT_EQ(BoundCamera.ExtensionNodeId, c.node);
    EXPECT_EQ(BoundCamera.topology != nullptr, c.has_topology == 1);
    camera::ResetBoundCamera();
  }
}

// What a listing or a binding says when the system has no camera to give.
TEST_F(EnumerationTest, NoCameraIsNotedWithWhatTheSystemAnswered) {
  struct Case {
    const char* name;
    HRESULT create_hr;
    HRESULT enumerate_hr;
    const char* camera_ini;
    camera::platform::HResult listed;
    diag::outcome::Reason reason;
    const char* detail;
  };
  const HRESULT kNotRegistered = REGDB_E_CLASSNOTREG;
  for (const Case& c : {
           Case{"empty category", S_OK, S_OK, "[Camera]\nPresent=0\n", camera::platform::kFalse,
                diag::outcome::Reason::kNoCamera, "no camera found (0 video devices)"},
           Case{"no enumerator", kNotRegistered, S_OK, "", kNotRegistered,
                diag::outcome::Reason::kNoCamera,
                "no camera found (the video devices could not be listed)"},
           Case{"category fails", S_OK, E_OUTOFMEMORY, "", E_OUTOFMEMORY,
                diag::outcome::Reason::kNoCamera,
                "no camera found (the video devices could not be listed)"},
           Case{"another driver only", S_OK, S_OK,
                "[Camera]\nCLSID={860BB310-5D01-11D0-BD3B-00A0C911CE86}\n", camera::platform::kOk,
                diag::outcome::Reason::kNoCamera, "no camera found (1 video device)"},
           Case{"binding fails", S_OK, S_OK, "[Faults]\nBindFails=1\n", camera::platform::kOk,
                diag::outcome::Reason::kBind, nullptr},
       }) {
    SCOPED_TRACE(c.name);
    system_->create_hr = c.create_hr;
    system_->enumerate_hr = c.enumerate_hr;
    UseCamera(c.camera_ini);
    std::unique_ptr<camera::platform::DeviceEnumerator> devices;
    EXPECT_EQ(dshow_->EnumVideoInputDevices(&devices), c.listed);
    EXPECT_EQ(devices != nullptr, c.listed == camera::platform::kOk);
    devices.reset();

    diag::outcome::Reset();
    EXPECT_EQ(camera::BindCamera(), 0);
    EXPECT_FALSE(BoundCamera.filter);
    const diag::outcome::Note note = diag::outcome::Last();
    EXPECT_EQ(note.reason, c.reason);
    EXPECT_EQ(note.detail,
              c.detail != nullptr ? c.detail : "the camera " + kPath + " could not be bound");
  }
}

TEST_F(EnumerationTest, AFilterWithoutControlInterfaceIsReported) {
  UseCamera("[Faults]\nNoControl=1\n");
  EXPECT_EQ(camera::BindCamera(), 0);
  EXPECT_FALSE(BoundCamera.control);
  EXPECT_EQ(diag::outcome::Last().reason, diag::outcome::Reason::kNoControl);
  EXPECT_THAT(boxes_.shown(), ElementsAre("ERROR: Can not get pIKsControl !"));
}

// The bag's values are BSTRs: their UTF-16 text reaches the matching as UTF-8, whole; a value
// of another type is no text.
TEST_F(EnumerationTest, BagTextsAreReadAsUtf8AndOnlyFromStrings) {
  const std::wstring proxy = Widen(kProxyClsidText);
  std::vector<FakeDevice> devices;
  // A CLSID that is not a string: not the proxy class.
  devices.push_back(BagOnly({{L"CLSID", BagValue{VT_I4, L""}}, {L"DevicePath", {VT_BSTR, L"a"}}}));
  // The camera: a path outside ASCII.
  FakeDevice cam = BagOnly(
      {{L"CLSID", {VT_BSTR, proxy}},
       {L"DevicePath", {VT_BSTR, L"\\\\?\\usb#vid_5a1e&pid_d172#caf\u00e9_\u6e2c\U0001F4F7"}}});
  std::string error;
  sim_ = camera::sim::SimCamera::FromDescription("", &error);
  ASSERT_TRUE(sim_) << error;
  std::unique_ptr<camera::platform::DeviceEnumerator> listed;
  ASSERT_EQ(sim_->EnumVideoInputDevices(&listed), camera::platform::kOk);
  cam.device = listed->Next();
  devices.push_back(std::move(cam));
  UseDevices(std::move(devices));

  ASSERT_EQ(camera::BindCamera(), 1);
  EXPECT_EQ(BoundCamera.path,
            "\\\\?\\usb#vid_5a1e&pid_d172#caf\xC3\xA9_\xE6\xB8\xAC\xF0\x9F\x93\xB7");
}

// A listing describes each device from its bag alone: no filter is made.
TEST_F(EnumerationTest, DescribingReadsThePathAndItsIdsWithoutBinding) {
  struct Case {
    std::optional<std::wstring> path;  // nullopt: the bag has none
    std::string want_path;
    int32_t vendor;
    int32_t product;
  };
  const std::vector<Case> cases = {
      {L"\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-"
       L"00a0c9223196}"
       L"\\global",
       "\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
       "\\global",
       0x5A1E, 0xD172},
      {L"\\\\?\\USB#VID_046D&PID_0825&MI_00#7&ABC", "\\\\?\\USB#VID_046D&PID_0825&MI_00#7&ABC",
       0x046D, 0x0825},
      // The first place where both ids are whole counts.
      {L"x#vid_12g4&pid_0001#vid_ABCD&pid_ef01", "x#vid_12g4&pid_0001#vid_ABCD&pid_ef01", 0xABCD,
       0xEF01},
      {L"\\\\?\\usb#vid_5a1e#pid_d172", "\\\\?\\usb#vid_5a1e#pid_d172", -1, -1},
      {L"vid_5a1e&pid_d17", "vid_5a1e&pid_d17", -1, -1},
      // A NUL inside the text stays: the BSTR's length counts, not a terminator.
      {std::wstring(L"ab\0vid_0001&pid_0002", 20), std::string("ab\0vid_0001&pid_0002", 20), 0x0001,
       0x0002},
      {std::nullopt, "", -1, -1},
  };
  std::vector<FakeDevice> devices;
  for (const Case& c : cases) {
    FakeDevice device = BagOnly({{L"CLSID", {VT_BSTR, Widen(kProxyClsidText)}}});
    if (c.path) (*device.bag)[L"DevicePath"] = {VT_BSTR, *c.path};
    devices.push_back(std::move(device));
  }
  devices.push_back(FakeDevice{});  // its bag cannot be opened
  UseDevices(std::move(devices));

  std::vector<camera::platform::DeviceFacts> facts;
  ASSERT_EQ(camera::DescribeVideoDevices(&facts), 1);
  ASSERT_EQ(facts.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(facts[i].path, cases[i].want_path);
    EXPECT_EQ(facts[i].vendor, cases[i].vendor);
    EXPECT_EQ(facts[i].product, cases[i].product);
    EXPECT_EQ(facts[i].serial, "");
    EXPECT_EQ(facts[i].bus_port, "");
    EXPECT_FALSE(facts[i].topology);
    EXPECT_FALSE(facts[i].extension_unit);
  }
  EXPECT_EQ(facts.back().path, "");
  EXPECT_EQ(facts.back().vendor, -1);
  EXPECT_TRUE(system_->calls.empty());
}

TEST_F(EnumerationTest, AnEmptyCategoryIsAMachineWithoutDevices) {
  UseDevices({});
  std::vector<camera::platform::DeviceFacts> facts = {camera::platform::DeviceFacts{}};
  EXPECT_EQ(camera::DescribeVideoDevices(&facts), 1);
  EXPECT_TRUE(facts.empty());
  system_->create_hr = REGDB_E_CLASSNOTREG;
  EXPECT_EQ(camera::DescribeVideoDevices(&facts), 0);
}

// A binding holds the filter's interfaces; the release and the next binding let go of them.
TEST_F(EnumerationTest, ReleasingGivesTheComReferencesBack) {
  UseCamera("");
  const int before = LiveComObjects();
  ASSERT_EQ(camera::BindCamera(), 1);
  EXPECT_GT(LiveComObjects(), before);
  const int bound = LiveComObjects();
  ASSERT_EQ(camera::BindCamera(), 1);
  EXPECT_EQ(LiveComObjects(), bound);
  camera::ResetBoundCamera();
  EXPECT_EQ(LiveComObjects(), before);
}

}  // namespace
}  // namespace dshowtest
