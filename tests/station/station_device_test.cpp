// Which camera: `eeprom-station list` and `--device` against a simulated camera folder that lists
// another video device before the camera.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/sim/sim_controller.h"
#include "station_fixture.h"

namespace stationtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kCameraPath[] =
    R"(\\?\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)";
constexpr char kRestartPath[] =
    R"(\\?\usb#vid_5a1e&pid_7d20&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)";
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

// The bind events of a session log as "ok path".
std::vector<std::string> Binds(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    if (line.rfind("{\"ev\":\"bind\"", 0) != 0) continue;
    const nlohmann::ordered_json event = tsupport::ParseLine(line);
    out.push_back(tsupport::Field(event, "ok") + " " + tsupport::Field(event, "path"));
  }
  return out;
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

struct SelectCase {
  const char* name;
  const char* camera_keys;
  const char* device;  // --device, "" for none
  bool camera;         // the camera itself is bound (and programmed)
  const char* reason;  // the reason line of a run that found nothing, else ""
};

void PrintTo(const SelectCase& c, std::ostream* os) {
  *os << c.name;
}

class StationSelectTest : public StationTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(StationSelectTest, EveryBindingSeesOnlyTheSelectedDevice) {
  const SelectCase& c = GetParam();
  const Bytes image = Pattern(256);
  WriteBytes(dir_ / "image.bin", image);
  Write(dir_ / "SimCamera" / "camera.ini", TwoDevices(c.camera_keys));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\n");
  const std::string device = *c.device != '\0' ? std::string(" --device '") + c.device + "'" : "";
  const Outcome run = Factory("--image image.bin --family arn" + device);

  const std::vector<std::string> binds = Binds(run.log);
  ASSERT_FALSE(binds.empty()) << run.err;
  if (c.camera) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "OK\n");
    for (const std::string& bind : binds) EXPECT_EQ(bind, std::string("1 ") + kCameraPath);
    const Bytes eeprom = ReadBytes(dir_ / "SimCamera" / "eeprom.bin");
    ASSERT_GE(eeprom.size(), image.size());
    EXPECT_EQ(Bytes(eeprom.begin() + 2, eeprom.begin() + 256),
              Bytes(image.begin() + 2, image.end()));
    return;
  }
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "eeprom.bin"));
  if (*c.reason != '\0') {
    EXPECT_EQ(OutcomeCode(run), "none/no-camera");
    EXPECT_THAT(run.err, HasSubstr(std::string("reason: ") + c.reason + "\n"));
    for (const std::string& bind : binds) EXPECT_EQ(bind, "0 ");
  } else {
    // The other device was bound, and it is no controller: the camera never was.
    for (const std::string& bind : binds) EXPECT_EQ(bind, std::string("1 ") + kOtherPath);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, StationSelectTest,
    ::testing::Values(
        SelectCase{"WithoutSelectorTheFirstOfTheClassIsBound", "", "", false, ""},
        SelectCase{"BusPort", "", "sim", true, ""},
        SelectCase{"DefaultSerialIsTheFolderName", "", "SimCamera", true, ""},
        SelectCase{"SerialFromCameraIni", "SerialNumber=CAM-7\n", "CAM-7", true, ""},
        SelectCase{"DevicePath", "", kCameraPath, true, ""},
        SelectCase{"OtherDevicesBusPort", "", "1-2.3", false, ""},
        SelectCase{"OtherDevicesSerial", "", "WEB-0042", false, ""},
        // A serial that is also another device's bus-port names that device.
        SelectCase{"BusPortBeforeSerial", "SerialNumber=1-2.3\n", "1-2.3", false, ""},
        SelectCase{"MatchesNothing", "", "2-9", false,
                   "reading the firmware version: no camera matches --device 2-9 (2 video "
                   "devices)"},
        SelectCase{"SerialWithoutOneIsNoMatch", "SerialNumber=\n", "SimCamera", false,
                   "reading the firmware version: no camera matches --device SimCamera (2 "
                   "video devices)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The Cyl camera restarts and comes back under another device path. Narrowed to the path it had,
// the rebind still finds it, on the bus-port it was bound at, and not the device listed first.
TEST_F(StationDeviceTest, ACylRestartRebindsOnTheSameBusPort) {
  const Bytes image = Pattern(512, 3);
  WriteBytes(dir_ / "image.bin", image);
  Write(dir_ / "SimCamera" / "camera.ini", TwoDevices("B007=1\nRestartAbsent=2\n"));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=2\n");
  const Outcome run = Factory(std::string("--image image.bin --device '") + kCameraPath + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK\n");
  const std::vector<std::string> binds = Binds(run.log);
  ASSERT_GE(binds.size(), 2u);
  EXPECT_EQ(binds.front(), std::string("1 ") + kCameraPath);
  EXPECT_EQ(binds.back(), std::string("1 ") + kRestartPath);
  for (const std::string& bind : binds) EXPECT_THAT(bind, ::testing::Not(HasSubstr("0bda")));
  const Bytes flash = ReadBytes(dir_ / "SimCamera" / "flash.bin");
  ASSERT_GE(flash.size(), image.size());
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 512), image);
}

// The update binds through the same narrowing: without --device it takes the device listed
// first and fails; narrowed to the camera's serial number it programs the camera.
TEST_F(StationDeviceTest, TheUpdateIsNarrowedTheSameWay) {
  const Bytes image = Pattern(256, 5);
  WriteBytes(dir_ / "image.bin", image);
  Write(dir_ / "SimCamera" / "camera.ini", TwoDevices());
  Write(dir_ / "Setting.ini",
        "[Setting]\nFactoryMode=0\n[UserUpdate]\nBinFilePath=image.bin\nNeedWriteEEPROM=1\n"
        "NeedCompare=1\nChipType=1\n");
  const std::string run_options = " --camera sim:SimCamera --no-wait --session-log session.jsonl";
  Outcome run = Station("update" + run_options);
  EXPECT_EQ(run.status, 1);
  for (const std::string& bind : Binds(run.log)) EXPECT_EQ(bind, std::string("1 ") + kOtherPath);
  EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "eeprom.bin"));

  run = Station("update --device SimCamera" + run_options);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> binds = Binds(run.log);
  ASSERT_FALSE(binds.empty());
  for (const std::string& bind : binds) EXPECT_EQ(bind, std::string("1 ") + kCameraPath);
  EXPECT_EQ(Head(ReadBytes(dir_ / "SimCamera" / "eeprom.bin"), 256), Written(image));
}

}  // namespace
}  // namespace stationtest
