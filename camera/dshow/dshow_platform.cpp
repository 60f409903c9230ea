#include "camera/dshow/dshow_platform.h"

// ks_interfaces.h brings the Windows headers in the order they need, before anything else.
// clang-format off
#include "camera/dshow/ks_interfaces.h"
#include <oleauto.h>
// clang-format on

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camera/dshow/com_ptr.h"
#include "diag/trace.h"
#include "os/windows/win_text.h"

namespace camera::dshow {

namespace {

using platform::HResult;

static_assert(sizeof(GUID) == sizeof(platform::Guid::bytes),
              "a GUID is copied into the platform's 16-byte layout as it lies in memory");
static_assert(sizeof(HRESULT) == sizeof(HResult));

// QueryInterface by IID: the interfaces declared here have no __uuidof.
template <typename T>
HRESULT Query(IUnknown* from, REFIID iid, ComPtr<T>& out) {
  return from->QueryInterface(iid, out.ReceiveVoid());
}

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

// What the system says for an error code, unchanged (line break included), in UTF-8; "" for a
// code it has no text for.
std::string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> held(buffer);
  if (n == 0 || buffer == nullptr) return {};
  return os::win::Utf8(buffer, static_cast<int>(n));
}

// The error a failed request leaves: what the thread's last error says when the call set one
// (the proxy's device I/O does), else the Win32 error inside the result code, else the result
// code itself.
DWORD ErrorCodeOf(HRESULT hr, DWORD last_error) {
  if (last_error != ERROR_SUCCESS) return last_error;
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  return static_cast<DWORD>(hr);
}

class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &value_; }

 private:
  VARIANT value_;
};

class KsControl final : public platform::ControlInterface {
 public:
  explicit KsControl(ComPtr<IKsControl> control) : control_(std::move(control)) {}

  HResult KsProperty(const uint8_t* prop, uint32_t prop_len, uint8_t* data, uint32_t data_len,
                     uint32_t* returned) override {
    ULONG got = 0;
    SetLastError(ERROR_SUCCESS);
    // The record goes as it is, not copied: the tunnel form hands one buffer as both the
    // property and its data, and the reply is read from that buffer.
    const HRESULT hr = control_->KsProperty(
        reinterpret_cast<PKSPROPERTY>(const_cast<uint8_t*>(prop)), prop_len, data, data_len, &got);
    const DWORD last_error = GetLastError();
    if (returned != nullptr) *returned = static_cast<uint32_t>(got);
    if (FAILED(hr)) {
      const DWORD code = ErrorCodeOf(hr, last_error);
      diag::SetThreadLastError(static_cast<uint32_t>(code), SystemText(code));
    }
    return static_cast<HResult>(hr);
  }

 private:
  ComPtr<IKsControl> control_;
};

class KsTopology final : public platform::TopologyInfo {
 public:
  explicit KsTopology(ComPtr<IKsTopologyInfo> topology) : topology_(std::move(topology)) {}

  HResult NumNodes(uint32_t* count) override {
    if (count == nullptr) return static_cast<HResult>(E_POINTER);
    DWORD n = 0;
    const HRESULT hr = topology_->get_NumNodes(&n);
    if (SUCCEEDED(hr)) *count = static_cast<uint32_t>(n);
    return static_cast<HResult>(hr);
  }

  HResult NodeType(uint32_t node, platform::Guid* type) override {
    if (type == nullptr) return static_cast<HResult>(E_POINTER);
    GUID got{};
    const HRESULT hr = topology_->get_NodeType(node, &got);
    if (SUCCEEDED(hr)) std::memcpy(type->bytes.data(), &got, sizeof got);
    return static_cast<HResult>(hr);
  }

 private:
  ComPtr<IKsTopologyInfo> topology_;
};

class DShowFilter final : public platform::Filter {
 public:
  explicit DShowFilter(ComPtr<IBaseFilter> filter) : filter_(std::move(filter)) {}

  std::shared_ptr<platform::TopologyInfo> QueryTopology() override {
    ComPtr<IKsTopologyInfo> topology;
    if (FAILED(Query(filter_.Get(), kIidKsTopologyInfo, topology)) || !topology) return nullptr;
    return std::make_shared<KsTopology>(std::move(topology));
  }

  std::shared_ptr<platform::ControlInterface> QueryControl() override {
    ComPtr<IKsControl> control;
    if (FAILED(Query(filter_.Get(), IID_IKsControl, control)) || !control) return nullptr;
    return std::make_shared<KsControl>(std::move(control));
  }

 private:
  ComPtr<IBaseFilter> filter_;
};

class DShowBag final : public platform::PropertyBag {
 public:
  explicit DShowBag(ComPtr<IPropertyBag> bag) : bag_(std::move(bag)) {}

  bool ReadText(const char* name, std::string* out) override {
    if (name == nullptr || out == nullptr) return false;
    const std::wstring wide_name = os::win::Wide(name);
    if (wide_name.empty()) return false;
    Variant value;  // VT_EMPTY: the bag answers in the type it keeps the value in
    if (FAILED(bag_->Read(wide_name.c_str(), value.get(), nullptr))) return false;
    if (V_VT(value.get()) != VT_BSTR) return false;
    const BSTR text = V_BSTR(value.get());
    // A BSTR carries its length: a NUL inside it stays, the matching cuts there.
    const UINT length = text == nullptr ? 0 : SysStringLen(text);
    if (length > static_cast<UINT>(INT32_MAX)) return false;
    *out = os::win::Utf8(text, static_cast<int>(length));
    return true;
  }

 private:
  ComPtr<IPropertyBag> bag_;
};

int32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `at`; -1 when they are not there.
int32_t Hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int32_t digit = HexDigit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool StartsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view lower) {
  if (at + lower.size() > text.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The USB ids of the first "vid_XXXX&pid_XXXX" in a device path, in either case; -1 each
// when the path has none.
void IdsFromDevicePath(std::string_view path, int32_t* vendor, int32_t* product) {
  *vendor = -1;
  *product = -1;
  constexpr std::string_view kVid = "vid_";
  constexpr std::string_view kPid = "&pid_";
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (!StartsWithIgnoringCase(path, at, kVid)) continue;
    const std::size_t pid_at = at + kVid.size() + 4;
    const int32_t vid = Hex4(path, at + kVid.size());
    if (vid < 0 || !StartsWithIgnoringCase(path, pid_at, kPid)) continue;
    const int32_t pid = Hex4(path, pid_at + kPid.size());
    if (pid < 0) continue;
    *vendor = vid;
    *product = pid;
    return;
  }
}

class DShowDevice final : public platform::Device {
 public:
  explicit DShowDevice(ComPtr<IMoniker> moniker) : moniker_(std::move(moniker)) {}

  // Only what the property bag says. Whether the camera has a topology with an extension unit
  // is a question its filter answers, and making the filter opens the driver, which a listing
  // must not do while another program may be streaming from the camera: both stay false.
  // Neither the serial number nor the bus-port can be told from the device path (the path's
  // instance part is the hub's for the interface of a composite device), so both stay "".
  int Describe(platform::DeviceFacts* out) override {
    if (out == nullptr) return 0;
    std::unique_ptr<platform::PropertyBag> bag = OpenPropertyBag();
    if (!bag) return 0;
    *out = platform::DeviceFacts{};
    std::string path;
    if (bag->ReadText("DevicePath", &path)) out->path = std::move(path);
    IdsFromDevicePath(out->path, &out->vendor, &out->product);
    return 1;
  }

  std::unique_ptr<platform::PropertyBag> OpenPropertyBag() override {
    ComPtr<IPropertyBag> bag;
    const HRESULT hr =
        moniker_->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid());
    if (FAILED(hr) || !bag) return nullptr;
    return std::make_unique<DShowBag>(std::move(bag));
  }

  std::unique_ptr<platform::Filter> BindFilter() override {
    ComPtr<IBaseFilter> filter;
    const HRESULT hr =
        moniker_->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReceiveVoid());
    if (FAILED(hr) || !filter) return nullptr;
    return std::make_unique<DShowFilter>(std::move(filter));
  }

 private:
  ComPtr<IMoniker> moniker_;
};

class DShowEnumerator final : public platform::DeviceEnumerator {
 public:
  explicit DShowEnumerator(ComPtr<IEnumMoniker> monikers) : monikers_(std::move(monikers)) {}

  std::unique_ptr<platform::Device> Next() override {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    const HRESULT hr = monikers_->Next(1, moniker.Receive(), &fetched);
    if (hr != S_OK || fetched != 1 || !moniker) return nullptr;
    return std::make_unique<DShowDevice>(std::move(moniker));
  }

 private:
  ComPtr<IEnumMoniker> monikers_;
};

// The outcome of each ThreadInit of this thread not yet ended, the latest last.
thread_local std::vector<bool> com_initialised;

}  // namespace

HResult CreateSystemDevEnum(ICreateDevEnum** out) {
  if (out == nullptr) return static_cast<HResult>(E_POINTER);
  *out = nullptr;
  return static_cast<HResult>(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr,
                                               CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                               reinterpret_cast<void**>(out)));
}

DShowPlatform::DShowPlatform(DevEnumFactory make_enumerator)
    : make_enumerator_(std::move(make_enumerator)) {}

HResult DShowPlatform::EnumVideoInputDevices(std::unique_ptr<platform::DeviceEnumerator>* out) {
  if (out == nullptr) return static_cast<HResult>(E_POINTER);
  out->reset();
  if (!make_enumerator_) return static_cast<HResult>(E_POINTER);
  ComPtr<ICreateDevEnum> devices;
  const HResult made = make_enumerator_(devices.Receive());
  if (!platform::Succeeded(made)) return made;
  if (!devices) return static_cast<HResult>(E_POINTER);

  ComPtr<IEnumMoniker> monikers;
  const HRESULT hr =
      devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Receive(), 0);
  if (FAILED(hr)) return static_cast<HResult>(hr);
  // S_FALSE is the documented answer for a category without devices; a success that hands
  // over no list says the same.
  if (hr != S_OK || !monikers) return platform::kFalse;
  *out = std::make_unique<DShowEnumerator>(std::move(monikers));
  return platform::kOk;
}

void DShowPlatform::ThreadInit() {
  com_initialised.push_back(SUCCEEDED(::CoInitialize(nullptr)));
}

void DShowPlatform::ThreadUninit() {
  if (com_initialised.empty()) return;
  const bool initialised = com_initialised.back();
  com_initialised.pop_back();
  if (initialised) ::CoUninitialize();
}

}  // namespace camera::dshow
