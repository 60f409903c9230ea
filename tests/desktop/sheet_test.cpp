// The factory sheet and the application's start.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <thread>

#include "camera/binding.h"
#include "config/switches.h"
#include "desktop/app_start.h"
#include "desktop/factory/factory_sheet.h"
#include "desktop/factory/write_eeprom_page.h"
#include "desktop/window_thread.h"
#include "desktop_fixture.h"
#include "diag/caption.h"

namespace {

using apptest::DesktopTest;
using desktop::CWrite_EEPROM;
using desktop::Face;
using desktop::FactorySheet;

// Exercises the factory sheet and the application start on the offscreen platform. The sheet tests
// build a FactorySheet with one CWrite_EEPROM page and drive it directly. They check its caption
// and buttons, caption changes handed over from another thread, and a close that is deferred while
// the page's job is held by the fixture's gate clock. The start tests build CZELTRAApp with an
// on_face_shown hook that ends the face. They then check which face FactoryMode selects, which
// switches are read at start, and that a camera the job left bound is released only after the job
// has ended.
class SheetTest : public DesktopTest {};

TEST_F(SheetTest, OnePageWithoutTabTitleUnderTheToolCaption) {
  FactorySheet sheet;
  CWrite_EEPROM page;
  sheet.AddPage(&page);
  sheet.show();
  // The caption is the tool title with its leading blank, the same text SheetCaption starts with.
  EXPECT_EQ(sheet.windowTitle(), " R/W & Compare EEPROM Tool V1.17");
  ASSERT_EQ(sheet.tabs()->count(), 1);
  // The only page carries an empty tab text.
  EXPECT_EQ(sheet.tabs()->tabText(0), "");
  EXPECT_EQ(sheet.tabs()->currentWidget(), &page);
  QDialogButtonBox* buttons = sheet.buttons();
  ASSERT_NE(buttons->button(QDialogButtonBox::Ok), nullptr);
  ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
  ASSERT_NE(buttons->button(QDialogButtonBox::Apply), nullptr);
  // Apply is present but stays disabled.
  EXPECT_FALSE(buttons->button(QDialogButtonBox::Apply)->isEnabled());

  QSignalSpy finished(&sheet, &QDialog::finished);
  // Cancel ends the dialog exactly once, through finished, and hides it.
  QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  EXPECT_EQ(finished.size(), 1);
  EXPECT_FALSE(sheet.isVisible());
}

TEST_F(SheetTest, CaptionFollowsChangesFromAnyThread) {
  FactorySheet sheet;
  sheet.show();
  // The counter is process-wide, so it is zeroed here to count only this worker's hand-offs.
  desktop::WindowThread::ResetCrossThreadCalls();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    diag::SetSheetCaption(" R/W & Compare EEPROM Tool V1.17     ERROR : No Device !");
    // The same text again: the second call finds no change and hands nothing to the window thread.
    diag::SetSheetCaption(" R/W & Compare EEPROM Tool V1.17     ERROR : No Device !");
    done.store(true);
  });
  // Events are handled while waiting, so the caption change the worker hands over can run on this
  // thread before the check.
  desktop::WindowThread::WaitPumping([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(sheet.windowTitle(), " R/W & Compare EEPROM Tool V1.17     ERROR : No Device !");
  EXPECT_EQ(desktop::WindowThread::CrossThreadCalls(), 1u);  // the repeat does not cross
  // On the window thread the change applies at once, with no event handling in between.
  diag::SetSheetCaption("on the window thread");
  EXPECT_EQ(sheet.windowTitle(), "on the window thread");
}

// Closing the sheet must not pull the camera and the image away from a running job: the sheet
// stays up, its buttons disabled, and closes once the job has ended.
TEST_F(SheetTest, CloseWhileTheJobRunsWaitsForTheJob) {
  UseCamera("");
  WriteSettings("[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\nDelayTime=7\n");
  WriteImage("img.bin", apptest::Pattern(128));
  FactorySheet sheet;
  CWrite_EEPROM page;
  // The chooser returns the image path without opening a file dialog, so OnLoadBinFile loads that
  // file directly.
  page.SetFileChooser([this](QWidget*) { return QString::fromStdString(Path("img.bin")); });
  sheet.AddPage(&page);
  sheet.show();
  page.OnLoadBinFile();

  QSignalSpy held(&clock_, &apptest::GateClock::held);
  QSignalSpy finished(&sheet, &QDialog::finished);
  // HoldAt(7) makes the fixture's clock park the job thread and emit held; the wait below returns
  // only once the job is parked, so the close happens while the job is known to be running.
  clock_.HoldAt(7);
  page.OnReadWriteEeprom();
  ASSERT_TRUE(held.wait(10000));

  // Rejecting while the job runs is deferred: the sheet keeps a pending close and disables its
  // buttons instead of finishing.
  sheet.reject();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_TRUE(sheet.ClosePending());
  EXPECT_FALSE(sheet.buttons()->isEnabled());
  EXPECT_EQ(finished.size(), 0);

  // Releasing the clock lets the job finish, and the pending close then completes the dialog.
  clock_.Open();
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(page.resultBox()->text(), "OK");  // the job ran to its end
}

class AppStartTest : public DesktopTest {};

TEST_F(AppStartTest, FactoryModeChoosesTheFace) {
  // FactoryMode 1, 2 or -1, a file without the key, or no file at all gives the factory face; 0
  // and the unparsable "abc" give the user face.
  const struct {
    const char* settings;  // nullptr: no settings file
    Face face;
  } cases[] = {
      {"[Setting]\nFactoryMode=0\n", Face::User},
      {"[Setting]\nFactoryMode=1\n", Face::Factory},
      {"[Setting]\nFactoryMode=2\n", Face::Factory},
      {"[Setting]\nFactoryMode=-1\n", Face::Factory},
      {"[Setting]\nFactoryMode=abc\n", Face::User},
      {"[Setting]\nChipType=1\n", Face::Factory},
      {nullptr, Face::Factory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "no file");
    // The previous case's file is removed first, so the nullptr row really runs without a settings
    // file.
    std::filesystem::remove(cwd_.path() / "Setting.ini");
    if (c.settings) WriteSettings(c.settings);
    Face shown = Face::None;
    bool right_window = false;
    desktop::CZELTRAApp app({{}, [&](Face face, QDialog& window) {
                               shown = face;
                               // The face must also arrive in the matching window class:
                               // FactorySheet for the factory face, CUserUpdate for the user face.
                               right_window =
                                   face == Face::Factory
                                       ? qobject_cast<FactorySheet*>(&window) != nullptr
                                       : qobject_cast<desktop::CUserUpdate*>(&window) != nullptr;
                               // Ending the window at once makes InitInstance return right after
                               // the face is shown.
                               window.done(QDialog::Rejected);
                             }});
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(app.face(), c.face);
    EXPECT_EQ(shown, c.face);
    EXPECT_TRUE(right_window);
  }
  // No camera was ever bound: nothing to release at exit.
  EXPECT_TRUE(Events("release", "ev").empty());
}

TEST_F(AppStartTest, CheckVidPidIsReadAtStart) {
  // CheckVIDPID is read from [UserUpdate] even when FactoryMode selects the factory face; both
  // values land in the process-wide config switches.
  WriteSettings("[Setting]\nFactoryMode=1\n[UserUpdate]\nCheckVIDPID=3\n");
  desktop::CZELTRAApp app({{}, [](Face, QDialog& window) { window.done(QDialog::Rejected); }});
  app.InitInstance();
  EXPECT_EQ(config::CheckVIDPID.load(), 3);
  EXPECT_EQ(config::FactoryMode.load(), 1);
}

// The camera a job left bound is released once the face has closed, after the job's end even
// when the operator closed the face while the job ran.
TEST_F(AppStartTest, CameraLeftBoundIsReleasedAfterTheJobAtExit) {
  UseCamera("");
  WriteImage("img.bin", apptest::Pattern(128));
  WriteSettings(
      "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\nDelayTime=7\n"
      "UseIniFilePath=1\nBinFilePath=" +
      Path("img.bin") + "\n");
  QSignalSpy held(&clock_, &apptest::GateClock::held);
  clock_.HoldAt(7);
  desktop::CZELTRAApp app({{}, [&](Face, QDialog& window) {
                             auto* page = window.findChild<CWrite_EEPROM*>();
                             ASSERT_NE(page, nullptr);
                             // The job is started from inside the hook while the face is up, and
                             // then parked at the gate.
                             page->OnReadWriteEeprom();
                             ASSERT_TRUE(held.wait(10000));
                             window.done(QDialog::Accepted);  // the operator closes: it waits
                             EXPECT_TRUE(window.isVisible());
                             // The gate opens only after the close request, so the deferred close
                             // has to wait for this job's end.
                             clock_.Open();
                           }});
  app.InitInstance();
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  // The Bex job ends OK with the camera still bound; the start releases it last of all.
  const auto results = Events("result", "text");
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), "OK");
  // The release must be the session's very last line, after the job's result.
  EXPECT_EQ(lines.back(), "{\"ev\":\"release\"}");
  // Once released, the bound camera no longer has a filter set.
  EXPECT_FALSE(camera::BoundCamera.filter);
}

}  // namespace
