#include "camera/platform.h"

#include <atomic>

namespace camera::platform {

namespace {
// Set by the program (or a test) before any thread binds; read by every binding.
std::atomic<Platform*> g_platform{nullptr};
}  // namespace

Platform* GetPlatform() {
  return g_platform.load(std::memory_order_acquire);
}

void SetPlatform(Platform* platform) {
  g_platform.store(platform, std::memory_order_release);
}

}  // namespace camera::platform
