#include "family/bex.h"

#include "camera/commands.h"

namespace family::bex {

int AnnouncePageTransfers() {
  return camera::WriteRegister(kPageLengthRegister, kPageTransferLength) &&
         camera::WriteRegister(kPageModeRegister, kPageMode);
}

}  // namespace family::bex
