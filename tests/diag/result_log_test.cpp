/*
 * Checks LogResult, which formats printf-style text and appends it to kResultLogFile behind a
 * "YYYY-MM-DD hh:mm:ss : " stamp. It writes every \n as \r\n, cuts the text at 511 characters,
 * mirrors it into the session log as a "log" event and returns 1. When the file cannot be opened,
 * it shows an error box and returns 0 instead. The fixture sends message boxes to a recorder and
 * takes local time from now_, so every stamp is known in advance. Each test works in a ScratchDir
 * and expects no log file there when it starts.
 */
#include "diag/result_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diag/message_box.h"
#include "diag/texts.h"
#include "support/message_boxes.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"

namespace diag {
namespace {

using tsupport::ReadFile;

// Applies std::tm's offsets, with years counted from 1900 and months from 0: At(2024, 3, 5, ...)
// sets tm_year 124 and tm_mon 2.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

class ResultLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxSink(&boxes_);
    SetLocalTimeSource([this] { return now_; });
  }
  void TearDown() override {
    // Both hooks are reset so that neither the recorder nor the lambda capturing this is used
    // after the fixture is gone.
    SetLocalTimeSource(nullptr);
    SetMessageBoxSink(nullptr);
  }
  tsupport::ScratchDir cwd_;
  tsupport::RecordingBoxes boxes_;
  std::tm now_ = At(2024, 3, 5, 14, 7, 9);
};

TEST_F(ResultLogTest, FirstRecordCreatesTheFileWithCrLf) {
  ASSERT_FALSE(std::filesystem::exists(kResultLogFile));
  tsupport::SessionCapture capture;
  EXPECT_EQ(LogResult(kLogCompareFailed), 1);
  // The text's trailing \n is written as \r\n after the stamp.
  EXPECT_EQ(ReadFile(kResultLogFile), "2024-03-05 14:07:09 : Compare failed ! \r\n");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{R"({"ev":"log","text":"Compare failed ! \n"})"}));
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(ResultLogTest, RecordsAreAppendedInOrder) {
  tsupport::WriteFile(kResultLogFile, "older line\r\n");
  EXPECT_EQ(LogResult(kLogCompareFailed), 1);
  now_ = At(2024, 12, 31, 9, 0, 5);
  // "job %d of %s\n" with 2 and "Bex" becomes "job 2 of Bex", stamped with the new now_.
  EXPECT_EQ(LogResult("job %d of %s\n", 2, "Bex"), 1);
  EXPECT_EQ(ReadFile(kResultLogFile),
            "older line\r\n"
            "2024-03-05 14:07:09 : Compare failed ! \r\n"
            "2024-12-31 09:00:05 : job 2 of Bex\r\n");
}

TEST_F(ResultLogTest, TimeStampAndLineEnds) {
  // A year below 1000 is padded to four digits and 12345 is written in full. A \r\n already
  // present is not doubled. Text without a final \n gets no line end, and empty text leaves only
  // the stamp.
  const struct {
    std::tm time;
    const char* text;
    std::string line;
  } cases[] = {
      {At(999, 1, 2, 3, 4, 5), "x", "0999-01-02 03:04:05 : x"},
      {At(12345, 11, 30, 23, 59, 59), "y\n", "12345-11-30 23:59:59 : y\r\n"},
      {At(2024, 3, 5, 0, 0, 0), "a\nb\n", "2024-03-05 00:00:00 : a\r\nb\r\n"},
      {At(2024, 3, 5, 0, 0, 0), "crlf\r\n", "2024-03-05 00:00:00 : crlf\r\n"},
      {At(2024, 3, 5, 0, 0, 0), "\n\n", "2024-03-05 00:00:00 : \r\n\r\n"},
      {At(2024, 3, 5, 0, 0, 0), "", "2024-03-05 00:00:00 : "},
  };
  for (const auto& c : cases) {
    // Each case starts with no file, so the comparison sees that case's line alone.
    std::filesystem::remove(kResultLogFile);
    now_ = c.time;
    EXPECT_EQ(LogResult("%s", c.text), 1);
    EXPECT_EQ(ReadFile(kResultLogFile), c.line) << c.text;
  }
}

TEST_F(ResultLogTest, LongTextIsCutAt511Characters) {
  const std::string long_text(600, 'z');
  EXPECT_EQ(LogResult("%s", long_text.c_str()), 1);
  // The first 511 of the 600 characters are kept after the 22-character stamp.
  EXPECT_EQ(ReadFile(kResultLogFile), "2024-03-05 14:07:09 : " + long_text.substr(0, 511));
}

TEST_F(ResultLogTest, UnopenableFileShowsTheBoxAndReturnsZero) {
  // A directory under the log's name cannot be opened as a file, which forces the failure path.
  std::filesystem::create_directory(kResultLogFile);
  tsupport::SessionCapture capture;
  EXPECT_EQ(LogResult(kLogCompareFailed), 0);
  EXPECT_EQ(boxes_.boxes(),
            (std::vector<tsupport::ShownBox>{{"ERROR", "Open log file failed !", 16, false}}));
  // The box is the only trace: the record is lost and no "log" event claims otherwise.
  EXPECT_EQ(
      capture.lines(),
      (std::vector<std::string>{
          R"({"ev":"message","caption":"ERROR","text":"Open log file failed !","style":16})"}));
  // The failed open leaves the directory as it was.
  EXPECT_TRUE(std::filesystem::is_directory(kResultLogFile));
}

}  // namespace
}  // namespace diag
