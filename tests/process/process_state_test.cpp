// The list of process-wide state: every value it names goes back to its start.
#include "process/process_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "camera/binding.h"
#include "camera/commands.h"
#include "config/profile.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/outcome.h"
#include "diag/result_log.h"
#include "diag/texts.h"
#include "factory/job_params.h"
#include "factory/result_color.h"
#include "support/scratch_dir.h"
#include "userupdate/job_params.h"

namespace {

// A Result.log record lost, as a job on a station whose Result.log is a folder loses it.
void LoseAResultLogRecord() {
  tsupport::ScratchDir scratch("process");
  std::filesystem::create_directory(diag::kResultLogFile);
  EXPECT_EQ(diag::LogResult("Compare failed ! \n"), 0);
}

// Moves every value of the list away from its start, as a job would leave it.
void Disturb() {
  LoseAResultLogRecord();
  ASSERT_EQ(diag::LostResultRecords(), 1);
  camera::BoundCamera.ExtensionNodeId = 2;
  camera::BoundCamera.HasTopology = 1;
  camera::BoundCamera.path = "\\\\?\\usb#vid_5a1e";
  camera::SetDeviceSelector("1-2.3");
  camera::FlashIdentification = {0xEF4013, 1, "Winbond"};
  config::FactoryMode.store(0);
  config::CheckVIDPID.store(1);
  diag::SetSheetCaption("a caption a one-shot request left");
  diag::outcome::Record(diag::outcome::Reason::kCompare, "compare failed at 0x0002");
  config::SetSettingsFile("line/station.ini");
  config::SetSettingOverrides({{"Setting", "NeedCompare", "0"}});
  factory::FactoryJobParams.length = 96;
  factory::FactoryJobParams.NeedWriteEEPROM = 1;
  factory::FactoryJobParams.CompareTimes = 3;
  factory::ResultColor.store(factory::kResultGreen);
  userupdate::UserJobParams.length = 64;
  userupdate::UserJobParams.CompareTimes = 4;
}

void ExpectStart() {
  EXPECT_FALSE(camera::BoundCamera.filter);
  EXPECT_FALSE(camera::BoundCamera.topology);
  EXPECT_FALSE(camera::BoundCamera.control);
  EXPECT_EQ(camera::BoundCamera.ExtensionNodeId, -1);
  EXPECT_EQ(camera::BoundCamera.HasTopology, 0);
  EXPECT_EQ(camera::BoundCamera.path, "");
  EXPECT_EQ(camera::DeviceSelector(), "");
  EXPECT_EQ(camera::FlashIdentification.FlashJedecId, 0u);
  EXPECT_EQ(camera::FlashIdentification.FlashIsSst, 0u);
  EXPECT_EQ(camera::FlashIdentification.FlashVendorName, "");
  EXPECT_EQ(config::FactoryMode.load(), 1);
  EXPECT_EQ(config::CheckVIDPID.load(), 0);
  EXPECT_EQ(diag::SheetCaption(), diag::kSheetCaption);
  EXPECT_EQ(diag::LostResultRecords(), 0);
  EXPECT_EQ(diag::outcome::Last().reason, diag::outcome::Reason::kNone);
  EXPECT_EQ(diag::outcome::Count(), 0u);
  EXPECT_EQ(config::SettingsFile(), config::kSettingsFile);
  EXPECT_TRUE(config::SettingOverrides().empty());
  EXPECT_EQ(factory::FactoryJobParams.length, 0u);
  EXPECT_EQ(factory::FactoryJobParams.NeedWriteEEPROM, 0);
  EXPECT_EQ(factory::FactoryJobParams.CompareTimes, 1);
  EXPECT_EQ(factory::ResultColor.load(), 0u);
  EXPECT_EQ(userupdate::UserJobParams.length, 0u);
  EXPECT_EQ(userupdate::UserJobParams.CompareTimes, 1);
}

TEST(ProcessState, ResetPutsEveryListedValueBackToItsStart) {
  Disturb();
  process::ResetProcessState();
  ExpectStart();
}

TEST(ProcessState, TheScopedGuardResetsWhenMadeAndWhenItGoes) {
  Disturb();
  {
    process::ScopedProcessState guard;
    ExpectStart();
    Disturb();
  }
  ExpectStart();
}

}  // namespace
