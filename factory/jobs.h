// The three factory jobs. Each is a worker procedure taking the address of FactoryJobParams;
// result 1 when the job ended with OK, 0 otherwise.
#pragma once

#include "factory/job_params.h"

namespace factory {

int RunArnJob(FactoryJobParamsRecord* params);
int RunBexJob(FactoryJobParamsRecord* params);
int RunCylJob(FactoryJobParamsRecord* params);

}  // namespace factory
