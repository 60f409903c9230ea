/*
 * Test helpers and fixture plumbing for the DirectShow tests. The helpers pick xfer lines out of
 * log lines, or rebuild them from the calls recorded on the fake filters. The fixture loads a
 * simulated camera or a fixed device list into the shared fake system. It builds the platform only
 * on first use and installs it behind the recording layer.
 */
#include "dshow_fixture.h"

#include <utility>

#include "camera/recording.h"

namespace dshowtest {

std::vector<std::string> XferLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    // rfind anchored at position 0 is a prefix test, so only lines that start with the xfer event
    // are kept.
    if (line.rfind("{\"ev\":\"xfer\"", 0) == 0) out.push_back(line);
  }
  return out;
}

std::vector<std::string> ComWire(const FakeSystem& system) {
  std::vector<std::string> out;
  for (const KsCall& call : system.calls) out.push_back(XferLineOf(call));
  return out;
}

void DShowTest::TearDown() {
  // The process state goes back while the platform that bound the camera is still there.
  process_.End();
  // recording_ was made over dshow_'s raw pointer, so it is dropped first.
  recording_.reset();
  dshow_.reset();
  EXPECT_EQ(LiveComObjects(), 0) << "a COM reference the backend took was not given back";
}

void DShowTest::UseCamera(const std::string& camera_ini, Bytes eeprom, Bytes flash) {
  std::string error;
  sim_ = camera::sim::SimCamera::FromDescription(camera_ini, &error, std::move(eeprom),
                                                 std::move(flash));
  ASSERT_TRUE(sim_) << error;
  system_->source = sim_.get();
  Install();
}

void DShowTest::UseDevices(std::vector<FakeDevice> devices) {
  // The fake enumerator prefers a non-null source, so clearing it makes `devices` the listing.
  system_->source = nullptr;
  system_->devices = std::move(devices);
  Install();
}

void DShowTest::Install() {
  // Later calls keep the same platform and only change what the fake system lists, then reinstall
  // it.
  if (!dshow_) {
    dshow_ = std::make_unique<camera::dshow::DShowPlatform>(FactoryOf(system_));
    recording_ = camera::MakeRecordingPlatform(dshow_.get());
  }
  camera::platform::SetPlatform(recording_.get());
}

}  // namespace dshowtest
