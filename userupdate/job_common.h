// Small pieces every user job shares: its endings and the keys it reads itself.
#pragma once

#include <cstdint>

#include "camera/binding.h"
#include "diag/outcome.h"
#include "userupdate/job_params.h"

namespace userupdate::detail {

// Shows an "ERROR" box without owner and gives the job's failure result, 0.
uint32_t FailWith(const char* text);
// Shows the "SUCCESS" box without owner and gives the job's success result, 1.
uint32_t SucceedWith(const char* text);

// [UserUpdate] "CheckVIDPID", stored as the process-wide flag, and the binding it asks for:
// by the "VIDPID" text when the flag is not 0, else the default search. Returns the flag.
int32_t ReadCheckVidPid();
int BindForUserJob(int32_t check_vidpid);

// The end both EEPROM jobs share once verification ran (or was not asked for). After a final
// failure: the signature cleared when EraseEEPROM asks, then "Write EEPROM failed !" (the Arn
// job too: an unattended update must not end silently after a failure). Otherwise
// PostDelayTime, the post-write commands and "Write EEPROM succesful !".
uint32_t EndEepromUserJob(const UserJobParamsRecord& p, bool verified);

// The verification attempts of a job: CompareTimes of them (a value below 1 counts as 1),
// with no pause between them. 1 once an attempt passed, 0 when the last one failed.
template <typename Attempt>
int RunVerificationAttempts(int32_t compare_times, Attempt&& attempt) {
  const int32_t attempts = compare_times < 1 ? 1 : compare_times;
  for (int32_t i = 0; i < attempts; ++i) {
    const uint64_t mark = diag::outcome::Count();
    if (attempt()) return 1;
    diag::outcome::AmendAttempt(mark, i + 1, attempts);
  }
  return 0;
}

// Runs a job body between the component initialisation of its thread and the end of it: the
// camera is released after the body (and so after its final message box), on every ending.
template <typename Body>
uint32_t RunUserJobThread(Body&& body) {
  camera::CoInitialize();
  const uint32_t result = body();
  camera::ReleaseCamera();
  camera::CoUninitialize();
  return result;
}

}  // namespace userupdate::detail
