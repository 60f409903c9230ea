// eeprom-station: the factory and user update faces without windows, for scripted lines.
#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "camera/open/camera_open.h"
#include "camera/transport.h"
#include "config/profile.h"
#include "config/settings.h"
#include "config/switches.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/notes.h"
#include "diag/outcome.h"
#include "diag/result_log.h"
#include "diag/session_log.h"
#include "diag/trace.h"
#include "family/family.h"
#include "os/console.h"
#include "results/job_facts.h"
#include "results/recorder.h"
#include "results/report.h"
#include "station/commands.h"
#include "station/console.h"
#include "station/session_log_file.h"
#ifndef _WIN32
#include "station/gang/gang.h"
#endif

namespace {

struct Options {
  std::string command;
  std::string family;
  std::string image;
  std::string camera = "usb";
  std::string session_log;
  bool no_wait = false;
  std::string settings;           // --settings: "" for ./Setting.ini
  std::vector<std::string> sets;  // --set SECTION.KEY=VALUE, in the order given
  bool quiet = false;
  bool verbose = false;
  bool json = false;   // the summary object; for list, the list as JSON
  std::string device;  // --device: "" binds whichever camera the settings' rule finds first
  std::string out;     // read
  uint64_t offset = 0;
  std::optional<uint64_t> length;
  // --gang-child INDEX: one camera's run of a gang (station/gang/gang.h).
  bool gang_child = false;
  int gang_index = -1;
  std::string results;  // --results: "" for the settings' choice
  station::ReportOptions report;
#ifndef _WIN32
  station::gang::GangOptions gang;
#endif
};

// --verbose: the trace channel's lines on standard error, each as "trace: TEXT".
class ConsoleTraceMonitor final : public diag::TraceMonitor {
 public:
  explicit ConsoleTraceMonitor(station::Console* console) : console_(console) {}
  bool Find() override { return true; }
  void Send(const diag::CopyDataRecord& record) override {
    std::string text = record.lpData != nullptr ? record.lpData : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    console_->Line("trace: " + text);
  }

 private:
  station::Console* console_;
};

std::string CheckCamera(const std::string& value) {
  if (camera::IsCameraChoice(value)) return "";
  return "expected usb or sim:DIR, got \"" + value + "\"";
}

// --settings FILE and --set SECTION.KEY=VALUE, each --set checked as the run will read it.
void AddSettingsOptions(CLI::App* command, std::string* settings, std::vector<std::string>* sets,
                        const std::string& whose) {
  command->add_option("--settings", *settings, "the settings file (default ./Setting.ini)")
      ->type_name("FILE");
  command->add_option("--set", *sets, "override one settings key for " + whose + " (repeatable)")
      ->type_name("SECTION.KEY=VALUE")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](const std::string& value) {
            std::string error;
            return config::ParseSettingOverride(value, nullptr, &error) ? std::string() : error;
          },
          "SECTION.KEY=VALUE", "setting"));
}

void AddCommonOptions(CLI::App* command, Options* options) {
  command->add_option("--camera", options->camera, "usb (default) or sim:DIR")
      ->check(CLI::Validator(CheckCamera, "usb|sim:DIR", "camera"));
  command
      ->add_option("--session-log", options->session_log,
                   "write the session log (JSON Lines) to FILE")
      ->type_name("FILE");
  command->add_flag("--no-wait", options->no_wait, "record every pause without waiting for it");
  command
      ->add_option("--device", options->device,
                   "bind only the camera at this bus-port, else with this serial number, else "
                   "with this device path (see list)")
      ->type_name("SELECTOR");
  AddSettingsOptions(command, &options->settings, &options->sets, "this run");
  command->add_flag("--quiet", options->quiet,
                    "no progress and no notes; errors, boxes and the reason line still show");
  command->add_flag("--verbose", options->verbose, "the trace channel's lines on standard error");
  command->add_flag("--json", options->json,
                    "one JSON object on standard output at the end, in place of the result line");
}

// The run as camera INDEX of a gang: progress and stage on descriptor 3, no start-up repair.
// Not for people, so not in the help.
void AddGangChildFlag(CLI::App* command, Options* options) {
  command->add_option("--gang-child", options->gang_index)
      ->group("")
      ->check(CLI::NonNegativeNumber);
}

std::string CheckStore(const std::string& value) {
  results::StoreChoice choice;
  std::string error;
  return results::ParseStoreChoice(value, &choice, &error) ? "" : error;
}

void AddResultsOption(CLI::App* command, std::string* results) {
  command
      ->add_option("--results", *results,
                   "where the job's record goes: sqlite:FILE, postgresql://... or none (default: "
                   "[Results] Store= of the settings, else sqlite:results.db)")
      ->type_name("STORE")
      ->check(CLI::Validator(CheckStore, "", "store"));
}

void AddGangCommand(CLI::App* app, Options* options) {
#ifdef _WIN32
  // Said plainly rather than "unknown command": the Windows build lacks what a gang needs.
  CLI::App* gang = app->add_subcommand("gang", "Linux only: one job on every camera at once");
  gang->allow_extras();
  (void)options;
#else
  station::gang::GangOptions* g = &options->gang;
  CLI::App* gang = app->add_subcommand(
      "gang", "one job on every attached camera at once, each in a process of its own");
  gang->add_option("command", g->command, "factory, update or verify")
      ->required()
      ->check(CLI::IsMember({"factory", "update", "verify"}));
  gang->add_option("--family", g->family, "chip family (factory, verify)")
      ->check(CLI::IsMember(family::StationWords()));
  gang->add_option("--image", g->image, "the image (factory, verify)")->type_name("FILE");
  gang->add_option("--camera", g->cameras,
                   "usb (default: every attached camera), or sim:DIR once per simulated camera")
      ->check(CLI::Validator(CheckCamera, "usb|sim:DIR", "camera"))
      ->allow_extra_args(false);
  gang->add_option("--device", g->devices,
                   "run on this USB camera only (repeatable): bus-port, serial number or path")
      ->type_name("SELECTOR")
      ->allow_extra_args(false);
  gang->add_option("--max", g->max, "at most N jobs at once (default: all)")
      ->type_name("N")
      ->check(CLI::Range(1, 1024));
  gang->add_option("--session-log-dir", g->session_log_dir,
                   "each camera's session log in DIR as INDEX-SERIAL.jsonl")
      ->type_name("DIR");
  AddResultsOption(gang, &g->results);
  AddSettingsOptions(gang, &g->settings, &g->sets, "every run");
  gang->add_flag("--no-wait", g->no_wait, "record every pause without waiting for it");
  gang->add_flag("--quiet", g->quiet, "no progress and no notes");
  gang->add_flag("--json", g->json, "one JSON object on standard output at the end");
#endif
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
      ->check(CLI::IsMember(family::StationWords()));
  factory->add_option("--image", options->image, "the image (.bin) to write or compare")
      ->type_name("FILE");
  AddCommonOptions(factory, options);
  AddResultsOption(factory, &options->results);
  AddGangChildFlag(factory, options);
  CLI::App* verify = app.add_subcommand(
      "verify", "the factory job that only compares: never writes, always compares");
  verify->add_option("--family", options->family, "chip family")
      ->check(CLI::IsMember(family::StationWords()));
  verify->add_option("--image", options->image, "the image (.bin) to compare")->type_name("FILE");
  AddCommonOptions(verify, options);
  AddResultsOption(verify, &options->results);
  AddGangChildFlag(verify, options);
  CLI::App* read = app.add_subcommand(
      "read", "the memory into a file, with only the requests the family's compare sends");
  read->add_option("--family", options->family, "chip family")
      ->required()
      ->check(CLI::IsMember(family::StationWords()));
  read->add_option("--out", options->out, "the file the memory is read into")
      ->required()
      ->type_name("FILE");
  read->add_option("--offset", options->offset, "the first byte (default 0)");
  read->add_option("--length", options->length,
                   "bytes to read (default: to the end of the family's memory, 64 KiB or 128 KiB)");
  AddCommonOptions(read, options);
  CLI::App* update = app.add_subcommand("update", "the user update job of section UserUpdate");
  AddCommonOptions(update, options);
  AddResultsOption(update, &options->results);
  AddGangChildFlag(update, options);
  CLI::App* list = app.add_subcommand(
      "list", "the video devices, read from their descriptors without binding any");
  list->add_option("--camera", options->camera, "usb (default) or sim:DIR")
      ->check(CLI::Validator(CheckCamera, "usb|sim:DIR", "camera"));
  list->add_flag("--json", options->json, "one JSON object on standard output");
  AddGangCommand(&app, options);
  station::ReportOptions* r = &options->report;
  CLI::App* report = app.add_subcommand(
      "report", "yield and NG reasons from the recorded jobs, or one camera's history");
  AddResultsOption(report, &r->results);
  AddSettingsOptions(report, &r->settings, &r->sets, "this report");
  report->add_option("--since", r->since, "jobs started on or after this UTC day")
      ->type_name("YYYY-MM-DD");
  report->add_option("--until", r->until, "jobs started on or before this UTC day")
      ->type_name("YYYY-MM-DD");
  report->add_option("--by", r->by, "one line per day (default), family, image, station or reason")
      ->check(CLI::IsMember({"day", "family", "image", "station", "reason"}));
  report->add_option("--serial", r->serial, "one camera's history instead of the yield")
      ->type_name("SERIAL");
  CLI::Option* csv = report->add_flag("--csv", r->csv, "CSV instead of the table");
  report->add_flag("--json", r->json, "one JSON object instead of the table")->excludes(csv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? station::kExitOk : station::kExitNoJob;
  }
  options->command = factory->parsed()  ? "factory"
                     : verify->parsed() ? "verify"
                     : read->parsed()   ? "read"
                     : list->parsed()   ? "list"
                     : update->parsed() ? "update"
                     : report->parsed() ? "report"
                                        : "gang";
  options->gang_child = options->gang_index >= 0;
  if (options->json && options->session_log == "-") {
    std::fprintf(stderr, "eeprom-station: --json and --session-log - both want standard output\n");
    return station::kExitNoJob;
  }
  if (options->quiet && options->verbose) {
    std::fprintf(stderr, "eeprom-station: --quiet and --verbose exclude each other\n");
    return station::kExitNoJob;
  }
  return -1;
}

// Opens the camera of the run, with every property request recorded; the lines the opening
// has for the operator go to the console in the station's words.
bool OpenCamera(const std::string& choice, bool repair, camera::OpenedCamera* camera_run,
                station::Console* console) {
  const auto notify = [console](camera::OpenedCamera::Source source, const std::string& text) {
    console->Line(source == camera::OpenedCamera::Source::kSimFolder
                      ? "eeprom-station: simulated camera: " + text
                      : "eeprom-station: " + text);
  };
  camera::OpenFailure failure = camera::OpenFailure::kNone;
  std::string error;
  if (camera_run->Open(choice, /*record=*/true, notify, &failure, &error, repair)) return true;
  std::string line;
  switch (failure) {
    case camera::OpenFailure::kSimFolder:
      line = error;
      break;
    case camera::OpenFailure::kUsb:
      line = "no USB cameras: " + error;
      break;
    case camera::OpenFailure::kNoUsb:
      line = "this build has no USB camera support; use --camera sim:DIR";
      break;
    case camera::OpenFailure::kNone:
      line = "the camera could not be opened";
      break;
  }
  if (failure != camera::OpenFailure::kNone) console->Line("eeprom-station: " + line);
  diag::outcome::Record(diag::outcome::Reason::kCameraOpen, line);
  return false;
}

// The files a session log must never replace. The image is the one the command would load;
// `read`'s output file only with `with_output` (the read itself replaces it).
std::vector<station::GuardedFile> GuardedInputs(const Options& options, bool with_output) {
  std::vector<station::GuardedFile> guarded = {
      {"the settings file", config::NativePath(config::SettingsFile())},
      {"the result log", diag::kResultLogFile},
  };
  std::string image = options.image;
  if (image.empty()) {
    if (options.command == "factory" || options.command == "verify") {
      if (config::ReadSettingInt(config::kSectionSetting, "UseIniFilePath", 0) != 0) {
        image = config::ReadSettingText(config::kSectionSetting, "BinFilePath", "");
      }
    } else {
      image = config::ReadSettingText(config::kSectionUserUpdate, "BinFilePath", "");
    }
  }
  if (!image.empty()) guarded.push_back({"the image", config::NativePath(image)});
  if (with_output && !options.out.empty()) guarded.push_back({"the output file", options.out});
  return guarded;
}

// --json: what a script wants to know of the run, in one object.
std::string Summary(const station::RunReport& report, const diag::outcome::Note& outcome,
                    int status, std::chrono::steady_clock::time_point start,
                    const results::JobRecord* row = nullptr, const std::string& kept = "") {
  nlohmann::ordered_json summary;
  summary["result"] = report.result;
  summary["reason"] = diag::outcome::Code(outcome.reason);
  summary["detail"] = diag::outcome::DetailLine(outcome);
  summary["family"] =
      report.family.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(report.family);
  if (report.image_name.empty() && report.image_size == 0) {
    summary["image"] = nullptr;
  } else {
    summary["image"] = {
        {"name", report.image_name}, {"size", report.image_size}, {"sha256", report.image_sha256}};
  }
  const std::string& path = report.camera_path;
  summary["camera"]["path"] =
      path.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(path);
  summary["camera"]["serial"] = report.camera_serial.empty()
                                    ? nlohmann::ordered_json()
                                    : nlohmann::ordered_json(report.camera_serial);
  summary["requests"] = camera::RequestsSent();
  summary["duration_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
  summary["exit"] = status;
  if (row != nullptr) {
    summary["record"] = {{"id", row->id}, {"kept", kept}};
  } else {
    summary["record"] = nullptr;
  }
  // Bytes that are not UTF-8 (a device path, a file name) are replaced, not a reason to fail.
  return summary.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string SimFolderOf(const Options& options) {
  const std::string prefix = camera::kSimCameraPrefix;
  if (options.camera.rfind(prefix, 0) != 0) return "";
  return options.camera.substr(prefix.size());
}

// `list` needs no settings file and binds nothing, so it runs before either is looked at.
int RunList(const Options& options) {
  camera::OpenedCamera camera_run;
  camera::OpenFailure failure = camera::OpenFailure::kNone;
  std::string error;
  if (!camera_run.OpenForListing(options.camera, &failure, &error)) {
    std::cerr << "eeprom-station: "
              << (failure == camera::OpenFailure::kUsb ? "no USB cameras: " + error : error)
              << "\n";
    return station::kExitNoJob;
  }
  station::ListContext context;
  context.json = options.json;
  context.out = &std::cout;
  context.err = &std::cerr;
  const int status = station::RunListCommand(context);
  camera_run.Close(&error);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (a pipe, a FIFO) or a file that reaches its size limit makes a
  // write fail, which the run reports; by default either signal would end the process before
  // the camera is given back or the simulated camera saved.
  os::IgnoreWriteSignals();
  // What the station prints is read by scripts byte for byte: "OK\n", not "OK\r\n".
  os::UseBinaryStandardStreams();

  const auto start = std::chrono::steady_clock::now();
  const auto started_at = std::chrono::system_clock::now();
  Options options;
  if (const int status = Parse(argc, argv, &options); status >= 0) return status;
  if (options.command == "list") return RunList(options);
  if (options.command == "report") return station::RunReportCommand(options.report);
  if (options.command == "gang") {
#ifdef _WIN32
    std::fprintf(stderr,
                 "eeprom-station: gang runs on Linux only; the Windows build programs one camera "
                 "at a time\n");
    return station::kExitNoJob;
#else
    return station::gang::RunGang(options.gang);
#endif
  }

  station::Console console(stderr, os::IsTerminal(stderr));
  diag::SetMessageBoxSink(&console);
  const bool quiet = options.quiet;
  diag::SetNoteSink([&console, quiet](const std::string& text) {
    if (!quiet) console.Line("eeprom-station: " + text);
  });
  diag::SetStatusSink([&console, quiet](const std::string& text) {
    if (!quiet) console.Line("eeprom-station: " + text);
  });
#ifdef _WIN32
  if (options.gang_child) {
    std::fprintf(stderr, "eeprom-station: gang runs on Linux only\n");
    return station::kExitNoJob;
  }
#else
  // After the console's sinks, whose status lines it takes over.
  std::unique_ptr<station::gang::ChildChannel> gang_channel;
  if (options.gang_child) gang_channel = std::make_unique<station::gang::ChildChannel>();
#endif
  ConsoleTraceMonitor trace_monitor(&console);
  if (options.verbose) {
    diag::SetTraceMonitor(&trace_monitor);
    diag::SetTraceEnabled(true);
  }

  const auto teardown = [] {
    diag::SetClock(nullptr);
    diag::SetTraceEnabled(false);
    diag::SetTraceMonitor(nullptr);
    diag::SetStatusSink({});
    diag::SetNoteSink({});
    diag::SetMessageBoxSink(nullptr);
  };
  station::RunReport report;
  // A run refused before anything was opened for writing: its line, the summary a script
  // asked for, and the reason.
  const auto refuse = [&](const std::string& line) {
    console.Line("eeprom-station: " + line);
    diag::outcome::Record(diag::outcome::Reason::kSettings, line);
    const diag::outcome::Note note = diag::outcome::Last();
    if (options.json) {
      std::cout << Summary(report, note, station::kExitNoJob, start) << '\n' << std::flush;
    }
    console.Line("reason: " + diag::outcome::DetailLine(note));
    teardown();
    return station::kExitNoJob;
  };

  station::UseRunSettings(options.settings, options.sets);

  // Defaults in place of a settings file nobody can read would run a job nobody asked for.
  diag::outcome::Reset();
  std::string why;
  if (!config::CheckProfileReadable(config::SettingsFile(), &why)) {
    return refuse(config::NativePath(config::SettingsFile()) + ": " + why);
  }
  // Where the job's row goes, settled before the job: a store named wrongly refuses the run
  // rather than losing the row of a camera already programmed.
  results::StoreChoice store;
  if (options.command != "read") {
    std::string store_error;
    if (!station::ChooseStore(options.results, &store, &store_error)) return refuse(store_error);
    // SQLite makes a database of an empty file: never of one the run reads or keeps.
    if (store.kind == results::StoreChoice::Kind::kSqlite) {
      std::vector<station::GuardedFile> guarded = GuardedInputs(options, /*with_output=*/false);
      if (!options.session_log.empty() && options.session_log != "-") {
        guarded.push_back({"the session log", options.session_log});
      }
      for (const station::GuardedFile& file : guarded) {
        if (station::SameFile(store.target, file.path)) {
          return refuse("the results store " + store.target + " is " + file.what);
        }
      }
      const std::string sim = SimFolderOf(options);
      if (!sim.empty() && station::InFolder(store.target, sim)) {
        return refuse("the results store " + store.target +
                      " lies in the simulated camera folder " + sim);
      }
    }
  }

  const bool log_on_stdout = options.session_log == "-";
  if (!options.session_log.empty()) {
    int fd = fileno(stdout);
    if (!log_on_stdout) {
      std::string error;
      fd = station::OpenSessionLogFile(options.session_log,
                                       GuardedInputs(options, /*with_output=*/true),
                                       SimFolderOf(options), &error);
      if (fd < 0) return refuse(error);
    }
    diag::session::OpenFd(fd, /*owned=*/!log_on_stdout);
  }
  diag::VirtualClock virtual_clock;
  if (options.no_wait) diag::SetClock(&virtual_clock);

  config::ReadStartSwitches();
  camera::SetDeviceSelector(options.device);
  camera::OpenedCamera camera_run;
  int status = station::kExitNoJob;
  // A record lost after a job that ended well turns its exit into 1; after one that did not,
  // the job's own reason stays the answer.
  diag::outcome::Note outcome;
  // The job's row, when a job ran and a store is chosen.
  std::optional<results::JobRecord> row;
  const auto lose_record = [&](const std::string& detail) {
    if (status != station::kExitOk) return;
    status = station::kExitJobFailed;
    diag::outcome::Record(diag::outcome::Reason::kRecordLost, detail);
  };
  if (OpenCamera(options.camera, /*repair=*/!options.gang_child, &camera_run, &console)) {
    station::StationContext context;
    context.family = options.family;
    context.image = options.image;
    // With the session log on standard output, that stays pure JSON Lines; with --json the
    // summary takes the result line's place.
    context.out = options.json ? nullptr : log_on_stdout ? &std::cerr : &std::cout;
    context.err = &std::cerr;
    context.progress = options.quiet ? nullptr : &console;
#ifndef _WIN32
    if (gang_channel) context.progress = gang_channel.get();
#endif
    context.report = &report;
    context.verify_only = options.command == "verify";
    if (options.command == "read") {
      context.out_file = options.out;
      context.read_offset = options.offset;
      context.read_length = options.length;
      context.guarded = GuardedInputs(options, /*with_output=*/false);
      context.sim_folder = SimFolderOf(options);
      status = station::RunReadCommand(context);
    } else if (options.command == "update") {
      status = station::RunUpdateCommand(context);
    } else {
      status = station::RunFactoryCommand(context);
    }
    // Taken before the camera is closed, which forgets it.
    report.camera_path = camera::LastBoundPath();
    if (status != station::kExitNoJob && store.kind != results::StoreChoice::Kind::kNone) {
      row.emplace();
      results::NoteStation(&*row, EEPROM_STATION_VERSION);
      results::NoteCamera(&*row);
      row->ended_at = results::UtcText(std::chrono::system_clock::now());
      row->started_at = results::UtcText(started_at);
      row->command = options.command;
      if (options.gang_child) row->gang_index = options.gang_index;
      row->family = report.family;
      row->image_name = report.image_name;
      if (!report.image_name.empty() || report.image_size > 0) {
        row->image_size = report.image_size;
      }
      row->image_sha256 = report.image_sha256;
      row->session_log = station::SessionLogPath(options.session_log);
    }
    // Asked of the listing only for the summary (the row asked it already): a normal run sends
    // nothing it did not send.
    std::vector<camera::platform::DeviceFacts> facts;
    if (row) {
      report.camera_serial = row->serial;
    } else if (options.json && !report.camera_path.empty() &&
               camera::DescribeVideoDevices(&facts)) {
      for (const auto& device : facts) {
        if (device.path == report.camera_path) report.camera_serial = device.serial;
      }
    }
    // A job that ended OK whose record was then lost did not succeed.
    std::string error;
    if (!camera_run.Close(&error)) {
      console.Line("eeprom-station: the simulated camera was not saved: " + error);
      lose_record("the simulated camera was not saved: " + error);
    }
    if (diag::LostResultRecords() > 0) lose_record("a record of Result.log was lost");
  }
  outcome = station::RunOutcome(report, status);
  // After the job's ending and its other records, before the session log's outcome, which
  // then tells a row that was lost.
  std::string record_state;
  if (row) {
    results::NoteOutcome(&*row, report.result, outcome);
    const results::RecordResult kept = results::RecordJob(store, *row);
    record_state = station::TellRecord(kept, &console, options.quiet);
    if (kept.kept == results::RecordResult::Kept::kLost) {
      lose_record("the job's record could not be stored: " + kept.problem);
      if (status != station::kExitOk) outcome = station::RunOutcome(report, status);
    }
  }
  std::vector<std::pair<std::string, std::string>> listed;
  for (const config::SettingOverride& o : config::SettingOverrides()) {
    listed.emplace_back(o.section + "." + o.key, o.value);
  }
  diag::session::Outcome(report.result, outcome, listed);
  diag::session::End(status);
  std::string log_error;
  if (!diag::session::Close(&log_error)) {
    console.Line("eeprom-station: the session log " + options.session_log +
                 " could not be written in full: " + log_error);
    lose_record("the session log could not be written in full: " + log_error);
    if (status != station::kExitOk) outcome = station::RunOutcome(report, status);
  }
  if (options.json) {
    std::cout << Summary(report, outcome, status, start, row ? &*row : nullptr, record_state)
              << '\n'
              << std::flush;
    if (!std::cout) {
      console.Line("eeprom-station: the summary could not be written");
      lose_record("the summary could not be written");
      if (status != station::kExitOk) outcome = station::RunOutcome(report, status);
    }
  }
  console.Line("reason: " + diag::outcome::DetailLine(outcome));
  teardown();
  return status;
}
