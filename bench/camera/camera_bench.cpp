// Time per register and flash-block operation, against the simulated camera with no latency
// and against a bare responder that answers at once (what is left is the channel's own cost).
// The "per_call" counter is the time per platform call (KsProperty) of the operation.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/recording.h"
#include "camera/sim/sim_camera.h"
#include "camera/transport.h"

namespace {

using camera::platform::HResult;
namespace platform = camera::platform;

// Answers both wire forms with a reply of the length asked, doing nothing else.
class BareControl final : public platform::ControlInterface {
 public:
  // Byte 20 of the property request carries the type flags. A request exactly the tunnel size is
  // taken as the tunnel form; any other length is taken as the node-addressed form.
  HResult KsProperty(const uint8_t* prop, uint32_t prop_len, uint8_t* data, uint32_t data_len,
                     uint32_t* returned) override {
    const bool get = (prop[20] & camera::kKsPropertyTypeGet) != 0;
    *returned = 0;
    if (prop_len == camera::kTunnelRequestSize) {
      // A tunnel read reports the whole request as returned, and a tunnel write reports zero
      // bytes.
      if (get) *returned = camera::kTunnelRequestSize;  // the length field stays as asked
      return platform::kOk;
    }
    if (!get) return platform::kOk;
    // A node-addressed read with no buffer gets the length 36 and kMoreData, asking for a buffer
    // of that size.
    if (data == nullptr) {
      *returned = 36;
      return platform::kMoreData;
    }
    *returned = data_len;
    return platform::kOk;
  }
};

// Reports one node, of the device-specific type, for the node-addressed form.
class BareTopology final : public platform::TopologyInfo {
 public:
  HResult NumNodes(uint32_t* count) override {
    *count = 1;
    return platform::kOk;
  }
  HResult NodeType(uint32_t, platform::Guid* type) override {
    *type = platform::kNodeTypeDevSpecific;
    return platform::kOk;
  }
};

// Enumerates exactly one device. The topology flag decides whether its filter offers a topology
// (node-addressed form) or returns nullptr (tunnel form).
class BarePlatform final : public platform::Platform {
 public:
  explicit BarePlatform(bool topology) : topology_(topology) {}
  HResult EnumVideoInputDevices(std::unique_ptr<platform::DeviceEnumerator>* out) override {
    *out = std::make_unique<Enumerator>(topology_);
    return platform::kOk;
  }

 private:
  struct Filter final : platform::Filter {
    bool topology;
    explicit Filter(bool t) : topology(t) {}
    std::shared_ptr<platform::TopologyInfo> QueryTopology() override {
      return topology ? std::make_shared<BareTopology>() : nullptr;
    }
    std::shared_ptr<platform::ControlInterface> QueryControl() override {
      return std::make_shared<BareControl>();
    }
  };
  struct Bag final : platform::PropertyBag {
    // Any name other than CLSID reads as "bare", and every read succeeds.
    bool ReadText(const char* name, std::string* out) override {
      *out = std::strcmp(name, "CLSID") == 0 ? platform::kProxyClsidText : "bare";
      return true;
    }
  };
  struct Device final : platform::Device {
    bool topology;
    explicit Device(bool t) : topology(t) {}
    std::unique_ptr<platform::PropertyBag> OpenPropertyBag() override {
      return std::make_unique<Bag>();
    }
    std::unique_ptr<platform::Filter> BindFilter() override {
      return std::make_unique<Filter>(topology);
    }
  };
  struct Enumerator final : platform::DeviceEnumerator {
    bool topology;
    bool done = false;
    explicit Enumerator(bool t) : topology(t) {}
    // Yields its single device on the first call and nullptr on every later call.
    std::unique_ptr<platform::Device> Next() override {
      if (done) return nullptr;
      done = true;
      return std::make_unique<Device>(topology);
    }
  };
  bool topology_;
};

// These values are the first benchmark argument set by Forms.
enum Backend : int64_t { kSim = 0, kBare = 1, kSimRecorded = 2 };

// Binds a camera of the given backend and form for the length of one benchmark.
class Bench {
 public:
  explicit Bench(const benchmark::State& state) {
    // Only a second argument of 1 selects the node-addressed form; any other value selects the
    // tunnel form.
    const bool node = state.range(1) == 1;
    switch (state.range(0)) {
      case kBare:
        bare_ = std::make_unique<BarePlatform>(node);
        platform::SetPlatform(bare_.get());
        break;
      case kSimRecorded:
      case kSim: {
        sim_ = camera::sim::SimCamera::FromDescription(
            std::string("[Camera]\nLatencyUs=0\nStrict=0\nTopology=") + (node ? "1" : "0") + "\n");
        platform::SetPlatform(sim_.get());
        // The recording layer wraps sim_ and replaces it as the platform, so sim_ must outlive
        // recording_.
        if (state.range(0) == kSimRecorded) {
          // The session log stays closed: the layer must then cost (almost) nothing.
          recording_ = camera::MakeRecordingPlatform(sim_.get());
          platform::SetPlatform(recording_.get());
        }
        break;
      }
    }
    // BindCamera must return exactly 1; anything else leaves ok_ false, and every benchmark then
    // skips with "no camera".
    ok_ = camera::BindCamera() == 1;
  }
  // The bound camera is dropped while its platform is still set. Members are then destroyed in
  // reverse order, so recording_ goes before the sim_ it wraps.
  ~Bench() {
    camera::ResetBoundCamera();
    platform::SetPlatform(nullptr);
  }
  bool ok() const { return ok_; }

 private:
  std::unique_ptr<camera::sim::SimCamera> sim_;
  std::unique_ptr<BarePlatform> bare_;
  std::unique_ptr<platform::Platform> recording_;
  bool ok_ = false;
};

// kIsIterationInvariantRate turns calls_per_op into calls per second, and kInvert makes that
// seconds per call. For example, 3 calls per read at 30 us per iteration gives 100,000 calls/s,
// reported as 10 us per call.
void Report(benchmark::State& state, double calls_per_op) {
  state.counters["per_call"] = benchmark::Counter(
      calls_per_op, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WriteRegister(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ok()) return state.SkipWithError("no camera");
  for (auto _ : state) {
    if (!camera::WriteRegister(0x8114, 1)) return state.SkipWithError("write failed");
  }
  Report(state, 1);
}

void BM_ReadRegister(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ok()) return state.SkipWithError("no camera");
  uint16_t value = 0;
  for (auto _ : state) {
    if (!camera::ReadRegister(0x811A, &value)) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  // A register read is counted as three platform calls.
  Report(state, 3);
}

void BM_WriteFlashBlock(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ok()) return state.SkipWithError("no camera");
  std::array<uint8_t, 32> block{};
  block.fill(0x5A);
  for (auto _ : state) {
    if (!camera::WriteFlashBlock(0x0100, block.data(), 32)) {
      return state.SkipWithError("write failed");
    }
  }
  // A flash block write is counted as two platform calls.
  Report(state, 2);
  // Each iteration moves one 32-byte block.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32);
}

void BM_ReadFlashBlock(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ok()) return state.SkipWithError("no camera");
  std::array<uint8_t, 32> block{};
  for (auto _ : state) {
    // The count goes in and out by pointer, so it is set back to 32 before every read.
    uint16_t count = 32;
    if (!camera::ReadFlashBlock(0x0100, &count, block.data())) {
      return state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(block);
  }
  // A flash block read is counted as four platform calls.
  Report(state, 4);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32);
}

// Arguments: backend (0 simulated camera, 1 bare responder, 2 simulated camera behind the
// recording layer with the log closed), wire form (1 node-addressed, 0 tunnel).
void Forms(benchmark::internal::Benchmark* b) {
  b->ArgNames({"backend", "node"});
  for (int64_t backend : {kSim, kBare, kSimRecorded}) {
    // Each benchmark gets six runs: three backends, each in both wire forms.
    for (int64_t node : {1, 0}) b->Args({backend, node});
  }
}

BENCHMARK(BM_WriteRegister)->Apply(Forms);
BENCHMARK(BM_ReadRegister)->Apply(Forms);
BENCHMARK(BM_WriteFlashBlock)->Apply(Forms);
BENCHMARK(BM_ReadFlashBlock)->Apply(Forms);

}  // namespace

BENCHMARK_MAIN();
