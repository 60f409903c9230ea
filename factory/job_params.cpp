/*
 * Defines the one process-wide job record and its reset to the defaults.
 */
#include "factory/job_params.h"

namespace factory {

FactoryJobParamsRecord FactoryJobParams;

void ResetFactoryJobParams() {
  FactoryJobParams = FactoryJobParamsRecord{};
}

}  // namespace factory
