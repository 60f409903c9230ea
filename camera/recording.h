// A layer over any platform that writes every property request as an "xfer" event of the
// session log. It changes nothing in what passes through.
#pragma once

#include <memory>

#include "camera/platform.h"

namespace camera {

// Wraps `inner` (not owned; must outlive the result).
std::unique_ptr<platform::Platform> MakeRecordingPlatform(platform::Platform* inner);

}  // namespace camera
