// What a gang shows: the live lines a terminal redraws in place, the event lines elsewhere, and
// the table, byte for byte.
#include "station/gang/gang_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace station::gang {
namespace {

std::vector<CameraRow> Rows() {
  std::vector<CameraRow> rows(2);
  rows[0].camera.index = 0;
  rows[0].camera.name = "1-2.1 CAM-A";
  rows[0].family = "bex";
  rows[1].camera.index = 1;
  rows[1].camera.name = "sim:B";
  rows[1].family = "cyl";
  return rows;
}

// Everything written to `file` so far.
std::string Contents(std::FILE* file) {
  // Flushing first puts everything still buffered into the file, and rewinding lets the read start
  // at the first byte written.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

// The live line pads the index and name to 25 columns whatever the name's length, then shows the
// family and a 20-cell bar. At 45% that bar has 45 * 20 / 100 = 9 filled cells.
TEST(GangDisplay, LiveLinesShowBarStateAndEnding) {
  std::vector<CameraRow> rows = Rows();
  rows[0].state = "writing";
  rows[0].progress = 45;
  EXPECT_EQ(LiveLine(rows[0]), "0 1-2.1 CAM-A            bex  [#########...........]  45% writing");
  rows[1].state = "restarting";
  // A note is shown in parentheses after the state.
  rows[1].note = "waiting for the camera to come back: 5 s of at most 123 s";
  EXPECT_EQ(LiveLine(rows[1]),
            "1 sim:B                  cyl  [....................]   0% restarting (waiting for "
            "the camera to come back: 5 s of at most 123 s)");
  // Once an ending is set, the result and detail take the place of the state and note.
  rows[1].ending = Ending::kFailed;
  rows[1].result = "NG";
  rows[1].detail = "the camera did not come back after its restart (120 tries in 123 s)";
  EXPECT_EQ(LiveLine(rows[1]),
            "1 sim:B                  cyl  [....................]   0% NG: the camera did not "
            "come back after its restart (120 tries in 123 s)");
  rows[1].ending = Ending::kInterrupted;
  rows[1].signal = 15;
  // Signal number 15 is reported by its name.
  EXPECT_EQ(EndingText(rows[1]), "interrupted by SIGTERM");
}

// On a terminal every change redraws the block in place; a camera's own line goes above it.
TEST(GangDisplay, ATerminalRedrawsTheBlockInPlace) {
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  std::vector<CameraRow> rows = Rows();
  Board board(err, /*live=*/true, /*quiet=*/false);
  // On a terminal the block draws each row's own state field, which is empty here and shows as
  // "waiting". The stage passed to Changed is not printed.
  board.Changed(rows, 0, "binding");
  rows[0].progress = 10;
  board.Changed(rows, 0, "");
  board.Line(rows, 1, "ERROR: Can not find device !");
  const std::string a0 = "0 1-2.1 CAM-A            bex  [....................]   0% waiting";
  const std::string a10 = "0 1-2.1 CAM-A            bex  [##..................]  10% waiting";
  const std::string b = "1 sim:B                  cyl  [....................]   0% waiting";
  // Each row starts with "\r\x1b[2K" to clear its line. A redraw first moves up two lines, one per
  // row. A camera's line moves up, clears to the end of the screen with "\x1b[J", prints the
  // tagged text, and then draws the block again below it.
  EXPECT_EQ(Contents(err), "\r\x1b[2K" + a0 + "\n\r\x1b[2K" + b + "\n" +              // first
                               "\x1b[2A\r\x1b[2K" + a10 + "\n\r\x1b[2K" + b + "\n" +  // redraw
                               "\x1b[2A\r\x1b[J[1 sim:B] ERROR: Can not find device !\n" +
                               "\r\x1b[2K" + a10 + "\n\r\x1b[2K" + b + "\n");
  std::fclose(err);
}

// Elsewhere a line per event and per tenth of progress; --quiet drops the progress lines.
TEST(GangDisplay, OffATerminalEventsAndTenthsAreLines) {
  for (const bool quiet : {false, true}) {
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    std::vector<CameraRow> rows = Rows();
    Board board(err, /*live=*/false, quiet);
    board.Changed(rows, 1, "writing");
    // Only a new tenth makes a line, counted down to its tenth. So 4 makes none, 10 makes 10%, 13
    // stays in that tenth, 27 makes 20%, and going back to 20 makes none.
    for (const int pos : {4, 10, 13, 27, 20}) {
      rows[1].progress = pos;
      board.Changed(rows, 1, "");
    }
    board.Line(rows, 0, "eeprom-station: a note");
    EXPECT_EQ(Contents(err),
              quiet ? "[1 sim:B] writing\n[0 1-2.1 CAM-A] eeprom-station: a note\n"
                    : "[1 sim:B] writing\n[1 sim:B] progress 10%\n[1 sim:B] progress 20%\n"
                      "[0 1-2.1 CAM-A] eeprom-station: a note\n");
    std::fclose(err);
  }
}

// The camera column is as wide as the longest name plus two spaces: 13 + 2 = 15. Durations are
// shown in seconds with two decimals, so 1234 ms is 1.23 s, 5 ms is 0.01 s and the total of 1300
// is 1.30 s. A camera that did not start shows "none" with its reason after "did not start: ".
TEST(GangDisplay, TheTableNamesEveryCameraAndCountsTheEndings) {
  std::vector<CameraRow> rows = Rows();
  rows[0].ending = Ending::kOk;
  rows[0].result = "OK";
  rows[0].detail = "written and verified";
  rows[0].duration_ms = 1234;
  rows[1].ending = Ending::kNotStarted;
  rows[1].detail = "simulated camera folder B does not exist or is not a folder";
  rows[1].duration_ms = 5;
  EXPECT_EQ(Table(rows, 1300),
            "camera         result  reason                                                      "
            "                time\n"
            "0 1-2.1 CAM-A  OK      written and verified                                        "
            "                1.23 s\n"
            "1 sim:B        none    did not start: simulated camera folder B does not exist or "
            "is not a folder  0.01 s\n"
            "2 cameras: 1 OK, 0 failed, 1 did not start; 1.30 s\n");
}

}  // namespace
}  // namespace station::gang
