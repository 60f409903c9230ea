// The three user update jobs: worker procedures taking the address of UserJobParams;
// result 1 on success, 0 on failure.
#pragma once

#include <cstdint>

#include "userupdate/job_params.h"

namespace userupdate {

uint32_t RunArnUserJob(UserJobParamsRecord* params);
uint32_t RunBexUserJob(UserJobParamsRecord* params);
uint32_t RunCylUserJob(UserJobParamsRecord* params);

}  // namespace userupdate
