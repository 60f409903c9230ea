// The three factory jobs. Each is a worker procedure taking the address of FactoryJobParams;
// result 1 when the job ended with OK, 0 otherwise.
#pragma once

#include <cstdint>

#include "factory/job_params.h"

namespace factory {

int RunArnJob(FactoryJobParamsRecord* params);
int RunBexJob(FactoryJobParamsRecord* params);
int RunCylJob(FactoryJobParamsRecord* params);

// The Bex job's skip rule: true when one of the five ranges with a count above 0 holds
// `address` (start <= address < start + count, without overflow).
bool IsSkippedAddress(const FactoryJobParamsRecord& params, int64_t address);

}  // namespace factory
