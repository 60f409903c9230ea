#include "family/cyl.h"

#include <string>

#include "camera/binding.h"
#include "camera/commands.h"
#include "config/profile.h"
#include "config/settings.h"
#include "diag/clock.h"

namespace family::cyl {
namespace {

uint8_t FlashKind() {
  return static_cast<uint8_t>(camera::FlashIdentification.FlashIsSst);
}

}  // namespace

int ReadRestartRequest(bool* restart) {
  uint16_t status = 0;
  if (!camera::ReadRegister(kStatusRegister, &status)) return 0;
  if (restart != nullptr) *restart = (status & 0x0F) != 0;
  return 1;
}

int RestartAndRebind(const char* section, int32_t check_vidpid, PauseAfterLastTry pause) {
  camera::WriteRegister(0xB000, 0x00);
  camera::WriteRegister(0xB001, 0xDF);
  camera::WriteRegister(0xB005, 0x80);
  camera::ReleaseCamera();
  const std::string match =
      config::ReadSettingText(section, "DEFAULT_VIDPID", config::kDefaultRestartVidPid);
  diag::Sleep(kRestartSettleMs);
  for (int attempt = 0; attempt < kRebindTries; ++attempt) {
    const int bound =
        check_vidpid != 0 ? camera::BindCameraByPath(match.c_str()) : camera::BindCamera();
    if (bound) return 1;
    if (attempt + 1 < kRebindTries || pause == PauseAfterLastTry::kYes) {
      diag::Sleep(kRebindPauseMs);
    }
  }
  return 0;
}

void SetUpFlashForWrite() {
  camera::DetectFlashVendor();
  camera::WriteRegister(camera::SstFlagRegister, FlashKind());
  camera::WriteRegister(camera::LengthRegister, kFlashSetupLength);
  camera::SendFlashSetup();
  camera::WriteRegister(camera::SstFlagRegister, FlashKind());
  camera::WriteRegister(camera::LengthRegister, kFlashTransferLength);
}

void SetUpFlashForCompare() {
  camera::WriteRegister(camera::SstFlagRegister, FlashKind());
  camera::WriteRegister(camera::LengthRegister, kFlashTransferLength);
}

}  // namespace family::cyl
