// Which camera: `eeprom-station list` against a simulated camera folder that lists another video
// device before the camera.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/sim/sim_controller.h"
#include "station_fixture.h"

namespace stationtest {
namespace {

using ::testing::HasSubstr;

constexpr char kCameraPath[] =
    R"(\\?\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)";
constexpr char kOtherPath[] =
    R"(\\?\usb#vid_0bda&pid_5846&mi_00#7&2c3d4e5f&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)";

// A capture device of the same driver class listed before the camera: the rule that binds the
// first device of that class takes it unless the run is narrowed to the camera.
std::string TwoDevices(const std::string& camera_keys = "") {
  return std::string("[Camera]\nPosition=1\n") + camera_keys +
         "[Device1]\nDevicePath=" + kOtherPath +
         "\nCLSID={17CCA71B-ECD7-11D0-B908-00A0C9223196}\nSerialNumber=WEB-0042\n" +
         "BusPort=1-2.3\n";
}

class StationDeviceTest : public StationTest {};

// Lines and JSON name the same devices in the listing's order; neither needs a settings file,
// and a folder another run holds is listed without being touched.
TEST_F(StationDeviceTest, ListDescribesEveryDeviceWithoutBindingOrSettings) {
  Write(dir_ / "SimCamera" / "camera.ini", TwoDevices("Topology=0\n"));
  fs::remove(dir_ / "Setting.ini");
  camera::sim::FolderLock held;
  std::string error;
  ASSERT_EQ(camera::sim::FolderLock::Acquire((dir_ / "SimCamera").string(), &held, &error), 1)
      << error;

  const Outcome text = Station("list --camera sim:SimCamera");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, std::string("0 bus-port=1-2.3 vid:pid=0bda:5846 serial=WEB-0042 "
                                  "extension-unit=no form=tunnel path=") +
                          kOtherPath +
                          "\n"
                          "1 bus-port=sim vid:pid=5a1e:d172 serial=SimCamera extension-unit=no "
                          "form=tunnel path=" +
                          kCameraPath + "\n");

  Write(dir_ / "SimCamera" / "camera.ini", TwoDevices("SerialNumber=CAM 7\n"));
  const Outcome json = Station("list --camera sim:SimCamera --json");
  EXPECT_EQ(json.status, 0) << json.err;
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json.out);
  ASSERT_EQ(parsed["devices"].size(), 2u) << json.out;
  EXPECT_EQ(parsed["devices"][1].dump(), nlohmann::ordered_json({{"index", 1},
                                                                 {"path", kCameraPath},
                                                                 {"vid", "5a1e"},
                                                                 {"pid", "d172"},
                                                                 {"serial", "CAM 7"},
                                                                 {"bus_port", "sim"},
                                                                 {"extension_unit", true},
                                                                 {"form", "node-addressed"}})
                                             .dump());
  EXPECT_EQ(parsed["devices"][0]["serial"], "WEB-0042");
  EXPECT_EQ(parsed["devices"][0]["bus_port"], "1-2.3");

  // Nothing of a run: no memory files saved, no settings file, no session log.
  EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "eeprom.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "flash.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "Setting.ini"));
  EXPECT_FALSE(fs::exists(dir_ / "Result.log"));
}

TEST_F(StationDeviceTest, ListWithoutDevicesSaysSoAndSucceeds) {
  Write(dir_ / "SimCamera" / "camera.ini", "[Camera]\nPresent=0\n");
  const Outcome text = Station("list --camera sim:SimCamera");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "no video devices\n");
  const Outcome json = Station("list --camera sim:SimCamera --json");
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\"devices\":[]}\n");
  // A folder that is not there is the one case without a listing.
  const Outcome missing = Station("list --camera sim:Nowhere");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("simulated camera folder Nowhere does not exist"));
}

}  // namespace
}  // namespace stationtest
