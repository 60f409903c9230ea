// Every factory and user update job of every family, run twice on the same simulated camera:
// once with the camera as the process's platform, once through DShowPlatform and the fake COM
// objects in front of it. Whatever the job did — its result, the session log with every
// request and reply, the memories, the boxes, the progress, the time it took — is the same, and
// what reached IKsControl is exactly what the transport sent.
#include "factory/jobs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/dshow/dshow_platform.h"
#include "camera/recording.h"
#include "camera/sim/sim_camera.h"
#include "diag/clock.h"
#include "dshow_fixture.h"
#include "factory/page_view.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"
#include "userupdate/jobs.h"
#include "userupdate/progress_view.h"

namespace dshowtest {
namespace {

enum class Face { kFactory, kUser };
enum class Family { kArn, kBex, kCyl };
enum class Backend { kSim, kDShow };

// What either face shows, in the order it was shown.
class Shown final : public factory::PageView, public userupdate::ProgressView {
 public:
  void SetProgressPos(int pos) override { Add("progress " + std::to_string(pos)); }
  void EnableReadWriteButton(bool enabled) override { Add(enabled ? "button on" : "button off"); }
  void SetResultText(const std::string& text) override { Add("result " + text); }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void Add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

struct JobCase {
  std::string name;
  Face face;
  Family family;
  std::string camera_ini;
  int32_t need_write = 1;
  int32_t need_compare = 1;
  // The memory holds the image already (with the signature of the EEPROM families), and the
  // image handed to the job is that memory.
  bool preloaded = false;
  const char* settings = "";
  int result = 1;  // what the job gives on the simulated camera
};

void PrintTo(const JobCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uint32_t kImageLength = 80;  // two whole pages or blocks and half of one

Bytes Image(const JobCase& c) {
  Bytes image(kImageLength);
  for (uint32_t i = 0; i < kImageLength; ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
  if (c.preloaded && c.family != Family::kCyl) {
    image[0] = 0xAA;
    image[1] = 0x55;
  }
  return image;
}

// What one run of a job did.
struct JobRun {
  int result = -1;
  std::vector<std::string> lines;  // the session log
  Bytes eeprom;
  Bytes flash;
  Bytes image;  // the job's image afterwards (a factory job signs it)
  std::vector<std::string> boxes;
  std::vector<std::string> shown;
  std::vector<std::string> result_log;  // Result.log's records without their time stamps
  uint64_t micros = 0;
  uint64_t requests = 0;              // answered by the simulated camera
  std::vector<std::string> com_wire;  // what reached IKsControl (DShow only)
  int com_objects_left = -1;          // fake COM objects alive after the run (DShow only)
};

// Each record of Result.log after its time stamp ("2024-01-31 12:00:00 : ").
std::vector<std::string> Records(const std::string& log) {
  std::vector<std::string> records;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string line = log.substr(at, end - at);
    const std::size_t text = line.find(" : ");
    records.push_back(text == std::string::npos ? line : line.substr(text + 3));
    at = end;
  }
  return records;
}

int RunJob(const JobCase& c, Bytes* image, Shown* shown) {
  if (c.face == Face::kFactory) {
    auto& p = factory::FactoryJobParams;
    p.window = shown;
    p.image = image->data();
    p.length = static_cast<uint32_t>(image->size());
    p.NeedWriteEEPROM = c.need_write;
    p.NeedCompare = c.need_compare;
    p.CompareTimes = 1;
    switch (c.family) {
      case Family::kArn:
        return factory::RunArnJob(&p);
      case Family::kBex:
        return factory::RunBexJob(&p);
      case Family::kCyl:
        return factory::RunCylJob(&p);
    }
  }
  auto& p = userupdate::UserJobParams;
  p = userupdate::UserJobParamsRecord{};
  p.dialog = shown;
  p.image = image->data();
  p.length = static_cast<uint32_t>(image->size());
  p.NeedWriteEEPROM = c.need_write;
  p.NeedCompare = c.need_compare;
  p.CompareTimes = 1;
  switch (c.family) {
    case Family::kArn:
      return static_cast<int>(userupdate::RunArnUserJob(&p));
    case Family::kBex:
      return static_cast<int>(userupdate::RunBexUserJob(&p));
    case Family::kCyl:
      return static_cast<int>(userupdate::RunCylUserJob(&p));
  }
  return -1;
}

JobRun RunOn(const JobCase& c, Backend backend) {
  JobRun run;
  tsupport::ScratchDir scratch("dshow_jobs");
  scratch.Write("Setting.ini", c.settings);
  Bytes image = Image(c);
  std::string error;
  std::unique_ptr<camera::sim::SimCamera> sim = camera::sim::SimCamera::FromDescription(
      c.camera_ini, &error, c.preloaded ? image : Bytes{}, c.preloaded ? image : Bytes{});
  if (!sim) {
    ADD_FAILURE() << error;
    return run;
  }
  auto system = std::make_shared<FakeSystem>();
  system->source = sim.get();
  auto dshow = std::make_unique<camera::dshow::DShowPlatform>(FactoryOf(system));
  std::unique_ptr<camera::platform::Platform> recording = camera::MakeRecordingPlatform(
      backend == Backend::kDShow ? static_cast<camera::platform::Platform*>(dshow.get())
                                 : sim.get());
  diag::VirtualClock clock;
  tsupport::RecordingBoxes boxes;
  Shown shown;
  {
    tsupport::ProcessGuard guard({.clock = &clock, .boxes = &boxes, .platform = recording.get()});
    tsupport::SessionCapture capture;
    run.result = RunJob(c, &image, &shown);
    run.lines = capture.lines();
    guard.End();
  }
  recording.reset();
  dshow.reset();
  run.eeprom = sim->Eeprom();
  run.flash = sim->Flash();
  run.image = image;
  run.boxes = boxes.shown();
  run.shown = shown.calls();
  run.result_log = Records(scratch.Read("Result.log"));
  run.micros = clock.NowMicros();
  run.requests = sim->RequestCount();
  if (backend == Backend::kDShow) {
    run.com_wire = ComWire(*system);
    run.com_objects_left = LiveComObjects();
  }
  return run;
}

class JobsThroughDShow : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobsThroughDShow, DoWhatTheyDoOnTheSimulatedCamera) {
  const JobCase& c = GetParam();
  const JobRun direct = RunOn(c, Backend::kSim);
  const JobRun dshow = RunOn(c, Backend::kDShow);
  ASSERT_EQ(direct.result, c.result) << "the case does not do what it is meant to";

  EXPECT_EQ(dshow.result, direct.result);
  EXPECT_EQ(dshow.lines, direct.lines);
  EXPECT_EQ(dshow.eeprom, direct.eeprom);
  EXPECT_EQ(dshow.flash, direct.flash);
  EXPECT_EQ(dshow.image, direct.image);
  EXPECT_EQ(dshow.boxes, direct.boxes);
  EXPECT_EQ(dshow.shown, direct.shown);
  EXPECT_EQ(dshow.result_log, direct.result_log);
  EXPECT_EQ(dshow.micros, direct.micros);
  EXPECT_EQ(dshow.requests, direct.requests);
  // Byte for byte at the COM boundary: the requests the simulated camera answered directly.
  EXPECT_EQ(dshow.com_wire, XferLines(direct.lines));
  EXPECT_EQ(dshow.com_wire.size(), direct.requests);
  EXPECT_EQ(dshow.com_objects_left, 0);
}

std::vector<JobCase> Cases() {
  std::vector<JobCase> cases;
  // Write and verify: each family, each face, each wire form.
  const struct {
    Family family;
    const char* name;
  } families[] = {{Family::kArn, "Arn"}, {Family::kBex, "Bex"}, {Family::kCyl, "Cyl"}};
  for (const auto& f : families) {
    for (const Face face : {Face::kFactory, Face::kUser}) {
      for (const bool topology : {true, false}) {
        cases.push_back({std::string(face == Face::kFactory ? "Factory" : "User") + f.name +
                             (topology ? "Node" : "Tunnel"),
                         face, f.family, topology ? "" : "[Camera]\nTopology=0\n"});
      }
    }
  }
  // Verify only, on a memory that holds the image.
  cases.push_back({"FactoryBexVerifyOnly", Face::kFactory, Family::kBex, "", 0, 1, true});
  cases.push_back(
      {"UserCylVerifyOnlyTunnel", Face::kUser, Family::kCyl, "[Camera]\nTopology=0\n", 0, 1, true});
  cases.push_back({"UserArnVerifyOnly", Face::kUser, Family::kArn, "", 0, 1, true});
  // The camera among other devices: one of another driver, one without a readable bag.
  cases.push_back({"FactoryBexAmongOtherDevices", Face::kFactory, Family::kBex,
                   "[Camera]\nPosition=2\n[Device1]\nDevicePath=\\\\?\\usb#vid_5a1e&pid_d172#x\n"
                   "CLSID={860BB310-5D01-11D0-BD3B-00A0C911CE86}\n[Device2]\nBagFails=1\n"});
  // A restart: the camera leaves the listing, comes back under another path, is bound anew.
  cases.push_back({"FactoryCylRestart", Face::kFactory, Family::kCyl,
                   "[Camera]\nB007=0x01\nRestartAbsent=2\n", 1, 1, false,
                   "[Setting]\nCheckVIDPID=1\n"});
  cases.push_back({"UserCylRestartTunnel", Face::kUser, Family::kCyl,
                   "[Camera]\nTopology=0\nB007=0x01\nRestartAbsent=1\n"});
  // Failures: a refused request in either form, a size query that does not announce a reply,
  // a compare that finds a difference, no camera, no control interface, a failed binding.
  cases.push_back({"FactoryArnRequestFails", Face::kFactory, Family::kArn,
                   "[Faults]\nFailCalls=5\n", 1, 1, false, "", 0});
  cases.push_back({"UserBexRequestFailsTunnel", Face::kUser, Family::kBex,
                   "[Camera]\nTopology=0\n[Faults]\nFailCalls=6\n", 1, 1, false, "", 0});
  cases.push_back({"FactoryCylSizeQuerySucceeds", Face::kFactory, Family::kCyl,
                   "[Faults]\nSizeQuerySuccess=1\n", 1, 1, false, "", 0});
  cases.push_back({"FactoryArnCompareFails", Face::kFactory, Family::kArn,
                   "[Faults]\nEepromReadFlips=5:1\n", 1, 1, false, "", 0});
  cases.push_back({"UserCylCompareFails", Face::kUser, Family::kCyl,
                   "[Faults]\nFlashReadFlips=40:-1\n", 1, 1, false, "", 0});
  cases.push_back({"FactoryArnNoCamera", Face::kFactory, Family::kArn, "[Camera]\nPresent=0\n", 1,
                   1, false, "", 0});
  cases.push_back(
      {"UserBexNoCamera", Face::kUser, Family::kBex, "[Camera]\nPresent=0\n", 1, 1, false, "", 0});
  cases.push_back({"FactoryCylNoControl", Face::kFactory, Family::kCyl, "[Faults]\nNoControl=1\n",
                   1, 1, false, "", 0});
  cases.push_back({"UserArnBindingFails", Face::kUser, Family::kArn, "[Faults]\nBindFails=1\n", 1,
                   1, false, "", 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFamilyAndFace, JobsThroughDShow, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dshowtest
