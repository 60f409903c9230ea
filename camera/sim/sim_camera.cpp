/*
 * Simulates a camera behind the platform interfaces. A listing puts the camera among the
 * configured other devices; a device binds to a filter, the filter hands out a control interface,
 * and every property request ends in State::Request. That method decodes either a node-addressed
 * or a tunnel record and answers from a SimController. All these objects share one State through
 * shared_ptr, and its mutex serializes requests, binds and accessors. A camera device, its filter
 * and its control carry the controller's restart count from the listing, and binds or requests
 * with an older count fail, so after a restart the caller must list devices again.
 */
#include "camera/sim/sim_camera.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "diag/clock.h"
#include "diag/trace.h"

namespace camera::sim {

using platform::Guid;
using platform::HResult;

namespace {

// The two property sets the controller's driver offers, and the request flags.
constexpr Guid kXuSet =
    Guid::Make(0x3C6E1F52, 0x7A0D, 0x4B89, {0x9E, 0x14, 0xD2, 0x5B, 0x07, 0xA8, 0xC6, 0xF3});
constexpr Guid kTunnelSet =
    Guid::Make(0x8F4D2A67, 0x1C3B, 0x4E5A, {0xB7, 0xD0, 0x6E, 0x29, 0xC4, 0xF1, 0xA8, 0x53});
// The property id a tunnel request must carry within the tunnel set.
constexpr uint32_t kTunnelId = 7;
constexpr uint32_t kTypeGet = 0x00000001;
constexpr uint32_t kTypeSet = 0x00000002;
constexpr uint32_t kTypeTopology = 0x10000000;

// Byte layout the decoders assume: set GUID at 0 (16 bytes), property id at 16, flags at 20; a
// node record adds the node id at 24, and a tunnel record has a 16-bit direction at 24, a 16-bit
// selector at 26, a 32-bit length at 28 and its payload from 32.
constexpr uint32_t kPropertyHeader = 24;  // set, id, flags
constexpr uint32_t kNodeRecord = 32;
constexpr uint32_t kTunnelRecord = 96;
constexpr uint32_t kTunnelPayloadAt = 32;
// 96 - 32 = 64 payload bytes in a tunnel record.
constexpr uint32_t kTunnelPayload = kTunnelRecord - kTunnelPayloadAt;
constexpr uint32_t kTunnelLengthAt = 28;

// Decodes little-endian byte by byte, so the result does not depend on the host's byte order.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads 16 bytes at `p`; Request's 24-byte header check comes before every call, so the bytes
// exist.
bool SameGuid(const uint8_t* p, const Guid& g) {
  return std::memcmp(p, g.bytes.data(), g.bytes.size()) == 0;
}

}  // namespace

// Texts end in CRLF the way system message texts do; any code not listed yields an empty string.
const char* SystemTextFor(HResult code) {
  switch (static_cast<uint32_t>(code)) {
    case 0x8007001F:
      return "A device attached to the system is not functioning.\r\n";
    case 0x80070492:
      return "The property set specified does not exist on the object.\r\n";
    case 0x80070490:
      return "Element not found.\r\n";
    case 0x800700EA:
      return "More data is available.\r\n";
    case 0x80070057:
      return "The parameter is incorrect.\r\n";
    default:
      return "";
  }
}

struct SimCamera::State {
  State(CameraDescription d, std::vector<uint8_t> eeprom, std::vector<uint8_t> flash)
      : desc(std::move(d)), controller(desc.controller, std::move(eeprom), std::move(flash)) {}

  // One property request. `camera` false: a request to another device's filter.
  HResult Request(bool camera, uint64_t generation, const uint8_t* prop, uint32_t prop_len,
                  uint8_t* data, uint32_t data_len, uint32_t* returned);
  HResult NodeRequest(uint32_t flags, const uint8_t* prop, uint32_t prop_len, uint8_t* data,
                      uint32_t data_len, uint32_t* returned);
  HResult TunnelRequest(uint32_t flags, const uint8_t* prop, uint32_t prop_len, uint8_t* data,
                        uint32_t data_len, uint32_t* returned);

  // Guards `requests`, `controller`, `seen_restarts` and `absent_left`; `desc` is const and is
  // read without it.
  mutable std::mutex mu;
  const CameraDescription desc;
  SimController controller;
  uint64_t requests = 0;
  // The restart count at which `absent_left` was last reset, and how many more listings leave the
  // camera out.
  uint64_t seen_restarts = 0;
  int64_t absent_left = 0;
  std::string folder;
  std::vector<std::string> notes;
  std::string serial;  // the camera's serial number, its default resolved
};

namespace {

// Sets the thread's last error, zeroes the count and returns the code, so call sites can end with
// `return Fail(...)`.
HResult Fail(HResult code, uint32_t* returned) {
  diag::SetThreadLastError(static_cast<uint32_t>(code), SystemTextFor(code));
  if (returned != nullptr) *returned = 0;
  return code;
}

}  // namespace

HResult SimCamera::State::Request(bool camera, uint64_t generation, const uint8_t* prop,
                                  uint32_t prop_len, uint8_t* data, uint32_t data_len,
                                  uint32_t* returned) {
  std::lock_guard<std::mutex> lock(mu);
  // The counter is raised before any check, so the first request is number 1 and failing requests
  // count too. `fail_calls` must be sorted for binary_search; with {3}, the third request fails
  // whatever it holds, even one sent to another device.
  const uint64_t number = ++requests;
  // Zeroed up front so every early failure reports no bytes.
  if (returned != nullptr) *returned = 0;
  if (std::binary_search(desc.fail_calls.begin(), desc.fail_calls.end(), number)) {
    return Fail(platform::kGenFailure, returned);
  }
  // A device without the controller's extension unit knows neither property set.
  if (!camera) return Fail(platform::kSetNotFound, returned);
  // A control from before a restart fails here: made at restart count 0, it gets a general failure
  // on every request once the controller has restarted once.
  if (generation != controller.restarts()) return Fail(platform::kGenFailure, returned);
  if (prop == nullptr || prop_len < kPropertyHeader) return Fail(kInvalidParameter, returned);
  // A null data buffer counts as zero bytes, so a size query may pass null.
  if (data == nullptr) data_len = 0;
  const uint32_t flags = Le32(prop + 20);
  // The topology bit selects the node-addressed form; anything else is taken as a tunnel record.
  if (flags & kTypeTopology) return NodeRequest(flags, prop, prop_len, data, data_len, returned);
  return TunnelRequest(flags, prop, prop_len, data, data_len, returned);
}

HResult SimCamera::State::NodeRequest(uint32_t flags, const uint8_t* prop, uint32_t prop_len,
                                      uint8_t* data, uint32_t data_len, uint32_t* returned) {
  if (prop_len < kNodeRecord) return Fail(kInvalidParameter, returned);
  if (!SameGuid(prop, kXuSet)) return Fail(platform::kSetNotFound, returned);
  // A negative `extension_node` means there is no extension unit, so every node request then fails
  // as not found.
  const int32_t node = static_cast<int32_t>(Le32(prop + 24));
  if (desc.extension_node < 0 || node != desc.extension_node) {
    return Fail(platform::kNotFound, returned);
  }
  const uint32_t id = Le32(prop + 16);
  // The id must fit in 16 bits: 0x10001 is rejected rather than cut down to selector 1.
  if (id > 0xFFFF || !SimController::HasSelector(static_cast<uint16_t>(id))) {
    return Fail(platform::kNotFound, returned);
  }
  const uint16_t selector = static_cast<uint16_t>(id);
  // With the topology bit removed the type must be exactly get or set, so get|set together is
  // rejected.
  const uint32_t type = flags & ~kTypeTopology;
  if (type == kTypeSet) {
    // The whole data buffer goes to the controller as the value, with the same `true` argument the
    // tunnel form passes when it carries a payload.
    const HResult hr = controller.Set(selector, data, data_len, true);
    return platform::Succeeded(hr) ? platform::kOk : Fail(hr, returned);
  }
  if (type != kTypeGet) return Fail(kInvalidParameter, returned);
  // A `reply_bytes` value in the description overrides the controller's own reply length.
  const uint32_t length = desc.reply_bytes.value_or(controller.ReplyLength(selector));
  // With a 12-byte reply, `data_len` 0 gives a count of 12 and kOk if `size_query_success` is set,
  // otherwise kMoreData; `data_len` 8 gives 12 and kMoreData, and nothing is written.
  if (data_len == 0 || data_len < length) {
    // A size query (or a buffer too small for the reply): the length, and no data.
    if (returned != nullptr) *returned = length;
    if (data_len == 0 && desc.size_query_success) return platform::kOk;
    diag::SetThreadLastError(static_cast<uint32_t>(platform::kMoreData),
                             SystemTextFor(platform::kMoreData));
    return platform::kMoreData;
  }
  // The controller may give fewer bytes than `length` (for example when `reply_bytes` is larger);
  // the rest is zeroed so the caller always gets `length` bytes.
  const uint32_t real = controller.ReadReply(selector, data, length);
  if (real < length) std::fill(data + real, data + length, 0);
  if (returned != nullptr) *returned = length;
  return platform::kOk;
}

HResult SimCamera::State::TunnelRequest(uint32_t flags, const uint8_t* prop, uint32_t prop_len,
                                        uint8_t* data, uint32_t data_len, uint32_t* returned) {
  // Set and id are checked before the record size, so a request to a wrong set fails as not found
  // even when short; the id at 16 lies within the 24 bytes already checked.
  if (!SameGuid(prop, kTunnelSet) || Le32(prop + 16) != kTunnelId) {
    return Fail(platform::kSetNotFound, returned);
  }
  // Both buffers must hold a whole 96-byte record, which keeps the payload and length writes below
  // in range.
  if (prop_len < kTunnelRecord || data_len < kTunnelRecord) {
    return Fail(kInvalidParameter, returned);
  }
  const uint16_t direction = Le16(prop + 24);
  const uint16_t selector = Le16(prop + 26);
  const uint32_t length = Le32(prop + kTunnelLengthAt);
  if (!SimController::HasSelector(selector)) return Fail(platform::kNotFound, returned);
  // The whole flags word must equal the set flag; combined bits fall through to the get test and
  // are rejected there.
  if (flags == kTypeSet) {
    // Direction 1 carries a payload of at most 64 bytes and direction 0 none; a length of 65 or a
    // direction of 2 is rejected.
    if (direction > 1 || (direction == 1 && length > kTunnelPayload)) {
      return Fail(kInvalidParameter, returned);
    }
    // Direction 0 sends the selector with no data and `false` as the last argument.
    const HResult hr = direction == 1
                           ? controller.Set(selector, prop + kTunnelPayloadAt, length, true)
                           : controller.Set(selector, nullptr, 0, false);
    return platform::Succeeded(hr) ? platform::kOk : Fail(hr, returned);
  }
  if (flags != kTypeGet) return Fail(kInvalidParameter, returned);
  // The first 28 bytes stay as the caller sent them; length field and payload are the reply.
  const uint32_t reply_length = desc.reply_bytes.value_or(controller.ReplyLength(selector));
  // The reply is cut to the 64-byte payload, but the length field reports the full reply: a
  // 100-byte reply writes 64 bytes and a length of 100.
  const uint32_t delivered = std::min(reply_length, kTunnelPayload);
  uint8_t* payload = data + kTunnelPayloadAt;
  // The min also guards against the controller reporting more bytes than were asked for.
  const uint32_t real = std::min(controller.ReadReply(selector, payload, delivered), delivered);
  // Zeroes the rest of the payload so no earlier contents of the caller's buffer remain.
  std::fill(payload + real, payload + kTunnelPayload, 0);
  // The length goes into the reply buffer, not the property record.
  PutLe32(data + kTunnelLengthAt, reply_length);
  // A tunnel get always reports a whole 96-byte record.
  if (returned != nullptr) *returned = kTunnelRecord;
  return platform::kOk;
}

namespace {

using StatePtr = std::shared_ptr<SimCamera::State>;

class SimControl final : public platform::ControlInterface {
 public:
  SimControl(StatePtr state, bool camera, uint64_t generation)
      : state_(std::move(state)), camera_(camera), generation_(generation) {}

  HResult KsProperty(const uint8_t* prop, uint32_t prop_len, uint8_t* data, uint32_t data_len,
                     uint32_t* returned) override {
    // A latency of zero answers at once, with no clock reads.
    const uint32_t latency = state_->desc.latency_us;
    if (latency == 0) {
      return state_->Request(camera_, generation_, prop, prop_len, data, data_len, returned);
    }
    // The request takes its time from when it began, not on top of the work it did.
    diag::Clock& clock = diag::GetClock();
    // Latency 1000 µs with a 300 µs request waits 700 µs more; a 1200 µs request does not wait.
    // The wait happens after Request has released the state lock.
    const uint64_t start = clock.NowMicros();
    const HResult hr =
        state_->Request(camera_, generation_, prop, prop_len, data, data_len, returned);
    const uint64_t elapsed = clock.NowMicros() - start;
    if (elapsed < latency) clock.WaitMicros(latency - elapsed);
    return hr;
  }

 private:
  StatePtr state_;
  // False for another device's control, whose requests all fail as an unknown set.
  bool camera_;
  uint64_t generation_;
};

class SimTopology final : public platform::TopologyInfo {
 public:
  SimTopology(int32_t nodes, int32_t extension_node)
      : nodes_(nodes), extension_node_(extension_node) {}
  HResult NumNodes(uint32_t* count) override {
    if (count == nullptr) return kInvalidParameter;
    *count = static_cast<uint32_t>(nodes_);
    return platform::kOk;
  }
  HResult NodeType(uint32_t node, Guid* type) override {
    // Indices run from 0 to `nodes_ - 1`; the 64-bit compare keeps a negative `extension_node_`
    // from matching any node.
    if (type == nullptr || node >= static_cast<uint32_t>(nodes_)) return kInvalidParameter;
    *type = static_cast<int64_t>(node) == extension_node_ ? platform::kNodeTypeDevSpecific
                                                          : kNodeTypeOther;
    return platform::kOk;
  }

 private:
  int32_t nodes_;
  int32_t extension_node_;
};

class SimFilter final : public platform::Filter {
 public:
  SimFilter(StatePtr state, bool camera, uint64_t generation)
      : state_(std::move(state)), camera_(camera), generation_(generation) {}
  std::shared_ptr<platform::TopologyInfo> QueryTopology() override {
    // Only the camera's filter, and only when its description has a topology, offers one.
    if (!camera_ || !state_->desc.topology) return nullptr;
    return std::make_shared<SimTopology>(state_->desc.nodes, state_->desc.extension_node);
  }
  std::shared_ptr<platform::ControlInterface> QueryControl() override {
    // `no_control` applies only to the camera; another device always gets a control whose requests
    // fail.
    if (camera_ && state_->desc.no_control) return nullptr;
    return std::make_shared<SimControl>(state_, camera_, generation_);
  }

 private:
  StatePtr state_;
  bool camera_;
  uint64_t generation_;
};

class SimBag final : public platform::PropertyBag {
 public:
  SimBag(std::optional<std::string> path, std::string clsid)
      : path_(std::move(path)), clsid_(std::move(clsid)) {}
  bool ReadText(const char* name, std::string* out) override {
    if (name == nullptr || out == nullptr) return false;
    // DevicePath is answered only when a path exists, CLSID always; any other name gives false.
    if (std::strcmp(name, "DevicePath") == 0 && path_) {
      *out = *path_;
      return true;
    }
    if (std::strcmp(name, "CLSID") == 0) {
      *out = clsid_;
      return true;
    }
    return false;
  }

 private:
  std::optional<std::string> path_;
  std::string clsid_;
};

// The USB ids inside a device path ("...vid_5a1e&pid_d172..."), -1 each when it has none.
void IdsFromPath(const std::string& path, platform::DeviceFacts* out) {
  // Matches case-insensitively on a lowercased copy, takes only the first occurrence of the tag,
  // and needs exactly four hex digits after it: "VID_5A1E" gives 0x5A1E, while "vid_5a1g" or a
  // path ending after "vid_5a" gives -1.
  auto hex_after = [&](std::string_view tag) -> int32_t {
    std::string lower = path;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::size_t at = lower.find(tag);
    if (at == std::string::npos || at + tag.size() + 4 > lower.size()) return -1;
    int32_t value = 0;
    for (std::size_t i = at + tag.size(); i < at + tag.size() + 4; ++i) {
      const char c = lower[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  out->vendor = hex_after("vid_");
  out->product = hex_after("pid_");
}

class CameraDevice final : public platform::Device {
 public:
  CameraDevice(StatePtr state, std::string path, uint64_t generation)
      : state_(std::move(state)), path_(std::move(path)), generation_(generation) {}
  std::unique_ptr<platform::PropertyBag> OpenPropertyBag() override {
    return std::make_unique<SimBag>(path_, state_->desc.clsid);
  }
  // Resets the facts first so fields not set here stay at their defaults; the result is always 1.
  int Describe(platform::DeviceFacts* out) override {
    const CameraDescription& d = state_->desc;
    *out = platform::DeviceFacts{};
    out->path = path_;
    out->serial = state_->serial;
    out->bus_port = kSimBusPort;
    IdsFromPath(path_, out);
    out->topology = d.topology;
    // True only with a topology and an extension node within 0 to `nodes - 1`.
    out->extension_unit = d.topology && d.extension_node >= 0 && d.extension_node < d.nodes;
    return 1;
  }
  std::unique_ptr<platform::Filter> BindFilter() override {
    // A configured bind failure is checked before the restart count.
    if (state_->desc.bind_fails) return nullptr;
    {
      // A device listed before a restart request is gone once the controller restarted.
      std::lock_guard<std::mutex> lock(state_->mu);
      // Taken under the lock because requests on other threads raise the controller's restart
      // count.
      if (generation_ != state_->controller.restarts()) return nullptr;
    }
    return std::make_unique<SimFilter>(state_, true, generation_);
  }

 private:
  StatePtr state_;
  std::string path_;
  uint64_t generation_;
};

class OtherDeviceImpl final : public platform::Device {
 public:
  OtherDeviceImpl(StatePtr state, const OtherDevice& device)
      : state_(std::move(state)), device_(device) {}
  std::unique_ptr<platform::PropertyBag> OpenPropertyBag() override {
    if (device_.bag_fails) return nullptr;
    return std::make_unique<SimBag>(
        device_.no_path ? std::nullopt : std::optional<std::string>(device_.device_path),
        device_.clsid);
  }
  // Another device's filter offers no topology and knows no property set of the controller.
  int Describe(platform::DeviceFacts* out) override {
    *out = platform::DeviceFacts{};
    // Without a path, `path` stays empty, so both ids come out -1.
    if (!device_.no_path) out->path = device_.device_path;
    out->serial = device_.serial_number;
    out->bus_port = device_.bus_port;
    IdsFromPath(out->path, out);
    return 1;
  }
  std::unique_ptr<platform::Filter> BindFilter() override {
    // Generation 0 does not matter here: requests from another device fail before the restart
    // count is checked.
    return std::make_unique<SimFilter>(state_, false, 0);
  }

 private:
  StatePtr state_;
  OtherDevice device_;
};

class SimEnumerator final : public platform::DeviceEnumerator {
 public:
  explicit SimEnumerator(std::vector<std::unique_ptr<platform::Device>> devices)
      : devices_(std::move(devices)) {}
  // Each device is moved out once, in order; after the last one every call returns null.
  std::unique_ptr<platform::Device> Next() override {
    if (next_ >= devices_.size()) return nullptr;
    return std::move(devices_[next_++]);
  }

 private:
  std::vector<std::unique_ptr<platform::Device>> devices_;
  std::size_t next_ = 0;
};

}  // namespace

SimCamera::SimCamera(std::shared_ptr<State> state) : state_(std::move(state)) {}
SimCamera::~SimCamera() = default;

std::unique_ptr<SimCamera> SimCamera::OpenFolder(const std::string& dir, std::string* error) {
  SimFolder folder;
  if (!LoadSimFolder(dir, &folder, error)) return nullptr;
  auto state = std::make_shared<State>(std::move(folder.description), std::move(folder.eeprom),
                                       std::move(folder.flash));
  state->folder = dir;
  // Without a serial number in camera.ini, one is derived from the folder.
  state->serial = state->desc.serial_number.value_or(DefaultSerialNumber(dir));
  state->notes = std::move(folder.notes);
  std::unique_ptr<SimCamera> camera(new SimCamera(std::move(state)));
  // The lock and memory files go to the SimCamera, not the State, so they are released with the
  // camera even while controls still hold the State.
  camera->lock_ = std::move(folder.lock);
  camera->eeprom_file_ = std::move(folder.eeprom_file);
  camera->flash_file_ = std::move(folder.flash_file);
  return camera;
}

std::unique_ptr<SimCamera> SimCamera::FromDescription(std::string_view camera_ini_text,
                                                      std::string* error,
                                                      std::vector<uint8_t> eeprom,
                                                      std::vector<uint8_t> flash) {
  CameraDescription description;
  if (!ParseCameraDescription(camera_ini_text, &description, error)) return nullptr;
  auto state = std::make_shared<State>(std::move(description), std::move(eeprom), std::move(flash));
  // Without a folder there is nothing to derive a serial from, so a missing `serial_number` leaves
  // it empty; `folder` stays empty too, so Save refuses.
  state->serial = state->desc.serial_number.value_or("");
  return std::unique_ptr<SimCamera>(new SimCamera(std::move(state)));
}

std::unique_ptr<SimCamera> SimCamera::DescribeFolder(const std::string& dir, std::string* error) {
  CameraDescription description;
  if (!ReadSimDescription(dir, &description, error)) return nullptr;
  // The memory files are not read: the memories are all 0xFF, and nothing is ever saved.
  auto state = std::make_shared<State>(std::move(description), std::vector<uint8_t>{},
                                       std::vector<uint8_t>{});
  // `folder` is left empty, so Save refuses for this camera as well.
  state->serial = state->desc.serial_number.value_or(DefaultSerialNumber(dir));
  return std::unique_ptr<SimCamera>(new SimCamera(std::move(state)));
}

int SimCamera::Save(std::string* error) {
  if (state_->folder.empty()) {
    if (error != nullptr) *error = "the simulated camera has no folder to save to";
    return 0;
  }
  std::vector<uint8_t> eeprom, flash;
  {
    // Copies are taken under the lock and the files are written after it is released, so requests
    // are not held up by disk writes.
    std::lock_guard<std::mutex> lock(state_->mu);
    eeprom = state_->controller.eeprom();
    flash = state_->controller.flash();
  }
  // The flash file is not written when the EEPROM save fails.
  return SaveMemoryFile(&eeprom_file_, eeprom, error) && SaveMemoryFile(&flash_file_, flash, error)
             ? 1
             : 0;
}

HResult SimCamera::EnumVideoInputDevices(std::unique_ptr<platform::DeviceEnumerator>* out) {
  if (out == nullptr) return kInvalidParameter;
  const CameraDescription& d = state_->desc;
  bool listed = d.present;
  uint64_t generation;
  bool restarted;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    generation = state_->controller.restarts();
    // A restart since the last listing resets the absence count: with `restart_absent` 2, the next
    // two listings leave the camera out and the third lists it again.
    if (generation != state_->seen_restarts) {
      state_->seen_restarts = generation;
      state_->absent_left = d.restart_absent;
    }
    if (state_->absent_left > 0) {
      --state_->absent_left;
      listed = false;
    }
    // After any restart the camera is listed under `restart_path`.
    restarted = generation > 0;
  }
  std::vector<std::unique_ptr<platform::Device>> devices;
  for (const OtherDevice& other : d.devices) {
    devices.push_back(std::make_unique<OtherDeviceImpl>(state_, other));
  }
  if (listed) {
    // A position past the end appends: position 5 among two other devices puts the camera at index
    // 2.
    const std::size_t at =
        std::min<std::size_t>(static_cast<std::size_t>(d.position), devices.size());
    devices.insert(devices.begin() + static_cast<std::ptrdiff_t>(at),
                   std::make_unique<CameraDevice>(
                       state_, restarted ? d.restart_path : d.device_path, generation));
  }
  // An empty listing still hands out an enumerator but returns kFalse.
  const bool empty = devices.empty();
  *out = std::make_unique<SimEnumerator>(std::move(devices));
  return empty ? platform::kFalse : platform::kOk;
}

// The accessors copy under the lock because requests on another thread may change the controller
// or the count.
std::vector<uint8_t> SimCamera::Eeprom() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->controller.eeprom();
}

std::vector<uint8_t> SimCamera::Flash() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->controller.flash();
}

uint8_t SimCamera::Register(uint16_t address) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->controller.reg(address);
}

uint64_t SimCamera::RequestCount() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

uint64_t SimCamera::Restarts() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->controller.restarts();
}

// Returned without the lock: the description is const once the state is built.
const CameraDescription& SimCamera::description() const {
  return state_->desc;
}
const std::vector<std::string>& SimCamera::notes() const {
  return state_->notes;
}
const std::string& SimCamera::folder() const {
  return state_->folder;
}

}  // namespace camera::sim
