// The reason a job's end gives when it ended well (the notes of diag/outcome.h say why one did
// not), and the one a face shows whichever way it ended.
#pragma once

#include <cstdint>
#include <string>

#include "diag/outcome.h"

namespace jobs {

// `result` is what the face shows ("OK", "NG", "SUCCESS", "ERROR"; "none" when nothing);
// `ended_well` whether that is OK or SUCCESS. Ended well: "ok" with what was done, or
// "nothing-to-do" when both switches were 0. Otherwise the job's last note, or "unknown" when
// it left none.
diag::outcome::Note JobEndingNote(const std::string& result, bool ended_well, int32_t need_write,
                                  int32_t need_compare);

}  // namespace jobs
