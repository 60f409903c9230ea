/*
 * Holds the one shared job record and resets it to its defaults.
 */
#include "userupdate/job_params.h"

namespace userupdate {

UserJobParamsRecord UserJobParams;

void ResetUserJobParams() {
  UserJobParams = UserJobParamsRecord{};
}

}  // namespace userupdate
