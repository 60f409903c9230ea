#include "jobs/firmware_gate.h"

#include "camera/commands.h"
#include "diag/message_box.h"
#include "diag/texts.h"
#include "diag/trace.h"

namespace jobs {

int PassFirmwareGate(GateTrace trace) {
  uint32_t version = 0;
  if (!camera::ReadFirmwareVersion(&version)) {
    diag::MessageBoxA(diag::kTextReadFirmwareFailed, diag::kCaptionError, diag::kStyleError);
    return 0;
  }
  switch (trace) {
    case GateTrace::kVersions:
      diag::Trace("Device_FW_Ver = %d", static_cast<int>(version));
      diag::Trace("Lim_FW_Ver = %d", static_cast<int>(camera::kLowestFirmwareVersion));
      break;
    case GateTrace::kSilent:
      break;
  }
  if (version < camera::kLowestFirmwareVersion) {
    diag::MessageBoxA(diag::kTextFirmwareTooOld, diag::kCaptionError, diag::kStyleError);
    return 0;
  }
  return 1;
}

}  // namespace jobs
