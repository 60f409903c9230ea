#include "family/arn.h"

#include "camera/commands.h"

namespace family::arn {

int AnnouncePageTransfers() {
  return camera::WriteRegister(kPageLengthRegister, kPageTransferLength);
}

}  // namespace family::arn
