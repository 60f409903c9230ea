#include "camera/binding.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "config/profile.h"
#include "config/settings.h"
#include "config/switches.h"
#include "diag/message_box.h"
#include "diag/session_log.h"
#include "diag/texts.h"
#include "diag/trace.h"

namespace camera {

BoundCameraSlot BoundCamera;

namespace {

// Device texts are handed on as the C strings the matching works on: cut at the first NUL and
// at the length a profile buffer holds.
constexpr std::size_t kMaxDeviceText = 259;

std::string AsDeviceText(std::string text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (text.size() > kMaxDeviceText) text.resize(kMaxDeviceText);
  return text;
}

void UpperAscii(std::string* text) {
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool ContainsIgnoringAsciiCase(std::string haystack, std::string needle) {
  UpperAscii(&haystack);
  UpperAscii(&needle);
  return haystack.find(needle) != std::string::npos;
}

// Exact compare of the whole text including its terminating NUL, i.e. the 39 bytes of the
// proxy class text.
bool IsProxyClsid(const std::string& clsid) {
  return clsid.size() + 1 == sizeof(platform::kProxyClsidText) &&
         std::memcmp(clsid.c_str(), platform::kProxyClsidText, sizeof(platform::kProxyClsidText)) ==
             0;
}

// Drops the held filter, telling the session log that a held filter went.
void ReleaseHeldFilter() {
  if (BoundCamera.filter) {
    BoundCamera.filter.reset();
    diag::session::Release();
  }
}

enum class Rule { kDriver, kVidPid, kPath };

// Examines one device's bag with `rule`; true when it matches. `path` receives the device
// path when the bag lists one (the session log names the device bound).
bool Matches(platform::PropertyBag& bag, Rule rule, const char* match, std::string* path) {
  std::string raw;
  switch (rule) {
    case Rule::kVidPid: {
      // Read afresh for every device, so an edit of the settings during a search is seen.
      const std::string vidpid =
          config::ReadSettingText(config::kSectionUserUpdate, "VIDPID", config::kDefaultVidPid);
      if (!bag.ReadText("DevicePath", &raw)) return false;
      *path = AsDeviceText(std::move(raw));
      diag::Trace("Device PIDVID = %s", path->c_str());
      diag::Trace("Cmpare PIDVID = %s", vidpid.c_str());
      return ContainsIgnoringAsciiCase(*path, vidpid);
    }
    case Rule::kPath: {
      if (!bag.ReadText("DevicePath", &raw)) return false;
      *path = AsDeviceText(std::move(raw));
      diag::Trace("Device Class GUID = %s", path->c_str());
      return ContainsIgnoringAsciiCase(*path, match == nullptr ? std::string() : match);
    }
    case Rule::kDriver: {
      if (!bag.ReadText("CLSID", &raw)) return false;
      if (!IsProxyClsid(AsDeviceText(std::move(raw)))) return false;
      // The driver rule does not need the path; it is read only to name the device bound.
      if (bag.ReadText("DevicePath", &raw)) *path = AsDeviceText(std::move(raw));
      return true;
    }
  }
  return false;
}

int FindWithRule(bool by_path, const char* match) {
  platform::Platform* plat = platform::GetPlatform();
  if (plat == nullptr) return 0;
  std::unique_ptr<platform::DeviceEnumerator> devices;
  // An empty category (kFalse) counts as a failure like any other answer but plain success.
  if (plat->EnumVideoInputDevices(&devices) != platform::kOk || !devices) return 0;

  for (std::unique_ptr<platform::Device> device = devices->Next(); device;
       device = devices->Next()) {
    std::unique_ptr<platform::PropertyBag> bag = device->OpenPropertyBag();
    if (!bag) continue;
    Rule rule = Rule::kPath;
    if (!by_path) {
      rule = (config::FactoryMode.load() == 0 && config::CheckVIDPID.load() == 1) ? Rule::kVidPid
                                                                                  : Rule::kDriver;
    }
    std::string path;
    if (!Matches(*bag, rule, match, &path)) continue;

    // The first match is taken; whether its filter could be had is the binder's question.
    ReleaseHeldFilter();
    BoundCamera.filter = device->BindFilter();
    BoundCamera.path = BoundCamera.filter ? std::move(path) : std::string();
    return 1;
  }
  return 0;
}

int BindWith(bool by_path, const char* match) {
  ReleaseHeldFilter();
  BoundCamera.topology.reset();
  BoundCamera.control.reset();
  BoundCamera.path.clear();

  int ok = 0;
  const int found = by_path ? FindCameraByPath(match) : FindCamera();
  if (found && BoundCamera.filter) {
    BoundCamera.ExtensionNodeId = -1;
    std::shared_ptr<platform::TopologyInfo> topology = BoundCamera.filter->QueryTopology();
    if (topology) {
      BoundCamera.topology = topology;
      uint32_t count = 0;
      if (!platform::Succeeded(topology->NumNodes(&count))) count = 0;
      for (uint32_t node = 0; node < count; ++node) {
        platform::Guid type;
        if (platform::Succeeded(topology->NodeType(node, &type)) &&
            type == platform::kNodeTypeDevSpecific) {
          BoundCamera.ExtensionNodeId = static_cast<int32_t>(node);
          break;
        }
      }
    } else {
      BoundCamera.HasTopology = 0;
    }
    BoundCamera.control = BoundCamera.filter->QueryControl();
    if (!BoundCamera.control) {
      diag::MessageBoxA(diag::kTextNoControl, diag::kCaptionError, diag::kStyleError);
    } else {
      if (topology) BoundCamera.HasTopology = 1;
      ok = 1;
    }
  }
  diag::session::Bind(ok, ok ? std::string_view(BoundCamera.path) : std::string_view());
  return ok;
}

}  // namespace

void CoInitialize() {
  if (platform::Platform* plat = platform::GetPlatform()) plat->ThreadInit();
}

void CoUninitialize() {
  if (platform::Platform* plat = platform::GetPlatform()) plat->ThreadUninit();
}

int FindCamera() {
  return FindWithRule(false, nullptr);
}

int FindCameraByPath(const char* match) {
  return FindWithRule(true, match);
}

int BindCamera() {
  return BindWith(false, nullptr);
}

int BindCameraByPath(const char* match) {
  return BindWith(true, match);
}

void ReleaseCamera() {
  ReleaseHeldFilter();
}

void ResetBoundCamera() {
  BoundCamera.filter.reset();
  BoundCamera.topology.reset();
  BoundCamera.control.reset();
  BoundCamera.ExtensionNodeId = -1;
  BoundCamera.HasTopology = 0;
  BoundCamera.path.clear();
}

}  // namespace camera
