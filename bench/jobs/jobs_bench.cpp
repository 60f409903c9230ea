// Whole factory jobs against the simulated camera: requests sent, wall time, time per request.
// With LatencyUs 125 (a fast USB control transfer), `wall_over_latency` is the job's wall time
// over requests x 125 us ("minimum_ms"). The camera waits on the sleeping RealClock the system
// uses (spin 0) or on the SpinClock (spin 1): the spinning clock ends a wait within a microsecond
// or so, so its ratio is how much the job itself adds to the transfers; the sleeping one's adds
// the system's wake-up latency. "cpu_ms" is the whole process's CPU time per job (the job runs on
// the benchmark's thread; the process's time also holds any thread the job starts).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/platform.h"
#include "camera/recording.h"
#include "camera/sim/sim_camera.h"
#include "diag/clock.h"
#include "factory/job_params.h"
#include "factory/jobs.h"
#include "factory/page_view.h"

namespace {

class NullView final : public factory::PageView {
 public:
  void SetProgressPos(int) override {}
  void EnableReadWriteButton(bool) override {}
  void SetResultText(const std::string&) override {}
};

std::vector<uint8_t> Pattern(uint32_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// Runs in an empty scratch directory, so no Setting.ini steers the jobs and no Result.log is
// left behind.
class ScratchDir {
 public:
  ScratchDir() : old_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "jobs_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      dir_ = pattern;
      std::filesystem::current_path(dir_);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Arguments: latency in microseconds, 1 to wait on the SpinClock.
void RunJob(benchmark::State& state, int (*job)(factory::FactoryJobParamsRecord*),
            uint32_t length) {
  const auto latency_us = static_cast<uint32_t>(state.range(0));
  static diag::SpinClock spin_clock;
  diag::SetClock(state.range(1) != 0 ? &spin_clock : nullptr);
  ScratchDir scratch;
  NullView view;
  uint64_t requests = 0;
  double seconds = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string error;
    auto sim = camera::sim::SimCamera::FromDescription(
        "[Camera]\nLatencyUs=" + std::to_string(latency_us) + "\n", &error);
    if (!sim) {
      diag::SetClock(nullptr);
      state.SkipWithError(error.c_str());
      return;
    }
    auto recording = camera::MakeRecordingPlatform(sim.get());
    camera::platform::SetPlatform(recording.get());
    std::vector<uint8_t> image = Pattern(length);
    factory::ResetFactoryJobParams();
    auto& p = factory::FactoryJobParams;
    p.window = &view;
    p.image = image.data();
    p.length = length;
    p.NeedWriteEEPROM = 1;
    p.NeedCompare = 1;
    state.ResumeTiming();

    const double cpu_start = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int ok = job(&p);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ProcessCpuSeconds() - cpu_start;

    state.PauseTiming();
    if (ok != 1) state.SkipWithError("the job did not end with OK");
    requests += sim->RequestCount();
    camera::ResetBoundCamera();
    camera::platform::SetPlatform(nullptr);
    state.ResumeTiming();
  }
  diag::SetClock(nullptr);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["requests"] = static_cast<double>(requests) / iterations;
  state.counters["us_per_request"] = seconds * 1e6 / static_cast<double>(requests);
  state.counters["cpu_ms"] = cpu * 1e3 / iterations;
  if (latency_us > 0) {
    state.counters["minimum_ms"] = static_cast<double>(requests) * latency_us * 1e-3 / iterations;
    state.counters["wall_over_latency"] =
        seconds / (static_cast<double>(requests) * latency_us * 1e-6);
  }
}

void BM_CylWriteVerify128KiB(benchmark::State& state) {
  RunJob(state, factory::RunCylJob, 131072);
}
void BM_BexWriteVerify64KiB(benchmark::State& state) {
  RunJob(state, factory::RunBexJob, 65536);
}

// Latency 0 never waits, so one clock is enough there.
void Jobs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"latency_us", "spin"});
  b->Args({0, 0})->Args({125, 0})->Args({125, 1});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_CylWriteVerify128KiB)->Apply(Jobs);
BENCHMARK(BM_BexWriteVerify64KiB)->Apply(Jobs);

}  // namespace

BENCHMARK_MAIN();
