// A hostile camera at the platform header: every property request is answered with a result
// code, a bytes-returned count and reply bytes taken from the fuzz input, in the node-addressed
// and the tunnel wire form, while the input also picks which operation of the command set runs
// next and with what arguments. Like a real driver, the camera never writes past the data
// buffer it is given; everything else it says may be a lie.
//
// Checked besides the sanitizers (caller buffers are heap blocks of exactly their size, so
// ASan sees any byte copied past them): a get hands over at most 64 bytes and exactly those the
// camera delivered; a value, page or block read succeeds only when the reply carried the value,
// page or block, and returns those bytes; refused sizes
// send nothing; a failed tunnel request releases the filter; the only boxes are the transport's
// two error boxes. Pauses run on a virtual clock, so a run that loops shows up as a time-out.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/platform.h"
#include "camera/transport.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/clock.h"
#include "diag/texts.h"
#include "diag/trace.h"
#include "fuzz_util.h"

namespace {

namespace platform = camera::platform;
using platform::HResult;

constexpr char kCameraPath[] =
    "\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#"
    "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
constexpr uint32_t kLengthField = 28;
constexpr uint32_t kPayload = 32;

// Every box must be one of the transport's own error boxes.
class CheckedBoxes final : public diag::MessageBoxSink {
 public:
  void Show(const std::string& text, const std::string& caption, uint32_t style,
            bool owned) override {
    FUZZ_CHECK(caption == diag::kCaptionError && style == diag::kStyleError && !owned);
    FUZZ_CHECK(text == diag::kTextBufferTooSmall || text == diag::kTextNoControl);
  }
};

// A monitor that is always there and swallows the lines, so the traces are formatted.
class NullMonitor final : public diag::TraceMonitor {
 public:
  bool Find() override { return true; }
  void Send(const diag::CopyDataRecord& record) override {
    FUZZ_CHECK(record.lpData != nullptr && record.cbData == std::strlen(record.lpData) + 1);
    FUZZ_CHECK(record.cbData <= diag::kTraceTextMax + 1);
  }
};

CheckedBoxes boxes;
NullMonitor monitor;
diag::VirtualClock virtual_clock;

// What the camera did on the last request, for the checks after an operation.
struct LastRequest {
  bool tunnel = false;
  bool get = false;
  HResult hr = 0;
  uint32_t returned = 0;
  std::vector<uint8_t> data;  // the data buffer after the call, whole
};

struct Session {
  FuzzedDataProvider* in = nullptr;
  uint64_t requests = 0;
  LastRequest last;
};
Session session;

HResult PickCode(FuzzedDataProvider& in) {
  // Index 0 is a failure, so an exhausted input ends the operations quickly.
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return platform::kGenFailure;
    case 1:
      return platform::kOk;
    case 2:
      return platform::kMoreData;
    case 3:
      return platform::kFalse;
    case 4:
      return platform::kNotFound;
    case 5:
      return static_cast<HResult>(in.ConsumeIntegral<uint32_t>());
    case 6:
      return 0x7FFFFFFF;
    default:
      return platform::kOk;
  }
}

uint32_t PickReturned(FuzzedDataProvider& in, uint32_t data_len, uint32_t written) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      return written;
    case 1:
      return data_len;
    case 2:
      return in.ConsumeIntegralInRange<uint32_t>(0, 200);
    case 3:
      return in.ConsumeIntegral<uint32_t>();
    default:
      return in.ConsumeIntegralInRange<uint32_t>(0, 70);
  }
}

class HostileControl final : public platform::ControlInterface {
 public:
  HResult KsProperty(const uint8_t* prop, uint32_t prop_len, uint8_t* data, uint32_t data_len,
                     uint32_t* returned) override {
    FUZZ_CHECK(prop != nullptr);
    FUZZ_CHECK(prop_len == camera::kKspNodeSize || prop_len == camera::kTunnelRequestSize);
    FUZZ_CHECK(data != nullptr || data_len == 0);
    FUZZ_CHECK(returned != nullptr);
    FuzzedDataProvider& in = *session.in;
    ++session.requests;
    LastRequest& last = session.last;
    last.tunnel = prop_len == camera::kTunnelRequestSize;
    last.get = (prop[20] & camera::kKsPropertyTypeGet) != 0;

    const HResult hr = PickCode(in);
    uint32_t written = 0;
    if (data_len != 0) {
      if (last.tunnel && in.ConsumeBool()) {
        // A tunnel reply that states its own length, often a plausible one.
        const uint32_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 66)
                                                 : in.ConsumeIntegral<uint32_t>();
        for (int i = 0; i < 4; ++i)
          data[kLengthField + i] = static_cast<uint8_t>(length >> (8 * i));
        const std::vector<uint8_t> payload =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, data_len - kPayload));
        std::copy(payload.begin(), payload.end(), data + kPayload);
        written = data_len;
      } else {
        const std::vector<uint8_t> bytes =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, data_len));
        std::copy(bytes.begin(), bytes.end(), data);
        written = static_cast<uint32_t>(bytes.size());
      }
    }
    *returned = PickReturned(in, data_len, written);
    last.hr = hr;
    last.returned = *returned;
    last.data.assign(data, data + data_len);
    return hr;
  }
};

class HostileTopology final : public platform::TopologyInfo {
 public:
  HostileTopology(uint32_t nodes, int32_t extension) : nodes_(nodes), extension_(extension) {}
  HResult NumNodes(uint32_t* count) override {
    *count = nodes_;
    return platform::kOk;
  }
  HResult NodeType(uint32_t node, platform::Guid* type) override {
    if (node >= nodes_) return platform::kNotFound;
    *type = static_cast<int32_t>(node) == extension_ ? platform::kNodeTypeDevSpecific
                                                     : platform::Guid{};
    return platform::kOk;
  }

 private:
  uint32_t nodes_;
  int32_t extension_;
};

struct CameraShape {
  bool topology = true;
  uint32_t nodes = 3;
  int32_t extension = 2;
  bool control = true;
};

class HostileFilter final : public platform::Filter {
 public:
  explicit HostileFilter(const CameraShape& shape) : shape_(shape) {}
  std::shared_ptr<platform::TopologyInfo> QueryTopology() override {
    if (!shape_.topology) return nullptr;
    return std::make_shared<HostileTopology>(shape_.nodes, shape_.extension);
  }
  std::shared_ptr<platform::ControlInterface> QueryControl() override {
    if (!shape_.control) return nullptr;
    return std::make_shared<HostileControl>();
  }

 private:
  CameraShape shape_;
};

class Bag final : public platform::PropertyBag {
 public:
  bool ReadText(const char* name, std::string* out) override {
    if (std::strcmp(name, "DevicePath") == 0) {
      *out = kCameraPath;
      return true;
    }
    if (std::strcmp(name, "CLSID") == 0) {
      *out = platform::kProxyClsidText;
      return true;
    }
    return false;
  }
};

class Device final : public platform::Device {
 public:
  explicit Device(const CameraShape& shape) : shape_(shape) {}
  std::unique_ptr<platform::PropertyBag> OpenPropertyBag() override {
    return std::make_unique<Bag>();
  }
  std::unique_ptr<platform::Filter> BindFilter() override {
    return std::make_unique<HostileFilter>(shape_);
  }

 private:
  CameraShape shape_;
};

class OneDevice final : public platform::DeviceEnumerator {
 public:
  explicit OneDevice(const CameraShape& shape) : shape_(shape) {}
  std::unique_ptr<platform::Device> Next() override {
    if (done_) return nullptr;
    done_ = true;
    return std::make_unique<Device>(shape_);
  }

 private:
  CameraShape shape_;
  bool done_ = false;
};

class HostilePlatform final : public platform::Platform {
 public:
  HResult EnumVideoInputDevices(std::unique_ptr<platform::DeviceEnumerator>* out) override {
    *out = std::make_unique<OneDevice>(shape);
    return platform::kOk;
  }
  CameraShape shape;
};

HostilePlatform hostile;

// The 64 bytes a get should have handed over after the last request: the delivered bytes,
// zeros after them. `length` is what the transport says it delivered.
std::array<uint8_t, camera::kControlBufferSize> ExpectedReply(uint32_t length) {
  std::array<uint8_t, camera::kControlBufferSize> reply{};
  const LastRequest& last = session.last;
  FUZZ_CHECK(last.get);
  FUZZ_CHECK(length <= camera::kControlBufferSize);
  const uint32_t from = last.tunnel ? kPayload : 0;
  FUZZ_CHECK(from + length <= last.data.size());
  std::copy_n(last.data.begin() + from, length, reply.begin());
  return reply;
}

// The length the transport must have delivered on the last (successful) get.
uint32_t DeliveredLength() {
  const LastRequest& last = session.last;
  if (!last.tunnel) return last.returned;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= uint32_t{last.data[kLengthField + i]} << (8 * i);
  return length;
}

std::unique_ptr<uint8_t[]> Block(FuzzedDataProvider& in, size_t n) {
  auto block = std::make_unique<uint8_t[]>(n);
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(n);
  std::copy(bytes.begin(), bytes.end(), block.get());
  return block;
}

void CheckGet(uint16_t selector, FuzzedDataProvider& in, bool once) {
  auto buffer = std::make_unique<uint8_t[]>(camera::kControlBufferSize);
  uint32_t length = in.ConsumeIntegralInRange<uint32_t>(0, 100);
  const int ok = once ? camera::GetControlOnce(selector, buffer.get(), &length)
                      : camera::GetControl(selector, buffer.get(), &length);
  if (!ok) return;
  FUZZ_CHECK(length == DeliveredLength());
  const auto expected = ExpectedReply(length);
  FUZZ_CHECK(std::memcmp(buffer.get(), expected.data(), length) == 0);
}

void CheckSet(uint16_t selector, FuzzedDataProvider& in, bool once) {
  const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, 80);
  auto bytes = Block(in, n);
  const bool tunnel = camera::BoundCamera.HasTopology == 0;
  const uint64_t before = session.requests;
  const int ok = once ? camera::SetControlOnce(selector, bytes.get(), n)
                      : camera::SetControl(selector, bytes.get(), n);
  if (tunnel && !once && n > camera::kControlBufferSize) {
    FUZZ_CHECK(ok == 0 && session.requests == before);
  }
  if (tunnel && !once && !ok && session.requests != before) {
    // A failed tunnel request lets go of the filter.
    FUZZ_CHECK(!camera::BoundCamera.filter);
  }
}

void RunOne(FuzzedDataProvider& in) {
  const uint16_t address = in.ConsumeIntegral<uint16_t>();
  uint16_t value = 0;
  switch (in.ConsumeIntegralInRange<int>(0, 18)) {
    case 0:
      camera::WriteRegister(address, in.ConsumeIntegral<uint8_t>());
      break;
    case 1:
    case 2:
    case 3: {
      const int which = in.ConsumeIntegralInRange<int>(0, 2);
      const int ok = which == 0   ? camera::ReadRegister(address, &value)
                     : which == 1 ? camera::ReadRegisterOnce(address, &value)
                                  : camera::ReadEepromByte(address, &value);
      if (ok) {
        // The value is reply byte 3: a reply that ends before it has not answered the read.
        FUZZ_CHECK(DeliveredLength() >= 4);
        FUZZ_CHECK(value == ExpectedReply(DeliveredLength())[3]);
      }
      break;
    }
    case 4:
      camera::WriteEepromByte(address, in.ConsumeIntegral<uint8_t>());
      break;
    case 5: {
      auto page = Block(in, camera::kEepromPageBytes);
      camera::WriteEepromPageStaged(address, page.get());
      break;
    }
    case 6: {
      auto page = Block(in, camera::kEepromPageBytes);
      camera::WriteEepromPage(address, page.get());
      break;
    }
    case 7: {
      auto page = std::make_unique<uint8_t[]>(camera::kEepromPageBytes);
      if (camera::ReadEepromPage(address, page.get())) {
        FUZZ_CHECK(DeliveredLength() >= 4 + camera::kEepromPageBytes);
        const auto reply = ExpectedReply(DeliveredLength());
        FUZZ_CHECK(std::memcmp(page.get(), reply.data() + 4, camera::kEepromPageBytes) == 0);
      }
      break;
    }
    case 8:
      camera::SendFlashSetup();
      break;
    case 9: {
      const uint16_t n = in.ConsumeIntegralInRange<uint16_t>(0, 40);
      auto block = Block(in, n);
      const uint64_t before = session.requests;
      const int ok = camera::WriteFlashBlock(address, block.get(), n);
      if (n > camera::kMaxBlockBytes) FUZZ_CHECK(ok == 0 && session.requests == before);
      break;
    }
    case 10:
    case 11: {
      const uint16_t n = in.ConsumeIntegralInRange<uint16_t>(0, 40);
      auto block = std::make_unique<uint8_t[]>(n);
      uint16_t count = n;
      const uint64_t before = session.requests;
      const int ok = camera::ReadFlashBlock(address, &count, block.get());
      if (n > camera::kMaxBlockBytes) {
        FUZZ_CHECK(ok == 0 && session.requests == before);
      } else if (ok) {
        const auto reply = ExpectedReply(DeliveredLength());
        FUZZ_CHECK(count == reply[3]);
        const size_t copied = std::min<size_t>(count, n);
        // Data the reply did not carry must not pass for data read from the flash.
        FUZZ_CHECK(DeliveredLength() >= 4 + copied);
        FUZZ_CHECK(std::memcmp(block.get(), reply.data() + 4, copied) == 0);
      }
      break;
    }
    case 12: {
      const uint32_t sst_before = camera::FlashIdentification.FlashIsSst;
      camera::DetectFlashVendor();
      FUZZ_CHECK(camera::FlashIdentification.FlashIsSst >= sst_before);
      FUZZ_CHECK(camera::FlashIdentification.FlashJedecId <= 0xFFFFFF);
      bool known = camera::FlashIdentification.FlashVendorName == camera::kUnknownFlashVendor;
      for (const camera::FlashVendor& vendor : camera::kFlashVendors) {
        known = known || camera::FlashIdentification.FlashVendorName == vendor.name;
      }
      FUZZ_CHECK(known);
      break;
    }
    case 13: {
      uint32_t version = 0;
      // Three register bytes as decimal "digits" of 100: at most 255.255.255.
      if (camera::ReadFirmwareVersion(&version)) FUZZ_CHECK(version <= (25500 + 255) * 100 + 255);
      break;
    }
    case 14:
      CheckGet(in.ConsumeBool() ? camera::BlockControl : in.ConsumeIntegral<uint16_t>(), in,
               in.ConsumeBool());
      break;
    case 15:
      CheckSet(in.ConsumeIntegral<uint16_t>(), in, in.ConsumeBool());
      break;
    case 16:
      camera::ReleaseCamera();
      break;
    case 17:
      camera::BindCamera();
      break;
    default:
      camera::ReadFlashId();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  diag::SetMessageBoxSink(&boxes);
  diag::SetClock(&virtual_clock);
  diag::SetTraceMonitor(&monitor);
  platform::SetPlatform(&hostile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  session = Session{};
  session.in = &in;
  camera::ResetBoundCamera();
  camera::ResetFlashState();
  config::ResetSwitches();
  diag::ResetSheetCaption();

  const uint8_t shape = in.ConsumeIntegral<uint8_t>();
  hostile.shape.topology = (shape & 0x01) == 0;
  hostile.shape.control = (shape & 0x02) == 0;
  hostile.shape.nodes = (shape >> 2) & 0x07;
  hostile.shape.extension = (shape & 0x20) ? -1 : static_cast<int32_t>((shape >> 6) & 0x03);
  diag::SetTraceEnabled(in.ConsumeBool());

  if (camera::BindCamera()) {
    FUZZ_CHECK(camera::BoundCamera.HasTopology == (hostile.shape.topology ? 1 : 0));
    for (int op = 0; op < 64 && in.remaining_bytes() > 0; ++op) RunOne(in);
  }
  diag::SetTraceEnabled(false);
  camera::ResetBoundCamera();
  return 0;
}
