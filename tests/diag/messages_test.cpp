// Message boxes, debugger output and the sheet caption: what they show and what they record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/caption.h"
#include "diag/debug_output.h"
#include "diag/message_box.h"
#include "diag/texts.h"
#include "support/message_boxes.h"
#include "support/session_capture.h"

namespace diag {
namespace {

using tsupport::ShownBox;

TEST(MessageBoxTest, BoxesGoToTheSinkAndTheSessionLog) {
  tsupport::RecordingBoxes sink;
  SetMessageBoxSink(&sink);
  tsupport::SessionCapture capture;

  EXPECT_EQ(MessageBoxA(kTextCanNotFindDevice, kCaptionError, kStyleError), 1);
  EXPECT_EQ(OwnedMessageBox(kTextCanNotOpenBin, kCaptionError, kStyleError), 1);
  EXPECT_EQ(MessageBoxA(kTextWriteEepromSuccess, kCaptionSuccess, kStyleSuccess), 1);
  // A null text and caption are shown and logged as empty strings with style 0.
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, 0), 1);
  SetMessageBoxSink(nullptr);

  // The last field is true only for the box raised through OwnedMessageBox.
  const std::vector<ShownBox> expected_boxes = {
      {"ERROR", "Can not find device !", 0x10, false},
      {"ERROR", "Can not open Bin file !", 0x10, true},
      {"SUCCESS", "Write EEPROM succesful !", 0, false},
      {"", "", 0, false},
  };
  EXPECT_EQ(sink.boxes(), expected_boxes);
  const std::vector<std::string> expected_lines = {
      R"({"ev":"message","caption":"ERROR","text":"Can not find device !","style":16})",
      R"({"ev":"message","caption":"ERROR","text":"Can not open Bin file !","style":16})",
      R"({"ev":"message","caption":"SUCCESS","text":"Write EEPROM succesful !","style":0})",
      R"({"ev":"message","caption":"","text":"","style":0})",
  };
  EXPECT_EQ(capture.lines(), expected_lines);
}

TEST(MessageBoxTest, DefaultSinkPrintsCaptionAndTextOnStderr) {
  SetMessageBoxSink(nullptr);
  ::testing::internal::CaptureStderr();
  MessageBoxA(kTextCanNotFindDevice, kCaptionError, kStyleError);
  // Without a sink, each box becomes one "CAPTION: text" line on standard error, whether it is
  // owned or not.
  OwnedMessageBox(kTextUpdateFlashSuccess, kCaptionSuccess, kStyleSuccess);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: Can not find device !\nSUCCESS: Update Flash succesful !\n");
}

TEST(DebugOutputTest, RecordsTheWholeTextAndCallsTheSink) {
  std::vector<std::string> seen;
  SetDebugOutputSink([&seen](const std::string& text) { seen.push_back(text); });
  {
    tsupport::SessionCapture capture;
    OutputDebugStringA("bmControls = 161\n");
    // A null string is logged and passed to the sink as empty.
    OutputDebugStringA(nullptr);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   R"({"ev":"debug","text":"bmControls = 161\n"})",
                                   R"({"ev":"debug","text":""})",
                               }));
  }
  SetDebugOutputSink(nullptr);
  // Once the sink is cleared, the old one no longer receives text.
  OutputDebugStringA("after the sink is gone");
  EXPECT_EQ(seen, (std::vector<std::string>{"bmControls = 161\n", ""}));
}

TEST(DebugOutputTest, SilentByDefault) {
  SetDebugOutputSink(nullptr);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  OutputDebugStringA("nobody listens\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

class CaptionTest : public ::testing::Test {
 protected:
  // The caption is process-wide state, so each test starts and ends from the tool title.
  void SetUp() override { ResetSheetCaption(); }
  void TearDown() override {
    SetCaptionObserver(nullptr);
    ResetSheetCaption();
  }
};

TEST_F(CaptionTest, StartsWithTheToolTitle) {
  EXPECT_EQ(SheetCaption(), " R/W & Compare EEPROM Tool V1.17");
}

TEST_F(CaptionTest, OnlyChangesAreRecordedAndObserved) {
  std::vector<std::string> observed;
  SetCaptionObserver([&observed](const std::string& text) {
    observed.push_back(text);
    EXPECT_EQ(SheetCaption(), text);  // the observer may read the caption back
  });
  tsupport::SessionCapture capture;
  // The no-device caption is the title with kNoDeviceSuffix appended.
  const std::string no_device = std::string(kSheetCaption) + kNoDeviceSuffix;

  SetSheetCaption(kSheetCaption);  // unchanged: nothing
  SetSheetCaption(no_device);
  SetSheetCaption(no_device);  // unchanged again
  SetSheetCaption(kSheetCaption);

  EXPECT_EQ(observed, (std::vector<std::string>{no_device, kSheetCaption}));
  EXPECT_EQ(
      capture.lines(),
      (std::vector<std::string>{
          R"({"ev":"caption","text":" R/W & Compare EEPROM Tool V1.17     ERROR : No Device !"})",
          R"({"ev":"caption","text":" R/W & Compare EEPROM Tool V1.17"})",
      }));
}

TEST_F(CaptionTest, ResetRestoresTheTitleSilently) {
  SetSheetCaption("other");
  tsupport::SessionCapture capture;
  // Reset puts the title back without adding a caption line to the log.
  ResetSheetCaption();
  EXPECT_EQ(SheetCaption(), kSheetCaption);
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace diag
