// The start, the endings and the compare-failure handling the factory jobs share.
#pragma once

#include "factory/job_params.h"

namespace factory::endings {

// Whether an ending releases the camera and resets the progress bar.
enum class Release { kYes, kNo };
enum class ResetProgress { kYes, kNo };

// "OK" in green, button enabled, progress 0, COM uninitialised; returns 1. A release comes
// before the visible changes.
int Ok(PageView* view, Release release);
// "NG" in red, button enabled, progress 0 unless told otherwise; returns 0.
int Ng(PageView* view, Release release, ResetProgress reset = ResetProgress::kYes);

// The start both EEPROM jobs share: component initialisation, BindCamera ("Can not find
// device !" and the end of the job, the page untouched, when there is none), then the page
// shows the job running (button off, result box empty), the pre-write commands run and
// DelayTime passes. False when the job has ended already.
bool BeginEepromJob(const FactoryJobParamsRecord& params);

// The "Compare failed ! \n" record of the result log.
void LogCompareFailed();

// Final compare failure of the EEPROM jobs, once the last round has failed. Returns true when
// the job is to rewrite (RecoverEEPROM, first time): the record is written and `rewritten`
// set. Otherwise erases the signature when asked, writes the record unless the job rewrote,
// and returns false: the caller ends NG.
bool FinalCompareFailure(const FactoryJobParamsRecord& params, bool* rewritten);

}  // namespace factory::endings
