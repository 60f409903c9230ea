/*
 * Fake COM objects stand in for DirectShow device listing. A factory lambda yields a device
 * enumerator that lists monikers, either from a simulated platform read anew on each call or from
 * a fixed device list. Each moniker opens a property bag or binds a filter. The filter answers
 * topology queries from the simulated camera and forwards KsProperty to the simulated control
 * interface, recording each call in the shared FakeSystem. Every fake counts its references and a
 * global counter tracks the live ones, so a test can check that all references were given back.
 */
#include "fake_com.h"

#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "os/windows/win_text.h"
#include "support/wire.h"

namespace dshowtest {

namespace {

using camera::dshow::IKsTopologyInfo;
using camera::dshow::kIidKsTopologyInfo;

// Counts fakes of every type that were constructed and not yet destroyed; LiveComObjects reads it.
std::atomic<int> live_objects{0};

// The fakes count their references as COM objects do and go with the last one.
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ++live_objects; }
  virtual ~ComObject() { --live_objects; }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // refs_ starts at 1, so a new object already carries the reference its creator receives.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    // After delete this, the count is returned from a local, because the member is gone.
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A new object, its first reference held by the ComPtr.
template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
  return ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

// Hands `self` out as `I` with a reference of its own.
template <typename I, typename T>
HRESULT Hand(T* self, void** out) {
  // The static_cast selects the base subobject for I, whose address differs from self under
  // multiple inheritance; the caller owns the reference added through it.
  I* as = static_cast<I*>(self);
  as->AddRef();
  *out = as;
  return S_OK;
}

// One object serves as the bound filter, its topology and its control interface. Topology and
// control are queried once from the simulated filter, and their interfaces are handed out only
// when the simulation has them.
class FakeFilter final : public ComObject<IBaseFilter, IKsTopologyInfo, IKsControl> {
 public:
  FakeFilter(std::shared_ptr<FakeSystem> system, std::unique_ptr<camera::platform::Filter> filter)
      : system_(std::move(system)),
        filter_(std::move(filter)),
        topology_(filter_->QueryTopology()),
        control_(filter_->QueryControl()) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Every IBaseFilter ancestor identity gets the same IBaseFilter pointer, which keeps IUnknown
    // a single identity.
    if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter ||
        iid == IID_IBaseFilter) {
      return Hand<IBaseFilter>(this, out);
    }
    // A simulated filter without topology or control reports E_NOINTERFACE for that interface.
    if (iid == kIidKsTopologyInfo && topology_) return Hand<IKsTopologyInfo>(this, out);
    if (iid == IID_IKsControl && control_) return Hand<IKsControl>(this, out);
    return E_NOINTERFACE;
  }

  // IBaseFilter: nothing of it is asked by the backend.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // IKsTopologyInfo, from the simulated topology.
  HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Category(DWORD, GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD, KSTOPOLOGY_CONNECTION*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NodeName(DWORD, WCHAR*, DWORD, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    uint32_t n = 0;
    const HRESULT hr = topology_->NumNodes(&n);
    // *count is written only on success and is left untouched on failure.
    if (SUCCEEDED(hr)) *count = n;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_NodeType(DWORD node, GUID* type) override {
    if (type == nullptr) return E_POINTER;
    camera::platform::Guid got;
    const HRESULT hr = topology_->NodeType(node, &got);
    // The simulated GUID's bytes are copied raw over the GUID, so they must already be in GUID
    // memory layout.
    if (SUCCEEDED(hr)) std::memcpy(type, got.bytes.data(), sizeof *type);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD, REFIID, void**) override { return E_NOTIMPL; }

  // IKsControl: the simulated control interface answers, and the call is recorded.
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG property_length, LPVOID data,
                                       ULONG data_length, ULONG* bytes_returned) override {
    const auto* prop = reinterpret_cast<const uint8_t*>(property);
    auto* bytes = static_cast<uint8_t*>(data);
    KsCall call;
    // The property bytes, whether data was null or aliased the property buffer, and the data
    // before the call are captured for the record.
    if (prop != nullptr) call.prop.assign(prop, prop + property_length);
    call.data_null = bytes == nullptr;
    // A caller may pass the property buffer as the data buffer too; this flag tells the log that
    // data_in and data_out are those same bytes.
    call.data_is_prop = bytes != nullptr && bytes == prop;
    call.data_len = data_length;
    if (bytes != nullptr) call.data_in.assign(bytes, bytes + data_length);
    uint32_t returned = 0;
    const HRESULT hr = control_->KsProperty(prop, property_length, bytes, data_length, &returned);
    // data_out is copied after the simulated call, so a get's answer is recorded, while data_in
    // still holds what was sent.
    if (bytes != nullptr) call.data_out.assign(bytes, bytes + data_length);
    // bytes_returned is optional for the caller, but the count is recorded either way.
    if (bytes_returned != nullptr) *bytes_returned = returned;
    call.hr = hr;
    call.returned = returned;
    system_->calls.push_back(std::move(call));
    // Only when the fake system asks: an explicit last_error wins, otherwise a Win32-facility
    // HRESULT sets its code. For example, 0x8007001F sets 31, and other failures leave the
    // thread's last error alone.
    if (FAILED(hr) && system_->set_last_error) {
      if (system_->last_error != ERROR_SUCCESS) {
        SetLastError(system_->last_error);
      } else if (HRESULT_FACILITY(hr) == FACILITY_WIN32) {
        SetLastError(HRESULT_CODE(hr));
      }
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override {
    return E_NOTIMPL;
  }

 private:
  std::shared_ptr<FakeSystem> system_;
  std::unique_ptr<camera::platform::Filter> filter_;
  std::shared_ptr<camera::platform::TopologyInfo> topology_;
  std::shared_ptr<camera::platform::ControlInterface> control_;
};

// Serves a copy of one device's bag values; each BindToStorage makes a fresh one.
class FakeBag final : public ComObject<IPropertyBag> {
 public:
  explicit FakeBag(std::map<std::wstring, BagValue> values) : values_(std::move(values)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPropertyBag) return Hand<IPropertyBag>(this, out);
    return E_NOINTERFACE;
  }

  // As the system's bags answer: a value that is not there is a file not found, and a type
  // asked for other than the value's is refused.
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    const auto it = values_.find(name);
    if (it == values_.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const BagValue& v = it->second;
    // A VARIANT arriving as VT_EMPTY takes the stored type; any other preset type must equal it.
    if (V_VT(value) != VT_EMPTY && V_VT(value) != v.type) return DISP_E_TYPEMISMATCH;
    if (v.type == VT_BSTR) {
      // The length is passed explicitly, so a NUL inside the text stays part of the BSTR.
      const BSTR text = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
      if (text == nullptr) return E_OUTOFMEMORY;
      V_VT(value) = VT_BSTR;
      V_BSTR(value) = text;
      return S_OK;
    }
    // Any non-BSTR value reads back as VT_I4 holding 1, whatever type or text was stored.
    V_VT(value) = VT_I4;
    V_I4(value) = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

 private:
  std::map<std::wstring, BagValue> values_;
};

// Moniker for one listed device. Each BindToObject builds a new FakeFilter from the device's
// simulated filter, and each BindToStorage builds a new FakeBag from its values.
class FakeMoniker final : public ComObject<IMoniker> {
 public:
  FakeMoniker(std::shared_ptr<FakeSystem> system, FakeDevice device)
      : system_(std::move(system)), device_(std::move(device)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IPersistStream ||
        iid == IID_IMoniker) {
      return Hand<IMoniker>(this, out);
    }
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // A device made only from bag values has no simulated device and cannot be bound.
    if (!device_.device) return E_FAIL;
    std::unique_ptr<camera::platform::Filter> filter = device_.device->BindFilter();
    if (!filter) return E_FAIL;
    // The caller's pointer comes from QueryInterface, so an interface the filter lacks fails with
    // E_NOINTERFACE even though the bind itself worked.
    return Make<FakeFilter>(system_, std::move(filter))->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IPropertyBag) return E_NOINTERFACE;
    // A device with no bag answers as a bag that could not be found.
    if (!device_.bag) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *out = Make<FakeBag>(*device_.bag).Detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, WINBOOL, IMoniker**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Enum(WINBOOL, IEnumMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Hash(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*,
                                             IMoniker**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD*) override { return E_NOTIMPL; }

 private:
  std::shared_ptr<FakeSystem> system_;
  FakeDevice device_;
};

// Walks a fixed moniker list with a cursor that Next and Skip advance and Reset returns to the
// start.
class FakeEnumMoniker final : public ComObject<IEnumMoniker> {
 public:
  explicit FakeEnumMoniker(std::vector<ComPtr<IMoniker>> monikers)
      : monikers_(std::move(monikers)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IEnumMoniker) return Hand<IEnumMoniker>(this, out);
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** out, ULONG* fetched) override {
    // fetched may be null only when a single moniker is requested.
    if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && next_ < monikers_.size(); ++n, ++next_) {
      out[n] = monikers_[next_].Share();
    }
    if (fetched != nullptr) *fetched = n;
    // Fewer than requested gives S_FALSE. With two monikers and the cursor at 1, Next(2) fetches
    // one and returns S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // next_ never passes size(), so this subtraction cannot wrap.
    const std::size_t left = monikers_.size() - next_;
    next_ += std::min<std::size_t>(count, left);
    // Skipping past the end stops there: with 3 left, Skip(5) moves 3 and returns S_FALSE.
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker**) override { return E_NOTIMPL; }

 private:
  std::vector<ComPtr<IMoniker>> monikers_;
  std::size_t next_ = 0;
};

// The devices `source` lists now, their bags read as the system keeps them: texts as BSTRs.
std::vector<FakeDevice> DevicesOf(camera::platform::Platform& source) {
  std::unique_ptr<camera::platform::DeviceEnumerator> listed;
  // A failed or null listing gives no devices, so the enumerator reports the category empty.
  if (!camera::platform::Succeeded(source.EnumVideoInputDevices(&listed)) || !listed) return {};
  std::vector<FakeDevice> devices;
  for (std::unique_ptr<camera::platform::Device> device = listed->Next(); device;
       device = listed->Next()) {
    FakeDevice fake;
    // A bag that cannot be opened leaves fake.bag empty, so the moniker later reports file not
    // found. Of an open bag, only DevicePath and CLSID are copied, and only when they read as
    // text.
    if (std::unique_ptr<camera::platform::PropertyBag> bag = device->OpenPropertyBag()) {
      fake.bag.emplace();
      for (const char* name : {"DevicePath", "CLSID"}) {
        std::string text;
        if (bag->ReadText(name, &text)) (*fake.bag)[Widen(name)] = BagValue{VT_BSTR, Widen(text)};
      }
    }
    fake.device = std::move(device);
    devices.push_back(std::move(fake));
  }
  return devices;
}

// Each CreateClassEnumerator call is logged and lists the devices afresh.
class FakeDevEnum final : public ComObject<ICreateDevEnum> {
 public:
  explicit FakeDevEnum(std::shared_ptr<FakeSystem> system) : system_(std::move(system)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ICreateDevEnum) return Hand<ICreateDevEnum>(this, out);
    return E_NOINTERFACE;
  }

  // As the system's: S_FALSE and no list for a category without devices.
  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** out,
                                                  DWORD) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The category is logged before any failure, so tests see every request, even failing ones.
    system_->categories.push_back(category);
    if (FAILED(system_->enumerate_hr)) return system_->enumerate_hr;
    // Any category other than video input lists as empty.
    if (category != CLSID_VideoInputDeviceCategory) return S_FALSE;
    const std::vector<FakeDevice> devices =
        system_->source != nullptr ? DevicesOf(*system_->source) : system_->devices;
    if (devices.empty()) return S_FALSE;
    std::vector<ComPtr<IMoniker>> monikers;
    for (const FakeDevice& device : devices) {
      // Make gives a ComPtr<FakeMoniker>; its single reference moves into a ComPtr<IMoniker>.
      monikers.push_back(ComPtr<IMoniker>::Adopt(Make<FakeMoniker>(system_, device).Detach()));
    }
    // Counts only enumerators actually returned; the S_FALSE and failure paths do not count.
    ++system_->enumerators_made;
    *out = Make<FakeEnumMoniker>(std::move(monikers)).Detach();
    return S_OK;
  }

 private:
  std::shared_ptr<FakeSystem> system_;
};

}  // namespace

int LiveComObjects() {
  return live_objects.load();
}

std::wstring Widen(const std::string& utf8) {
  return os::win::Wide(utf8);
}

std::string XferLineOf(const KsCall& call) {
  // A get carries the get bit in the flags word at offset 20 of both records.
  const bool get = call.prop.size() >= 24 && (call.prop[20] & 0x01) != 0;
  char hr[16];
  // Printed as eight lowercase hex digits; E_FAIL prints as 0x80004005.
  std::snprintf(hr, sizeof hr, "0x%08" PRIx32, static_cast<uint32_t>(call.hr));
  return tsupport::XferLine(tsupport::Hex(call.prop), tsupport::Hex(call.data_in),
                            get ? tsupport::Hex(call.data_out) : std::string(), hr, call.returned);
}

std::function<camera::platform::HResult(ICreateDevEnum**)> FactoryOf(
    std::shared_ptr<FakeSystem> system) {
  // The lambda holds a share of the system, and so does every fake it makes, so they all see the
  // same counters and settings.
  return [system](ICreateDevEnum** out) -> camera::platform::HResult {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // A failing create_hr is returned unchanged, with no enumerator made and *out left null.
    if (FAILED(system->create_hr)) return system->create_hr;
    *out = Make<FakeDevEnum>(system).Detach();
    return S_OK;
  };
}

}  // namespace dshowtest
