// Software cost of one property request against the simulated camera with no latency: the
// records are built once, so what is timed is the camera's own checking and answering.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/sim/sim_camera.h"

namespace {

namespace platform = camera::platform;
using platform::HResult;

// Flag words written at byte 20 of each record: a get or a set, with kTopology or'ed in for the
// node-addressed requests.
constexpr uint32_t kGet = 1, kSet = 2, kTopology = 0x10000000;

// Stores v least significant byte first, e.g. 0x24 becomes 24 00 00 00.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// {3C6E1F52-7A0D-4B89-9E14-D25B07A8C6F3} / {8F4D2A67-1C3B-4E5A-B7D0-6E29C4F1A853}
constexpr platform::Guid kXu = platform::Guid::Make(
    0x3C6E1F52, 0x7A0D, 0x4B89, {0x9E, 0x14, 0xD2, 0x5B, 0x07, 0xA8, 0xC6, 0xF3});
// kXu heads the node records, kTunnel heads the tunnel records.
constexpr platform::Guid kTunnel = platform::Guid::Make(
    0x8F4D2A67, 0x1C3B, 0x4E5A, {0xB7, 0xD0, 0x6E, 0x29, 0xC4, 0xF1, 0xA8, 0x53});

// 32-byte node record: identifier in bytes 0-15, node id at 16, flags at 20, the value 2 at 24,
// zeros in 28-31.
std::array<uint8_t, 32> Node(uint32_t id, uint32_t flags) {
  std::array<uint8_t, 32> r{};
  std::memcpy(r.data(), kXu.bytes.data(), 16);
  Put32(&r[16], id);
  Put32(&r[20], flags);
  Put32(&r[24], 2);
  return r;
}

// 96-byte tunnel record: identifier, 7 at 16, flags at 20, low bytes of direction and selector at
// 24 and 26, payload length at 28, and the payload from 32, leaving room for 64 bytes.
std::array<uint8_t, 96> Tunnel(uint32_t flags, uint16_t direction, uint16_t selector,
                               const std::vector<uint8_t>& payload) {
  std::array<uint8_t, 96> r{};
  std::memcpy(r.data(), kTunnel.bytes.data(), 16);
  Put32(&r[16], 7);
  Put32(&r[20], flags);
  r[24] = static_cast<uint8_t>(direction);
  r[26] = static_cast<uint8_t>(selector);
  Put32(&r[28], static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), r.begin() + 32);
  return r;
}

// Members are destroyed in reverse order, so the control interface goes before the camera it came
// from.
struct Bound {
  std::unique_ptr<camera::sim::SimCamera> camera;
  std::shared_ptr<platform::ControlInterface> control;
};

// Builds the camera from the description, lists its video devices, binds the first one's filter
// and keeps its control interface.
Bound Bind(const char* ini) {
  Bound b;
  b.camera = camera::sim::SimCamera::FromDescription(ini);
  std::unique_ptr<platform::DeviceEnumerator> e;
  b.camera->EnumVideoInputDevices(&e);
  b.control = e->Next()->BindFilter()->QueryControl();
  return b;
}

// A negative HResult is a failure; SkipWithError ends the run at the loop's next check and reports
// the text.
void Check(benchmark::State& state, HResult hr) {
  if (hr < 0) state.SkipWithError("request failed");
}

// One node-addressed register write.
void BM_NodeSet(benchmark::State& state) {
  Bound b = Bind("");
  const auto prop = Node(4, kSet | kTopology);
  // Same layout as WriteRegister's request: command, address low byte, address high byte, value.
  uint8_t data[4] = {0x20, 0x03, 0x81, 0x24};
  uint32_t returned = 0;
  for (auto _ : state) {
    Check(state, b.control->KsProperty(prop.data(), 32, data, 4, &returned));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeSet);

// The two requests of a node-addressed get: the size query and the read.
void BM_NodeGet36(benchmark::State& state) {
  Bound b = Bind("");
  // A 4-byte header (command, address low, address high, count 0x20 = 32) padded with zeros to 36
  // = 4 + 32 bytes.
  std::vector<uint8_t> select = {0xA0, 0x00, 0x00, 0x20};
  select.resize(36, 0);
  const auto set = Node(24, kSet | kTopology);
  const auto get = Node(24, kGet | kTopology);
  uint32_t returned = 0;
  // Announces the 36-byte length to register 4 before the select; its result is not checked.
  uint8_t len[4] = {0x20, 0x0F, 0x81, 36};
  const auto reg = Node(4, kSet | kTopology);
  b.control->KsProperty(reg.data(), 32, len, 4, &returned);
  // The select is sent once, outside the timed loop, so each iteration reads the same prepared
  // reply.
  Check(state, b.control->KsProperty(set.data(), 32, select.data(), 36, &returned));
  uint8_t buffer[64];
  for (auto _ : state) {
    // A null buffer of length 0 must answer kMoreData with the needed size in returned, and the
    // read below asks for exactly that size; buffer has room for 64 bytes.
    if (b.control->KsProperty(get.data(), 32, nullptr, 0, &returned) != platform::kMoreData) {
      state.SkipWithError("size query");
    }
    Check(state, b.control->KsProperty(get.data(), 32, buffer, returned, &returned));
    benchmark::DoNotOptimize(buffer);
  }
  // Two requests per iteration: the size query and the read.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NodeGet36);

// A tunnel register write, and the read setup plus read of a 36-byte page.
void BM_TunnelSet(benchmark::State& state) {
  // The description turns Topology off, and these benchmarks address the camera with tunnel
  // records instead of node records.
  Bound b = Bind("[Camera]\nTopology = 0\n");
  auto record = Tunnel(kSet, 1, 4, {0x20, 0x03, 0x81, 0x24});
  uint32_t returned = 0;
  for (auto _ : state) {
    // The same 96 bytes serve as property and data buffer, so any answer lands in the record
    // itself.
    Check(state, b.control->KsProperty(record.data(), 96, record.data(), 96, &returned));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TunnelSet);

void BM_TunnelGet36(benchmark::State& state) {
  Bound b = Bind("[Camera]\nTopology = 0\nStrict = 0\n");
  std::vector<uint8_t> select = {0xA0, 0x00, 0x00, 0x20};
  select.resize(36, 0);
  auto set = Tunnel(kSet, 1, 24, select);
  uint32_t returned = 0;
  // The select uses direction 1 and is sent once before timing; the setup and get below use
  // direction 0.
  Check(state, b.control->KsProperty(set.data(), 96, set.data(), 96, &returned));
  auto setup = Tunnel(kSet, 0, 24, std::vector<uint8_t>(36, 0));
  auto get = Tunnel(kGet, 0, 24, std::vector<uint8_t>(36, 0));
  for (auto _ : state) {
    Check(state, b.control->KsProperty(setup.data(), 96, setup.data(), 96, &returned));
    // The answer is written into get's own bytes, which DoNotOptimize keeps live.
    Check(state, b.control->KsProperty(get.data(), 96, get.data(), 96, &returned));
    benchmark::DoNotOptimize(get);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TunnelGet36);

}  // namespace

// Supplies main, which runs every BENCHMARK registered above.
BENCHMARK_MAIN();
