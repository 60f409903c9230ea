// Factory jobs of each family end to end through the USB backend, real libusb and a camera
// emulated with umockdev whose extension unit answers from the simulated camera's controller;
// and the Cyl camera's restart, after which it returns under other ids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera/binding.h"
#include "camera/sim/sim_controller.h"
#include "camera/usb/device_path.h"
#include "diag/outcome.h"
#include "factory/job_params.h"
#include "factory/jobs.h"
#include "factory/page_view.h"
#include "factory/result_color.h"
#include "usb_fixture.h"

namespace usbtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ResultView final : public factory::PageView {
 public:
  void SetProgressPos(int) override {}
  void EnableReadWriteButton(bool) override {}
  void SetResultText(const std::string& text) override {
    std::lock_guard lock(mu_);
    result_ = text;
  }
  std::string result() const {
    std::lock_guard lock(mu_);
    return result_;
  }

 private:
  mutable std::mutex mu_;
  std::string result_;
};

Bytes Pattern(std::size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 7u;
  for (uint8_t& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  out[0] = 0x12;  // not the signature: the jobs write it last
  out[1] = 0x34;
  return out;
}

Bytes Head(const std::vector<uint8_t>& memory, std::size_t n) {
  return Bytes(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(n));
}

class UsbJobs : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    if (IsSkipped()) return;
    factory::ResetFactoryJobParams();
    factory::ResultColor.store(factory::kResultRed);
  }
  void TearDown() override {
    factory::ResetFactoryJobParams();
    factory::ResetResultColor();
    UsbTest::TearDown();
  }

  factory::FactoryJobParamsRecord& Params(Bytes* image) {
    auto& p = factory::FactoryJobParams;
    p.window = &view_;
    p.image = image->data();
    p.length = static_cast<uint32_t>(image->size());
    p.NeedWriteEEPROM = 1;
    p.NeedCompare = 1;
    p.CompareTimes = 1;
    return p;
  }

  // Port 1: a camera already under the ids a restarted camera returns with; port 3: a Cyl
  // camera that asks for a restart. Their ids: {neighbour, restarting}.
  std::pair<int, int> AddRestartingCameraBesideANeighbour() {
    WriteSettings("[Setting]\nCheckVIDPID=1\n");
    bed_->AddRootHub(1);
    CameraSpec neighbour;
    neighbour.ports = {1};
    neighbour.address = 2;
    neighbour.product = 0x7D20;
    const int other = AddSimCamera(neighbour);
    camera::sim::ControllerDescription description;
    description.b007 = 0x01;
    CameraSpec spec;
    spec.ports = {3};
    spec.address = 3;
    return {other, AddSimCamera(spec, description)};
  }

  // The device paths of the session log's successful bindings, in order.
  std::vector<std::string> BoundPaths() const {
    std::vector<std::string> paths;
    for (const std::string& line : Lines()) {
      const auto event = tsupport::ParseLine(line);
      if (tsupport::Field(event, "ev") == "bind" && tsupport::Field(event, "ok") == "1") {
        paths.push_back(tsupport::Field(event, "path"));
      }
    }
    return paths;
  }

  ResultView view_;
};

struct Family {
  const char* name;
  int (*job)(factory::FactoryJobParamsRecord*);
  bool flash;
};

class EachFamily : public UsbJobs, public ::testing::WithParamInterface<Family> {};

TEST_P(EachFamily, WritesAndVerifiesTheImage) {
  const Family& family = GetParam();
  bed_->AddRootHub(1);
  const int id = AddSimCamera({});
  StartUsb();

  const Bytes original = Pattern(200, 3);
  Bytes image = original;
  EXPECT_EQ(family.job(&Params(&image)), 1);
  EXPECT_EQ(view_.result(), "OK");
  Bytes want = original;
  if (!family.flash) {
    want[0] = 0xAA;
    want[1] = 0x55;
  }
  bed_->WithLock([&] {
    const auto& memory = family.flash ? Controller(id)->flash() : Controller(id)->eeprom();
    EXPECT_EQ(Head(memory, want.size()), want);
  });
  EXPECT_GT(bed_->State(id).setups.size(), 20u);

  // Every binding of the job took the driver away and gave it back before the next one; the
  // last gives it back when the control interface goes.
  camera::ResetBoundCamera();
  const CameraState state = bed_->State(id);
  EXPECT_GE(state.claims, 1);
  EXPECT_EQ(state.releases, state.claims);
  EXPECT_EQ(state.attaches, state.detaches);
  EXPECT_EQ(state.driver, "uvcvideo");
  EXPECT_EQ(camera::usb::testing::OpenCameraHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(UsbJobs, EachFamily,
                         ::testing::Values(Family{"Arn", factory::RunArnJob, false},
                                           Family{"Bex", factory::RunBexJob, false},
                                           Family{"Cyl", factory::RunCylJob, true}),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           return std::string(info.param.name);
                         });

// After the restart request the camera leaves the bus and comes back, two binding tries later,
// under the product id of DEFAULT_VIDPID and another address; the job binds it there and
// programs it.
TEST_F(UsbJobs, CylRestartFindsTheCameraUnderItsNewIds) {
  WriteSettings("[Setting]\nCheckVIDPID=1\n");
  bed_->AddRootHub(1);
  camera::sim::ControllerDescription description;
  description.b007 = 0x01;  // the camera asks for a restart
  CameraSpec spec;
  spec.ports = {2};
  const int id = AddSimCamera(spec, description);
  bed_->ReturnAfterLeaving(id, 0x7D20, 9, 2);
  StartUsb();

  const Bytes original = Pattern(300, 9);
  Bytes image = original;
  EXPECT_EQ(factory::RunCylJob(&Params(&image)), 1);
  EXPECT_EQ(view_.result(), "OK");
  bed_->WithLock([&] {
    EXPECT_EQ(Controller(id)->restarts(), 1u);
    EXPECT_EQ(Head(Controller(id)->flash(), original.size()), original);
  });
  EXPECT_THAT(BoundPaths(), ElementsAre(HasSubstr("vid_5a1e&pid_d172&mi_00#1-2#"),
                                        HasSubstr("vid_5a1e&pid_7d20&mi_00#1-2#")));
  // Two tries found nothing: the camera was away.
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "{\"ev\":\"bind\",\"ok\":0,\"path\":\"\"}"), 2);
  EXPECT_EQ(bed_->DeviceNode(id), "/dev/bus/usb/001/009");
  EXPECT_TRUE(Traced("releasing interface 0 failed: LIBUSB_ERROR_NO_DEVICE"));
  camera::ResetBoundCamera();
  EXPECT_EQ(bed_->State(id).driver, "uvcvideo");
}

// Another camera of the station already carries the ids a restarted camera returns under, on an
// earlier port. The restarted camera, back on its own port, is the one taken.
TEST_F(UsbJobs, CylRestartPrefersThePortTheCameraLeftFrom) {
  const auto [other, id] = AddRestartingCameraBesideANeighbour();
  bed_->ReturnAfterLeaving(id, 0x7D20, 10, 0);
  StartUsb();

  const Bytes original = Pattern(100, 4);
  Bytes image = original;
  EXPECT_EQ(factory::RunCylJob(&Params(&image)), 1);
  EXPECT_THAT(BoundPaths(), ElementsAre(HasSubstr("#1-3#"), HasSubstr("pid_7d20&mi_00#1-3#")));
  bed_->WithLock([&] {
    EXPECT_EQ(Head(Controller(id)->flash(), original.size()), original);
    EXPECT_EQ(Controller(other)->flash(),
              std::vector<uint8_t>(Controller(other)->flash().size(), 0xFF));
  });
  EXPECT_TRUE(bed_->State(other).setups.empty());
}

// Narrowed to the device path the camera had before its restart, the run binds it rather than the
// camera on the earlier port, and after the restart finds it again on its bus-port although its
// path changed; the neighbour never gets a request.
TEST_F(UsbJobs, CylRestartUnderADeviceSelectorRebindsOnTheSameBusPort) {
  const auto [other, id] = AddRestartingCameraBesideANeighbour();
  bed_->ReturnAfterLeaving(id, 0x7D20, 10, 2);
  StartUsb();
  const std::string path = camera::usb::MakeDevicePath(0x5A1E, 0xD172, 0, "1-3");
  camera::SetDeviceSelector(path);

  const Bytes original = Pattern(100, 6);
  Bytes image = original;
  EXPECT_EQ(factory::RunCylJob(&Params(&image)), 1);
  EXPECT_EQ(view_.result(), "OK");
  EXPECT_THAT(BoundPaths(), ElementsAre(path, HasSubstr("pid_7d20&mi_00#1-3#")));
  bed_->WithLock([&] {
    EXPECT_EQ(Controller(id)->restarts(), 1u);
    EXPECT_EQ(Head(Controller(id)->flash(), original.size()), original);
  });
  EXPECT_TRUE(bed_->State(other).setups.empty());
  EXPECT_EQ(bed_->State(other).claims, 0);
}

// A selector nothing matches: the job finds no camera, says which selector, and no camera is
// opened.
TEST_F(UsbJobs, ASelectorThatMatchesNothingFindsNoCamera) {
  bed_->AddRootHub(1);
  CameraSpec first;
  first.ports = {1};
  first.serial = "CAM-A";
  const int a = AddSimCamera(first);
  CameraSpec second;
  second.ports = {2};
  second.address = 3;
  second.serial = "CAM-B";
  const int b = AddSimCamera(second);
  StartUsb();
  camera::SetDeviceSelector("CAM-C");

  Bytes image = Pattern(64, 2);
  EXPECT_EQ(factory::RunBexJob(&Params(&image)), 0);
  EXPECT_EQ(diag::outcome::Last().reason, diag::outcome::Reason::kNoCamera);
  EXPECT_THAT(diag::outcome::Last().detail,
              HasSubstr("no camera matches --device CAM-C (2 video devices)"));
  for (const int id : {a, b}) {
    EXPECT_EQ(bed_->State(id).opens, 0);
    EXPECT_TRUE(bed_->State(id).setups.empty());
  }
}

}  // namespace
}  // namespace usbtest
