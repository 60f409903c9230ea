// What a run must show, judged from what it showed, what it sent and what the memory held.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace sweep {

struct Verdict {
  // "OK", "NG", "SUCCESS: <text>", "ERROR: <text>", or what was wrong with the ending.
  std::string ending;
  bool success = false;        // the job told the operator it succeeded
  bool false_success = false;  // ... and the memory does not hold the image
  std::vector<std::string> violations;
};

Verdict Check(const JobCase& job, const Fault& fault, const RunRecord& run);

// Facts read from the requests a run sent.
// An EEPROM read (byte or page) was asked for.
bool ReadEeprom(const std::vector<Request>& requests);
// A page was written again after the EEPROM had been read (the recovery pass).
bool RewroteAfterReading(const std::vector<Request>& requests);

}  // namespace sweep
