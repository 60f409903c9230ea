#include "camera/binding.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/profile.h"
#include "config/settings.h"
#include "config/switches.h"
#include "diag/message_box.h"
#include "diag/outcome.h"
#include "diag/session_log.h"
#include "diag/texts.h"
#include "diag/trace.h"

namespace camera {

BoundCameraSlot BoundCamera;

namespace {
std::mutex last_bound_mutex;
std::string last_bound_path;
}  // namespace

std::string LastBoundPath() {
  std::lock_guard lock(last_bound_mutex);
  return last_bound_path;
}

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

// The narrowing of SetDeviceSelector.
struct Selection {
  std::string selector;
  std::string bound_port;  // the bus-port of the device bound under it; "" before that
};
Selection selection;

// The devices of one listing that the selection lets a binding see, in the listing's order.
// Without a selector it hands on every device as the platform lists it, untouched.
class SelectedDevices {
 public:
  explicit SelectedDevices(std::unique_ptr<platform::DeviceEnumerator> devices)
      : devices_(std::move(devices)) {
    if (selection.selector.empty()) return;
    // Which kind of text the selector names depends on every device, so the whole listing is
    // taken first.
    std::vector<platform::DeviceFacts> facts;
    for (std::unique_ptr<platform::Device> device = devices_->Next(); device;
         device = devices_->Next()) {
      platform::DeviceFacts f;
      if (!device->Describe(&f)) f = platform::DeviceFacts{};
      facts.push_back(std::move(f));
      held_.push_back(std::move(device));
    }
    using Field = std::string platform::DeviceFacts::*;
    auto any = [&](Field field, const std::string& text) {
      return std::any_of(facts.begin(), facts.end(),
                         [&](const platform::DeviceFacts& f) { return f.*field == text; });
    };
    Field field = &platform::DeviceFacts::path;
    std::string text = selection.selector;
    if (!selection.bound_port.empty()) {
      field = &platform::DeviceFacts::bus_port;
      text = selection.bound_port;
    } else if (any(&platform::DeviceFacts::bus_port, text)) {
      field = &platform::DeviceFacts::bus_port;
    } else if (any(&platform::DeviceFacts::serial, text)) {
      field = &platform::DeviceFacts::serial;
    }
    for (std::size_t i = 0; i < facts.size(); ++i) {
      const bool seen = facts[i].*field == text;
      if (!seen) held_[i].reset();
      ports_.push_back(seen ? facts[i].bus_port : std::string());
    }
  }

  // The next device a binding may see; nullptr when there are no more. `port` receives its
  // bus-port under a selection.
  std::unique_ptr<platform::Device> Next(std::string* port) {
    port->clear();
    if (selection.selector.empty()) {
      std::unique_ptr<platform::Device> device = devices_->Next();
      if (device) ++listed_;
      return device;
    }
    while (next_ < held_.size()) {
      const std::size_t at = next_++;
      ++listed_;
      if (!held_[at]) continue;
      *port = ports_[at];
      return std::move(held_[at]);
    }
    return nullptr;
  }
  // The devices listed so far, seen or not.
  int listed() const { return listed_; }

 private:
  std::unique_ptr<platform::DeviceEnumerator> devices_;
  std::vector<std::unique_ptr<platform::Device>> held_;
  std::vector<std::string> ports_;
  std::size_t next_ = 0;
  int listed_ = 0;
};

enum class Rule { kDriver, kVidPid, kPath };

// What the last search saw, for the reason a failed binding gives.
struct Search {
  bool listed = false;  // the platform listed its video devices
  int devices = 0;
  bool selected = false;  // a device passed the selection (or there was none)
  Rule rule = Rule::kDriver;
  std::string match;  // the text the rule looked for
};
thread_local Search last_search;

void NoteNoCamera() {
  const Search& s = last_search;
  std::string detail;
  if (!s.listed) {
    detail = "no camera found (the video devices could not be listed)";
  } else {
    const std::string count =
        "(" + std::to_string(s.devices) + " video device" + (s.devices == 1 ? "" : "s") + ")";
    if (!s.selected) {
      // The run was narrowed to one camera, and it was not there.
      detail = "no camera matches --device " + selection.selector;
      if (!selection.bound_port.empty() && selection.bound_port != selection.selector) {
        detail += " (bus-port " + selection.bound_port + ")";
      }
      diag::outcome::Record(diag::outcome::Reason::kNoCamera, detail + " " + count);
      return;
    }
    switch (s.rule) {
      case Rule::kDriver:
        detail = "no camera found " + count;
        break;
      case Rule::kVidPid:
        if (s.match.empty()) {
          detail = "no camera found " + count;
          break;
        }
        detail = "no camera matches VIDPID \"" + s.match + "\" " + count;
        break;
      case Rule::kPath:
        detail = "no camera matches \"" + s.match + "\" " + count;
        break;
    }
  }
  diag::outcome::Record(diag::outcome::Reason::kNoCamera, detail);
}

// Examines one device's bag with `rule`; true when it matches. `path` receives the device
// path when the bag lists one (the session log names the device bound).
bool Matches(platform::PropertyBag& bag, Rule rule, const char* match, std::string* path) {
  std::string raw;
  switch (rule) {
    case Rule::kVidPid: {
      // Read afresh for every device, so an edit of the settings during a search is seen.
      const std::string vidpid =
          config::ReadSettingText(config::kSectionUserUpdate, "VIDPID", config::kDefaultVidPid);
      last_search.match = vidpid;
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
  last_search = Search{};
  last_search.rule = Rule::kPath;
  if (!by_path) {
    last_search.rule = (config::FactoryMode.load() == 0 && config::CheckVIDPID.load() == 1)
                           ? Rule::kVidPid
                           : Rule::kDriver;
  }
  if (match != nullptr) last_search.match = match;
  platform::Platform* plat = platform::GetPlatform();
  if (plat == nullptr) return 0;
  std::unique_ptr<platform::DeviceEnumerator> devices;
  // An empty category (kFalse) counts as a failure like any other answer but plain success.
  const platform::HResult listed = plat->EnumVideoInputDevices(&devices);
  // An empty category is a machine without video devices, not a failure to list them.
  last_search.listed = listed == platform::kOk || listed == platform::kFalse;
  last_search.selected = selection.selector.empty();
  if (listed != platform::kOk || !devices) return 0;

  SelectedDevices selected(std::move(devices));
  std::string port;
  for (std::unique_ptr<platform::Device> device = selected.Next(&port); device;
       device = selected.Next(&port)) {
    last_search.devices = selected.listed();
    last_search.selected = true;
    std::unique_ptr<platform::PropertyBag> bag = device->OpenPropertyBag();
    if (!bag) continue;
    const Rule rule = last_search.rule;
    std::string path;
    if (!Matches(*bag, rule, match, &path)) continue;

    // The first match is taken; whether its filter could be had is the binder's question.
    ReleaseHeldFilter();
    BoundCamera.filter = device->BindFilter();
    if (!BoundCamera.filter) {
      diag::outcome::Record(diag::outcome::Reason::kBind,
                            "the camera " + path + " could not be bound");
    }
    BoundCamera.path = BoundCamera.filter ? std::move(path) : std::string();
    if (BoundCamera.filter && !port.empty()) selection.bound_port = port;
    return 1;
  }
  last_search.devices = selected.listed();
  return 0;
}

int BindWith(bool by_path, const char* match) {
  ReleaseHeldFilter();
  BoundCamera.topology.reset();
  BoundCamera.control.reset();
  BoundCamera.path.clear();

  int ok = 0;
  const int found = by_path ? FindCameraByPath(match) : FindCamera();
  if (!found) NoteNoCamera();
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
      diag::outcome::Record(diag::outcome::Reason::kNoControl,
                            "the camera " + BoundCamera.path + " offers no control interface");
      diag::MessageBoxA(diag::kTextNoControl, diag::kCaptionError, diag::kStyleError);
    } else {
      if (topology) BoundCamera.HasTopology = 1;
      ok = 1;
      diag::outcome::CameraFound();
      std::lock_guard lock(last_bound_mutex);
      last_bound_path = BoundCamera.path;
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

namespace {

// Lists the video devices with what each says of itself; `accept`, when given, keeps only the
// devices whose property bag it takes.
int DescribeDevices(const std::function<bool(platform::PropertyBag&)>& accept,
                    std::vector<platform::DeviceFacts>* out, int* count) {
  out->clear();
  if (count != nullptr) *count = 0;
  platform::Platform* plat = platform::GetPlatform();
  if (plat == nullptr) return 0;
  std::unique_ptr<platform::DeviceEnumerator> devices;
  const platform::HResult listed = plat->EnumVideoInputDevices(&devices);
  if (listed == platform::kFalse) return 1;
  if (listed != platform::kOk || !devices) return 0;
  for (std::unique_ptr<platform::Device> device = devices->Next(); device;
       device = devices->Next()) {
    if (count != nullptr) ++*count;
    std::unique_ptr<platform::PropertyBag> bag;
    if (accept) {
      bag = device->OpenPropertyBag();
      if (!bag || !accept(*bag)) continue;
    }
    platform::DeviceFacts facts;
    if (!device->Describe(&facts)) {
      facts = platform::DeviceFacts{};
      if (!bag) bag = device->OpenPropertyBag();
      if (bag) {
        std::string raw;
        if (bag->ReadText("DevicePath", &raw)) facts.path = AsDeviceText(std::move(raw));
      }
    }
    out->push_back(std::move(facts));
  }
  return 1;
}

}  // namespace

int DescribeVideoDevices(std::vector<platform::DeviceFacts>* out) {
  return DescribeDevices(nullptr, out, nullptr);
}

int DescribeAcceptedDevices(const std::string& vidpid, std::vector<platform::DeviceFacts>* out,
                            int* listed) {
  const Rule rule = vidpid.empty() ? Rule::kDriver : Rule::kPath;
  return DescribeDevices(
      [&](platform::PropertyBag& bag) {
        std::string path;
        return Matches(bag, rule, vidpid.c_str(), &path);
      },
      out, listed);
}

void SetDeviceSelector(std::string selector) {
  selection = Selection{};
  selection.selector = std::move(selector);
}

const std::string& DeviceSelector() {
  return selection.selector;
}

void ResetDeviceSelector() {
  selection = Selection{};
}

void ReleaseCamera() {
  ReleaseHeldFilter();
}

void ResetBoundCamera() {
  {
    std::lock_guard lock(last_bound_mutex);
    last_bound_path.clear();
  }
  BoundCamera.filter.reset();
  BoundCamera.topology.reset();
  BoundCamera.control.reset();
  BoundCamera.ExtensionNodeId = -1;
  BoundCamera.HasTopology = 0;
  BoundCamera.path.clear();
}

}  // namespace camera
