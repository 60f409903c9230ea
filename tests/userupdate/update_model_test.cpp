// The update dialog's start sequence (UserUpdateModel) against the simulated camera.
#include "userupdate/update_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "job_fixture.h"
#include "userupdate/job_params.h"

namespace uutest {
namespace {

using userupdate::UserJobParams;
using userupdate::UserUpdateModel;

// Caption of every error box these tests expect.
constexpr char kError[] = "ERROR";

// Section "UserUpdate" with the image file and the given extra lines; every family's lists
// differ so that the test sees which ones the job got.
std::string Settings(const std::string& extra) {
  // Each family's pre-write (cmd) and post-write (Postcmd) list uses its own addresses: 4096/4097
  // for Arn, 8192/65535/8193 for Bex, 12288/12289 for Cyl. The first register write in a session
  // therefore shows whose list reached the job. `extra` is appended last.
  return "[UserUpdate]\nBinFilePath=image.bin\n"
         "Eeprom_Arn_cmd_Num=1\nEeprom_Arn_cmd_Adr_0=4096\n"
         "Eeprom_Arn_cmd_Val_0=1\nEeprom_Arn_Postcmd_Num=1\nEeprom_Arn_Postcmd_Adr_0=4097\n"
         "Eeprom_Arn_Postcmd_Val_0=2\n"
         "Eeprom_Bex_cmd_Num=2\nEeprom_Bex_cmd_Adr_0=8192\nEeprom_Bex_cmd_Val_0=3\n"
         "Eeprom_Bex_cmd_Adr_1=65535\nEeprom_Bex_cmd_Val_1=4\n"
         "Eeprom_Bex_Postcmd_Num=1\nEeprom_Bex_Postcmd_Adr_0=8193\nEeprom_Bex_Postcmd_Val_0=5\n"
         "Eeprom_Cyl_cmd_Num=1\nEeprom_Cyl_cmd_Adr_0=12288\nEeprom_Cyl_cmd_Val_0=6\n"
         "Eeprom_Cyl_Postcmd_Num=1\nEeprom_Cyl_Postcmd_Adr_0=12289\nEeprom_Cyl_Postcmd_Val_0=7\n" +
         extra;
}

using UpdateModel = JobFixture;

TEST_F(UpdateModel, BexStartFillsUserJobParamsWithTheFamilysListsAndRunsTheJob) {
  WriteSettings(
      Settings("ChipType=1\nNeedCompare=1\nNeedWriteEEPROM=1\nEraseEEPROM=1\nCompareTimes=0\n"
               "DelayTime=11\nPostDelayTime=12\n"));
  const std::vector<uint8_t> image = PatternImage(96);
  WriteFile("image.bin", image);
  UseCamera("");

  UserUpdateModel model;
  EXPECT_FALSE(model.JobStarted());
  // Before Start no job exists, so JobEnded is true while JobStarted is false.
  EXPECT_TRUE(model.JobEnded());  // nothing to wait for yet
  ASSERT_TRUE(model.Start(&progress_));
  model.WaitForJob();
  EXPECT_TRUE(model.JobEnded());
  EXPECT_EQ(model.JobResult(), 1u);

  // UserJobParams is a global that the model fills before starting the job; it is read here after
  // the job ended.
  const auto& p = UserJobParams;
  EXPECT_EQ(p.dialog, &progress_);
  EXPECT_EQ(p.image, model.ImageData());
  EXPECT_EQ(p.length, 96u);
  EXPECT_EQ(p.NeedCompare, 1);
  EXPECT_EQ(p.NeedWriteEEPROM, 1);
  EXPECT_EQ(p.EraseEEPROM, 1);
  EXPECT_EQ(p.CompareTimes, 1);  // 0 is raised to 1
  EXPECT_EQ(p.DelayTime, 11);
  EXPECT_EQ(p.PostDelayTime, 12);
  // The Bex lists: pre-write entries 8192→3 and 65535→4, and post-write entry 8193→5.
  EXPECT_EQ(p.cmd.count, 2);
  EXPECT_EQ(p.cmd.address[0], 8192);
  EXPECT_EQ(p.cmd.value[0], 3);
  EXPECT_EQ(p.cmd.address[1], 65535);
  EXPECT_EQ(p.postcmd.count, 1);
  EXPECT_EQ(p.postcmd.address[0], 8193);
  EXPECT_EQ(p.postcmd.value[0], 5);

  // No firmware gate for family Bex: the job's own binding is the first camera access.
  const auto ops = Ops({.progress = false});
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[0], "bind 1 " + CameraPath());
  // WriteRegister(0x2000 = 8192, 3), the first Bex pre-write entry, with address bytes 00 then 20.
  EXPECT_EQ(ops[1], "set4 20002003");
  EXPECT_EQ(ops[2], "sleep 40");
  // The job signed the dialog's own image.
  EXPECT_EQ(model.ImageData()[0], 0xAA);
  // Bytes 0 and 1 hold the signature the job wrote, so only bytes 2 to 95 are compared with the
  // file.
  EXPECT_EQ(Eeprom(2, 94), std::vector<uint8_t>(image.begin() + 2, image.end()));
  // For a 96-byte image, 2 * 1600 / 96 is 33 in integer division, so the last position is 83.
  EXPECT_EQ(progress_.positions().back(), 50 + 2 * 1600 / 96);
}

TEST_F(UpdateModel, FirmwareGateOfFamilyArn) {
  struct Case {
    const char* version;
    bool passes;
  };
  // 6.150.28 passes while 6.99.99 and 7.5.27 fail. The cases pin exactly which of these versions
  // the gate lets through.
  for (const Case& c : {Case{"7.5.28", true}, Case{"7.5.27", false}, Case{"6.99.99", false},
                        Case{"8.0.0", true}, Case{"6.150.28", true}}) {
    SCOPED_TRACE(c.version);
    WriteSettings(Settings("ChipType=0\n"));
    WriteFile("image.bin", PatternImage(32));
    UseCamera(std::string("[Camera]\nFirmwareVersion=") + c.version + "\n");
    // Boxes and the session log carry over between iterations, so the boxes are cleared and the
    // log is read only from the mark.
    boxes_.Clear();
    const size_t mark = Mark();
    UserUpdateModel model;
    EXPECT_EQ(model.Start(&progress_), c.passes);
    model.WaitForJob();
    EXPECT_EQ(model.JobStarted(), c.passes);
    EXPECT_TRUE(model.JobEnded());

    // Four one-shot register reads, each binding the camera for itself.
    unsigned a = 0, b = 0, cc = 0;
    // The three numbers of the version are what the simulated camera reports at 0x811A to 0x811C;
    // 0x811D reads 0.
    ASSERT_EQ(std::sscanf(c.version, "%u.%u.%u", &a, &b, &cc), 3);
    Wire gate;
    const uint16_t regs[] = {0x811A, 0x811B, 0x811C, 0x811D};
    const unsigned values[] = {a, b, cc, 0};
    for (int i = 0; i < 4; ++i) {
      // ReadRegister's two halves, each in a binding of its own.
      const uint8_t lo = static_cast<uint8_t>(regs[i]), hi = static_cast<uint8_t>(regs[i] >> 8);
      gate.Bind(CameraPath()).Set(4, {0x00, lo, hi, 0x00}).Release();
      gate.Bind(CameraPath()).Get(4, {0x00, lo, hi, static_cast<uint8_t>(values[i])}).Release();
    }
    const auto ops = OpsSince(mark, {.progress = false});
    ASSERT_GE(ops.size(), gate.ops.size());
    // 4 registers × 2 halves × (bind, request, release) = 24 gate operations, compared exactly.
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 24), gate.ops);
    if (c.passes) {
      // The Arn job with the Arn lists.
      EXPECT_EQ(ops[24], "bind 1 " + CameraPath());
      // WriteRegister(0x1000 = 4096, 1), the first Arn pre-write entry.
      EXPECT_EQ(ops[25], "set4 20001001");
      EXPECT_EQ(model.JobResult(), 1u);
    } else {
      // On refusal only the error box follows the 24 gate operations, making 25 in all.
      EXPECT_EQ(ops.size(), 25u);
      EXPECT_EQ(ops[24], "message ERROR|Firmware version is too old !|16");
      EXPECT_EQ(boxes_.boxes(),
                (std::vector<Box>{{kError, "Firmware version is too old !", 16, false}}));
    }
  }
}

TEST_F(UpdateModel, UnreadableFirmwareStopsAtTheFirstFailedRead) {
  WriteSettings(Settings("ChipType=0\n"));
  WriteFile("image.bin", PatternImage(32));
  UseCamera("[Camera]\nPresent=0\n");
  UserUpdateModel model;
  EXPECT_FALSE(model.Start(&progress_));
  // The sequence stops after the failed first bind: no further gate reads, only the error box.
  EXPECT_EQ(Ops(), (std::vector<std::string>{"bind 0",
                                             "message ERROR|Read Firmware version failed !|16"}));
  EXPECT_EQ(boxes_.boxes(),
            (std::vector<Box>{{kError, "Read Firmware version failed !", 16, false}}));
}

TEST_F(UpdateModel, ChipTypeOutOfRangeIsTracedAsReadAndRunsTheArnJobWithItsGate) {
  // Both an above-range value and a negative ChipType fall back to family 0.
  for (const char* chip_type : {"5", "-1"}) {
    SCOPED_TRACE(chip_type);
    WriteSettings(Settings(std::string("ChipType=") + chip_type + "\n"));
    WriteFile("image.bin", PatternImage(20));
    UseCamera("");
    CaptureTrace();
    // Trace lines accumulate across iterations, so only the lines added after this count are
    // examined.
    const size_t trace_mark = trace_.lines().size();
    const size_t mark = Mark();
    UserUpdateModel model;
    ASSERT_TRUE(model.Start(&progress_));
    model.WaitForJob();
    EXPECT_EQ(model.ChipType(), 0);
    const auto traces = trace_.lines();
    ASSERT_GE(traces.size(), trace_mark + 3);
    // The traced value is the one in the file, before the fallback to 0 checked above.
    EXPECT_EQ(traces[trace_mark], std::string("m_ChipType = ") + chip_type);
    EXPECT_EQ(traces[trace_mark + 1], "FilePath = image.bin");
    EXPECT_EQ(traces[trace_mark + 2], "realsize = 20");
    // The gate's first read, then later the Arn job's pre-write list.
    const auto ops = OpsSince(mark);
    // ops[0] is the gate's bind, and ops[1] its first request, the set half of reading 0x811A.
    EXPECT_EQ(ops[1], "set4 001a8100");
    EXPECT_NE(std::find(ops.begin(), ops.end(), "set4 20001001"), ops.end());
  }
}

TEST_F(UpdateModel, ImageThatCannotBeLoadedStopsBeforeAnyCameraAccess) {
  // Four ways to lack a loadable image: no BinFilePath key, an empty one, a missing file, and an
  // empty settings file.
  for (const char* settings : {"[UserUpdate]\nChipType=0\n", "[UserUpdate]\nBinFilePath=\n",
                               "[UserUpdate]\nChipType=1\nBinFilePath=missing.bin\n", ""}) {
    SCOPED_TRACE(settings);
    WriteSettings(settings);
    UseCamera("");
    boxes_.Clear();
    const size_t mark = Mark();
    UserUpdateModel model;
    EXPECT_FALSE(model.Start(&progress_));
    EXPECT_FALSE(model.JobStarted());
    EXPECT_TRUE(model.JobEnded());
    // Owned by the dialog, unlike the camera's and the jobs' boxes.
    EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{kError, "Can not open Bin file !", 16, true}}));
    EXPECT_EQ(OpsSince(mark),
              (std::vector<std::string>{"message ERROR|Can not open Bin file !|16"}));
    // The simulated camera counts the requests it served; zero means the camera was never touched.
    EXPECT_EQ(sim().RequestCount(), 0u);
  }
}

TEST_F(UpdateModel, EmptyImageLoadsAndTheJobRunsWithIt) {
  WriteSettings(Settings("ChipType=2\nNeedCompare=1\n"));
  // A zero-length file still loads, unlike a missing one.
  WriteFile("image.bin", {});
  UseCamera("");
  UserUpdateModel model;
  ASSERT_TRUE(model.Start(&progress_));
  model.WaitForJob();
  EXPECT_EQ(model.ImageLength(), 0u);
  EXPECT_EQ(UserJobParams.length, 0u);
  EXPECT_EQ(model.JobResult(), 1u);
  EXPECT_EQ(boxes_.boxes().back().text, "Update Flash succesful !");
}

TEST_F(UpdateModel, TheSequenceRunsOnce) {
  WriteSettings(Settings("ChipType=2\n"));
  WriteFile("image.bin", PatternImage(8));
  UseCamera("");
  UserUpdateModel model;
  ASSERT_TRUE(model.Start(&progress_));
  model.WaitForJob();
  const size_t mark = Mark();
  // A second Start on the same model is refused and sends nothing, and the first job's state stays
  // as it was.
  EXPECT_FALSE(model.Start(&progress_));
  EXPECT_TRUE(OpsSince(mark).empty());
  EXPECT_TRUE(model.JobStarted());
  EXPECT_EQ(model.JobResult(), 1u);
}

}  // namespace
}  // namespace uutest
