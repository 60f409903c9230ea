// Family Bex: serial EEPROM written and read in 32-byte pages, with ranges that may differ.
#include <algorithm>

#include "camera/binding.h"
#include "camera/commands.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/outcome.h"
#include "diag/stage.h"
#include "diag/texts.h"
#include "factory/job_endings.h"
#include "factory/jobs.h"
#include "family/bex.h"
#include "jobs/job_steps.h"

namespace factory {

namespace steps = jobs::steps;

namespace {

using endings::Release;

// Reads every page and compares the image's own bytes; with the skip switch on, a differing
// byte is excused when a skip range holds its address. Progress after each page that passes.
bool ComparePages(const FactoryJobParamsRecord& p, bool verify_only) {
  diag::stage::Enter(diag::stage::Stage::kVerifying);
  for (uint32_t offset = 0; offset < p.length; offset += steps::kPageBytes) {
    uint8_t data[steps::kPageBytes] = {};
    if (!camera::ReadEepromPage(static_cast<uint16_t>(offset), data)) {
      steps::NoteCompareFailure(offset, p.image[offset], std::nullopt);
      return false;
    }
    const uint32_t own = steps::ImageBytesInBlock(p.length, offset, steps::kPageBytes);
    for (uint32_t j = 0; j < own; ++j) {
      if (data[j] == p.image[offset + j]) continue;
      if (p.SkipSwitch == 0 || !IsSkippedAddress(p, offset + j)) {
        steps::NoteCompareFailure(offset + j, p.image[offset + j], data[j]);
        return false;
      }
    }
    ShowProgress(p.window, verify_only ? steps::ProgressPos(offset, p.length, 100, 0)
                                       : steps::ProgressPos(offset, p.length, 50, 50));
  }
  return true;
}

}  // namespace

bool IsSkippedAddress(const FactoryJobParamsRecord& params, int64_t address) {
  for (int k = 0; k < config::kSkipRanges; ++k) {
    const int64_t start = params.SkipStart[k];
    const int64_t count = params.SkipCount[k];
    // 64-bit: start + count cannot wrap, so a huge count still covers what follows start.
    if (count > 0 && start <= address && address < start + count) return true;
  }
  return false;
}

int RunBexJob(FactoryJobParamsRecord* params) {
  const FactoryJobParamsRecord& p = *params;
  PageView* view = p.window;
  if (!endings::BeginEepromJob(p)) return 0;

  bool rewritten = false;
  for (;;) {
    // Pass start.
    if (p.NeedWriteEEPROM != 0 || rewritten) {
      if (!family::bex::AnnouncePageTransfers()) return endings::Ng(view, Release::kYes);
      if (!steps::EepromWritableLength(p.length)) return endings::Ng(view, Release::kYes);
      const uint32_t span = p.NeedCompare != 0 ? 50 : 100;
      bool signature_written = false;
      if (!steps::WriteEepromImage(
              p.image, p.length, camera::WriteEepromPage,
              [&](uint32_t offset) {
                ShowProgress(view, steps::ProgressPos(offset, p.length, span, 0));
              },
              &signature_written)) {
        return endings::Ng(view, Release::kYes);
      }
      // Without a compare nothing else would notice the signature missing.
      if (p.NeedCompare == 0 && !signature_written) return endings::Ng(view, Release::kYes);
    }
    if (p.NeedCompare == 0 && !rewritten) break;
    if (!steps::EepromComparableLength(p.length)) return endings::Ng(view, Release::kYes);

    const bool verify_only = p.NeedWriteEEPROM == 0 && !rewritten;
    bool passed = false;
    const int32_t rounds = std::max<int32_t>(p.CompareTimes, 1);
    for (int32_t round = 0; round < rounds && !passed; ++round) {
      const uint64_t mark = diag::outcome::Count();
      passed = steps::CheckSignature() && family::bex::AnnouncePageTransfers() &&
               ComparePages(p, verify_only);
      if (!passed) diag::outcome::AmendAttempt(mark, round + 1, rounds);
    }
    if (passed) break;
    if (!endings::FinalCompareFailure(p, &rewritten)) return endings::Ng(view, Release::kYes);
  }

  diag::Sleep(p.PostDelayTime);
  steps::RunCommandList(p.postcmd, false);
  // The binding stays held after an OK: the next binding or the program's exit drops it.
  return endings::Ok(view, Release::kNo);
}

}  // namespace factory
