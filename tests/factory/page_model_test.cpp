// The factory page's logic: opening, loading, the firmware gate and the start of a job.
#include "factory/page_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "diag/caption.h"
#include "diag/texts.h"
#include "diag/worker_thread.h"
#include "factory/result_color.h"
#include "factory_fixture.h"

namespace ftest {
namespace {

using ::testing::ElementsAre;

// Extends FactoryTest's settings, camera and recorded output with two helpers: writing an image
// file byte for byte, and pressing the button until its job has ended.
class PageModelTest : public FactoryTest {
 protected:
  void WriteImage(const std::string& path, const Bytes& bytes) {
    // The binary stream keeps newline translation from altering the bytes, and the temporary
    // stream is closed at the end of the statement, before any load reads the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // Runs one press of the read/write button to its end; whether a job started.
  bool Press(factory::FactoryPageModel& page, factory::PageView* view) {
    diag::WorkerThread worker;
    const bool started = page.StartJob(view, &worker);
    // The worker is joined only when StartJob actually started it, so a refused press returns at
    // once, and every state check after Press sees the job finished.
    if (worker.Started()) worker.Join();
    return started;
  }
};

// Checks the caption both raw and as displayed: the raw caption holds a doubled ampersand that
// DisplayCaption turns into one, while the other captions pass unchanged. NeedCompare=5 and
// NeedWriteEEPROM=-1 still turn their flag on, and an empty section gives an empty caption.
TEST_F(PageModelTest, GroupCaptionFollowsTheTwoFlags) {
  struct Case {
    const char* settings;
    const char* raw;
    const char* shown;
  };
  for (const Case& c :
       {Case{"NeedWriteEEPROM=1\nNeedCompare=1", "   Write && Verify EEPROM   ",
             "   Write & Verify EEPROM   "},
        Case{"NeedCompare=5", "   Verify EEPROM   ", "   Verify EEPROM   "},
        Case{"NeedWriteEEPROM=-1", "   Write EEPROM   ", "   Write EEPROM   "}, Case{"", "", ""}}) {
    WriteSettings(std::string("[Setting]\n") + c.settings + "\n");
    factory::FactoryPageModel page;
    ASSERT_TRUE(page.Init());
    EXPECT_EQ(page.state().group_caption_raw, c.raw);
    EXPECT_EQ(factory::DisplayCaption(page.state().group_caption_raw), c.shown);
  }
}

TEST_F(PageModelTest, OpeningShowsTheFamilyAndPaintsRed) {
  struct Case {
    const char* value;
    int32_t chip_type;
  };
  // Chip types 1 and 2 are kept as read, while 3 and -1 fall back to 0.
  for (const Case& c : {Case{"2", 2}, Case{"1", 1}, Case{"3", 0}, Case{"-1", 0}}) {
    WriteSettings(std::string("[Setting]\nChipType=") + c.value + "\n");
    // Runs before each page so that the red checked below is not left over from the previous case.
    factory::ResetResultColor();
    factory::FactoryPageModel page;
    ASSERT_TRUE(page.Init());
    const auto state = page.state();
    EXPECT_EQ(state.chip_type, c.chip_type) << c.value;
    // With no image loaded, load and the radios are on, read/write is off and the result is empty.
    EXPECT_TRUE(state.load_enabled);
    EXPECT_FALSE(state.read_write_enabled);
    EXPECT_TRUE(state.radios_enabled);
    EXPECT_EQ(state.result, "");
    EXPECT_EQ(factory::ResultColor.load(), factory::kResultRed);
  }
}

TEST_F(PageModelTest, StartUpLoadLocksLoadAndTheRadios) {
  Bytes image = Pattern(64);
  // The version text prints byte 7 then byte 6 as hex, so 0x01 and 0x28 give "0128".
  image[6] = 0x28;
  image[7] = 0x01;
  WriteImage("start.bin", image);
  // With UseIniFilePath=1, Init loads BinFilePath itself, and the path is kept as written,
  // backslash included, as the file name.
  WriteSettings("[Setting]\nUseIniFilePath=1\nBinFilePath=.\\start.bin\nChipType=1\n");
  factory::FactoryPageModel page;
  ASSERT_TRUE(page.Init());
  const auto state = page.state();
  // A successful start-up load locks load and the chip radios and turns read/write on.
  EXPECT_FALSE(state.load_enabled);
  EXPECT_FALSE(state.radios_enabled);
  EXPECT_TRUE(state.read_write_enabled);
  EXPECT_EQ(state.file_name, ".\\start.bin");
  EXPECT_EQ(state.version, "0128");
  EXPECT_EQ(state.chip_type, 1);
  EXPECT_EQ(page.image().bytes, image);
}

TEST_F(PageModelTest, FailedStartUpLoadLeavesAPageThatCanDoNothing) {
  // The two ways the start-up load fails are a missing named file and no BinFilePath at all.
  for (const char* settings :
       {"UseIniFilePath=1\nBinFilePath=nothing.bin\n", "UseIniFilePath=1\n"}) {
    WriteSettings(std::string("[Setting]\nNeedWriteEEPROM=1\nChipType=2\n") + settings);
    factory::FactoryPageModel page;
    // Either way Init returns false and blanks the page: file name, chip type and caption are
    // cleared although the settings set them, and neither button is enabled.
    EXPECT_FALSE(page.Init());
    const auto state = page.state();
    EXPECT_FALSE(state.load_enabled);
    EXPECT_FALSE(state.read_write_enabled);
    EXPECT_EQ(state.file_name, "");
    EXPECT_EQ(state.chip_type, 0);
    EXPECT_EQ(state.group_caption_raw, "");
  }
  // Each failed Init shows the same owned box once, so the two cases give two entries.
  EXPECT_THAT(boxes_.shown(), ElementsAre("ERROR: Can not open Bin file ! [owned]",
                                          "ERROR: Can not open Bin file ! [owned]"));
}

TEST_F(PageModelTest, StartUpLoadCanBeLeftToTheCaller) {
  WriteSettings("[Setting]\nUseIniFilePath=1\nBinFilePath=nothing.bin\n");
  factory::FactoryPageModel page;
  // Init(false) skips the start-up load even with UseIniFilePath=1 and a missing file, so Init
  // succeeds, load stays on and no box appears.
  EXPECT_TRUE(page.Init(false));
  EXPECT_TRUE(page.state().load_enabled);
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(PageModelTest, LoadShowsTheNameFirstAndKeepsTheOldImageOnFailure) {
  factory::FactoryPageModel page;
  ASSERT_TRUE(page.Init());
  Bytes first = Pattern(16);
  // Byte 6 as 0x00 and byte 7 as 0xAB give the lower-case text "ab00".
  first[6] = 0x00;
  first[7] = 0xAB;
  WriteImage("first.bin", first);
  ASSERT_TRUE(page.LoadFromPath("first.bin", "first.bin"));
  EXPECT_TRUE(page.state().read_write_enabled);
  EXPECT_EQ(page.state().version, "ab00");

  // A failed load still records the new file name, but the version, the image bytes and read/write
  // stay those of first.bin.
  EXPECT_FALSE(page.LoadFromPath("gone.bin", "gone.bin"));
  const auto state = page.state();
  EXPECT_EQ(state.file_name, "gone.bin");
  EXPECT_EQ(state.version, "ab00");
  EXPECT_TRUE(state.read_write_enabled);
  EXPECT_EQ(page.image().bytes, first);
}

TEST_F(PageModelTest, NoJobWithoutAnImage) {
  UseCamera("");
  factory::FactoryPageModel page;
  ASSERT_TRUE(page.Init());
  // With no image loaded the press is refused before the camera is used, so nothing is recorded in
  // Lines().
  EXPECT_FALSE(Press(page, &view_));
  EXPECT_TRUE(Lines().empty());
}

// One firmware-gate case: the camera section, whether the press should start a job, and the box
// text expected when it should not.
struct GateCase {
  const char* name;
  const char* camera;
  bool started;
  const char* box;  // "" for none
};

// Lets gtest name a case by its name field in test output.
void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.name;
}

class FirmwareGateTest : public PageModelTest, public ::testing::WithParamInterface<GateCase> {};

// The settings name no ChipType, so the page runs as chip type 0, the Arn row, which is the family
// with the firmware gate.
TEST_P(FirmwareGateTest, OnlyVersionsFrom70528OnStartAnArnJob) {
  const GateCase& c = GetParam();
  WriteSettings("[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\n");
  UseCamera(c.camera);
  WriteImage("a.bin", Pattern(64));
  factory::FactoryPageModel page;
  ASSERT_TRUE(page.Init());
  ASSERT_TRUE(page.LoadFromPath("a.bin", "a.bin"));
  EXPECT_EQ(Press(page, &view_), c.started);
  // A refusal shows exactly one box, leaves read/write on and makes no view calls; a pass runs the
  // job to an "OK" result.
  if (*c.box != 0) {
    EXPECT_THAT(boxes_.shown(), ElementsAre(c.box));
    EXPECT_TRUE(page.state().read_write_enabled);
    EXPECT_TRUE(view_.calls().empty());
  } else {
    EXPECT_TRUE(boxes_.shown().empty());
    EXPECT_EQ(page.state().result, "OK");
  }
}

// 7.5.28 is the lowest accepted version and 7.5.27 is refused. 6.150.28 passes although its first
// part is below 7, so a second part above 99 is enough. An absent camera fails the read itself and
// gets its own message.
INSTANTIATE_TEST_SUITE_P(
    Versions, FirmwareGateTest,
    ::testing::Values(GateCase{"Exactly70528", "[Camera]\nFirmwareVersion=7.5.28\n", true, ""},
                      GateCase{"Below", "[Camera]\nFirmwareVersion=7.5.27\n", false,
                               "ERROR: Firmware version is too old !"},
                      GateCase{"MinorAbove99", "[Camera]\nFirmwareVersion=6.150.28\n", true, ""},
                      GateCase{"Highest", "[Camera]\nFirmwareVersion=255.255.255\n", true, ""},
                      GateCase{"NoCamera", "[Camera]\nPresent=0\n", false,
                               "ERROR: Read Firmware version failed !"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageModelTest, UnreadableFirmwareAlsoMarksTheCaption) {
  UseCamera("[Camera]\nPresent=0\n");
  WriteImage("a.bin", Pattern(64));
  factory::FactoryPageModel page;
  ASSERT_TRUE(page.Init());
  ASSERT_TRUE(page.LoadFromPath("a.bin", "a.bin"));
  EXPECT_FALSE(Press(page, &view_));
  // Besides refusing the job, a failed firmware read appends kNoDeviceSuffix to the sheet caption.
  EXPECT_EQ(diag::SheetCaption(), std::string(diag::kSheetCaption) + diag::kNoDeviceSuffix);
}

TEST_F(PageModelTest, DovAndCylReadNoFirmwareRegister) {
  // Chip types 1 and 2 start their job even with a 1.0.0 camera, which the Arn gate would refuse,
  // and none of their recorded job operations contains "1a81".
  for (int32_t family : {1, 2}) {
    UseCamera("[Camera]\nFirmwareVersion=1.0.0\n");
    ClearLines();
    WriteImage("a.bin", Pattern(64));
    factory::FactoryPageModel page;
    ASSERT_TRUE(page.Init());
    ASSERT_TRUE(page.LoadFromPath("a.bin", "a.bin"));
    // Set after loading, the chip type decides which family the next press runs.
    page.SetChipType(family);
    EXPECT_TRUE(Press(page, &view_));
    for (const std::string& op : JobOps()) EXPECT_EQ(op.find("1a81"), std::string::npos) << op;
    EXPECT_EQ(page.state().result, "OK");
  }
}

TEST_F(PageModelTest, AnUnknownFamilyStartsNothing) {
  UseCamera("");
  WriteImage("a.bin", Pattern(64));
  factory::FactoryPageModel page;
  ASSERT_TRUE(page.Init());
  ASSERT_TRUE(page.LoadFromPath("a.bin", "a.bin"));
  // Chip type 3 has no table row, so the press is refused and the camera record stays empty.
  page.SetChipType(3);
  EXPECT_FALSE(Press(page, &view_));
  EXPECT_TRUE(Lines().empty());
}

// While a job runs, a second press and a load are refused; the page follows the job.
class ProbingView final : public factory::PageView {
 public:
  // Each probe result starts at the opposite of its expected value, so a probe that never ran
  // fails the test.
  factory::FactoryPageModel* page = nullptr;
  bool running_seen = false;
  bool second_start = true;
  bool load_during_job = true;

  void SetProgressPos(int) override {}
  // Disabling read/write marks a running job. At that moment the probe checks that JobRunning is
  // true, that a second StartJob is refused and that loading b.bin fails. Enable calls, and calls
  // before page is set, do nothing.
  void EnableReadWriteButton(bool enabled) override {
    if (enabled || page == nullptr) return;
    running_seen = page->JobRunning();
    diag::WorkerThread other;
    second_start = page->StartJob(this, &other);
    load_during_job = page->LoadFromPath("b.bin", "b.bin");
  }
  void SetResultText(const std::string&) override {}
};

TEST_F(PageModelTest, OneJobAtATimeAndTheImageStaysPutWhileItRuns) {
  WriteSettings("[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n");
  UseCamera("");
  WriteImage("a.bin", Pattern(64));
  // b.bin differs from a.bin in size and content, so a load slipping through during the job would
  // show in the held image.
  WriteImage("b.bin", Pattern(99, 7));
  factory::FactoryPageModel page;
  ASSERT_TRUE(page.Init());
  ASSERT_TRUE(page.LoadFromPath("a.bin", "a.bin"));
  int ended_with = -1;
  page.SetJobEndedCallback([&](int result) { ended_with = result; });
  ProbingView view;
  view.page = &page;
  ASSERT_TRUE(Press(page, &view));
  EXPECT_TRUE(view.running_seen);
  EXPECT_FALSE(view.second_start);
  EXPECT_FALSE(view.load_during_job);
  // The end callback receives 1 for this successful run.
  EXPECT_EQ(ended_with, 1);
  const auto state = page.state();
  // Afterwards the page is idle: read/write is back on, the result is OK, progress is reset to 0
  // and the file name is still a.bin.
  EXPECT_FALSE(state.job_running);
  EXPECT_TRUE(state.read_write_enabled);
  EXPECT_EQ(state.result, "OK");
  EXPECT_EQ(state.progress, 0);
  EXPECT_EQ(state.file_name, "a.bin");
  // The held image comes back with its first two bytes set to 0xAA and 0x55, and the rest
  // unchanged from a.bin's pattern.
  Bytes written = Pattern(64);
  written[0] = 0xAA;
  written[1] = 0x55;
  EXPECT_EQ(page.image().bytes, written);
}

// The record takes the pre and post list entries at the chip type's index, the image pointer and
// length, and CompareTimes. Skip fields are copied only for chip type 1. Type 0 leaves them as
// found, and type 2 zeroes SkipSwitch but leaves SkipStart alone.
TEST(FillFactoryJobParams, CopiesTheChosenFamilysListsAndItsSkipFields) {
  config::FactorySettings s;
  s.NeedCompare = 1;
  s.NeedWriteEEPROM = 2;
  s.CompareTimes = 4;
  s.lists.pre.resize(3);
  s.lists.post.resize(3);
  s.lists.pre[0].count = 1;
  s.lists.pre[1].count = 2;
  s.lists.pre[2].count = 3;
  s.lists.post[1].count = 20;
  s.lists.pre[1].address[19] = 0x1234;  // beyond the count, copied all the same
  s.SkipSwitch = 1;
  s.skip[4] = {0x100, 16};
  jobs::ImageBuffer image;
  image.bytes = {1, 2, 3};

  factory::FactoryJobParamsRecord p;
  // Skip fields are preset to odd values so that a fill which leaves them alone can be told from
  // one which writes them.
  p.SkipSwitch = 9;
  p.SkipStart[4] = 77;
  factory::FillFactoryJobParams(s, 0, nullptr, &image, &p);
  EXPECT_EQ(p.cmd.count, 1);
  EXPECT_EQ(p.SkipSwitch, 9);  // the Arn job does not read them
  EXPECT_EQ(p.SkipStart[4], 77);
  // The record points at the image's own buffer rather than holding a separate copy.
  EXPECT_EQ(p.image, image.data());
  EXPECT_EQ(p.length, 3u);
  EXPECT_EQ(p.CompareTimes, 4);

  factory::FillFactoryJobParams(s, 1, nullptr, &image, &p);
  EXPECT_EQ(p.cmd.count, 2);
  EXPECT_EQ(p.cmd.address[19], 0x1234);
  EXPECT_EQ(p.postcmd.count, 20);
  EXPECT_EQ(p.SkipSwitch, 1);
  EXPECT_EQ(p.SkipStart[4], 0x100);
  EXPECT_EQ(p.SkipCount[4], 16);

  // Reset to 55 so that chip type 2's handling of SkipStart can be told apart from the 0x100 chip
  // type 1 wrote.
  p.SkipStart[4] = 55;
  factory::FillFactoryJobParams(s, 2, nullptr, &image, &p);
  EXPECT_EQ(p.cmd.count, 3);
  EXPECT_EQ(p.SkipSwitch, 0);
  EXPECT_EQ(p.SkipStart[4], 55);
}

}  // namespace
}  // namespace ftest
