// The reason a step gives when a camera operation failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "diag/outcome.h"

namespace camera {

// Notes why a step failed (diag/outcome.h), adding what the transport said of the request that
// failed, if one did: "<detail>: the camera refused the request (hr 0x8007001f)".
void NoteFailure(diag::outcome::Reason reason, const std::string& detail,
                 std::optional<uint32_t> address = std::nullopt);
// The note NoteFailure records, for a caller that records it its own way.
diag::outcome::Note FailureNote(diag::outcome::Reason reason, const std::string& detail,
                                std::optional<uint32_t> address = std::nullopt);

}  // namespace camera
