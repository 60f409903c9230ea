// The fault sweep: for each job case, a clean run, then one run per property request with that
// request failing, one per byte the compare reads with that byte read wrong once, and a few
// with bytes that always read wrong (and, for the flash, replies with a wrong byte count).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace sweep {

// A small image of `n` bytes that is neither erased memory nor the old content.
std::vector<uint8_t> Pattern(uint32_t n, uint32_t seed);

// The cases CI sweeps: both faces, the three families, short and odd image lengths, both wire
// forms, compare rounds with recovery and erase, command lists, and the flash restart.
std::vector<JobCase> StandardCases();

// The runs of one case, built from its clean run.
std::vector<Fault> FaultsFor(const JobCase& job, const RunRecord& clean);

struct CaseTotals {
  std::string name;
  uint64_t runs = 0;
  uint64_t successes = 0;
  uint64_t failures = 0;  // runs that ended in NG / ERROR
  uint64_t false_successes = 0;
  uint64_t failed = 0;  // runs with at least one violation
};

struct Totals {
  std::vector<CaseTotals> cases;
  // "<face> <ending>, image in memory" / "..., image not in memory" -> runs.
  std::map<std::string, uint64_t> endings;
  uint64_t runs = 0;
  uint64_t failed = 0;
  uint64_t false_successes = 0;
};

struct SweepOptions {
  bool verbose = false;        // one line per run
  size_t shown_per_case = 20;  // violation reports printed per case (all are counted)
};

// Runs the case's clean run and all its fault runs, adding to `totals` and reporting every
// run that broke a rule on `out`.
void SweepCase(Harness& harness, const JobCase& job, const SweepOptions& options, std::ostream& out,
               Totals* totals);

void PrintTotals(const Totals& totals, std::ostream& out);

}  // namespace sweep
