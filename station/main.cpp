// eeprom-station: the factory and user update faces without windows, for scripted lines.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/platform.h"
#include "camera/recording.h"
#include "camera/sim/sim_camera.h"
#include "config/profile.h"
#include "config/settings.h"
#include "config/switches.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/notes.h"
#include "diag/result_log.h"
#include "diag/session_log.h"
#include "station/commands.h"
#include "station/console.h"
#include "station/session_log_file.h"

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

// The files a session log must never replace. The image is the one the command would load.
std::vector<station::GuardedFile> GuardedInputs(const Options& options) {
  std::vector<station::GuardedFile> guarded = {
      {"the settings file", config::NativePath(config::kSettingsFile)},
      {"the result log", diag::kResultLogFile},
  };
  std::string image = options.image;
  if (image.empty()) {
    if (options.command == "factory") {
      if (config::ReadSettingInt(config::kSectionSetting, "UseIniFilePath", 0) != 0) {
        image = config::ReadSettingText(config::kSectionSetting, "BinFilePath", "");
      }
    } else {
      image = config::ReadSettingText(config::kSectionUserUpdate, "BinFilePath", "");
    }
  }
  if (!image.empty()) guarded.push_back({"the image", config::NativePath(image)});
  return guarded;
}

std::string SimFolderOf(const Options& options) {
  if (options.camera.rfind(kSimPrefix, 0) != 0) return "";
  return options.camera.substr(sizeof kSimPrefix - 1);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (a pipe, a FIFO) or a file that reaches its size limit makes a
  // write fail, which the run reports; by default either signal would end the process before
  // the camera is given back or the simulated camera saved.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  Options options;
  if (const int status = Parse(argc, argv, &options); status >= 0) return status;

  station::Console console(stderr, isatty(STDERR_FILENO) == 1);
  diag::SetMessageBoxSink(&console);
  diag::SetNoteSink(
      [&console](const std::string& text) { console.Line("eeprom-station: " + text); });

  // Defaults in place of a settings file nobody can read would run a job nobody asked for.
  std::string why;
  if (!config::CheckProfileReadable(config::kSettingsFile, &why)) {
    console.Line("eeprom-station: " + config::NativePath(config::kSettingsFile) + ": " + why);
    diag::SetNoteSink({});
    diag::SetMessageBoxSink(nullptr);
    return station::kExitNoJob;
  }

  const bool log_on_stdout = options.session_log == "-";
  if (!options.session_log.empty()) {
    int fd = STDOUT_FILENO;
    if (!log_on_stdout) {
      std::string error;
      fd = station::OpenSessionLogFile(options.session_log, GuardedInputs(options),
                                       SimFolderOf(options), &error);
      if (fd < 0) {
        console.Line("eeprom-station: " + error);
        diag::SetNoteSink({});
        diag::SetMessageBoxSink(nullptr);
        return station::kExitNoJob;
      }
    }
    diag::session::OpenFd(fd, /*owned=*/!log_on_stdout);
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
    // With the session log on standard output, that stays pure JSON Lines.
    context.out = log_on_stdout ? &std::cerr : &std::cout;
    context.err = &std::cerr;
    context.progress = isatty(STDERR_FILENO) == 1 ? &console : nullptr;
    status = options.command == "factory" ? station::RunFactoryCommand(context)
                                          : station::RunUpdateCommand(context);
    // The end of the run drops a filter a job left bound, then the control interface that
    // outlives a release (a USB camera gets its video driver back), before the platform goes.
    camera::ReleaseCamera();
    camera::ResetBoundCamera();
    // A job that ended OK whose record was then lost did not succeed.
    if (!camera_choice.Close(&console) && status == station::kExitOk) {
      status = station::kExitJobFailed;
    }
    if (diag::LostResultRecords() > 0 && status == station::kExitOk) {
      status = station::kExitJobFailed;
    }
  }
  diag::session::End(status);
  std::string log_error;
  if (!diag::session::Close(&log_error)) {
    console.Line("eeprom-station: the session log " + options.session_log +
                 " could not be written in full: " + log_error);
    if (status == station::kExitOk) status = station::kExitJobFailed;
  }
  diag::SetClock(nullptr);
  diag::SetNoteSink({});
  diag::SetMessageBoxSink(nullptr);
  return status;
}
