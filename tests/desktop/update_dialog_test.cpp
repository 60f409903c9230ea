// The user face's "Update" dialog from its opening to its close.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include "desktop/userupdate/user_update_dialog.h"
#include "desktop_fixture.h"
#include "os/digest.h"
#include "results/store.h"

namespace {

using apptest::DesktopTest;
using desktop::CUserUpdate;

// Drives the user face's CUserUpdate dialog from show to its own close, against the simulated
// camera and the fixture's recording message boxes. Each test writes a [UserUpdate] settings file
// and an image and builds the dialog with the short kFast timings. RunToClose then shows the
// dialog, waits for finished and checks that the start sequence ran once. The argument of
// startSequenceRan tells whether the job began. The tests then check the single box shown and its
// owner, the model's job result, the EEPROM contents or the stored row. Key and close handling are
// checked with the job held by the gate clock, and Escape is checked before the start has run.
class UpdateDialogTest : public DesktopTest {
 protected:
  // Opens the dialog with short timers and waits until it has closed itself.
  void RunToClose(CUserUpdate& dialog, QSignalSpy& started) {
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // The dialog closes itself, and finished must arrive within ten seconds.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(started.size(), 1);
    EXPECT_FALSE(dialog.isVisible());
  }
  // Both timer values are 1, so the start and the close follow without waiting; the Esc test uses
  // 60000 as the first value, so the start has not run when Escape arrives.
  static constexpr CUserUpdate::Timing kFast{1, 1};
};

TEST_F(UpdateDialogTest, TemplateLook) {
  CUserUpdate dialog(kFast, nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Update");
  // The size and the 0 to 100 bar range follow the dialog template, and the bar keeps the
  // template's control name.
  EXPECT_EQ(dialog.size(), QSize(464, 54));
  EXPECT_EQ(dialog.progressBar()->objectName(), "IDC_1035");
  EXPECT_EQ(dialog.progressBar()->minimum(), 0);
  EXPECT_EQ(dialog.progressBar()->maximum(), 100);
  // With no system menu and no close button, the title bar offers no way to close the dialog.
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(UpdateDialogTest, SuccessfulUpdateReportsAndCloses) {
  UseCamera("");
  WriteImage("fw.bin", apptest::Pattern(256));
  WriteSettings("[UserUpdate]\nChipType=1\nNeedWriteEEPROM=1\nNeedCompare=1\nBinFilePath=" +
                Path("fw.bin") + "\n");
  CUserUpdate dialog(kFast, nullptr);
  // The probe reads the bar's value at the moment each box is shown, which fills progress_then
  // below.
  SetBoxProbe([&] { return dialog.progressBar()->value(); });
  QSignalSpy started(&dialog, &CUserUpdate::startSequenceRan);
  RunToClose(dialog, started);
  EXPECT_EQ(started.at(0).at(0).toBool(), true);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Line(), "SUCCESS: Write EEPROM succesful !");
  // The success box has no parent window, unlike the two start failures below that the dialog
  // owns.
  EXPECT_EQ(boxes[0].parent, nullptr);
  // While the job's box is up the bar shows where the verification ended: the last block of
  // 256 bytes, (7 x 1600) / 256 + 50.
  EXPECT_EQ(boxes[0].progress_then, 93);
  EXPECT_EQ(sim_->Eeprom()[0], 0xAA);
  // JobResult is 1 on success; the no-camera test below sees 0.
  EXPECT_EQ(dialog.model().JobResult(), 1u);
}

TEST_F(UpdateDialogTest, AnUpdateIsRecordedWhereTheSettingsNameAStore) {
  UseCamera("");
  const apptest::Bytes image = apptest::Pattern(256);
  WriteImage("fw.bin", image);
  // A [Results] Store naming a sqlite file makes the finished update write one row there.
  WriteSettings("[UserUpdate]\nChipType=1\nNeedWriteEEPROM=1\nNeedCompare=1\nBinFilePath=" +
                Path("fw.bin") + "\n[Results]\nStore=sqlite:" + Path("line.db") + "\n");
  CUserUpdate dialog(kFast, nullptr);
  QSignalSpy started(&dialog, &CUserUpdate::startSequenceRan);
  RunToClose(dialog, started);
  std::unique_ptr<results::Store> store;
  std::vector<results::JobRecord> rows;
  std::string error;
  // Opening the same file with a separate store reads back what the dialog committed.
  ASSERT_TRUE(
      results::OpenStore({results::StoreChoice::Kind::kSqlite, Path("line.db")}, &store, &error))
      << error;
  ASSERT_TRUE(store->Select({}, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command, "update");
  EXPECT_EQ(rows[0].result, "SUCCESS");
  EXPECT_EQ(rows[0].reason, "ok");
  EXPECT_EQ(rows[0].family, "bex");
  EXPECT_EQ(rows[0].image_name, "fw.bin");
  // The row names the image by its file name alone and carries the SHA-256 of its bytes.
  EXPECT_EQ(rows[0].image_sha256, os::Sha256Hex(image));
}

TEST_F(UpdateDialogTest, StartFailuresReportAndCloseWithoutAJob) {
  WriteImage("fw.bin", apptest::Pattern(64));
  // The rows cover no BinFilePath, a missing image, no camera platform for the firmware read, and
  // a camera at 7.5.27 with ChipType 5; the first two boxes are owned by the dialog and the last
  // two have no parent.
  const struct {
    const char* camera;  // nullptr: no camera platform at all
    std::string settings;
    const char* box;
    bool owned;
  } cases[] = {
      {"", "[UserUpdate]\nChipType=1\n", "ERROR: Can not open Bin file !", true},
      {"", "[UserUpdate]\nChipType=2\nBinFilePath=" + Path("none.bin") + "\n",
       "ERROR: Can not open Bin file !", true},
      {nullptr, "[UserUpdate]\nChipType=0\nBinFilePath=" + Path("fw.bin") + "\n",
       "ERROR: Read Firmware version failed !", false},
      {"[Camera]\nFirmwareVersion=7.5.27\n",
       "[UserUpdate]\nChipType=5\nBinFilePath=" + Path("fw.bin") + "\n",
       "ERROR: Firmware version is too old !", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    if (c.camera) {
      UseCamera(c.camera);
    } else {
      NoCamera();
    }
    WriteSettings(c.settings);
    // Boxes accumulate across rows, so only the one this row adds is checked.
    const size_t before = Boxes().size();
    CUserUpdate dialog(kFast, nullptr);
    QSignalSpy started(&dialog, &CUserUpdate::startSequenceRan);
    RunToClose(dialog, started);
    EXPECT_EQ(started.at(0).at(0).toBool(), false);
    EXPECT_FALSE(dialog.model().JobStarted());
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().Line(), c.box);
    EXPECT_EQ(boxes.back().parent, c.owned ? &dialog : nullptr);
  }
  EXPECT_TRUE(Events("xfer", "hr").size() <= 4);  // at most the four firmware reads
}

TEST_F(UpdateDialogTest, JobWithoutCameraReportsAndTheDialogCloses) {
  // Present=0 lets the start sequence report true but leaves the job with no device, so JobResult
  // stays 0.
  UseCamera("[Camera]\nPresent=0\n");
  WriteImage("fw.bin", apptest::Pattern(64));
  WriteSettings("[UserUpdate]\nChipType=2\nNeedWriteEEPROM=1\nBinFilePath=" + Path("fw.bin") +
                "\n");
  CUserUpdate dialog(kFast, nullptr);
  QSignalSpy started(&dialog, &CUserUpdate::startSequenceRan);
  RunToClose(dialog, started);
  EXPECT_EQ(started.at(0).at(0).toBool(), true);
  EXPECT_EQ(BoxLines(), (std::vector<std::string>{"ERROR: Can not find device !"}));
  EXPECT_EQ(dialog.model().JobResult(), 0u);
}

TEST_F(UpdateDialogTest, EnterAndEscAreIgnoredWhileTheJobRuns) {
  UseCamera("");
  WriteImage("fw.bin", apptest::Pattern(128));
  WriteSettings(
      "[UserUpdate]\nChipType=1\nNeedWriteEEPROM=1\nNeedCompare=1\nDelayTime=7\n"
      "BinFilePath=" +
      Path("fw.bin") + "\n");
  CUserUpdate dialog(kFast, nullptr);
  QSignalSpy held(&clock_, &apptest::GateClock::held);
  QSignalSpy finished(&dialog, &QDialog::finished);
  clock_.HoldAt(7);
  dialog.show();
  ASSERT_TRUE(held.wait(10000));
  ASSERT_TRUE(dialog.JobRunning());

  // Escape, Return, Enter and a close request are all swallowed while the job is held: the dialog
  // stays up and finished does not fire.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QTest::keyClick(&dialog, Qt::Key_Return);
  QTest::keyClick(&dialog, Qt::Key_Enter);
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(finished.size(), 0);

  // Once released, the job runs to success and the dialog then closes itself.
  clock_.Open();
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(BoxLines(), (std::vector<std::string>{"SUCCESS: Write EEPROM succesful !"}));
}

TEST_F(UpdateDialogTest, EscBeforeTheStartClosesWithoutAJob) {
  UseCamera("");
  CUserUpdate dialog({60000, 1000}, nullptr);
  QSignalSpy finished(&dialog, &QDialog::finished);
  dialog.show();
  // Escape before the start timer closes the dialog at once, and no property request reaches the
  // camera.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(finished.size(), 1);
  EXPECT_FALSE(dialog.model().JobStarted());
  EXPECT_EQ(sim_->RequestCount(), 0u);
}

}  // namespace
