// The shared test pieces hold what the suites rely on: the two forms of an expected wire say
// the same thing, the session log reads back as written, and what a guard or a scratch folder
// changes is undone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/session_log.h"
#include "support/hex.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"
#include "support/wire.h"

namespace tsupport {
namespace {

using ::testing::ElementsAre;

// Each case builds lines and ops together, and CameraOps reading those lines back must give
// exactly the ops the builder recorded.
TEST(SupportWire, BothFormsOfEachOperationAgree) {
  struct Case {
    const char* name;
    Wire wire;
  };
  // A 32-byte page of distinct non-zero bytes 0xC0 to 0xDF, so a read's reply cannot be mistaken
  // for its zero-filled setup.
  const Bytes page = [] {
    Bytes b(32);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xC0 + i);
    return b;
  }();
  const Case cases[] = {
      {"binding", Wire{}.Bind("sim:cam \"0\"").Release().BindFails()},
      {"events", Wire{}.Sleep(1000).Progress(50).Message("ERROR", "Can not\nfind", 16)},
      {"registers", Wire{}.WriteRegister(0x8114, 0x01).ReadRegister(0xB4AE, 0x04)},
      {"eeprom bytes", Wire{}.WriteEepromByte(7, 0x12).ReadEepromByte(6, 0x34)},
      {"eeprom pages", Wire{}
                           .WriteEepromPageStaged(0x20, page)
                           .WriteEepromPage(0x40, page)
                           .ReadEepromPage(0x60, page)},
      {"flash",
       Wire{}.SendFlashSetup().WriteFlashBlock(0x100, {1, 2, 3}).ReadFlashBlock(0x100, {1, 2, 3})},
      {"flash id", Wire{}.ReadFlashId(0xEF4013)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards against a case that would pass only because both sides are empty.
    EXPECT_FALSE(c.wire.ops.empty());
    EXPECT_EQ(CameraOps(c.wire.lines), c.wire.ops);
  }
}

// The builder's lines must match what diag::session writes byte for byte, including the escaped
// quotes in the path and the newline in the message text.
TEST(SupportWire, LinesAreTheLogsOwnBytes) {
  SessionCapture capture;
  diag::session::Bind(1, "sim:cam \"0\"");
  diag::session::Message("ERROR", "Can not\nfind", 16);
  diag::session::Progress(50);
  diag::session::Release();
  EXPECT_EQ(capture.lines(), Wire{}
                                 .Bind("sim:cam \"0\"")
                                 .Message("ERROR", "Can not\nfind", 16)
                                 .Progress(50)
                                 .Release()
                                 .lines);
}

// The exact lines of one register read: the set, the get's size query, then the get's read. In
// each record the selector (04000000), the flags (02000010 for set, 01000010 for get) and node 2
// follow the 16 fixed bytes.
TEST(SupportWire, RequestsAreNodeRecordsOfExtensionNodeTwo) {
  const Wire wire = Wire{}.ReadRegister(0x8114, 0x01);
  EXPECT_THAT(
      wire.lines,
      ElementsAre("{\"ev\":\"xfer\",\"prop\":\"521f6e3c0d7a894b9e14d25b07a8c6f3040000000200001002"
                  "00000000000000\",\"data\":\"00148100\",\"reply\":\"\",\"hr\":\"0x00000000\","
                  "\"returned\":0}",
                  "{\"ev\":\"xfer\",\"prop\":\"521f6e3c0d7a894b9e14d25b07a8c6f3040000000100001002"
                  "00000000000000\",\"data\":\"\",\"reply\":\"\",\"hr\":\"0x800700ea\","
                  "\"returned\":4}",
                  "{\"ev\":\"xfer\",\"prop\":\"521f6e3c0d7a894b9e14d25b07a8c6f3040000000100001002"
                  "00000000000000\",\"data\":\"00000000\",\"reply\":\"00148101\",\"hr\":"
                  "\"0x00000000\",\"returned\":4}"));
  // Three lines but two ops, because the size query is folded away.
  EXPECT_THAT(wire.ops, ElementsAre("set4 00148100", "get4 00148101"));
}

TEST(SupportSessionLog, EventOpsKeepEveryFieldInOrder) {
  const Wire wire = Wire{}
                        .BindFails()
                        .Message("ERROR", "Can not find device !", 16)
                        .Result("NG", "#ff0000")
                        .ReadRegister(0x8114, 0x01);
  // EventOps joins every field in written order. The failed bind's empty path leaves a trailing
  // space, the message keeps its style, and the result keeps its colour, which the Wire op drops.
  EXPECT_THAT(EventOps(wire.lines),
              ElementsAre("bind 0 ", "message ERROR Can not find device ! 16", "result NG #ff0000",
                          "set4 00148100", "get4 00148101"));
}

// A lone get whose size query itself failed, with hr 0x80070005 and returned 0.
TEST(SupportSessionLog, FailedRequestsAreMarkedInBothReadings) {
  const std::string prop_get = "521f6e3c0d7a894b9e14d25b07a8c6f304000000010000100200000000000000";
  const std::vector<std::string> lines = {
      "{\"ev\":\"xfer\",\"prop\":\"" + prop_get +
          "\",\"data\":\"\",\"reply\":\"\",\"hr\":\"0x80070005\",\"returned\":0}",
  };
  EXPECT_THAT(EventOps(lines), ElementsAre("get4 fail"));
  // Here CameraOps keeps the failed size query with its hr instead of folding it away, while
  // EventOps reports it only as a failed get.
  EXPECT_THAT(CameraOps(lines), ElementsAre("sizequery4 0x80070005"));
}

TEST(SupportSessionLog, FieldsReadBackAsWritten) {
  SessionCapture capture;
  // Tab, quotes, backslash, a control byte and two-byte UTF-8 must all survive the log's escaping
  // and come back identical from ParseLine.
  const std::string text = "tab\there \"quoted\" back\\slash \x01 caf\xc3\xa9";
  diag::session::Message("C", text, 48);
  diag::session::End(3);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  const auto message = ParseLine(lines[0]);
  EXPECT_EQ(Field(message, "ev"), "message");
  EXPECT_EQ(Field(message, "text"), text);
  // A numeric field reads back as the number's text.
  EXPECT_EQ(Field(message, "style"), "48");
  EXPECT_THAT(CameraOps(lines), ElementsAre("message C|" + text + "|48", "end 3"));
  // Marks count lines: Since(1) skips the first line, and Since(2) on a two-line log is empty.
  EXPECT_EQ(capture.Since(1), std::vector<std::string>{lines[1]});
  EXPECT_TRUE(capture.Since(2).empty());
  EXPECT_THROW(ParseLine("{\"ev\":"), nlohmann::json::exception);
  // Valid JSON that is not an object is refused just like a truncated line.
  EXPECT_THROW(ParseLine("[1]"), nlohmann::json::exception);
  EXPECT_THROW(Field(message, "missing"), nlohmann::json::exception);
}

TEST(SupportHex, RoundTripsAndRefusesWhatIsNotHex) {
  const Bytes bytes = {0x00, 0x7f, 0x80, 0xAB, 0xff};
  // Hex writes lowercase, and Unhex accepts either case.
  EXPECT_EQ(Hex(bytes), "007f80abff");
  EXPECT_EQ(Unhex("007F80abFF"), bytes);
  EXPECT_EQ(Hex(std::array<uint8_t, 2>{0x12, 0x34}), "1234");
  // Odd length and non-hex digits are both refused.
  EXPECT_THROW(Unhex("abc"), std::invalid_argument);
  EXPECT_THROW(Unhex("zz"), std::invalid_argument);
}

TEST(SupportScratchDir, EnteredFolderIsCurrentWhileItLivesAndGoneAfter) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::path made;
  {
    ScratchDir scratch("support_test");
    made = scratch.path();
    EXPECT_EQ(std::filesystem::current_path(), made);
    scratch.Write("a.bin", Bytes{0x00, 0x0d, 0x0a});
    // Reading by bare name proves the folder is the current directory; NUL, CR and LF come back
    // unchanged.
    EXPECT_EQ(ReadFile("a.bin"), std::string("\0\r\n", 3));
    EXPECT_EQ(scratch.Read("a.bin"), std::string("\0\r\n", 3));
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_FALSE(std::filesystem::exists(made));

  {
    // With kStay the folder is still made and removed, but the current directory never moves.
    ScratchDir scratch("support_test", ScratchDir::Cwd::kStay);
    made = scratch.path();
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_TRUE(std::filesystem::is_directory(made));
  }
  EXPECT_FALSE(std::filesystem::exists(made));
}

TEST(SupportBoxes, KeepsEachBoxAndShowsOwnedOnesMarked) {
  RecordingBoxes boxes;
  ScopedBoxSink sink(&boxes);
  diag::MessageBoxA("Can not find device !", "ERROR", 16);
  diag::OwnedMessageBox("Can not open Bin file !", "ERROR", 16);
  // Both calls reach the sink, and only the OwnedMessageBox call is flagged as owned.
  EXPECT_EQ(boxes.boxes(), (std::vector<ShownBox>{{"ERROR", "Can not find device !", 16, false},
                                                  {"ERROR", "Can not open Bin file !", 16, true}}));
  EXPECT_THAT(boxes.shown(), ElementsAre("ERROR: Can not find device !",
                                         "ERROR: Can not open Bin file ! [owned]"));
  EXPECT_THAT(boxes.shown(RecordingBoxes::Owner::kOmit),
              ElementsAre("ERROR: Can not find device !", "ERROR: Can not open Bin file !"));
  boxes.Clear();
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST(SupportProcessGuard, InstallsOnAResetProcessAndTakesEverythingAway) {
  diag::VirtualClock clock;
  RecordingBoxes boxes;
  // State left over from before the guard must be cleared when it installs.
  camera::BoundCamera.path = "left by an earlier test";
  {
    ProcessGuard guard({.clock = &clock, .boxes = &boxes});
    EXPECT_EQ(camera::BoundCamera.path, "");
    EXPECT_EQ(&diag::GetClock(), &clock);
    diag::MessageBoxA("t", "c", 0);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    camera::BoundCamera.path = "left by this test";
    // End undoes the guard's changes before the scope ends: the binding is reset again and the
    // clock is no longer the virtual one.
    guard.End();
    EXPECT_EQ(camera::BoundCamera.path, "");
    EXPECT_NE(&diag::GetClock(), &clock);
    guard.End();  // a second end changes nothing
  }
  // Once the guard is gone its recorder no longer receives boxes, so the count stays 1.
  diag::MessageBoxA("t", "c", 0);  // to the default sink, not the recorder
  EXPECT_EQ(boxes.boxes().size(), 1u);

  // A sink the test program installed for the whole run is not the guard's to take away.
  ScopedBoxSink program_sink(&boxes);
  { ProcessGuard guard({.clock = &clock}); }
  // The guard was given no boxes, so it leaves the program's sink in place and this box still
  // lands in the recorder.
  diag::MessageBoxA("t", "c", 0);
  EXPECT_EQ(boxes.boxes().size(), 2u);
}

}  // namespace
}  // namespace tsupport
