// The two wire forms as they reach IKsControl::KsProperty, byte for byte, and the thread's last
// error a failed request leaves for the transport's trace.
#include "support/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/sim/sim_controller.h"
#include "camera/transport.h"
#include "config/switches.h"
#include "diag/trace.h"
#include "dshow_fixture.h"
#include "os/windows/win_text.h"
#include "support/hex.h"

namespace dshowtest {
namespace {

using camera::platform::HResult;
using tsupport::Unhex;

class TraceLines final : public diag::TraceMonitor {
 public:
  bool Find() override { return true; }
  void Send(const diag::CopyDataRecord& record) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(record.lpData);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// What the system says for an error code, as FormatMessage words it in UTF-8 (the words differ
// between Windows and wine, and between languages).
std::string SystemSays(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  const std::string text = n != 0 ? os::win::Utf8(buffer, static_cast<int>(n)) : std::string();
  LocalFree(buffer);
  return text;
}

class WireTest : public DShowTest {
 protected:
  void SetUp() override {
    DShowTest::SetUp();
    config::FactoryMode.store(1);
  }
  // Switches the trace channel on into trace_ (the process guard switches it off).
  void CaptureTrace() {
    diag::SetTraceMonitor(&trace_);
    diag::SetTraceEnabled(true);
  }
  TraceLines trace_;
};

TEST_F(WireTest, TheNodeFormGoesAsKspNodeRecordsWithASizeQueryBeforeEachRead) {
  UseCamera("");
  ASSERT_EQ(camera::BindCamera(), 1);
  uint16_t value = 0;
  uint16_t byte = 0;
  ASSERT_EQ(camera::WriteRegister(0x1234, 0xAB), 1);
  ASSERT_EQ(camera::ReadRegister(0x1234, &value), 1);
  ASSERT_EQ(camera::ReadEepromByte(0x0040, &byte), 1);
  EXPECT_EQ(value, 0xAB);
  EXPECT_EQ(byte, 0xFF);

  tsupport::Wire want;
  want.WriteRegister(0x1234, 0xAB).ReadRegister(0x1234, 0xAB).ReadEepromByte(0x0040, 0xFF);
  EXPECT_EQ(ComWire(*system_), XferLines(want.lines));
  EXPECT_EQ(ComWire(*system_), XferLines(Lines()));
  // The set hands its data; the size query no buffer at all; the read a buffer of the size
  // the query announced.
  ASSERT_EQ(system_->calls.size(), 7u);
  const KsCall& set = system_->calls[0];
  EXPECT_EQ(set.prop.size(), 32u);
  EXPECT_FALSE(set.data_null);
  EXPECT_FALSE(set.data_is_prop);
  const KsCall& query = system_->calls[2];
  EXPECT_TRUE(query.data_null);
  EXPECT_EQ(query.data_len, 0u);
  EXPECT_EQ(static_cast<uint32_t>(query.hr), 0x800700EAu);
  EXPECT_EQ(query.returned, 4u);
  EXPECT_EQ(system_->calls[3].data_len, 4u);
}

TEST_F(WireTest, TheNodeIsTheOneTheTopologyNames) {
  UseCamera("[Camera]\nNodes=7\nExtensionNode=6\n");
  ASSERT_EQ(camera::BindCamera(), 1);
  ASSERT_EQ(camera::WriteRegister(0x8000, 0x01), 1);
  ASSERT_EQ(system_->calls.size(), 1u);
  EXPECT_EQ(tsupport::Hex(system_->calls[0].prop),
            // XU property set, selector 4, topology | set, node 6, reserved
            "521f6e3c0d7a894b9e14d25b07a8c6f3"
            "04000000"
            "02000010"
            "06000000"
            "00000000");
}

TEST_F(WireTest, TheTunnelFormHandsTheRecordAsItsOwnData) {
  UseCamera("[Camera]\nTopology=0\n");
  ASSERT_EQ(camera::BindCamera(), 1);
  ASSERT_EQ(camera::WriteRegister(0x1234, 0xAB), 1);
  uint16_t value = 0;
  ASSERT_EQ(camera::ReadRegister(0x1234, &value), 1);
  EXPECT_EQ(value, 0xAB);

  ASSERT_EQ(system_->calls.size(), 4u);  // the set, then set, read set-up and get of the read
  const KsCall& set = system_->calls[0];
  EXPECT_EQ(tsupport::Hex(set.prop),
            // tunnel property set, id 7, set, to the camera, selector 4, length 4, payload
            "672a4d8f3b1c5a4eb7d06e29c4f1a853"
            "07000000"
            "02000000"
            "0100"
            "0400"
            "04000000"
            "203412ab" +
                std::string(120, '0'));
  for (const KsCall& call : system_->calls) {
    EXPECT_EQ(call.prop.size(), 96u);
    EXPECT_TRUE(call.data_is_prop);
    EXPECT_EQ(call.data_len, 96u);
    EXPECT_EQ(call.hr, S_OK);
  }
  const KsCall& get = system_->calls[3];
  EXPECT_EQ(get.prop[20], 0x01);  // a get
  // The reply: the length field and the payload of the record it was handed.
  EXPECT_EQ(tsupport::Hex(Bytes(get.data_out.begin() + 28, get.data_out.begin() + 36)),
            "04000000003412ab");
  EXPECT_EQ(ComWire(*system_), XferLines(Lines()));
}

// A control interface that answers every request with one result code and sets no last error.
struct FixedControl final : camera::platform::ControlInterface {
  explicit FixedControl(HResult hr) : hr(hr) {}
  HResult KsProperty(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t* returned) override {
    if (returned != nullptr) *returned = 0;
    return hr;
  }
  HResult hr;
};
struct FixedFilter final : camera::platform::Filter {
  explicit FixedFilter(HResult hr) : hr(hr) {}
  std::shared_ptr<camera::platform::TopologyInfo> QueryTopology() override { return nullptr; }
  std::shared_ptr<camera::platform::ControlInterface> QueryControl() override {
    return std::make_shared<FixedControl>(hr);
  }
  HResult hr;
};
struct FixedDevice final : camera::platform::Device {
  explicit FixedDevice(HResult hr) : hr(hr) {}
  std::unique_ptr<camera::platform::PropertyBag> OpenPropertyBag() override { return nullptr; }
  std::unique_ptr<camera::platform::Filter> BindFilter() override {
    return std::make_unique<FixedFilter>(hr);
  }
  HResult hr;
};

struct LastErrorCase {
  const char* name;
  const char* camera_ini;  // nullptr: a device whose control answers E_FAIL
  bool proxy_sets_last_error;
  DWORD proxy_error;  // the last error the proxy sets; 0: the one of its result code
  uint32_t code;
  const char* trace;  // the transport's line before the system text
};

void PrintTo(const LastErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class LastErrorTest : public WireTest, public ::testing::WithParamInterface<LastErrorCase> {};

// The node form's register write: one request that fails.
TEST_P(LastErrorTest, AFailedRequestLeavesWhatTheSystemSaysForItsError) {
  const LastErrorCase& c = GetParam();
  system_->set_last_error = c.proxy_sets_last_error;
  system_->last_error = c.proxy_error;
  if (c.camera_ini != nullptr) {
    UseCamera(c.camera_ini);
  } else {
    FakeDevice device;
    device.bag.emplace();
    (*device.bag)[L"CLSID"] = {VT_BSTR, Widen(camera::platform::kProxyClsidText)};
    device.device = std::make_shared<FixedDevice>(E_FAIL);
    UseDevices({device});
  }
  ASSERT_EQ(camera::BindCamera(), 1);
  CaptureTrace();
  diag::SetThreadLastError(0, "");

  EXPECT_EQ(camera::WriteRegister(0x8000, 0x01), 0);
  EXPECT_EQ(diag::ThreadLastErrorCode(), c.code);
  const std::string text = SystemSays(c.code);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(diag::ThreadLastErrorText(), text);
  EXPECT_THAT(trace_.lines(), ::testing::ElementsAre(c.trace, text));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LastErrorTest,
    ::testing::Values(
        // What the proxy's device I/O left counts, even where the result code says otherwise.
        LastErrorCase{"ProxysOwnError", "[Faults]\nFailCalls=1\n", true, ERROR_DEVICE_NOT_CONNECTED,
                      ERROR_DEVICE_NOT_CONNECTED, "Set Property 4 fail, hr = 8007001f"},
        LastErrorCase{"ProxysErrorOfTheCode", "[Faults]\nFailCalls=1\n", true, 0, ERROR_GEN_FAILURE,
                      "Set Property 4 fail, hr = 8007001f"},
        // None set: the Win32 error inside the result code.
        LastErrorCase{"NoneSet", "[Faults]\nFailCalls=1\n", false, 0, ERROR_GEN_FAILURE,
                      "Set Property 4 fail, hr = 8007001f"},
        LastErrorCase{"TunnelForm", "[Camera]\nTopology=0\n[Faults]\nFailCalls=1\n", true, 0,
                      ERROR_GEN_FAILURE, "Set Property fail, hr = 8007001f"},
        // A result code of no Win32 error stands for itself.
        LastErrorCase{"NotAWin32Error", nullptr, false, 0, 0x80004005u,
                      "Set Property fail, hr = 80004005"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WireTest, TheSizeQuerysAnswerIsTheLastErrorAndASuccessLeavesItAlone) {
  UseCamera("");
  ASSERT_EQ(camera::BindCamera(), 1);
  diag::SetThreadLastError(7, "before");
  ASSERT_EQ(camera::WriteRegister(0x8000, 0x01), 1);
  EXPECT_EQ(diag::ThreadLastErrorCode(), 7u);
  uint16_t value = 0;
  ASSERT_EQ(camera::ReadRegister(0x8000, &value), 1);
  // The size query "fails" with more data, as the read before it is meant to.
  EXPECT_EQ(diag::ThreadLastErrorCode(), static_cast<uint32_t>(ERROR_MORE_DATA));
  EXPECT_EQ(diag::ThreadLastErrorText(), SystemSays(ERROR_MORE_DATA));
}

}  // namespace
}  // namespace dshowtest
