// eeprom-station --camera usb as a process of its own against an emulated camera: umockdev's
// preload in the child sends the device node's ioctls to this process, which answers them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station_process.h"
#include "usb_fixture.h"

namespace usbtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using tsupport::ReadFile;

class Station : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    if (IsSkipped()) return;
    image_.resize(256);
    for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<uint8_t>(i * 7 + 3);
    image_[0] = 0xAA;
    image_[1] = 0x55;
  }
  std::filesystem::path Folder(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::current_path() / name;
    std::filesystem::create_directories(dir);
    tsupport::WriteFile(dir / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\n");
    tsupport::WriteFile(dir / "image.bin", image_);
    return dir;
  }
  Bytes image_;
};

// The same factory job through a simulated camera folder and through the USB backend: the
// session logs hold the same property requests, and the emulated camera ends up programmed
// and back with its driver.
TEST_F(Station, UsbRunSendsWhatTheSimulatedCameraGets) {
  const std::filesystem::path sim = Folder("sim");
  std::filesystem::create_directories(sim / "SimCamera");
  std::ofstream(sim / "SimCamera" / "camera.ini") << "[Camera]\n";
  StationRun sim_run =
      StartStation(sim, {"factory", "--family", "bex", "--image", "image.bin", "--camera",
                         "sim:SimCamera", "--no-wait", "--session-log", "session.jsonl"});
  WaitStation(&sim_run);
  ASSERT_TRUE(WIFEXITED(sim_run.status)) << sim_run.err();
  ASSERT_EQ(WEXITSTATUS(sim_run.status), 0) << sim_run.err();

  bed_->AddRootHub(1);
  CameraSpec spec;
  spec.ports = {4};
  spec.address = 7;
  const int id = AddSimCamera(spec);
  const std::filesystem::path usb = Folder("usb");
  StationRun usb_run =
      StartStation(usb, {"factory", "--family", "bex", "--image", "image.bin", "--camera", "usb",
                         "--no-wait", "--session-log", "session.jsonl"});
  WaitStation(&usb_run);
  ASSERT_TRUE(WIFEXITED(usb_run.status)) << usb_run.err();
  EXPECT_EQ(WEXITSTATUS(usb_run.status), 0) << usb_run.err();
  EXPECT_EQ(usb_run.out(), "OK\n");
  EXPECT_THAT(usb_run.err(),
              HasSubstr("eeprom-station: camera 5a1e:d172 at USB 1-4: its video stops while it "
                        "is bound for programming and comes back when it is released\n"));

  const std::vector<std::string> want = XferLines(ReadFile(sim / "session.jsonl"));
  EXPECT_GT(want.size(), 10u);
  EXPECT_EQ(XferLines(ReadFile(usb / "session.jsonl")), want);
  bed_->WithLock([&] {
    EXPECT_EQ(Bytes(Controller(id)->eeprom().begin(),
                    Controller(id)->eeprom().begin() + static_cast<long>(image_.size())),
              image_);
  });
  const CameraState state = bed_->State(id);
  EXPECT_EQ(state.driver, "uvcvideo");
  EXPECT_EQ(state.detaches, 1);
  EXPECT_EQ(state.attaches, 1);
}

// A signal that ends a process, in the middle of a job: the station gives the camera back to
// its driver, then ends as the signal ends a process.
class StationSignal : public Station, public ::testing::WithParamInterface<int> {};

TEST_P(StationSignal, GivesTheCameraBackBeforeTheStationEnds) {
  const int sig = GetParam();
  // SIGQUIT would dump a core of the station into the test's folder.
  struct rlimit no_core {};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  image_.assign(65536, 0x5A);  // a job far longer than the signal takes to arrive
  image_[0] = 0xAA;
  image_[1] = 0x55;
  // Shared with the responder, which may still answer a request the station sent just before
  // it died after this test body has ended.
  struct Requests {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
  };
  auto requests = std::make_shared<Requests>();
  auto controller =
      std::make_shared<camera::sim::SimController>(camera::sim::ControllerDescription{});
  Responder inner = SimResponder(controller, 3);
  bed_->AddRootHub(1);
  const int id = bed_->AddCamera({}, [requests, inner](const ControlRequest& req) {
    {
      std::lock_guard lock(requests->mu);
      ++requests->count;
    }
    requests->cv.notify_all();
    return inner(req);
  });
  const std::filesystem::path dir = Folder("usb");
  StationRun run =
      StartStation(dir, {"factory", "--family", "bex", "--image", "image.bin", "--no-wait"});
  bool reached = false;
  {
    std::unique_lock lock(requests->mu);
    reached = requests->cv.wait_for(lock, std::chrono::seconds(60),
                                    [&] { return requests->count >= 50; });
  }
  if (!reached) {
    kill(run.pid, SIGKILL);
    WaitStation(&run);
    FAIL() << "the station never reached the camera: " << run.err();
  }
  ASSERT_EQ(kill(run.pid, sig), 0);
  WaitStation(&run);
  EXPECT_TRUE(WIFSIGNALED(run.status)) << run.err();
  if (WIFSIGNALED(run.status)) {
    EXPECT_EQ(WTERMSIG(run.status), sig);
  }
  EXPECT_THAT(run.out(), Not(HasSubstr("OK")));
  const CameraState state = bed_->State(id);
  EXPECT_EQ(state.driver, "uvcvideo");
  EXPECT_EQ(state.releases, 1);
  EXPECT_EQ(state.attaches, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, StationSignal, ::testing::Values(SIGTERM, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGQUIT");
                         });

// A camera left without its driver by a run that ended abruptly gets it back when the next
// station run starts, before that run binds it.
TEST_F(Station, AStartGivesAStrandedCameraItsDriverBack) {
  bed_->AddRootHub(1);
  CameraSpec spec;
  spec.driver = "";
  const int id = AddSimCamera(spec);
  const std::filesystem::path dir = Folder("usb");
  StationRun run =
      StartStation(dir, {"factory", "--family", "bex", "--image", "image.bin", "--no-wait"});
  WaitStation(&run);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err();
  const CameraState state = bed_->State(id);
  // Reattached at start, detached for the job, reattached at its end.
  EXPECT_EQ(state.attaches, 2);
  EXPECT_EQ(state.detaches, 1);
  EXPECT_EQ(state.driver, "uvcvideo");
}

// Two cameras behind a hub, each with its serial number.
class StationTwoCameras : public Station {
 protected:
  void SetUp() override {
    Station::SetUp();
    if (IsSkipped()) return;
    bed_->AddRootHub(1);
    bed_->AddDevice(1, {2}, 4, 0x09, 0x05E3, 0x0608);
    CameraSpec a;
    a.ports = {2, 1};
    a.address = 5;
    a.serial = "CAM-A";
    first_ = AddSimCamera(a);
    CameraSpec b;
    b.ports = {2, 3};
    b.address = 6;
    b.serial = "CAM-B";
    second_ = AddSimCamera(b);
  }
  int first_ = -1;
  int second_ = -1;
};

// list reads what the descriptors say and leaves the cameras alone: no device node opened, no
// driver detached, no interface claimed, no control transfer.
TEST_F(StationTwoCameras, ListNamesBothCamerasWithoutTouchingThem) {
  const std::filesystem::path dir = std::filesystem::current_path() / "list";
  std::filesystem::create_directories(dir);
  StationRun run = StartStation(dir, {"list"});
  WaitStation(&run);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err();
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err();
  const std::string tail = "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global\n";
  EXPECT_EQ(run.out(),
            "0 bus-port=1-2.1 vid:pid=5a1e:d172 serial=CAM-A extension-unit=yes "
            "form=node-addressed path=\\\\?\\usb#vid_5a1e&pid_d172&mi_00#CAM-A" +
                tail +
                "1 bus-port=1-2.3 vid:pid=5a1e:d172 serial=CAM-B extension-unit=yes "
                "form=node-addressed path=\\\\?\\usb#vid_5a1e&pid_d172&mi_00#CAM-B" +
                tail);
  StationRun json = StartStation(dir, {"list", "--json"});
  WaitStation(&json);
  ASSERT_TRUE(WIFEXITED(json.status)) << json.err();
  EXPECT_EQ(WEXITSTATUS(json.status), 0) << json.err();
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json.out());
  ASSERT_EQ(parsed["devices"].size(), 2u);
  EXPECT_EQ(parsed["devices"][1]["bus_port"], "1-2.3");
  EXPECT_EQ(parsed["devices"][1]["serial"], "CAM-B");
  for (const int id : {first_, second_}) {
    const CameraState state = bed_->State(id);
    EXPECT_EQ(state.opens, 0);
    EXPECT_EQ(state.detaches, 0);
    EXPECT_EQ(state.claims, 0);
    EXPECT_TRUE(state.setups.empty());
    EXPECT_EQ(state.driver, "uvcvideo");
  }
}

// --device by bus-port or serial number programs that camera; the other one gets no request and
// keeps its driver. A selector that matches neither finds no camera and says so.
TEST_F(StationTwoCameras, DeviceSelectsOneCameraOfTwo) {
  struct Case {
    const char* selector;
    int picked;  // 0 first, 1 second, -1 none
  };
  for (const Case& c : {Case{"1-2.3", 1}, Case{"CAM-A", 0}, Case{"9-9", -1}}) {
    SCOPED_TRACE(c.selector);
    const std::filesystem::path dir = Folder(std::string("run-") + c.selector);
    std::vector<int> setups_before;
    for (const int id : {first_, second_}) {
      setups_before.push_back(static_cast<int>(bed_->State(id).setups.size()));
    }
    StationRun run =
        StartStation(dir, {"factory", "--family", "bex", "--image", "image.bin", "--no-wait",
                           "--device", c.selector, "--session-log", "session.jsonl"});
    WaitStation(&run);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err();
    const int ids[2] = {first_, second_};
    for (int i = 0; i < 2; ++i) {
      const CameraState state = bed_->State(ids[i]);
      const bool sent = static_cast<int>(state.setups.size()) > setups_before[i];
      EXPECT_EQ(sent, i == c.picked) << "camera " << i;
      EXPECT_EQ(state.driver, "uvcvideo");
    }
    if (c.picked >= 0) {
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err();
      EXPECT_EQ(run.out(), "OK\n");
      bed_->WithLock([&] {
        const std::vector<uint8_t>& eeprom = Controller(ids[c.picked])->eeprom();
        EXPECT_EQ(Bytes(eeprom.begin() + 2, eeprom.begin() + static_cast<long>(image_.size())),
                  Bytes(image_.begin() + 2, image_.end()));
      });
    } else {
      EXPECT_NE(WEXITSTATUS(run.status), 0);
      EXPECT_THAT(run.err(), HasSubstr("no camera matches --device 9-9 (2 video devices)\n"));
      EXPECT_THAT(ReadFile(dir / "session.jsonl"), HasSubstr("\"reason\":\"no-camera\""));
    }
  }
  // Neither run claimed the camera it was not narrowed to: each camera was claimed once, by the
  // run that picked it.
  EXPECT_EQ(bed_->State(first_).claims, 1);
  EXPECT_EQ(bed_->State(second_).claims, 1);
}

// verify and read go to the camera --device names and to no other: after one camera was
// programmed, verify passes on it and fails on its neighbour, and read brings back what it
// holds, while the camera not named gets no request.
TEST_F(StationTwoCameras, VerifyAndReadUnderDeviceTouchOnlyTheCameraNamed) {
  const std::filesystem::path dir = Folder("verify-read");
  StationRun write = StartStation(dir, {"factory", "--family", "bex", "--image", "image.bin",
                                        "--no-wait", "--device", "CAM-B"});
  WaitStation(&write);
  ASSERT_TRUE(WIFEXITED(write.status));
  ASSERT_EQ(WEXITSTATUS(write.status), 0) << write.err();

  struct Step {
    std::vector<std::string> args;
    int status;
    int camera;  // the one that may see requests: 0 first, 1 second
    const char* reason;
  };
  const Step steps[] = {
      {{"verify", "--family", "bex", "--image", "image.bin", "--device", "1-2.3"},
       0,
       1,
       "reason: verified\n"},
      {{"verify", "--family", "bex", "--image", "image.bin", "--device", "CAM-A"},
       1,
       0,
       "reason: the EEPROM signature did not read aa 55 in 5 tries (attempt 1 of 1)\n"},
      {{"read", "--family", "bex", "--out", "dump.bin", "--length", "256", "--device", "CAM-B"},
       0,
       1,
       "reason: read 256 bytes from 0x0000 into dump.bin\n"},
  };
  const int ids[2] = {first_, second_};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args.back());
    std::vector<size_t> before;
    for (const int id : ids) before.push_back(bed_->State(id).setups.size());
    std::vector<std::string> args = step.args;
    args.push_back("--no-wait");
    args.push_back("--quiet");
    StationRun run = StartStation(dir, args);
    WaitStation(&run);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), step.status) << run.err();
    EXPECT_THAT(run.err(), HasSubstr(step.reason));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(bed_->State(ids[i]).setups.size() > before[i], i == step.camera) << "camera " << i;
      EXPECT_EQ(bed_->State(ids[i]).driver, "uvcvideo");
    }
  }
  EXPECT_EQ(tsupport::ReadFile(dir / "dump.bin"), std::string(image_.begin(), image_.end()));
}

}  // namespace
}  // namespace usbtest
