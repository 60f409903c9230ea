/*
 * Checks the outcome notes that diag::outcome keeps: the fixed code text of each Reason, the last
 * recorded note with a running count, and the helpers that amend or replace that note. Each test
 * starts and ends with Reset() so that a note left by one test cannot reach the next. Count()
 * serves as a mark: a note recorded after a mark raises Count() above it. RecordUnlessCameraLost
 * and AmendAttempt use this to tell notes made during a step from older ones.
 */
#include "diag/outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace diag::outcome {
namespace {

class OutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
};

// The codes are read by scripts and listed in the station's documentation: fixed texts.
TEST_F(OutcomeTest, EveryReasonHasItsDocumentedCode) {
  const struct {
    Reason reason;
    const char* code;
  } cases[] = {
      {Reason::kNone, "none"},
      {Reason::kOk, "ok"},
      {Reason::kNothingToDo, "nothing-to-do"},
      {Reason::kNoCamera, "no-camera"},
      {Reason::kBind, "bind"},
      {Reason::kNoControl, "no-control"},
      {Reason::kOtherCamera, "other-camera"},
      {Reason::kFirmwareRead, "firmware-read"},
      {Reason::kFirmwareOld, "firmware-old"},
      {Reason::kImageOpen, "image-open"},
      {Reason::kImageSize, "image-size"},
      {Reason::kRegister, "register"},
      {Reason::kSignature, "signature"},
      {Reason::kWrite, "write"},
      {Reason::kCompare, "compare"},
      {Reason::kRead, "read"},
      {Reason::kRestartLost, "restart-lost"},
      {Reason::kSettings, "settings"},
      {Reason::kCameraOpen, "camera-open"},
      {Reason::kRecordLost, "record-lost"},
      {Reason::kUnknown, "unknown"},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    EXPECT_STREQ(Code(c.reason), c.code);
    // insert().second is false for a text already seen, so two reasons sharing one code fail here
    // even when each matches its own row.
    EXPECT_TRUE(seen.insert(c.code).second) << c.code;
  }
}

TEST_F(OutcomeTest, TheLastNoteStandsAndResetForgetsIt) {
  EXPECT_EQ(Last().reason, Reason::kNone);
  Record(Reason::kWrite, "page write failed at 0x0040", 64);
  Record(Reason::kCompare, "compare failed at 0x0002");
  EXPECT_EQ(Last().reason, Reason::kCompare);
  // The second Record passed no address, and the 64 of the first note is not carried over: each
  // Record replaces the whole note.
  EXPECT_FALSE(Last().address.has_value());
  // Count() counts every Record since Reset, not only the note kept, so two notes give 2.
  EXPECT_EQ(Count(), 2u);
  Reset();
  EXPECT_EQ(Last().reason, Reason::kNone);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(OutcomeTest, AMissingCameraIsKeptOverTheStepsOwnReasonWithItsContext) {
  // Taken before the camera loss is recorded, so the kNoCamera note counts as made during the
  // step.
  const uint64_t mark = Count();
  Record(Reason::kNoCamera, "no camera found (0 video devices)");
  Note step;
  step.reason = Reason::kFirmwareRead;
  step.detail = "the firmware version could not be read";
  RecordUnlessCameraLost(mark, "reading the firmware version", step);
  EXPECT_EQ(Last().reason, Reason::kNoCamera);
  // The step's context and the kept note's detail are joined with ": ".
  EXPECT_EQ(Last().detail, "reading the firmware version: no camera found (0 video devices)");

  // A camera missing before the step began is not the step's reason.
  Reset();
  Record(Reason::kNoCamera, "no camera found (0 video devices)");
  // The mark is read after the kNoCamera note, so nothing is newer than it and the step's own note
  // is recorded as given.
  RecordUnlessCameraLost(Count(), "reading the firmware version", step);
  EXPECT_EQ(Last().reason, Reason::kFirmwareRead);
  EXPECT_EQ(Last().detail, "the firmware version could not be read");
}

TEST_F(OutcomeTest, ABindingThatSucceedsDropsOnlyAMissingCamera) {
  Record(Reason::kNoCamera, "no camera found (0 video devices)");
  // With a missing camera as the last note, a successful find clears it back to kNone.
  CameraFound();
  EXPECT_EQ(Last().reason, Reason::kNone);
  Record(Reason::kCompare, "compare failed at 0x0002");
  // A compare failure is not a missing camera, so it stays.
  CameraFound();
  EXPECT_EQ(Last().reason, Reason::kCompare);
}

TEST_F(OutcomeTest, TheAttemptGoesOnlyIntoANoteMadeSinceTheMark) {
  Record(Reason::kCompare, "compare failed at 0x0002");
  // The mark is taken after the first compare note, so that note counts as older than the mark.
  const uint64_t mark = Count();
  AmendAttempt(mark, 2, 3);  // nothing noted since the mark
  EXPECT_FALSE(Last().attempt.has_value());
  Record(Reason::kCompare, "compare failed at 0x0004");
  AmendAttempt(mark, 2, 3);
  EXPECT_EQ(Last().attempt, 2);
  // DetailLine appends " (attempt N of M)" from the attempt and attempts values that AmendAttempt
  // set.
  EXPECT_EQ(DetailLine(Last()), "compare failed at 0x0004 (attempt 2 of 3)");
}

}  // namespace
}  // namespace diag::outcome
