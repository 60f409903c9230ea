// A small platform of our own for the camera tests: a scriptable list of devices and a
// controller model that answers both wire forms, records every property request and can be
// told to misbehave in ways a simulated-camera folder cannot express (a platform that reports
// more bytes than it was given room for, a tunnel length field above 64, and so on).
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera/platform.h"
#include "camera/transport.h"
#include "diag/trace.h"

namespace camera::testing {

using Bytes = std::vector<uint8_t>;
using platform::HResult;

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// One request as the platform saw it.
struct Call {
  Bytes prop;
  Bytes data_in;  // the data buffer as passed (empty when none)
  bool has_data = false;
  uint32_t data_len = 0;
  Bytes data_out;  // the data buffer after the call
  HResult hr = 0;
  uint32_t returned = 0;

  bool IsTunnel() const { return prop.size() == kTunnelRequestSize; }
  uint32_t Flags() const { return Le32(prop.data() + 20); }
  uint32_t Id() const { return Le32(prop.data() + 16); }
  int32_t NodeId() const { return static_cast<int32_t>(Le32(prop.data() + 24)); }
  uint16_t TunnelDirection() const { return Le16(prop.data() + 24); }
  uint16_t TunnelSelector() const { return Le16(prop.data() + 26); }
  uint32_t TunnelLength() const { return Le32(prop.data() + 28); }
  uint16_t Selector() const { return IsTunnel() ? TunnelSelector() : static_cast<uint16_t>(Id()); }
  bool IsGet() const { return (Flags() & kKsPropertyTypeGet) != 0; }
  // The control-set payload the camera received (node set data, or a tunnel set's payload).
  Bytes Payload() const {
    if (!IsTunnel()) return data_in;
    return Bytes(prop.begin() + 32, prop.begin() + 32 + std::min<uint32_t>(TunnelLength(), 64));
  }
};

// The controller behind the extension unit, shared by every binding of one fake device.
struct FakeController {
  std::map<uint16_t, uint8_t> registers;
  // Values a register read delivers before it falls back to `registers` (consumed in order).
  std::map<uint16_t, std::deque<uint8_t>> read_sequence;
  // The reply of a get on `selector` after the set `select` on it. The default answers a
  // register read with the register's value in byte 3 and echoes every other select.
  std::function<Bytes(uint16_t selector, const Bytes& select)> reply_for;
  std::map<uint16_t, Bytes> pending;             // reply waiting per selector
  std::vector<std::pair<uint16_t, Bytes>> sets;  // every control set, in order

  // Faults.
  std::set<int> fail_calls;  // 1-based request numbers that fail
  HResult fail_code = platform::kGenFailure;
  std::optional<HResult> size_query_hr;  // instead of kMoreData
  std::optional<uint32_t> reply_bytes;   // size query answer / delivered / tunnel length
  std::optional<uint32_t> returned_lie;  // bytes-returned claimed by a node get
  int32_t extension_node = 2;

  std::vector<Call> calls;

  uint8_t ReadReg(uint16_t reg) {
    auto seq = read_sequence.find(reg);
    if (seq != read_sequence.end() && !seq->second.empty()) {
      const uint8_t v = seq->second.front();
      seq->second.pop_front();
      return v;
    }
    auto it = registers.find(reg);
    return it == registers.end() ? 0 : it->second;
  }

  void ControlSet(uint16_t selector, const Bytes& payload) {
    sets.emplace_back(selector, payload);
    if (selector == RegisterControl && payload.size() == 4 && payload[0] == 0x20) {
      registers[static_cast<uint16_t>(payload[1] | payload[2] << 8)] = payload[3];
      return;
    }
    if (reply_for) {
      pending[selector] = reply_for(selector, payload);
    } else if (selector == RegisterControl && payload.size() == 4) {
      pending[selector] = {payload[0], payload[1], payload[2],
                           ReadReg(static_cast<uint16_t>(payload[1] | payload[2] << 8))};
    } else {
      pending[selector] = payload;
    }
  }

  Bytes Reply(uint16_t selector) {
    Bytes reply = pending[selector];
    if (reply_bytes) reply.resize(*reply_bytes);
    return reply;
  }

  HResult Request(const uint8_t* prop, uint32_t prop_len, uint8_t* data, uint32_t data_len,
                  uint32_t* returned) {
    Call call;
    call.prop.assign(prop, prop + prop_len);
    call.has_data = data != nullptr;
    call.data_len = data_len;
    if (data != nullptr) call.data_in.assign(data, data + data_len);
    *returned = 0;
    HResult hr = Answer(call, data, data_len, returned);
    if (!platform::Succeeded(hr)) {
      diag::SetThreadLastError(static_cast<uint32_t>(hr) & 0xFFFF,
                               "A device attached to the system is not functioning.\r\n");
    }
    call.hr = hr;
    call.returned = *returned;
    if (data != nullptr) call.data_out.assign(data, data + data_len);
    calls.push_back(std::move(call));
    return hr;
  }

 private:
  HResult Answer(const Call& call, uint8_t* data, uint32_t data_len, uint32_t* returned) {
    const int number = static_cast<int>(calls.size()) + 1;
    if (fail_calls.count(number)) return fail_code;
    if (call.prop.size() == kKspNodeSize) {
      if (!std::equal(XuPropertySet.bytes.begin(), XuPropertySet.bytes.end(), call.prop.begin()))
        return platform::kSetNotFound;
      if (call.NodeId() != extension_node) return platform::kNotFound;
      const uint16_t selector = static_cast<uint16_t>(call.Id());
      if (!call.IsGet()) {
        ControlSet(selector, call.data_in);
        return platform::kOk;
      }
      const Bytes reply = Reply(selector);
      if (data == nullptr) {
        *returned = static_cast<uint32_t>(reply.size());
        return size_query_hr.value_or(platform::kMoreData);
      }
      const uint32_t n = std::min<uint32_t>(data_len, static_cast<uint32_t>(reply.size()));
      if (n != 0) std::memcpy(data, reply.data(), n);
      *returned = returned_lie.value_or(n);
      return platform::kOk;
    }
    if (call.prop.size() == kTunnelRequestSize) {
      if (!std::equal(TunnelPropertySet.bytes.begin(), TunnelPropertySet.bytes.end(),
                      call.prop.begin()) ||
          call.Id() != kTunnelPropertyId)
        return platform::kSetNotFound;
      const uint16_t selector = call.TunnelSelector();
      if (!call.IsGet()) {
        if (call.TunnelDirection() == 1) ControlSet(selector, call.Payload());
        return platform::kOk;
      }
      const Bytes reply = Reply(selector);
      const uint32_t length = static_cast<uint32_t>(reply.size());
      std::memset(data + 32, 0, 64);
      if (length != 0) std::memcpy(data + 32, reply.data(), std::min<uint32_t>(length, 64));
      data[28] = static_cast<uint8_t>(length);
      data[29] = static_cast<uint8_t>(length >> 8);
      data[30] = static_cast<uint8_t>(length >> 16);
      data[31] = static_cast<uint8_t>(length >> 24);
      *returned = kTunnelRequestSize;
      return platform::kOk;
    }
    return platform::kSetNotFound;
  }
};

// What one listed device offers.
struct FakeDeviceSpec {
  std::optional<std::string> path;   // "DevicePath"; nullopt: cannot be read
  std::optional<std::string> clsid;  // "CLSID"; nullopt: cannot be read
  bool bag_fails = false;
  bool bind_fails = false;
  bool has_topology = true;
  bool num_nodes_fails = false;
  std::vector<platform::Guid> node_types;  // one per node
  bool has_control = true;
  std::function<void()> on_open_bag;  // runs each time the bag is opened
  std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
};

inline std::vector<platform::Guid> NodesWithExtensionAt(int index, int count) {
  std::vector<platform::Guid> nodes(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (i == index)
      nodes[static_cast<std::size_t>(i)] = platform::kNodeTypeDevSpecific;
    else
      nodes[static_cast<std::size_t>(i)].bytes[0] = static_cast<uint8_t>(i + 1);
  }
  return nodes;
}

class FakePlatform final : public platform::Platform {
 public:
  std::vector<FakeDeviceSpec> devices;
  HResult enum_hr = platform::kOk;
  int live_filters = 0;
  int enumerations = 0;
  int thread_inits = 0;
  int thread_uninits = 0;

  HResult EnumVideoInputDevices(std::unique_ptr<platform::DeviceEnumerator>* out) override {
    ++enumerations;
    if (enum_hr != platform::kOk) return enum_hr;
    *out = std::make_unique<Enumerator>(this);
    return platform::kOk;
  }
  void ThreadInit() override { ++thread_inits; }
  void ThreadUninit() override { ++thread_uninits; }

 private:
  class Control final : public platform::ControlInterface {
   public:
    explicit Control(std::shared_ptr<FakeController> c) : c_(std::move(c)) {}
    HResult KsProperty(const uint8_t* prop, uint32_t prop_len, uint8_t* data, uint32_t data_len,
                       uint32_t* returned) override {
      return c_->Request(prop, prop_len, data, data_len, returned);
    }

   private:
    std::shared_ptr<FakeController> c_;
  };

  class Topology final : public platform::TopologyInfo {
   public:
    explicit Topology(const FakeDeviceSpec& spec) : spec_(spec) {}
    HResult NumNodes(uint32_t* count) override {
      if (spec_.num_nodes_fails) return platform::kGenFailure;
      *count = static_cast<uint32_t>(spec_.node_types.size());
      return platform::kOk;
    }
    HResult NodeType(uint32_t node, platform::Guid* type) override {
      if (node >= spec_.node_types.size()) return platform::kNotFound;
      *type = spec_.node_types[node];
      return platform::kOk;
    }

   private:
    FakeDeviceSpec spec_;
  };

  class Filter final : public platform::Filter {
   public:
    Filter(FakePlatform* owner, const FakeDeviceSpec& spec) : owner_(owner), spec_(spec) {
      ++owner_->live_filters;
    }
    ~Filter() override { --owner_->live_filters; }
    std::shared_ptr<platform::TopologyInfo> QueryTopology() override {
      if (!spec_.has_topology) return nullptr;
      return std::make_shared<Topology>(spec_);
    }
    std::shared_ptr<platform::ControlInterface> QueryControl() override {
      if (!spec_.has_control) return nullptr;
      return std::make_shared<Control>(spec_.controller);
    }

   private:
    FakePlatform* owner_;
    FakeDeviceSpec spec_;
  };

  class Bag final : public platform::PropertyBag {
   public:
    explicit Bag(const FakeDeviceSpec& spec) : spec_(spec) {}
    bool ReadText(const char* name, std::string* out) override {
      const std::string key = name;
      const std::optional<std::string>* v = key == "DevicePath" ? &spec_.path
                                            : key == "CLSID"    ? &spec_.clsid
                                                                : nullptr;
      if (v == nullptr || !*v) return false;
      *out = **v;
      return true;
    }

   private:
    const FakeDeviceSpec& spec_;
  };

  class Device final : public platform::Device {
   public:
    Device(FakePlatform* owner, std::size_t index) : owner_(owner), index_(index) {}
    std::unique_ptr<platform::PropertyBag> OpenPropertyBag() override {
      const FakeDeviceSpec& spec = owner_->devices[index_];
      if (spec.on_open_bag) spec.on_open_bag();
      if (spec.bag_fails) return nullptr;
      return std::make_unique<Bag>(spec);
    }
    std::unique_ptr<platform::Filter> BindFilter() override {
      const FakeDeviceSpec& spec = owner_->devices[index_];
      if (spec.bind_fails) return nullptr;
      return std::make_unique<Filter>(owner_, spec);
    }

   private:
    FakePlatform* owner_;
    std::size_t index_;
  };

  class Enumerator final : public platform::DeviceEnumerator {
   public:
    explicit Enumerator(FakePlatform* owner) : owner_(owner) {}
    std::unique_ptr<platform::Device> Next() override {
      if (next_ >= owner_->devices.size()) return nullptr;
      return std::make_unique<Device>(owner_, next_++);
    }

   private:
    FakePlatform* owner_;
    std::size_t next_ = 0;
  };
};

inline constexpr char kCameraPath[] =
    "\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-"
    "00a0c9223196}\\global";

// A camera as the driver rule finds it: proxy CLSID, topology with the extension unit at node 2.
inline FakeDeviceSpec Camera(std::string path = kCameraPath) {
  FakeDeviceSpec spec;
  spec.path = std::move(path);
  spec.clsid = platform::kProxyClsidText;
  spec.node_types = NodesWithExtensionAt(2, 3);
  return spec;
}

// The same camera without a topology: requests go through the tunnel.
inline FakeDeviceSpec TunnelCamera(std::string path = kCameraPath) {
  FakeDeviceSpec spec = Camera(std::move(path));
  spec.has_topology = false;
  spec.node_types.clear();
  return spec;
}

inline Bytes HexBytes(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace camera::testing
