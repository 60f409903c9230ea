// A machine's DirectShow side, faked in COM objects of the test's own: the system device
// enumerator (ICreateDevEnum), the moniker list (IEnumMoniker), the monikers, their property
// bags (IPropertyBag) and the capture filters they bind to (IBaseFilter, IKsTopologyInfo,
// IKsControl). The devices are those another camera platform lists (the simulated camera),
// or hand-made ones: what the backend does with them is seen at the COM interfaces, where the
// fakes record it.
#pragma once

// ks_interfaces.h brings the Windows headers in the order they need, before anything else.
// clang-format off
#include "camera/dshow/ks_interfaces.h"
// clang-format on

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/dshow/com_ptr.h"
#include "camera/platform.h"
#include "support/hex.h"

namespace dshowtest {

using camera::dshow::ComPtr;
using tsupport::Bytes;

// Fake COM objects alive in the process. Once the backend has let go of everything (the slot
// emptied, the platform gone) there are none: every reference it took was given back.
int LiveComObjects();

std::wstring Widen(const std::string& utf8);

// One IKsControl::KsProperty call as it reached the filter.
struct KsCall {
  Bytes prop;
  bool data_null = false;
  bool data_is_prop = false;  // the data buffer is the property record itself
  uint32_t data_len = 0;
  Bytes data_in;   // the data buffer as handed over
  Bytes data_out;  // and as the call left it
  HRESULT hr = S_OK;
  ULONG returned = 0;
};

// The call as the recording layer writes it into the session log (its "xfer" line).
std::string XferLineOf(const KsCall& call);

// A value of a property bag.
struct BagValue {
  VARTYPE type = VT_BSTR;
  std::wstring text;  // the BSTR of a VT_BSTR value
};

// A device the fake system lists.
struct FakeDevice {
  // The property bag by value name; nullopt: the bag cannot be opened.
  std::optional<std::map<std::wstring, BagValue>> bag;
  // What binding the moniker makes the filter of; nullptr: the binding fails.
  std::shared_ptr<camera::platform::Device> device;
};

// What the fake system answers, and what it was asked. Shared by the test and every fake
// object it made.
struct FakeSystem {
  // Making the system device enumerator fails with this code (S_OK: it is made).
  HRESULT create_hr = S_OK;
  // CreateClassEnumerator fails with this code (S_OK: it lists).
  HRESULT enumerate_hr = S_OK;
  // The video input devices: those `source` lists at each CreateClassEnumerator (their bags
  // read then), else `devices`.
  camera::platform::Platform* source = nullptr;
  std::vector<FakeDevice> devices;
  // A failed KsProperty leaves a Win32 error as the thread's last error, as the
  // kernel-streaming proxy does after its device I/O: `last_error`, or when that is 0 the one
  // inside the result code.
  bool set_last_error = true;
  DWORD last_error = 0;

  std::vector<GUID> categories;  // every CreateClassEnumerator's category
  std::vector<KsCall> calls;     // every KsProperty
  int enumerators_made = 0;
};

// A factory for DShowPlatform over `system`.
std::function<camera::platform::HResult(ICreateDevEnum**)> FactoryOf(
    std::shared_ptr<FakeSystem> system);

}  // namespace dshowtest
