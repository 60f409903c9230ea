// eeprom-station gang against several emulated cameras on their own ports, all under the same
// ids: the gang's parent and each camera's child are processes of their own, and the test bed
// answers all of them at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "camera/sim/sim_controller.h"
#include "station_process.h"
#include "support/session_capture.h"
#include "usb_fixture.h"

namespace usbtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Kind = CameraEvent::Kind;

using tsupport::ReadFile;

// Times differ from run to run; the rest of the table is exact.
std::string WithoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\d+\.\d\d s)"), "T s");
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The device paths of a session log's successful bindings, in order.
std::vector<std::string> BoundPaths(const std::string& session_log) {
  std::vector<std::string> paths;
  for (const std::string& line : SplitLines(session_log)) {
    const auto event = tsupport::ParseLine(line);
    if (tsupport::Field(event, "ev") == "bind" && tsupport::Field(event, "ok") == "1") {
      paths.push_back(tsupport::Field(event, "path"));
    }
  }
  return paths;
}

// The bed-wide order of the camera's first event of `kind`; 0 when there is none.
uint64_t First(const CameraState& state, Kind kind) {
  for (const CameraEvent& e : state.events) {
    if (e.kind == kind) return e.order;
  }
  return 0;
}

// The bed-wide order of the camera's `n`-th event of `kind` (from 1); 0 when there is none.
uint64_t Nth(const CameraState& state, Kind kind, int n) {
  for (const CameraEvent& e : state.events) {
    if (e.kind == kind && --n == 0) return e.order;
  }
  return 0;
}

int CountAfter(const CameraState& state, Kind kind, uint64_t order) {
  return static_cast<int>(
      std::count_if(state.events.begin(), state.events.end(),
                    [&](const CameraEvent& e) { return e.kind == kind && e.order > order; }));
}

Bytes Head(const std::vector<uint8_t>& memory, std::size_t n) {
  return Bytes(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(n));
}

// A responder that goes wrong from the camera's `from`-th request on (counted from 1): it
// stalls every request, or it leaves the bus for good after answering that one.
enum class Fault { kStall, kLeave };

Responder FailingFrom(Responder inner, int from, Fault fault) {
  auto seen = std::make_shared<int>(0);  // the bed calls responders under its lock
  return [inner = std::move(inner), from, fault, seen](const ControlRequest& req) {
    if (++*seen < from) return inner(req);
    if (fault == Fault::kLeave) {
      ControlReply reply = inner(req);
      reply.leave_bus = true;
      return reply;
    }
    ControlReply reply;
    reply.stall = true;
    return reply;
  };
}

class StationGang : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    if (IsSkipped()) return;
    image_.resize(4096);
    uint32_t x = 12345;
    for (uint8_t& b : image_) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 16);
    }
    image_[0] = 0xAA;  // the signature, as a written EEPROM carries it
    image_[1] = 0x55;
    bed_->AddRootHub(1);
  }

  // A camera on port `port` of bus 1; its address follows from the port (the root hub has 1).
  static CameraSpec OnPort(uint8_t port, const std::string& serial, uint16_t product = 0xD172) {
    CameraSpec camera;
    camera.ports = {port};
    camera.address = static_cast<uint8_t>(port + 1);
    camera.serial = serial;
    camera.product = product;
    return camera;
  }

  // A station folder with the image and `settings` as its Setting.ini.
  std::filesystem::path Folder(const std::string& name, const std::string& settings = "") {
    const std::filesystem::path dir = std::filesystem::current_path() / name;
    std::filesystem::create_directories(dir);
    tsupport::WriteFile(dir / "Setting.ini",
                        "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\n" + settings);
    tsupport::WriteFile(dir / "image.bin", image_);
    return dir;
  }

  StationRun Run(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    StationRun run = StartStation(dir, args);
    WaitStation(&run);
    return run;
  }

  // The same camera, fresh, alone on its port: the camera `id` is taken off and another like it,
  // with a new controller, takes its place under another address.
  int FreshInPlaceOf(int id, CameraSpec like) {
    bed_->Unplug(id);
    like.address = static_cast<uint8_t>(like.address + 20);
    return AddSimCamera(like);
  }

  void ExpectDriverBackAsBefore(int id) {
    const CameraState state = bed_->State(id);
    EXPECT_EQ(state.driver, "uvcvideo") << "camera " << id;
    EXPECT_GE(state.detaches, 1) << "camera " << id;
    EXPECT_EQ(state.attaches, state.detaches) << "camera " << id;
    EXPECT_EQ(state.releases, state.claims) << "camera " << id;
  }

  Bytes image_;
};

// Three cameras under the same ids, each on its own port: all programmed, and each camera's run
// is, request for request, the single-camera run on that camera.
TEST_F(StationGang, EveryCameraIsProgrammedAsItsSingleRunWouldBe) {
  const std::vector<CameraSpec> layout = {OnPort(1, "CAM-A"), OnPort(2, "CAM-B"),
                                          OnPort(3, "CAM-C")};
  std::vector<int> ids;
  for (const CameraSpec& camera : layout) ids.push_back(AddSimCamera(camera));
  const std::filesystem::path dir = Folder("gang");
  const StationRun run = Run(dir, {"gang", "factory", "--family", "bex", "--image", "image.bin",
                                   "--camera", "usb", "--no-wait", "--session-log-dir", "logs"});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err();
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.err();
  EXPECT_EQ(WithoutTimes(run.out()),
            "camera       result  reason                time\n"
            "0 1-1 CAM-A  OK      written and verified  T s\n"
            "1 1-2 CAM-B  OK      written and verified  T s\n"
            "2 1-3 CAM-C  OK      written and verified  T s\n"
            "3 cameras: 3 OK, 0 failed, 0 did not start; T s\n");
  // Each camera's events, in order and under its own name, among the others'.
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const std::string port = "1-" + std::to_string(layout[i].ports[0]);
    const std::string prefix = "[" + std::to_string(i) + " " + port + " " + layout[i].serial + "] ";
    std::vector<std::string> events;
    for (const std::string& line : SplitLines(run.err())) {
      if (line.rfind(prefix, 0) == 0) events.push_back(line.substr(prefix.size()));
    }
    EXPECT_THAT(events, ElementsAre("binding",
                                    "eeprom-station: camera 5a1e:d172 at USB " + port +
                                        ": its video stops while it is bound for programming "
                                        "and comes back when it is released",
                                    "writing", "progress 10%", "progress 20%", "progress 30%",
                                    "progress 40%", "verifying", "progress 50%", "progress 60%",
                                    "progress 70%", "progress 80%", "progress 90%", "progress 100%",
                                    "OK: written and verified"));
  }
  for (const int id : ids) {
    bed_->WithLock([&] { EXPECT_EQ(Head(Controller(id)->eeprom(), image_.size()), image_); });
    ExpectDriverBackAsBefore(id);
  }

  const char* logs[] = {"0-CAM-A.jsonl", "1-CAM-B.jsonl", "2-CAM-C.jsonl"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(logs[i]);
    const int fresh = FreshInPlaceOf(ids[i], layout[i]);
    const std::string port = "1-" + std::to_string(layout[i].ports[0]);
    const StationRun single =
        Run(dir, {"factory", "--family", "bex", "--image", "image.bin", "--camera", "usb",
                  "--device", port, "--no-wait", "--session-log", "single.jsonl"});
    ASSERT_TRUE(WIFEXITED(single.status) && WEXITSTATUS(single.status) == 0) << single.err();
    const std::string gang_log = ReadFile(dir / "logs" / logs[i]);
    EXPECT_GT(XferLines(gang_log).size(), 100u);
    EXPECT_EQ(gang_log, ReadFile(dir / "single.jsonl"));
    EXPECT_EQ(bed_->State(ids[i]).setups, bed_->State(fresh).setups);
  }
}

// A camera that goes wrong in the middle of its job fails on its own line: the gang ends with
// status 1, the others are programmed, and every camera still on the bus has its driver back.
TEST_F(StationGang, ACameraThatFailsMidJobFailsAlone) {
  struct Case {
    const char* name;
    Fault fault;
    const char* reason;
  };
  const Case cases[] = {
      {"stall", Fault::kStall,
       "page write failed at 0x0c20: the camera refused the request (hr 0x8007001f)"},
      {"leave", Fault::kLeave,
       "page write failed at 0x0c40: the camera refused the request (hr 0x8007048f)"},
  };
  uint8_t port = 1;  // each case on ports of its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // "0 1-1 A-stall": how the gang names each camera.
    std::vector<std::string> names;
    for (const char* letter : {"A", "B", "C"}) {
      names.push_back(std::to_string(names.size()) + " 1-" + std::to_string(port + names.size()) +
                      " " + letter + "-" + name);
    }
    const int first = AddSimCamera(OnPort(port, "A-" + name));
    auto controller =
        std::make_shared<camera::sim::SimController>(camera::sim::ControllerDescription{});
    // The 100th request comes while the image is being written.
    const int faulty = bed_->AddCamera(OnPort(static_cast<uint8_t>(port + 1), "B-" + name),
                                       FailingFrom(SimResponder(controller, 3), 100, c.fault));
    const int third = AddSimCamera(OnPort(static_cast<uint8_t>(port + 2), "C-" + name));
    port = static_cast<uint8_t>(port + 3);
    const std::filesystem::path dir = Folder(name);
    const StationRun run = Run(dir, {"gang", "factory", "--family", "bex", "--image", "image.bin",
                                     "--camera", "usb", "--no-wait", "--quiet"});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err();
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.err();
    const std::vector<std::string> table = SplitLines(WithoutTimes(run.out()));
    ASSERT_EQ(table.size(), 5u) << run.out();
    EXPECT_THAT(table[1], StartsWith(names[0] + "  OK      written and verified  "));
    EXPECT_THAT(table[2], StartsWith(names[1] + "  NG      " + c.reason + "  T s"));
    EXPECT_THAT(table[3], StartsWith(names[2] + "  OK      written and verified  "));
    EXPECT_EQ(table[4], "3 cameras: 2 OK, 1 failed, 0 did not start; T s");
    EXPECT_THAT(run.err(), HasSubstr("[" + names[1] + "] NG: " + c.reason + "\n"));
    EXPECT_THAT(run.err(), HasSubstr("[" + names[0] + "] OK: written and verified\n"));
    EXPECT_THAT(run.err(), HasSubstr("[" + names[2] + "] OK: written and verified\n"));
    for (const int id : {first, third}) {
      bed_->WithLock([&] { EXPECT_EQ(Head(Controller(id)->eeprom(), image_.size()), image_); });
      ExpectDriverBackAsBefore(id);
    }
    if (c.fault == Fault::kStall) {
      ExpectDriverBackAsBefore(faulty);
    } else {
      EXPECT_TRUE(bed_->State(faulty).gone);
    }
    for (const int id : {first, faulty, third}) bed_->Unplug(id);
  }
}

// A signal to the gang while every camera is in the middle of its write: each child gets it,
// gives its camera back to uvcvideo and ends by it, and the gang names every camera as
// interrupted and ends by the same signal. Each camera keeps its answer to its 50th transfer, a
// page of the image, so that the signal finds every run waiting on its camera however quickly the
// runs go otherwise; the cleanup's own requests are answered meanwhile.
TEST_F(StationGang, ASignalMidWriteGivesEveryCameraBackAndEndsTheGangByIt) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
  constexpr int kHeldTransfer = 50;
  uint8_t port = 1;  // each case on ports of its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signal_name = c.name;
    std::vector<int> ids;
    std::vector<std::string> names;  // "0 1-1 A-SIGTERM": how the gang names each camera
    for (const char* letter : {"A", "B", "C"}) {
      const std::string serial = letter + ("-" + signal_name);
      names.push_back(std::to_string(ids.size()) + " 1-" + std::to_string(port) + " " + serial);
      ids.push_back(AddSimCamera(OnPort(port++, serial)));
      bed_->HoldTransfer(ids.back(), kHeldTransfer);
    }
    const std::filesystem::path dir = Folder(signal_name);
    StationRun run = StartStation(dir, {"gang", "factory", "--family", "bex", "--image",
                                        "image.bin", "--camera", "usb", "--no-wait"});
    if (!bed_->WaitForHeldTransfers(ids, std::chrono::seconds(60))) {
      bed_->ReleaseHeldTransfers();
      WaitStation(&run);
      FAIL() << "not every camera reached its held transfer: " << run.err();
    }
    ASSERT_EQ(kill(run.pid, c.signal), 0);
    WaitStation(&run);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err();
    EXPECT_EQ(WTERMSIG(run.status), c.signal);

    const std::vector<std::string> table = SplitLines(WithoutTimes(run.out()));
    ASSERT_EQ(table.size(), 5u) << run.out();
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(table[i + 1], names[i] + "  none    interrupted by " + signal_name + "  T s");
    }
    EXPECT_EQ(table[4], "3 cameras: 0 OK, 0 failed, 0 did not start, 3 interrupted; T s");
    EXPECT_THAT(run.err(), HasSubstr("eeprom-station: gang interrupted by " + signal_name +
                                     "; cameras interrupted: " + names[0] + ", " + names[1] + ", " +
                                     names[2] + "\n"));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(names[i]);
      // The camera's events: its run was writing when the signal came, and got no further.
      const std::string prefix = "[" + names[i] + "] ";
      std::vector<std::string> events;
      for (const std::string& line : SplitLines(run.err())) {
        if (line.rfind(prefix, 0) == 0) events.push_back(line.substr(prefix.size()));
      }
      ASSERT_FALSE(events.empty()) << run.err();
      EXPECT_EQ(events.front(), "binding");
      EXPECT_THAT(events, Contains("writing"));
      EXPECT_THAT(events, Not(Contains("verifying")));
      EXPECT_EQ(events.back(), "interrupted by " + signal_name);

      // The held transfer was the camera's last: the run ended waiting on it, and gave the
      // interface back to uvcvideo all the same.
      const CameraState state = bed_->State(ids[i]);
      EXPECT_EQ(state.held, 1);
      EXPECT_EQ(state.setups.size(), static_cast<std::size_t>(kHeldTransfer));
      EXPECT_EQ(state.claims, 1);
      ExpectDriverBackAsBefore(ids[i]);
      bed_->WithLock([&] { EXPECT_NE(Head(Controller(ids[i])->eeprom(), image_.size()), image_); });
    }
    for (const int id : ids) bed_->Unplug(id);
  }
}

// A Cyl camera asks for a restart and comes back on its own port under the ids of the camera
// beside it, while that camera is being written. The restarted camera's run binds it there
// again, by the bus-port it was bound on, and never the neighbour, which gets exactly the
// requests of its own single run. The same with the first search by a VIDPID both cameras
// carry: the path search after the restart would take the neighbour's path too.
//
// The children run on virtual time, which the bed cannot see, so the camera comes back on what
// the bed does see: the neighbour's 200th transfer, a quarter into its job of about 800. Until
// then every request to the camera waits unanswered, so the restarted camera's run cannot use
// up its 120 tries meanwhile: it asks the camera that left for its interface back, waits there,
// hears that the camera left only once the camera is listed again, and binds it at its first
// try. Whether the restarted camera leaves before or after that 200th transfer, it comes back
// with some 600 of the neighbour's transfers to go, against the dozen requests its own run needs
// to bind it again.
// The slowest of the gang's tests, in a suite of its own: CTest runs each suite under a time
// limit of its own.
class StationGangRestart : public StationGang {};

TEST_F(StationGangRestart, ARestartedCameraIsBoundAgainOnItsOwnPortWhileItsNeighbourIsWritten) {
  struct Case {
    const char* name;
    const char* settings;
  };
  const Case cases[] = {
      {"driver-rule", ""},
      {"vidpid-rule", "CheckVIDPID=1\nVIDPID=VID_5A1E\n"},
  };
  uint8_t port = 1;  // each case on ports of its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const CameraSpec neighbour_camera = OnPort(port, "N-" + name, 0x7D20);
    const std::string neighbour_port = "1-" + std::to_string(port++);
    const int neighbour = AddSimCamera(neighbour_camera);
    camera::sim::ControllerDescription asks;
    asks.b007 = 0x01;  // the camera asks for a restart
    const int restarting = AddSimCamera(OnPort(port++, "R-" + name), asks);
    bed_->ReturnAfterTransfersOf(restarting, 0x7D20, static_cast<uint8_t>(port + 40), neighbour,
                                 200);
    const std::filesystem::path dir = Folder(name, c.settings);
    const StationRun run = Run(dir, {"gang", "factory", "--family", "cyl", "--image", "image.bin",
                                     "--no-wait", "--quiet", "--session-log-dir", "logs"});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err();
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err();
    EXPECT_THAT(WithoutTimes(run.out()),
                HasSubstr("2 cameras: 2 OK, 0 failed, 0 did not start; T s\n"));
    EXPECT_THAT(run.err(), HasSubstr("] restarting\n"));

    const std::string restarted_log = ReadFile(dir / "logs" / ("1-R-" + name + ".jsonl"));
    EXPECT_THAT(BoundPaths(restarted_log),
                ElementsAre(HasSubstr("usb#vid_5a1e&pid_d172&mi_00#R-" + name + "#"),
                            HasSubstr("usb#vid_5a1e&pid_7d20&mi_00#R-" + name + "#")));
    EXPECT_THAT(restarted_log, Not(HasSubstr("\"ev\":\"bind\",\"ok\":0")));
    bed_->WithLock([&] {
      EXPECT_EQ(Controller(restarting)->restarts(), 1u);
      EXPECT_EQ(Head(Controller(restarting)->flash(), image_.size()), image_);
      EXPECT_EQ(Head(Controller(neighbour)->flash(), image_.size()), image_);
    });

    const CameraState n = bed_->State(neighbour);
    const CameraState r = bed_->State(restarting);
    // The camera came back after the neighbour's 200th transfer, and was bound again while the
    // neighbour, bound all along, still had requests to come.
    EXPECT_LT(Nth(n, Kind::kTransfer, 200), First(r, Kind::kReturn));
    const uint64_t bound_again = Nth(r, Kind::kClaim, 2);
    ASSERT_GT(bound_again, 0u);
    EXPECT_LT(First(n, Kind::kClaim), bound_again);
    EXPECT_GT(CountAfter(n, Kind::kTransfer, bound_again), 0);
    EXPECT_GT(First(n, Kind::kRelease), bound_again);
    ExpectDriverBackAsBefore(neighbour);
    // Its first driver went with it; it came back with one, taken again for the job and given
    // back at its end.
    EXPECT_EQ(r.driver, "uvcvideo");
    EXPECT_EQ(r.detaches, 2);
    EXPECT_EQ(r.attaches, 1);

    // The neighbour got what its single run on the same camera gets: none of the restarted
    // camera's requests.
    const int fresh = FreshInPlaceOf(neighbour, neighbour_camera);
    const StationRun single =
        Run(dir, {"factory", "--family", "cyl", "--image", "image.bin", "--device", neighbour_port,
                  "--no-wait", "--session-log", "single.jsonl"});
    ASSERT_TRUE(WIFEXITED(single.status) && WEXITSTATUS(single.status) == 0) << single.err();
    EXPECT_EQ(n.setups, bed_->State(fresh).setups);
    EXPECT_EQ(ReadFile(dir / "logs" / ("0-N-" + name + ".jsonl")), ReadFile(dir / "single.jsonl"));
    for (const int id : {fresh, restarting}) bed_->Unplug(id);
  }
}

// A camera a run left without its driver gets it back from the gang's parent, once, before any
// child starts; its child then binds and programs it like the others.
TEST_F(StationGang, TheParentGivesAStrandedCameraItsDriverBackBeforeTheJobs) {
  CameraSpec stranded_camera = OnPort(1, "CAM-S");
  stranded_camera.driver = "";
  const int stranded = AddSimCamera(stranded_camera);
  const int other = AddSimCamera(OnPort(2, "CAM-O"));
  const std::filesystem::path dir = Folder("stranded");
  const StationRun run = Run(dir, {"gang", "factory", "--family", "bex", "--image", "image.bin",
                                   "--no-wait", "--quiet", "--json"});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err();
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.err();
  const nlohmann::json gang = nlohmann::json::parse(run.out());
  EXPECT_EQ(gang["exit"], 0);
  ASSERT_EQ(gang["cameras"].size(), 2u);
  EXPECT_EQ(gang["cameras"][0]["bus_port"], "1-1");
  EXPECT_EQ(gang["cameras"][0]["serial"], "CAM-S");
  for (const auto& camera : gang["cameras"]) EXPECT_EQ(camera["ending"], "ok");

  const CameraState s = bed_->State(stranded);
  // Given back at the start, taken for the job, given back at its end.
  EXPECT_EQ(s.attaches, 2);
  EXPECT_EQ(s.detaches, 1);
  EXPECT_EQ(s.driver, "uvcvideo");
  ASSERT_GT(First(s, Kind::kAttach), 0u);
  EXPECT_LT(First(s, Kind::kAttach), First(s, Kind::kDetach));
  EXPECT_LT(First(s, Kind::kAttach), First(s, Kind::kTransfer));
  // The other camera's run began after that too: the children start once the parent is done.
  EXPECT_LT(First(s, Kind::kAttach), First(bed_->State(other), Kind::kClaim));
  ExpectDriverBackAsBefore(other);
  for (const int id : {stranded, other}) {
    bed_->WithLock([&] { EXPECT_EQ(Head(Controller(id)->eeprom(), image_.size()), image_); });
  }
}

}  // namespace
}  // namespace usbtest
