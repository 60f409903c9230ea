// Which cameras a gang runs on, and the command line each camera's child gets.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/open/camera_open.h"
#include "config/profile.h"
#include "config/settings.h"
#include "config/switches.h"
#include "family/family.h"
#include "os/file.h"
#include "station/gang/gang.h"

namespace station::gang {
namespace {

// The VIDPID text a job's first search looks for, or "" for the driver rule: what the binding
// does with the switches read at start and the job's own settings.
std::string SearchVidPid(const GangOptions& options) {
  const auto user_rule = [] {
    if (config::FactoryMode.load() == 0 && config::CheckVIDPID.load() == 1) {
      return config::ReadSettingText(config::kSectionUserUpdate, "VIDPID", config::kDefaultVidPid);
    }
    return std::string();
  };
  if (options.command == "update") {
    if (config::ReadSettingInt(config::kSectionUserUpdate, "CheckVIDPID", 0) != 0) {
      return config::ReadSettingText(config::kSectionUserUpdate, "VIDPID", config::kDefaultVidPid);
    }
    return user_rule();
  }
  int32_t chip_type = config::ReadFactorySettings(family::SettingsWords()).ChipType;
  if (!options.family.empty()) chip_type = FamilyChipType(options.family);
  // The flash family's job has a VIDPID switch of its own in the factory section.
  if (chip_type == family::ChipType(family::ChipFamily::Cyl) &&
      config::ReadSettingInt(config::kSectionSetting, "CheckVIDPID", 0) != 0) {
    return config::ReadSettingText(config::kSectionSetting, "VIDPID", config::kDefaultVidPid);
  }
  return user_rule();
}

std::string Plural(int n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The same folder under two spellings is one camera: compared by identity where it exists.
bool SameFolder(const std::string& a, const std::string& b) {
  os::FileInfo ia, ib;
  if (os::DescribePath(a, true, &ia) == 0 && os::DescribePath(b, true, &ib) == 0) {
    return ia.id == ib.id;
  }
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

int PlanSimCameras(const GangOptions& options, std::vector<GangCamera>* cameras,
                   std::string* error) {
  const std::string prefix = camera::kSimCameraPrefix;
  for (size_t i = 0; i < options.cameras.size(); ++i) {
    const std::string folder = options.cameras[i].substr(prefix.size());
    for (size_t j = 0; j < i; ++j) {
      if (SameFolder(folder, options.cameras[j].substr(prefix.size()))) {
        *error = "--camera " + options.cameras[j] + " and --camera " + options.cameras[i] +
                 " name the same simulated camera folder";
        return kExitNoJob;
      }
    }
    GangCamera c;
    c.index = static_cast<int>(i);
    c.choice = options.cameras[i];
    c.name = options.cameras[i];
    // The serial number names the session log, as for a USB camera; a folder that cannot be
    // read is the child's to report, while the others run.
    camera::OpenedCamera listing;
    camera::OpenFailure failure = camera::OpenFailure::kNone;
    std::string ignored;
    if (listing.OpenForListing(c.choice, &failure, &ignored)) {
      std::vector<camera::platform::DeviceFacts> facts;
      if (camera::DescribeVideoDevices(&facts) && !facts.empty()) {
        c.serial = facts[0].serial;
        c.path = facts[0].path;
      }
      listing.Close(&ignored);
    }
    c.bus_port = "sim";
    cameras->push_back(std::move(c));
  }
  return kExitOk;
}

// Which of the listed devices `selector` names, by the rule of --device: bus-port, else serial
// number, else device path. -1 when none.
int Resolve(const std::vector<camera::platform::DeviceFacts>& listed, const std::string& selector) {
  for (auto field :
       {&camera::platform::DeviceFacts::bus_port, &camera::platform::DeviceFacts::serial,
        &camera::platform::DeviceFacts::path}) {
    for (size_t i = 0; i < listed.size(); ++i) {
      if (listed[i].*field == selector) return static_cast<int>(i);
    }
  }
  return -1;
}

std::string UsbName(const camera::platform::DeviceFacts& facts) {
  std::string name = facts.bus_port.empty() ? facts.path : facts.bus_port;
  if (!facts.serial.empty()) name += " " + facts.serial;
  return name;
}

int PlanUsbCameras(const GangOptions& options, std::vector<GangCamera>* cameras,
                   std::string* error) {
  camera::OpenedCamera listing;
  camera::OpenFailure failure = camera::OpenFailure::kNone;
  // The children leave this step out: by the time a later one starts, an earlier one holds its
  // camera without a driver on purpose.
  if (!listing.OpenForListing("usb", &failure, error, /*repair=*/true)) {
    if (failure == camera::OpenFailure::kNoUsb) {
      *error = "this build has no USB camera support; use --camera sim:DIR";
    } else {
      *error = "no USB cameras: " + *error;
    }
    return kExitNoJob;
  }
  std::vector<camera::platform::DeviceFacts> all, accepted;
  int listed = 0;
  const bool ok = camera::DescribeVideoDevices(&all) &&
                  camera::DescribeAcceptedDevices(SearchVidPid(options), &accepted, &listed);
  std::string ignored;
  listing.Close(&ignored);
  if (!ok) {
    *error = "no USB cameras: the video devices could not be listed";
    return kExitNoJob;
  }
  const auto add = [cameras](const camera::platform::DeviceFacts& facts) {
    GangCamera c;
    c.index = static_cast<int>(cameras->size());
    c.choice = "usb";
    // The bus-port is unique while the camera stays plugged in, and a restarted camera comes
    // back on it under another path.
    c.device = !facts.bus_port.empty() ? facts.bus_port : facts.path;
    c.bus_port = facts.bus_port;
    c.serial = facts.serial;
    c.path = facts.path;
    c.name = UsbName(facts);
    cameras->push_back(std::move(c));
  };
  if (options.devices.empty()) {
    if (accepted.empty()) {
      *error = "no camera found (" + Plural(listed, "video device") + ")";
      return kExitNoJob;
    }
    for (const auto& facts : accepted) add(facts);
    return kExitOk;
  }
  std::vector<int> taken;
  for (const std::string& selector : options.devices) {
    const int at = Resolve(all, selector);
    if (at < 0) {
      // A camera named but not there fails on its own line, as its single run would, while
      // the others run.
      GangCamera c;
      c.index = static_cast<int>(cameras->size());
      c.choice = "usb";
      c.device = selector;
      c.name = selector;
      cameras->push_back(std::move(c));
      continue;
    }
    if (std::find(taken.begin(), taken.end(), at) != taken.end()) {
      *error = "--device " + selector + " names a camera named already";
      return kExitNoJob;
    }
    taken.push_back(at);
    add(all[static_cast<size_t>(at)]);
  }
  return kExitOk;
}

}  // namespace

std::string SessionLogName(int index, const std::string& serial, const std::string& bus_port,
                           const std::string& name) {
  std::string word = !serial.empty() ? serial : !bus_port.empty() ? bus_port : name;
  for (char& c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return std::to_string(index) + "-" + word + ".jsonl";
}

int PlanGang(const GangOptions& options, std::vector<GangCamera>* cameras, std::string* error) {
  cameras->clear();
  std::vector<std::string> choices = options.cameras;
  if (choices.empty()) choices.push_back("usb");
  const auto usb_count = std::count(choices.begin(), choices.end(), std::string("usb"));
  if (usb_count > 0 && choices.size() > 1) {
    *error =
        "--camera usb takes every attached camera; it goes alone, not twice and not with "
        "sim:DIR";
    return kExitNoJob;
  }
  if (options.command == "update" && (!options.family.empty() || !options.image.empty())) {
    *error = "--family and --image are for factory and verify; update takes its section's";
    return kExitNoJob;
  }
  int status = kExitOk;
  if (usb_count > 0) {
    status = PlanUsbCameras(options, cameras, error);
  } else {
    if (!options.devices.empty()) {
      *error = "--device names USB cameras; each --camera sim:DIR is one camera already";
      return kExitNoJob;
    }
    GangOptions sims = options;
    sims.cameras = choices;
    status = PlanSimCameras(sims, cameras, error);
  }
  if (status != kExitOk) return status;
  for (GangCamera& c : *cameras) {
    if (options.session_log_dir.empty()) continue;
    const std::string leaf = c.choice == "usb"
                                 ? SessionLogName(c.index, c.serial, c.bus_port, c.name)
                                 : SessionLogName(c.index, c.serial, "", c.name);
    c.session_log = (std::filesystem::path(options.session_log_dir) / leaf).string();
  }
  return kExitOk;
}

std::vector<std::string> ChildCommand(const std::string& program, const GangOptions& options,
                                      const GangCamera& camera) {
  std::vector<std::string> argv = {program, options.command, "--camera", camera.choice};
  if (!camera.device.empty()) argv.insert(argv.end(), {"--device", camera.device});
  if (!options.family.empty()) argv.insert(argv.end(), {"--family", options.family});
  if (!options.image.empty()) argv.insert(argv.end(), {"--image", options.image});
  if (!options.settings.empty()) argv.insert(argv.end(), {"--settings", options.settings});
  for (const std::string& set : options.sets) argv.insert(argv.end(), {"--set", set});
  if (options.no_wait) argv.push_back("--no-wait");
  if (options.quiet) argv.push_back("--quiet");
  if (!camera.session_log.empty()) argv.insert(argv.end(), {"--session-log", camera.session_log});
  if (!options.results.empty()) argv.insert(argv.end(), {"--results", options.results});
  argv.push_back("--json");
  // The index goes into the camera's row of the results store.
  argv.insert(argv.end(), {"--gang-child", std::to_string(camera.index)});
  return argv;
}

}  // namespace station::gang
