// The Arn factory write-and-verify job of a 4 KiB image against the simulated camera, on a fresh
// camera per iteration (bench/jobs has the Bex 64 KiB and Cyl 128 KiB jobs):
// - latency 0: the software's own cost of the job and of each of its property requests;
// - latency 125 us (a USB control transfer at its quickest): the job's wall time against the
//   protocol's minimum, requests x 125 us ("x_minimum"), with the camera's waits on the sleeping
//   RealClock the system uses (spin 0) and on the SpinClock (spin 1). The spinning clock ends a
//   wait within a microsecond or so, so its ratio is what the job itself adds; the sleeping
//   one's adds the system's wake-up latency, and its CPU time shows what the sleeping saves.
// Counters: "requests" per job, "us_per_request" wall time per request, "minimum_ms" requests x
// latency, "cpu_ms" CPU time of the whole process per job (the job runs on the benchmark's
// thread; the process's time also holds any thread the job starts).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/sim/sim_camera.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/clock.h"
#include "factory/job_params.h"
#include "factory/jobs.h"
#include "factory/result_color.h"
#include "process/process_state.h"

namespace {

enum Family : int64_t { kArn = 0, kBex = 1, kCyl = 2 };

std::vector<uint8_t> Pattern(uint32_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 12345;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The clock the camera's waits go through: nullptr restores the system's sleeping RealClock.
diag::Clock* ClockOf(int64_t spin) {
  static diag::SpinClock spin_clock;
  return spin != 0 ? &spin_clock : nullptr;
}

int RunJob(int64_t family) {
  auto* p = &factory::FactoryJobParams;
  switch (family) {
    case kArn:
      return factory::RunArnJob(p);
    case kBex:
      return factory::RunBexJob(p);
    default:
      return factory::RunCylJob(p);
  }
}

// Arguments: family, image length, latency in microseconds, 1 to wait on the SpinClock.
void BM_FactoryJob(benchmark::State& state) {
  const int64_t family = state.range(0);
  const auto length = static_cast<uint32_t>(state.range(1));
  const int64_t latency = state.range(2);
  const std::vector<uint8_t> image = Pattern(length);
  const std::string ini = "[Camera]\nLatencyUs=" + std::to_string(latency) + "\n";
  diag::SetClock(ClockOf(state.range(3)));
  uint64_t requests = 0;
  double wall = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    process::ResetProcessState();
    auto sim = camera::sim::SimCamera::FromDescription(ini);
    camera::platform::SetPlatform(sim.get());
    std::vector<uint8_t> copy = image;
    auto& p = factory::FactoryJobParams;
    p.image = copy.data();
    p.length = length;
    p.NeedWriteEEPROM = 1;
    p.NeedCompare = 1;
    p.CompareTimes = 1;
    state.ResumeTiming();

    const double cpu_start = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int ok = RunJob(family);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ProcessCpuSeconds() - cpu_start;

    state.PauseTiming();
    requests += sim->RequestCount();
    process::ResetProcessState();
    camera::platform::SetPlatform(nullptr);
    state.ResumeTiming();
    if (ok != 1) {
      diag::SetClock(nullptr);
      return state.SkipWithError("the job did not end with OK");
    }
  }
  diag::SetClock(nullptr);
  const double jobs = static_cast<double>(state.iterations());
  state.counters["requests"] = static_cast<double>(requests) / jobs;
  state.counters["us_per_request"] = wall * 1e6 / static_cast<double>(requests);
  state.counters["cpu_ms"] = cpu * 1e3 / jobs;
  if (latency > 0) {
    state.counters["minimum_ms"] =
        static_cast<double>(requests) * static_cast<double>(latency) * 1e-3 / jobs;
    state.counters["x_minimum"] =
        wall / (static_cast<double>(requests) * static_cast<double>(latency) * 1e-6);
  }
}

void Jobs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"family", "bytes", "latency_us", "spin"});
  b->Args({kArn, 4096, 0, 0});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void JobsAtLatency(benchmark::internal::Benchmark* b) {
  b->ArgNames({"family", "bytes", "latency_us", "spin"});
  b->Args({kArn, 4096, 125, 0});
  b->Args({kArn, 4096, 125, 1});
  // Each job takes seconds of real waiting: a few are enough.
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_FactoryJob)->Apply(Jobs);
BENCHMARK(BM_FactoryJob)->Apply(JobsAtLatency);

}  // namespace

// Runs in a scratch directory: the jobs read ./Setting.ini and may append to ./Result.log.
int main(int argc, char** argv) {
  const std::filesystem::path old_dir = std::filesystem::current_path();
  std::string dir = (std::filesystem::temp_directory_path() / "perf_bench_XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("perf_bench: mkdtemp");
    return 2;
  }
  std::filesystem::current_path(dir);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::current_path(old_dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
