// eeprom-station factory, run as a program in a scratch station folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "station_fixture.h"

namespace stationtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One camera family to run through a full write and compare: the case name, the text appended to
// the factory arguments (empty for Cyl, so its run passes no --family), and the ChipType value put
// into the settings.
struct FamilyCase {
  const char* name;
  const char* family_arg;
  const char* chip_type;
};

// Lets GoogleTest print a case by its name in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << c.name;
}

// Gives each family case its own scratch station folder from StationTest.
class StationFamilyTest : public StationTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(StationFamilyTest, WritesAndVerifiesAndSavesTheCameraBack) {
  const FamilyCase& c = GetParam();
  const Bytes image = Pattern(4096);
  WriteBytes(dir_ / "image.bin", image);
  // The settings use CRLF line endings here, so every family case also checks that the station
  // reads a settings file written with Windows line breaks.
  Write(dir_ / "Setting.ini", std::string("[Setting]\r\nNeedWriteEEPROM=1\r\nNeedCompare=1\r\n"
                                          "ChipType=") +
                                  c.chip_type + "\r\n");
  // Factory wraps the arguments into a factory run; the camera, session log and other options it
  // adds come from the fixture.
  const Outcome run = Factory(std::string("--image image.bin ") + c.family_arg);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK\n");
  EXPECT_EQ(run.err, "reason: written and verified\n");
  // The result event carries the text and colour shown for OK; Contains accepts it anywhere in the
  // session log.
  EXPECT_THAT(run.log,
              ::testing::Contains("{\"ev\":\"result\",\"text\":\"OK\",\"color\":\"#01af01\"}"));
  // OutcomeCode is the outcome event's result and reason joined by a slash, here "OK" and "ok".
  EXPECT_EQ(OutcomeCode(run), "OK/ok");
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), "{\"ev\":\"end\",\"exit\":0}");
  // Only the Cyl case keeps its memory in flash.bin; the other three families are saved to
  // eeprom.bin.
  const bool flash = std::string(c.name) == "Cyl";
  const Bytes memory = ReadBytes(dir_ / "SimCamera" / (flash ? "flash.bin" : "eeprom.bin"));
  // The saved memory can be longer than the image, so only its first 4096 bytes are compared
  // below.
  ASSERT_GE(memory.size(), image.size());
  Bytes want = image;
  // The EEPROM families end with aa 55 in bytes 0 and 1 in place of the image's own bytes, the
  // signature the Signature reason case expects to read; the flash copy keeps the image unchanged.
  if (!flash) {
    want[0] = 0xAA;
    want[1] = 0x55;
  }
  EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 4096), want);
}

// The name generator turns each case into a test named after it, such as
// Families/StationFamilyTest.WritesAndVerifiesAndSavesTheCameraBack/Cyl.
INSTANTIATE_TEST_SUITE_P(Families, StationFamilyTest,
                         ::testing::Values(FamilyCase{"Arn", "--family arn", "2"},
                                           FamilyCase{"Dov", "--family dov", "0"},
                                           FamilyCase{"Bex", "--family bex", "0"},
                                           FamilyCase{"Cyl", "", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, AHeldFilterIsReleasedAtTheEndOfTheRun) {
  // The Bex job keeps its binding after an OK; the run drops it before its end line.
  WriteBytes(dir_ / "image.bin", Pattern(64));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nChipType=1\n");
  const Outcome run = Factory("--image image.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  // The last three session log lines must be the release, the outcome and the end line, in that
  // order.
  ASSERT_GE(run.log.size(), 3u);
  EXPECT_EQ(run.log[run.log.size() - 3], "{\"ev\":\"release\"}");
  // With NeedCompare left out, the outcome still counts as ok and its detail says the write was
  // not verified.
  EXPECT_EQ(run.log[run.log.size() - 2],
            "{\"ev\":\"outcome\",\"result\":\"OK\",\"reason\":\"ok\",\"detail\":\"written, not "
            "verified (NeedCompare is 0)\"}");
}

TEST_F(StationTest, NoImageGivenIsAnErrorBeforeAnything) {
  // An empty argument string gives no --image, and with no settings written here the station has
  // no image at all.
  const Outcome run = Factory("");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "eeprom-station: no image given\nreason: no image given\n");
  EXPECT_EQ(run.out, "");
  // Nothing but the outcome and the end line is logged, which shows the run stopped before any
  // camera traffic.
  EXPECT_THAT(run.log, ElementsAre("{\"ev\":\"outcome\",\"result\":\"none\",\"reason\":\"image-"
                                   "open\",\"detail\":\"no image given\"}",
                                   "{\"ev\":\"end\",\"exit\":2}"));
}

TEST_F(StationTest, TheStartUpImageOfTheSettingsIsUsed) {
  WriteBytes(dir_ / "bin" / "start.bin", Pattern(100));
  // BinFilePath uses Windows backslashes and is relative to the station folder; with
  // UseIniFilePath=1 and no --image, it has to resolve to bin/start.bin.
  Write(dir_ / "Setting.ini",
        "[Setting]\nUseIniFilePath=1\nBinFilePath=.\\bin\\start.bin\nNeedWriteEEPROM=1\n"
        "NeedCompare=1\nChipType=1\n");
  const Outcome run = Factory("");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK\n");
}

// One way a run can end badly: what the simulated camera is told, the settings added after the
// write-and-compare lines, the arguments, and what the station must print and log.
struct FailureCase {
  const char* name;
  const char* camera_ini;
  const char* settings;
  const char* args;
  int status;
  const char* out;
  const char* err;
  // Matched against OutcomeCode, so it is the outcome event's result and reason joined by a slash.
  const char* outcome;  // result/reason
  // Expected twice: as the text after "reason: " on the last standard error line, and as the
  // outcome event's detail.
  const char* reason;   // the reason line's text
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StationFailureTest : public StationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StationFailureTest, ExitStatusAndMessages) {
  const FailureCase& c = GetParam();
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "SimCamera" / "camera.ini", c.camera_ini);
  // Every failure case writes and compares; c.settings only appends keys such as ChipType.
  Write(dir_ / "Setting.ini",
        std::string("[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\n") + c.settings);
  const Outcome run = Factory(c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  // Standard error must hold exactly the case's messages followed by the reason line, with nothing
  // else before or after.
  EXPECT_EQ(run.err, std::string(c.err) + "reason: " + c.reason + "\n");
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), "{\"ev\":\"end\",\"exit\":" + std::to_string(c.status) + "}");
  EXPECT_EQ(OutcomeCode(run), c.outcome);
  // value("detail", "") falls back to an empty string when the outcome event has no detail, so a
  // missing detail fails the match instead of throwing.
  EXPECT_EQ(OutcomeEvent(run).value("detail", ""), c.reason);
}

// Status 2 marks a run that ended before the job, such as an image that cannot be loaded or a
// firmware check; status 1 marks a job that ran and failed. The Arn case with no camera stops at
// the firmware read with status 2, while the Dov case reaches the job and ends with status 1.
INSTANTIATE_TEST_SUITE_P(
    Endings, StationFailureTest,
    ::testing::Values(
        FailureCase{"ImageCannotBeLoaded", "", "", "--image missing.bin", 2, "",
                    "ERROR: Can not open Bin file !\n"
                    "eeprom-station: missing.bin: No such file or directory\n",
                    "none/image-open", "the image missing.bin: No such file or directory"},
        FailureCase{"FirmwareTooOld", "[Camera]\nFirmwareVersion=7.5.27\n", "",
                    "--image image.bin --family arn", 2, "",
                    "ERROR: Firmware version is too old !\n", "none/firmware-old",
                    "the camera's firmware 7.5.27 is older than 7.5.28"},
        FailureCase{"FirmwareUnreadable", "[Camera]\nPresent=0\n", "",
                    "--image image.bin --family arn", 2, "",
                    "ERROR: Read Firmware version failed !\n", "none/no-camera",
                    "reading the firmware version: no camera found (0 video "
                    "devices)"},
        FailureCase{"NoCameraAtTheJobsStart", "[Camera]\nPresent=0\n", "",
                    "--image image.bin --family dov", 1, "", "ERROR: Can not find device !\n",
                    "none/no-camera", "no camera found (0 video devices)"},
        FailureCase{"CompareFails", "[Faults]\nEepromReadFlips=9:-1\n", "",
                    "--image image.bin --family bex", 1, "NG\n", "", "NG/compare",
                    "compare failed at 0x0009: expected a1, read 5e (attempt 1 of "
                    "1)"},
        FailureCase{"CylNoCamera", "[Camera]\nPresent=0\n", "ChipType=2\n", "--image image.bin", 1,
                    "NG\n", "", "NG/no-camera", "no camera found (0 video devices)"}),
    [](const auto& info) { return std::string(info.param.name); });

// 131073 bytes is one more than the 131072-byte flash; the job ends NG with status 1 instead of
// refusing the image at loading.
TEST_F(StationTest, AFlashImageAboveTheLimitEndsNg) {
  WriteBytes(dir_ / "big.bin", Pattern(131073));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nChipType=2\n");
  const Outcome run = Factory("--image big.bin");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "NG\n");
  // The flash did not change, so the run wrote no flash.bin.
  EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "flash.bin"));
}

TEST_F(StationTest, AFailedCompareLeavesOneResultLogLine) {
  WriteBytes(dir_ / "image.bin", Pattern(256));
  // Byte 9 reads back wrong, so the compare fails even with RecoverEEPROM on.
  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nEepromReadFlips=9:-1\n");
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nRecoverEEPROM=1\n");
  const Outcome run = Factory("--image image.bin --family arn");
  EXPECT_EQ(run.status, 1);
  // Result.log must hold exactly one line for the failure, however the recovery goes.
  const std::vector<std::string> log = SplitLines(Read(dir_ / "Result.log"));
  ASSERT_EQ(log.size(), 1u);
  // The line keeps its trailing carriage return after SplitLines, so Result.log lines end in CRLF;
  // the session log records the same text ending in a newline.
  EXPECT_THAT(log[0], HasSubstr(" : Compare failed ! \r"));
  EXPECT_THAT(run.log, ::testing::Contains("{\"ev\":\"log\",\"text\":\"Compare failed ! \\n\"}"));
}

TEST_F(StationTest, NoWaitRecordsTheRestartPausesWithoutWaiting) {
  WriteBytes(dir_ / "image.bin", Pattern(256));
  // The camera is absent for 119 checks after its restart, which stays under the 120 tries the
  // RestartLost case shows as the limit.
  Write(dir_ / "SimCamera" / "camera.ini", "[Camera]\nB007=1\nRestartAbsent=119\n");
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=2\n");
  const auto start = std::chrono::steady_clock::now();
  const Outcome run = Factory("--image image.bin");
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(run.status, 0) << run.err;
  // 3000 ms and 119 retries of 1000 ms would take two minutes.
  EXPECT_LT(seconds.count(), 60.0);
  int pauses = 0;
  // Each absent check must log exactly one 1000 ms pause, 119 in all.
  for (const auto& line : run.log) pauses += line == "{\"ev\":\"sleep\",\"ms\":1000}" ? 1 : 0;
  EXPECT_EQ(pauses, 119);
  EXPECT_THAT(run.log, ::testing::Contains("{\"ev\":\"sleep\",\"ms\":3000}"));
}

TEST_F(StationTest, ArgumentsOutsideTheCommandLineFormEndWithStatusTwo) {
  // An empty command line, an unknown family, a camera that is not sim:, sim: with no folder, an
  // unknown option and an unknown command are each rejected before any output on standard output.
  for (const char* args : {"", "factory --family xyz", "factory --camera usb:x",
                           "factory --camera sim:", "factory --bogus", "flash"}) {
    const Outcome run = Station(args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_NE(run.err, "") << args;
    EXPECT_EQ(run.out, "") << args;
  }
}

TEST_F(StationTest, AMissingSimulatedCameraFolderIsNoJob) {
  // The folder Nowhere does not exist, so the camera cannot be opened; x.bin is never looked at.
  const Outcome run =
      Station("factory --camera sim:Nowhere --image x.bin --session-log session.jsonl");
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("eeprom-station: "));
  // Exactly two log lines: the outcome with reason camera-open, then the end line.
  ASSERT_EQ(run.log.size(), 2u);
  EXPECT_EQ(OutcomeCode(run), "none/camera-open");
  EXPECT_EQ(run.log.back(), "{\"ev\":\"end\",\"exit\":2}");
}

TEST_F(StationTest, AMemoryFileLongerThanTheMemoryIsReportedBeforeTheJob) {
  WriteBytes(dir_ / "image.bin", Pattern(64));
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nChipType=2\n");
  // 131082 bytes is the 131072-byte flash plus 10 more; the run warns about the 10 extra bytes but
  // still ends OK.
  WriteBytes(dir_ / "SimCamera" / "flash.bin", Bytes(131072 + 10, 0x00));
  const Outcome run = Factory("--image image.bin");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, HasSubstr("eeprom-station: simulated camera: "));
  EXPECT_THAT(run.err, HasSubstr("131082 bytes; the memory is the first 131072 (FlashSize), the "
                                 "10 bytes after them are kept as they are"));
  // The file keeps its full length after the run, so the 10 trailing bytes survive the save.
  EXPECT_EQ(ReadBytes(dir_ / "SimCamera" / "flash.bin").size(), 131082u);
}

// The bundled example station, as scripts/run-demo.sh runs it.
TEST_F(StationTest, TheExampleStationEndsOk) {
  // Copies the example station over the fixture's scratch folder, replacing any files of the same
  // names.
  fs::copy(EEPROM_EXAMPLE_STATION, dir_,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const Outcome run = Factory("");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK\n");
  EXPECT_EQ(run.err, "reason: written and verified\n");
  // An OK run adds nothing to Result.log, so the file is never created.
  EXPECT_FALSE(fs::exists(dir_ / "Result.log"));
  // The camera's serial-number byte reads back changed and the skip range excuses it.
  const Bytes image = ReadBytes(dir_ / "image.bin");
  const Bytes eeprom = ReadBytes(dir_ / "SimCamera" / "eeprom.bin");
  ASSERT_EQ(image.size(), 4096u);
  ASSERT_GE(eeprom.size(), image.size());
  EXPECT_EQ(Bytes(eeprom.begin(), eeprom.begin() + 4096), image);
  EXPECT_THAT(run.log, ::testing::Contains("{\"ev\":\"sleep\",\"ms\":200}"));
}

// Every reason a run can give, end to end: the station's last line on standard error and the
// session log's outcome event before its end line.
struct ReasonCase {
  // One reason a run can give, with the extra command arguments, the settings and camera.ini text,
  // and the expected status, outcome code and detail.
  const char* name;
  const char* command;  // after "--camera sim:SimCamera --no-wait --session-log session.jsonl"
  const char* settings;
  const char* camera_ini;
  int status;
  const char* outcome;  // result/reason
  const char* detail;
};

void PrintTo(const ReasonCase& c, std::ostream* os) {
  *os << c.name;
}

class StationReasonTest : public StationTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(StationReasonTest, TheReasonLineAndTheOutcomeEventSayWhy) {
  const ReasonCase& c = GetParam();
  WriteBytes(dir_ / "image.bin", Pattern(256));
  Write(dir_ / "Setting.ini", c.settings);
  Write(dir_ / "SimCamera" / "camera.ini", c.camera_ini);
  const Outcome run = Station(std::string(c.command) +
                              " --camera sim:SimCamera --no-wait --session-log session.jsonl");
  EXPECT_EQ(run.status, c.status) << run.err;
  const std::vector<std::string> err = SplitLines(run.err);
  ASSERT_FALSE(err.empty());
  // Only the last standard error line is checked, so messages before it may vary from case to
  // case.
  EXPECT_EQ(err.back(), std::string("reason: ") + c.detail);
  EXPECT_EQ(OutcomeCode(run), c.outcome);
  EXPECT_EQ(OutcomeEvent(run).value("detail", ""), c.detail);
}

constexpr char kDovWrite[] = "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n";
// Compare only: nothing is written, so the Signature case reads a memory that was never given aa
// 55.
constexpr char kDovVerify[] = "[Setting]\nNeedCompare=1\nChipType=1\n";
constexpr char kCylWriteOnly[] = "[Setting]\nNeedWriteEEPROM=1\nChipType=2\n";
constexpr char kCylWrite[] = "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=2\n";
// An update run, with FactoryMode off, taking its image and checks from [UserUpdate]; BCD=258 is
// 0x102, the value the OtherCamera detail names.
constexpr char kBexUpdate[] =
    "[Setting]\nFactoryMode=0\n[UserUpdate]\nBinFilePath=image.bin\nNeedWriteEEPROM=1\n"
    "NeedCompare=1\nChipType=1\nCheckVIDPID=1\nCheckBCD=1\nBCD=258\n";

// Addresses in the details are hex forms of the camera.ini values, such as FlashReadFlips=17
// giving 0x0011. RestartLost's 120 tries in 123 s match one 3000 ms pause followed by 120 pauses
// of 1000 ms.
INSTANTIATE_TEST_SUITE_P(
    Reasons, StationReasonTest,
    ::testing::Values(
        ReasonCase{"Bind", "factory --image image.bin", kDovWrite, "[Faults]\nBindFails=1\n", 1,
                   "none/bind",
                   "the camera \\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-"
                   "11d0-a3b9-00a0c9223196}\\global could not be bound"},
        ReasonCase{"NoControl", "factory --image image.bin", kDovWrite, "[Faults]\nNoControl=1\n",
                   1, "none/no-control",
                   "the camera \\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-"
                   "11d0-a3b9-00a0c9223196}\\global offers no control interface"},
        ReasonCase{"OtherCamera", "update", kBexUpdate, "", 1, "ERROR/other-camera",
                   "the camera's BCD is 0xFFFF, not the 0x102 asked for"},
        ReasonCase{"FirmwareRead", "factory --image image.bin --family arn", kDovWrite,
                   "[Faults]\nFailCalls=1\n", 2, "none/firmware-read",
                   "the firmware version could not be read: the camera refused the request (hr "
                   "0x8007001f)"},
        ReasonCase{"Register", "factory --image image.bin", kDovWrite,
                   "[Faults]\nFailRegisterWrites=0x810F\n", 1, "NG/register",
                   "the page transfer length (register 0x810f) was refused: the camera refused the "
                   "request (hr 0x8007001f)"},
        ReasonCase{"Signature", "factory --image image.bin", kDovVerify, "", 1, "NG/signature",
                   "the EEPROM signature did not read aa 55 in 5 tries (attempt 1 of 1)"},
        ReasonCase{"Write", "factory --image image.bin", kCylWriteOnly,
                   "[Faults]\nFailRegisterWrites=0x8114\n", 1, "NG/write",
                   "bank selection failed at 0x0000: the camera refused the request (hr "
                   "0x8007001f)"},
        ReasonCase{"FlashCompare", "factory --image image.bin", kCylWrite,
                   "[Faults]\nFlashReadFlips=17:-1\n", 1, "NG/compare",
                   "compare failed at 0x0011: expected 66, read 99 (attempt 1 of 1)"},
        ReasonCase{"RestartLost", "factory --image image.bin", kCylWrite,
                   "[Camera]\nB007=1\nRestartAbsent=1000\n", 1, "NG/restart-lost",
                   "the camera did not come back after its restart (120 tries in 123 s): no camera "
                   "found (0 video devices)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, ACompareOutcomeNamesTheAddressTheBytesAndTheAttempt) {
  // CompareTimes=3 allows three compares, and the flip applies to all of them, so the outcome
  // reports attempt 3 of 3.
  Write(dir_ / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nCompareTimes=3\n");
  // Byte 260 is address 0x0104, which lies past the first 256 bytes of the 512-byte image.
  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nEepromReadFlips=260:-1\n");
  WriteBytes(dir_ / "image.bin", Pattern(512));
  const Outcome run = Factory("--image image.bin --family bex");
  EXPECT_EQ(run.status, 1);
  ASSERT_GE(run.log.size(), 2u);
  // The second-to-last line is the outcome event, which also carries the address as a decimal
  // number, the expected and found bytes as hex text, and the attempt count.
  EXPECT_EQ(run.log[run.log.size() - 2],
            "{\"ev\":\"outcome\",\"result\":\"NG\",\"reason\":\"compare\",\"detail\":\"compare "
            "failed at 0x0104: expected 11, read ee (attempt 3 of 3)\",\"address\":260,"
            "\"expected\":\"11\",\"found\":\"ee\",\"attempt\":3}");
}

TEST_F(StationTest, VersionAndHelp) {
  // --version needs no settings or camera and prints only the program name and its version.
  Outcome run = Station("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "eeprom-station 1.17\n");
  run = Station("--help");
  EXPECT_EQ(run.status, 0);
  // The help text must name both commands, factory and update.
  EXPECT_THAT(run.out, HasSubstr("factory"));
  EXPECT_THAT(run.out, HasSubstr("update"));
}

}  // namespace
}  // namespace stationtest
