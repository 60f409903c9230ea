// The Read/Write EEPROM page: its opening, Load, the read/write button and what jobs show.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera/transport.h"
#include "desktop/factory/write_eeprom_page.h"
#include "desktop/window_thread.h"
#include "desktop_fixture.h"
#include "diag/notes.h"
#include "factory/result_color.h"
#include "family/family.h"
#include "os/digest.h"
#include "results/store.h"

namespace {

using apptest::Bytes;
using apptest::DesktopTest;
using desktop::CWrite_EEPROM;

// Each page gets a file chooser that returns chosen_ instead of showing a dialog. Every call is
// counted, so a test can show that a press never reached the chooser.
class PageTest : public DesktopTest {
 protected:
  // Opens a page over the settings written so far; Load picks `chosen_` (nullopt: cancel).
  std::unique_ptr<CWrite_EEPROM> Open() {
    auto page = std::make_unique<CWrite_EEPROM>();
    page->SetFileChooser([this](QWidget*) {
      ++chooser_calls_;
      return chosen_;
    });
    page->show();
    return page;
  }

  // The chooser hands over the full scratch-directory path, while the page shows only the file
  // name.
  void Choose(const std::string& name) { chosen_ = QString::fromStdString(Path(name)); }

  // Presses read/write and waits for the job's end.
  void RunJob(CWrite_EEPROM& page) {
    // The spy is made before the click, so an early jobEnded is not missed. JobRunning must
    // already be true right after the click, and wait pumps events for up to 10 s. These ASSERTs
    // return from this helper only.
    QSignalSpy ended(&page, &CWrite_EEPROM::jobEnded);
    ASSERT_TRUE(page.readWriteButton()->isEnabled());
    QTest::mouseClick(page.readWriteButton(), Qt::LeftButton);
    ASSERT_TRUE(page.JobRunning());
    ASSERT_TRUE(ended.wait(10000));
  }

  // The result colour is read from the palette's Text role.
  static QColor TextColor(const QLineEdit* box) { return box->palette().color(QPalette::Text); }

  std::optional<QString> chosen_;
  int chooser_calls_ = 0;
};

// Any nonzero NeedWriteEEPROM (5) or NeedCompare (-2) counts as set. Both set give the Write &&
// Verify caption and neither gives an empty caption, while ChipType 3 or -1 leaves radio 0
// checked.
TEST_F(PageTest, OpeningShowsTheSettings) {
  const struct {
    const char* settings;
    const char* caption;  // the group box's title as set (Qt shows "&&" as one "&")
    int radio;
  } cases[] = {
      {"NeedWriteEEPROM=1\nNeedCompare=1\n", "   Write && Verify EEPROM   ", 0},
      {"NeedWriteEEPROM=0\nNeedCompare=1\nChipType=2\n", "   Verify EEPROM   ", 2},
      {"NeedWriteEEPROM=5\nNeedCompare=0\nChipType=1\n", "   Write EEPROM   ", 1},
      {"ChipType=3\n", "", 0},
      {"ChipType=-1\nNeedCompare=-2\n", "   Verify EEPROM   ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // The settings are rewritten before each new page, since a page reads them when it is opened.
    WriteSettings(std::string("[Setting]\n") + c.settings);
    auto page = Open();
    EXPECT_EQ(page->actionGroup()->title().toStdString(), c.caption);
    for (int chip = 0; chip < 3; ++chip) {
      EXPECT_EQ(page->chipRadio(chip)->isChecked(), chip == c.radio) << "radio " << chip;
      EXPECT_TRUE(page->chipRadio(chip)->isEnabled());
    }
    // Whatever the settings, a fresh page can load but cannot run until an image is loaded, and
    // its result box starts empty in red.
    EXPECT_TRUE(page->loadButton()->isEnabled());
    EXPECT_FALSE(page->readWriteButton()->isEnabled());
    EXPECT_EQ(page->fileNameEdit()->text(), "");
    EXPECT_EQ(page->resultBox()->text(), "");
    EXPECT_EQ(page->progressBar()->value(), 0);
    EXPECT_EQ(TextColor(page->resultBox()), QColor(255, 0, 0));
  }
  EXPECT_TRUE(Boxes().empty());
}

// chipRadio gives the form's radio for each family id and nullptr for kFamilyCount and -1.
TEST_F(PageTest, EveryFamilyOfTheTableHasItsRadioInTheForm) {
  auto page = Open();
  for (const family::FamilyInfo& info : family::kFamilies) {
    QRadioButton* radio = page->chipRadio(family::ChipType(info.id));
    ASSERT_NE(radio, nullptr) << info.radio_name;
    EXPECT_EQ(radio->objectName(), info.radio_name);
    EXPECT_EQ(radio->text(), info.radio_label);
  }
  EXPECT_EQ(page->chipRadio(family::kFamilyCount), nullptr);
  EXPECT_EQ(page->chipRadio(-1), nullptr);
}

TEST_F(PageTest, TemplateControlsKeepTheirIdsTextsAndLook) {
  auto page = Open();
  EXPECT_EQ(page->chipRadio(0)->objectName(), "IDC_1036");
  EXPECT_EQ(page->chipRadio(0)->text(), "Arn");
  EXPECT_EQ(page->chipRadio(1)->text(), "Dov");
  EXPECT_EQ(page->chipRadio(2)->text(), "Cyl");
  EXPECT_EQ(page->loadButton()->text(), "Load");
  EXPECT_EQ(page->readWriteButton()->text(), "Read/Write EEPROM");
  EXPECT_EQ(page->progressBar()->minimum(), 0);
  EXPECT_EQ(page->progressBar()->maximum(), 100);
  EXPECT_TRUE(page->resultBox()->isReadOnly());
  // The version field exists but is hidden inside the page.
  EXPECT_FALSE(page->versionEdit()->isVisibleTo(page.get()));
  // The result box: bold, about 50 pixels high.
  const QFont font = page->resultBox()->font();
  EXPECT_TRUE(font.bold());
  // The bold result font must measure between 45 and 50 pixels high.
  EXPECT_LE(QFontMetrics(font).height(), 50);
  EXPECT_GE(QFontMetrics(font).height(), 45);
  EXPECT_EQ(page->size(), QSize(329, 401));
}

// Bytes 6 and 7 give the version in hex, byte 7 first: 0x34 and 0x12 show 1234. Loading
// BinFilePath at opening locks Load and every family radio, and NeedWriteEEPROM alone gives the
// Write caption.
TEST_F(PageTest, StartUpLoadFromTheSettingsLocksLoadAndFamily) {
  Bytes image = apptest::Pattern(64);
  image[6] = 0x34;
  image[7] = 0x12;
  WriteImage("fw.bin", image);
  WriteSettings("[Setting]\nUseIniFilePath=1\nChipType=2\nNeedWriteEEPROM=1\nBinFilePath=" +
                Path("fw.bin") + "\n");
  auto page = Open();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(page->fileNameEdit()->text().toStdString(), Path("fw.bin"));
  EXPECT_EQ(page->versionEdit()->text(), "1234");
  EXPECT_FALSE(page->loadButton()->isEnabled());
  EXPECT_TRUE(page->readWriteButton()->isEnabled());
  EXPECT_TRUE(page->chipRadio(2)->isChecked());
  for (int chip = 0; chip < 3; ++chip) EXPECT_FALSE(page->chipRadio(chip)->isEnabled());
  EXPECT_EQ(page->actionGroup()->title(), "   Write EEPROM   ");
}

// When the start-up load fails, the page shows an error box parented to itself and leaves both
// buttons disabled. The caption, name and family from the settings are not applied.
TEST_F(PageTest, StartUpLoadOfAMissingFileLeavesNothingToPress) {
  WriteSettings(
      "[Setting]\nUseIniFilePath=1\nChipType=2\nNeedWriteEEPROM=1\nNeedCompare=1\n"
      "BinFilePath=" +
      Path("missing.bin") + "\n");
  auto page = Open();
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Line(), "ERROR: Can not open Bin file !");
  EXPECT_EQ(boxes[0].parent, page.get());
  EXPECT_FALSE(page->loadButton()->isEnabled());
  EXPECT_FALSE(page->readWriteButton()->isEnabled());
  // The page keeps what it showed before the settings: no caption, no name, family Arn.
  EXPECT_EQ(page->actionGroup()->title(), "");
  EXPECT_EQ(page->fileNameEdit()->text(), "");
  EXPECT_TRUE(page->chipRadio(0)->isChecked());
}

// Version bytes 0x00 and 0xAB at offsets 6 and 7 show ab00, with byte 7 first in lower-case hex.
TEST_F(PageTest, LoadShowsTheNameAndVersionAndEnablesReadWrite) {
  Bytes image = apptest::Pattern(300);
  image[6] = 0x00;
  image[7] = 0xAB;
  WriteImage("first.bin", image);
  auto page = Open();

  chosen_.reset();  // the operator cancels: nothing changes
  QTest::mouseClick(page->loadButton(), Qt::LeftButton);
  EXPECT_EQ(chooser_calls_, 1);
  EXPECT_EQ(page->fileNameEdit()->text(), "");
  EXPECT_FALSE(page->readWriteButton()->isEnabled());

  Choose("first.bin");
  QTest::mouseClick(page->loadButton(), Qt::LeftButton);
  // Only the file name of the chosen path is shown.
  EXPECT_EQ(page->fileNameEdit()->text(), "first.bin");
  EXPECT_EQ(page->versionEdit()->text(), "ab00");
  EXPECT_TRUE(page->readWriteButton()->isEnabled());
  EXPECT_EQ(page->model().image().length(), 300u);
  EXPECT_TRUE(Boxes().empty());
}

// A failed load shows the new name but keeps the previous version, image and enabled Read/Write.
TEST_F(PageTest, FailedLoadKeepsThePreviousImage) {
  Bytes image = apptest::Pattern(64);
  image[6] = 0x21;
  image[7] = 0x43;
  WriteImage("good.bin", image);
  auto page = Open();
  Choose("good.bin");
  QTest::mouseClick(page->loadButton(), Qt::LeftButton);

  Choose("gone.bin");
  QTest::mouseClick(page->loadButton(), Qt::LeftButton);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Line(), "ERROR: Can not open Bin file !");
  EXPECT_EQ(boxes[0].parent, page.get());
  EXPECT_EQ(page->fileNameEdit()->text(), "gone.bin");  // shown before the file was opened
  EXPECT_EQ(page->versionEdit()->text(), "4321");
  EXPECT_TRUE(page->readWriteButton()->isEnabled());
  EXPECT_EQ(page->model().image().length(), 64u);
}

// An empty file is accepted as an image; with no bytes 6 and 7 the version stays blank.
TEST_F(PageTest, EmptyImageLoadsAndEnablesReadWrite) {
  WriteImage("empty.bin", {});
  auto page = Open();
  Choose("empty.bin");
  QTest::mouseClick(page->loadButton(), Qt::LeftButton);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(page->readWriteButton()->isEnabled());
  EXPECT_EQ(page->versionEdit()->text(), "");
}

TEST_F(PageTest, JobsShowOkInGreenAndNgInRed) {
  // An empty camera.ini gives a simulated camera without faults, and ChipType 1 is the family
  // recorded as bex.
  UseCamera("");
  WriteSettings("[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n");
  WriteImage("img.bin", apptest::Pattern(256));
  auto page = Open();
  Choose("img.bin");
  QTest::mouseClick(page->loadButton(), Qt::LeftButton);

  RunJob(*page);
  EXPECT_EQ(page->resultBox()->text(), "OK");
  // OK is shown in (1, 175, 1) and NG in (255, 0, 0), and the bar returns to 0 after either.
  EXPECT_EQ(TextColor(page->resultBox()), QColor(1, 175, 1));
  EXPECT_EQ(page->progressBar()->value(), 0);
  EXPECT_TRUE(page->readWriteButton()->isEnabled());
  EXPECT_TRUE(page->loadButton()->isEnabled());
  EXPECT_TRUE(Boxes().empty());
  // After the job, byte 0 of the simulated memory holds 0xAA, not the loaded pattern's 108.
  EXPECT_EQ(sim_->Eeprom()[0], 0xAA);

  // Load after a job keeps the result.
  QTest::mouseClick(page->loadButton(), Qt::LeftButton);
  EXPECT_EQ(page->resultBox()->text(), "OK");

  // The same page against a camera whose memory ignores writes.
  UseCamera("[Faults]\nIgnoreWrites=1\n");
  // The page keeps its loaded image across the camera swap. The NG ending also writes Compare
  // failed ! into Result.log in the scratch directory.
  RunJob(*page);
  EXPECT_EQ(page->resultBox()->text(), "NG");
  EXPECT_EQ(TextColor(page->resultBox()), QColor(255, 0, 0));
  EXPECT_EQ(page->progressBar()->value(), 0);
  EXPECT_TRUE(page->readWriteButton()->isEnabled());
  EXPECT_NE(tsupport::ReadFile(cwd_.path() / "Result.log").find("Compare failed ! "),
            std::string::npos);
}

TEST_F(PageTest, ButtonsStayLockedWhileTheJobRuns) {
  UseCamera("");
  // PostDelayTime=7 makes the job wait 7 ms once it has written and compared, and HoldAt(7) parks
  // the job thread in exactly that wait.
  WriteSettings("[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\nPostDelayTime=7\n");
  WriteImage("img.bin", apptest::Pattern(256));
  auto page = Open();
  Choose("img.bin");
  QTest::mouseClick(page->loadButton(), Qt::LeftButton);
  // This marker must be cleared when the job starts.
  page->resultBox()->setText("before");

  QSignalSpy held(&clock_, &apptest::GateClock::held);
  QSignalSpy ended(page.get(), &CWrite_EEPROM::jobEnded);
  clock_.HoldAt(7);  // the pause before the post-write commands: written and compared
  QTest::mouseClick(page->readWriteButton(), Qt::LeftButton);
  // held is emitted on the window thread, so waiting on it pumps events until the job is parked.
  ASSERT_TRUE(held.wait(10000));

  EXPECT_FALSE(page->readWriteButton()->isEnabled());
  EXPECT_FALSE(page->loadButton()->isEnabled());
  EXPECT_EQ(page->resultBox()->text(), "");
  EXPECT_GE(page->progressBar()->value(), 90);  // the last compared page of 256 bytes
  // Neither a second press nor a new image reaches the running job.
  page->OnReadWriteEeprom();
  // Calling the slots directly bypasses the disabled buttons, so the page itself must refuse them;
  // the unchanged chooser count shows that Load opened no chooser.
  const int chooser_before = chooser_calls_;
  page->OnLoadBinFile();
  EXPECT_EQ(chooser_calls_, chooser_before);

  // Releasing the gate lets the held wait return and the job finish. A single jobEnded shows that
  // the second press started nothing.
  clock_.Open();
  ASSERT_TRUE(ended.wait(10000));
  EXPECT_EQ(ended.size(), 1);
  EXPECT_EQ(page->resultBox()->text(), "OK");
  EXPECT_TRUE(page->readWriteButton()->isEnabled());
  EXPECT_TRUE(page->loadButton()->isEnabled());
  // The result text events are the clearing to empty at the start, then OK.
  EXPECT_EQ(Events("result", "text"), (std::vector<std::string>{"", "OK"}));
}

// A job that finds no camera never touches the button; the page must give it back anyway.
TEST_F(PageTest, JobWithoutCameraLeavesTheButtonUsable) {
  // Present=0 gives no camera, so the job ends on the device error box.
  UseCamera("[Camera]\nPresent=0\n");
  WriteSettings("[Setting]\nNeedWriteEEPROM=1\nChipType=1\n");
  WriteImage("img.bin", apptest::Pattern(64));
  auto page = Open();
  Choose("img.bin");
  QTest::mouseClick(page->loadButton(), Qt::LeftButton);
  page->resultBox()->setText("NG");
  // The probe records 1 if Read/Write is enabled while the error box is up.
  SetBoxProbe([&] { return page->readWriteButton()->isEnabled() ? 1 : 0; });

  RunJob(*page);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Line(), "ERROR: Can not find device !");
  EXPECT_EQ(boxes[0].parent, nullptr);
  EXPECT_EQ(boxes[0].progress_then, 0);  // locked while the job waited on its box
  EXPECT_TRUE(page->readWriteButton()->isEnabled());
  EXPECT_TRUE(page->loadButton()->isEnabled());
  EXPECT_EQ(page->resultBox()->text(), "NG");  // the page is not changed
}

TEST_F(PageTest, FirmwareGateStopsAnArnJobBeforeItStarts) {
  const struct {
    const char* camera;
    const char* box;
  } cases[] = {
      {"[Camera]\nFirmwareVersion=7.5.27\n", "ERROR: Firmware version is too old !"},
      {"[Camera]\nPresent=0\n", "ERROR: Read Firmware version failed !"},
  };
  WriteSettings("[Setting]\nNeedWriteEEPROM=1\nChipType=0\n");
  WriteImage("img.bin", apptest::Pattern(64));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    UseCamera(c.camera);
    // Boxes accumulate over the loop, so only the box this case adds is checked.
    const size_t before = Boxes().size();
    auto page = Open();
    Choose("img.bin");
    QTest::mouseClick(page->loadButton(), Qt::LeftButton);
    QTest::mouseClick(page->readWriteButton(), Qt::LeftButton);
    EXPECT_FALSE(page->JobRunning());
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().Line(), c.box);
    EXPECT_EQ(boxes.back().parent, nullptr);
    EXPECT_TRUE(page->readWriteButton()->isEnabled());
  }
}

// The reason line the station prints goes to the desktop's standard error too (the note sink),
// after every job and after a start the firmware gate refused.
TEST_F(PageTest, EveryEndingSaysWhyOnStandardError) {
  std::vector<std::string> notes;
  std::mutex notes_mutex;
  // Every note is collected here, and reasons keeps only those starting with reason: .
  diag::SetNoteSink([&](const std::string& text) {
    std::lock_guard lock(notes_mutex);
    notes.push_back(text);
  });
  const auto reasons = [&] {
    std::lock_guard lock(notes_mutex);
    std::vector<std::string> out;
    for (const std::string& note : notes) {
      // rfind from position 0 can only match at the start, so this is a prefix test.
      if (note.rfind("reason: ", 0) == 0) out.push_back(note);
    }
    return out;
  };
  WriteImage("img.bin", apptest::Pattern(256));

  UseCamera("");
  WriteSettings("[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n");
  {
    // Each page lives in its own block and is destroyed before the next camera and settings are
    // used.
    auto page = Open();
    Choose("img.bin");
    QTest::mouseClick(page->loadButton(), Qt::LeftButton);
    RunJob(*page);
    UseCamera("[Faults]\nIgnoreWrites=1\n");
    // The second job runs against a camera that ignores writes, which gives the signature reason.
    RunJob(*page);
  }
  UseCamera("[Camera]\nFirmwareVersion=7.5.27\n");
  WriteSettings("[Setting]\nNeedWriteEEPROM=1\nChipType=0\n");
  {
    auto page = Open();
    Choose("img.bin");
    QTest::mouseClick(page->loadButton(), Qt::LeftButton);
    QTest::mouseClick(page->readWriteButton(), Qt::LeftButton);
    EXPECT_FALSE(page->JobRunning());
  }
  // The sink is cleared before the notes are read, so no later note reaches this local vector.
  diag::SetNoteSink({});
  EXPECT_EQ(reasons(),
            (std::vector<std::string>{
                "reason: written and verified",
                "reason: the EEPROM signature did not read aa 55 in 5 tries (attempt 1 of 1)",
                "reason: the camera's firmware 7.5.27 is older than 7.5.28"}));
}

// The desktop program records a job only where the settings ask it to, then as the station
// does.
TEST_F(PageTest, JobsAreRecordedOnlyWhereTheSettingsNameAStore) {
  // Without a [Results] section the job is not recorded, and no results.db appears.
  UseCamera("");
  const Bytes image = apptest::Pattern(256);
  WriteImage("img.bin", image);
  const std::string settings = "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=1\n";
  WriteSettings(settings);
  {
    auto page = Open();
    Choose("img.bin");
    QTest::mouseClick(page->loadButton(), Qt::LeftButton);
    RunJob(*page);
  }
  EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "results.db"));

  // Store=sqlite:results.db names a SQLite file relative to the scratch directory. The request
  // counter is read just before the two recorded jobs.
  WriteSettings(settings + "[Results]\nStore=sqlite:results.db\n");
  const uint64_t before = camera::RequestsSent();
  {
    auto page = Open();
    Choose("img.bin");
    QTest::mouseClick(page->loadButton(), Qt::LeftButton);
    RunJob(*page);
    UseCamera("[Faults]\nIgnoreWrites=1\n");
    RunJob(*page);
  }
  const uint64_t sent = camera::RequestsSent() - before;
  std::unique_ptr<results::Store> store;
  std::vector<results::JobRecord> rows;
  std::string error;
  // Reopening the store reads back the rows that the two jobs wrote.
  ASSERT_TRUE(
      results::OpenStore({results::StoreChoice::Kind::kSqlite, Path("results.db")}, &store, &error))
      << error;
  ASSERT_TRUE(store->Select({}, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  // Both rows name the factory command, the bex family of ChipType 1, and the loaded image's name
  // and size; neither has a session log or a gang index.
  for (const auto& row : rows) {
    EXPECT_EQ(row.command, "factory");
    EXPECT_EQ(row.family, "bex");
    EXPECT_EQ(row.image_name, "img.bin");
    EXPECT_EQ(row.image_size, 256u);
    // The image as loaded, before a job put its signature into bytes 0 and 1.
    EXPECT_EQ(row.image_sha256, os::Sha256Hex(image));
    EXPECT_EQ(row.session_log, "");
    EXPECT_EQ(row.gang_index, std::nullopt);
  }
  EXPECT_EQ(rows[0].result, "OK");
  EXPECT_EQ(rows[0].reason, "ok");
  EXPECT_EQ(rows[1].result, "NG");
  EXPECT_EQ(rows[1].reason, "signature");
  // Each row counts its own job's requests, not the program's since it started.
  EXPECT_GT(rows[0].requests, 0u);
  EXPECT_GT(rows[1].requests, 0u);
  // The two counts add up to every request sent since before, so no request outside the two jobs
  // is counted.
  EXPECT_EQ(rows[0].requests + rows[1].requests, sent);
}

// Positions cross to the window thread only when they change; the bar shows every one.
TEST_F(PageTest, OnlyChangedProgressCrossesThreads) {
  const struct {
    const char* chip_type;
    uint32_t length;
  } cases[] = {{"1", 8192}, {"2", 131072}};
  UseCamera("");
  WriteImage("img.bin", apptest::Pattern(131072));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    WriteSettings(std::string("[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=") +
                  c.chip_type + "\n");
    // Each case rewrites the image with its own length before its page loads it.
    WriteImage("img.bin", apptest::Pattern(c.length));
    auto page = Open();
    Choose("img.bin");
    QTest::mouseClick(page->loadButton(), Qt::LeftButton);
    std::vector<int> shown;
    QObject::connect(page->progressBar(), &QProgressBar::valueChanged,
                     [&](int value) { shown.push_back(value); });
    session_.reset();  // only this job's events
    session_ = std::make_unique<tsupport::SessionCapture>();
    // The cross-thread count restarts as well, so it covers only this job.
    desktop::WindowThread::ResetCrossThreadCalls();
    RunJob(*page);
    ASSERT_EQ(page->resultBox()->text(), "OK");

    std::vector<int> changes;  // the positions the job set, without repeats
    // last starts at 0 because the bar starts there, so a first position of 0 is not a change.
    int last = 0;
    const auto positions = Events("progress", "pos");
    for (const std::string& pos : positions) {
      if (std::stoi(pos) != last) changes.push_back(last = std::stoi(pos));
    }
    // The bar must show every change, in order, and nothing else.
    EXPECT_EQ(shown, changes);
    // Each page or block sets a position: 512 (Bex) or 8192 (Cyl), about 200 changes.
    EXPECT_EQ(positions.size(), 2 * c.length / 32 + 1);
    // The changes, each button and result change, and the job's final note.
    const uint64_t crossed = desktop::WindowThread::CrossThreadCalls();
    EXPECT_EQ(crossed, changes.size() + Events("button", "enabled").size() +
                           Events("result", "text").size() + 1);
    // These figures are printed for reading only, and no check uses them.
    std::printf("[ measured ] %u bytes: %zu positions set, %llu cross-thread calls\n", c.length,
                positions.size(), static_cast<unsigned long long>(crossed));
  }
}

}  // namespace
