// fault_sweep: runs every job case against every fault and prints the totals. Exit status 0
// when no run broke a rule (no false success, no hang, the failure handling followed).
//
//   fault_sweep [--verbose] [--case TEXT]   (TEXT: run only the cases whose name contains it)
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include "harness.h"
#include "sweep.h"

int main(int argc, char** argv) {
  sweep::SweepOptions options;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      options.verbose = true;
    } else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::cerr << "usage: fault_sweep [--verbose] [--case TEXT]\n";
      return 2;
    }
  }
  sweep::InstallCrashReport();

  const auto start = std::chrono::steady_clock::now();
  sweep::Totals totals;
  {
    sweep::Harness harness;
    for (const sweep::JobCase& job : sweep::StandardCases()) {
      if (!only.empty() && job.name.find(only) == std::string::npos) continue;
      sweep::SweepCase(harness, job, options, std::cout, &totals);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sweep::PrintTotals(totals, std::cout);
  std::cout << "(" << seconds << " s of real time)\n";
  if (totals.runs == 0) {
    std::cerr << "fault_sweep: no case matched\n";
    return 2;
  }
  return totals.failed == 0 && totals.false_successes == 0 ? 0 : 1;
}
