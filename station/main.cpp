// eeprom-station: the factory and user update faces without windows, for scripted lines.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "camera/binding.h"
#include "camera/platform.h"
#include "camera/recording.h"
#include "camera/sim/sim_camera.h"
#include "config/switches.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/session_log.h"
#include "station/commands.h"
#include "station/console.h"

#ifdef EEPROM_STATION_HAS_USB
#include "camera/usb/usb_platform.h"
#endif

namespace {

constexpr char kSimPrefix[] = "sim:";

struct Options {
  std::string command;
  std::string family;
  std::string image;
  std::string camera = "usb";
  std::string session_log;
  bool no_wait = false;
};

std::string CheckCamera(const std::string& value) {
  if (value == "usb") return "";
  if (value.rfind(kSimPrefix, 0) == 0 && value.size() > sizeof kSimPrefix - 1) return "";
  return "expected usb or sim:DIR, got \"" + value + "\"";
}

void AddCommonOptions(CLI::App* command, Options* options) {
  command->add_option("--camera", options->camera, "usb (default) or sim:DIR")
      ->check(CLI::Validator(CheckCamera, "usb|sim:DIR", "camera"));
  command
      ->add_option("--session-log", options->session_log,
                   "write the session log (JSON Lines) to FILE")
      ->type_name("FILE");
  command->add_flag("--no-wait", options->no_wait, "record every pause without waiting for it");
}

// Parses the command line. Returns -1 to go on, else the status to exit with.
int Parse(int argc, char** argv, Options* options) {
  CLI::App app{"Programs the EEPROM or SPI flash of USB video-class cameras, headless.",
               "eeprom-station"};
  app.set_version_flag("--version", std::string("eeprom-station ") + EEPROM_STATION_VERSION);
  app.require_subcommand(1, 1);
  CLI::App* factory =
      app.add_subcommand("factory", "one factory job: write, verify or compare the image");
  factory->add_option("--family", options->family, "chip family")
      ->check(CLI::IsMember({"arn", "dov", "bex", "cyl"}));
  factory->add_option("--image", options->image, "the image (.bin) to write or compare")
      ->type_name("FILE");
  AddCommonOptions(factory, options);
  CLI::App* update = app.add_subcommand("update", "the user update job of section UserUpdate");
  AddCommonOptions(update, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? station::kExitOk : station::kExitNoJob;
  }
  options->command = factory->parsed() ? "factory" : "update";
  return -1;
}

// The camera platform of the run: a simulated camera or the USB backend, wrapped so that every
// property request reaches the session log.
class CameraChoice {
 public:
  bool Open(const std::string& camera, station::Console* console) {
    camera::platform::Platform* inner = nullptr;
    if (camera.rfind(kSimPrefix, 0) == 0) {
      std::string error;
      sim_ = camera::sim::SimCamera::OpenFolder(camera.substr(sizeof kSimPrefix - 1), &error);
      if (!sim_) {
        console->Line("eeprom-station: " + error);
        return false;
      }
      // What the folder's loading had to change (a memory file cut to the memory's size, say)
      // would otherwise only show when the saved files are looked at.
      for (const std::string& note : sim_->notes()) {
        console->Line("eeprom-station: simulated camera: " + note);
      }
      inner = sim_.get();
    } else {
#ifdef EEPROM_STATION_HAS_USB
      std::string error;
      usb_ = camera::usb::CreateUsbPlatform(&error);
      if (!usb_) {
        console->Line("eeprom-station: no USB cameras: " + error);
        return false;
      }
      inner = usb_.get();
      // A run that ended abruptly may have left a camera without its video driver; this run
      // gives its own cameras back even when it is interrupted.
      camera::usb::ReattachStrandedCameras();
      camera::usb::InstallSignalCleanup();
      camera::usb::SetNoticeHandler([console](camera::usb::Notice, const std::string& text) {
        console->Line("eeprom-station: " + text);
      });
#else
      console->Line("eeprom-station: this build has no USB camera support; use --camera sim:DIR");
      return false;
#endif
    }
    recording_ = camera::MakeRecordingPlatform(inner);
    camera::platform::SetPlatform(recording_.get());
    return true;
  }

  // Saves a simulated camera's memories back into its folder. False when that failed.
  bool Close(station::Console* console) {
    camera::platform::SetPlatform(nullptr);
#ifdef EEPROM_STATION_HAS_USB
    if (usb_) camera::usb::SetNoticeHandler(nullptr);
#endif
    bool saved = true;
    if (sim_) {
      std::string error;
      if (!sim_->Save(&error)) {
        console->Line("eeprom-station: the simulated camera was not saved: " + error);
        saved = false;
      }
    }
    return saved;
  }

 private:
  std::unique_ptr<camera::sim::SimCamera> sim_;
  std::unique_ptr<camera::platform::Platform> usb_;
  std::unique_ptr<camera::platform::Platform> recording_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int status = Parse(argc, argv, &options); status >= 0) return status;

  station::Console console(stderr, isatty(STDERR_FILENO) == 1);
  diag::SetMessageBoxSink(&console);
  if (!options.session_log.empty()) {
    auto file = std::make_unique<std::ofstream>(options.session_log,
                                                std::ios::out | std::ios::trunc | std::ios::binary);
    if (!*file) {
      console.Line("eeprom-station: can not write the session log " + options.session_log);
      return station::kExitNoJob;
    }
    diag::session::Open(std::move(file));
  }
  diag::VirtualClock virtual_clock;
  if (options.no_wait) diag::SetClock(&virtual_clock);

  config::ReadStartSwitches();
  CameraChoice camera_choice;
  int status = station::kExitNoJob;
  if (camera_choice.Open(options.camera, &console)) {
    station::StationContext context;
    context.family = options.family;
    context.image = options.image;
    context.no_wait = options.no_wait;
    context.out = &std::cout;
    context.err = &std::cerr;
    context.progress = isatty(STDERR_FILENO) == 1 ? &console : nullptr;
    status = options.command == "factory" ? station::RunFactoryCommand(context)
                                          : station::RunUpdateCommand(context);
    // The end of the run drops a filter a job left bound, then the control interface that
    // outlives a release (a USB camera gets its video driver back), before the platform goes.
    camera::ReleaseCamera();
    camera::ResetBoundCamera();
    // A job that ended OK against a camera whose memories were then lost did not succeed.
    if (!camera_choice.Close(&console) && status == station::kExitOk) {
      status = station::kExitJobFailed;
    }
  }
  diag::session::End(status);
  diag::session::Close();
  diag::SetClock(nullptr);
  diag::SetMessageBoxSink(nullptr);
  return status;
}
