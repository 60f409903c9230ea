// Whole factory jobs against the simulated camera: requests sent, wall time, time per request.
// With LatencyUs 125 (a fast USB control transfer) and the real clock, `wall_over_latency` is
// the job's wall time over requests x 125 us: how much the job itself adds to the transfers.
#include <benchmark/benchmark.h>
#include <stdlib.h>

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

void RunJob(benchmark::State& state, int (*job)(factory::FactoryJobParamsRecord*),
            uint32_t length) {
  const auto latency_us = static_cast<uint32_t>(state.range(0));
  ScratchDir scratch;
  NullView view;
  uint64_t requests = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string error;
    auto sim = camera::sim::SimCamera::FromDescription(
        "[Camera]\nLatencyUs=" + std::to_string(latency_us) + "\n", &error);
    if (!sim) {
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

    const auto start = std::chrono::steady_clock::now();
    const int ok = job(&p);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    if (ok != 1) state.SkipWithError("the job did not end with OK");
    requests += sim->RequestCount();
    camera::ResetBoundCamera();
    camera::platform::SetPlatform(nullptr);
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["requests"] = static_cast<double>(requests) / iterations;
  state.counters["us_per_request"] = seconds * 1e6 / static_cast<double>(requests);
  if (latency_us > 0) {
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

BENCHMARK(BM_CylWriteVerify128KiB)->Arg(0)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BexWriteVerify64KiB)->Arg(0)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
