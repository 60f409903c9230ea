// The station's commands. main.cpp parses the arguments, installs the camera platform, the
// clock, the message-box sink and the session log, runs one command and then ends the run
// (releases the camera, saves a simulated camera, writes the session log's `end` line).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "diag/outcome.h"
#include "results/recorder.h"
#include "results/store.h"
#include "station/session_log_file.h"

namespace station {

// Exit statuses of the station.
inline constexpr int kExitOk = 0;         // the job ended with OK / SUCCESS
inline constexpr int kExitJobFailed = 1;  // a job ran and ended any other way
inline constexpr int kExitNoJob = 2;      // no job started

// Progress on standard error: a live bar on a terminal, else a line every 10 %.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // Any thread; shows position 0..100.
  virtual void Show(int pos) = 0;
  // Once the job is over: a job that ended well shows 100 % (the jobs put the bar back to 0
  // at their end, which would read as nothing done), then the bar's line ends.
  virtual void Finish(bool ended_well) = 0;
};

// What a command tells the end of the run: the result and what the job was asked to do.
struct RunReport {
  // "OK" or "NG" (the factory result box), "SUCCESS" or "ERROR" (the update job's end), or
  // "none" when no job ran or it set no result.
  std::string result = "none";
  int32_t need_write = 0;
  int32_t need_compare = 0;
  std::string ok_detail;  // what an OK says when the job is no write or compare (`read`)
  // For the --json summary: the family's settings word in lower case, and the image.
  std::string family;
  std::string image_name;
  uint64_t image_size = 0;
  std::string image_sha256;
  std::string camera_path;    // the last camera bound ("" when none was)
  std::string camera_serial;  // its serial number, as the listing tells it ("" unknown)
};

// Fills the report's image fields.
void ReportImage(RunReport* report, const std::string& name, const std::vector<uint8_t>& bytes);

struct StationContext {
  // factory: "--family" as given ("" when absent); "--image" ("" when absent).
  std::string family;
  std::string image;
  std::ostream* out = nullptr;          // standard output
  std::ostream* err = nullptr;          // standard error
  ProgressDisplay* progress = nullptr;  // nullptr with --quiet
  RunReport* report = nullptr;          // filled in by the command when not null
  bool verify_only = false;             // `verify`: the factory job that only compares
  // `read`: the file, the range (no length: to the end of the family's memory), and what the
  // file must not replace.
  std::string out_file;
  uint64_t read_offset = 0;
  std::optional<uint64_t> read_length;
  std::vector<GuardedFile> guarded;
  std::string sim_folder;
};

// Reads the settings from `file` ("" for ./Setting.ini) with the overrides `sets`
// ("SECTION.KEY=VALUE", as --set gives them, checked already) for the rest of the run.
void UseRunSettings(const std::string& file, const std::vector<std::string>& sets);

// The family's name in the summary ("arn", "bex", "cyl"); "" outside the table.
std::string FamilyName(int32_t chip_type);

// The reason the run ended as it did, from the report, the exit status and the notes the job
// left (diag/outcome.h).
diag::outcome::Note RunOutcome(const RunReport& report, int status);

// "eeprom-station: TEXT" on the context's standard error.
void StationError(const StationContext& context, const std::string& text);
// The line that says a job with both switches 0 will only run its command lists.
void WarnIfNothingToDo(const StationContext& context, int32_t need_write, int32_t need_compare);

// The chip family of "--family" (arn 0, dov or bex 1, cyl 2); -1 for any other word.
int FamilyChipType(const std::string& family);

struct ListContext {
  bool json = false;            // one JSON object instead of one line per device
  std::ostream* out = nullptr;  // standard output
  std::ostream* err = nullptr;  // standard error
};

// `eeprom-station list`: one line per video device of the installed camera platform, from what
// the devices tell without being bound. kExitOk also when there are none; kExitNoJob when they
// could not be listed.
int RunListCommand(const ListContext& context);

// `eeprom-station factory`: one press of the factory page's read/write button; with
// `verify_only`, `eeprom-station verify` (FactoryPageModel::ForceVerifyOnly).
int RunFactoryCommand(const StationContext& context);
// `eeprom-station read`: the family's memory into a file (jobs/read_back.h).
int RunReadCommand(const StationContext& context);
// `eeprom-station update`: the user update dialog's one job.
int RunUpdateCommand(const StationContext& context);

class Console;

// Where a job's row goes: `option` (--results) when given, else [Results] Store= of the run's
// settings, else results::kDefaultStore (none in a build without stores). 0 with `error` when
// the one named cannot be used.
int ChooseStore(const std::string& option, results::StoreChoice* out, std::string* error);
// The session log as the row names it: "" none, "-" standard output, else the absolute path.
std::string SessionLogPath(const std::string& option);
// Tells the operator where the row went when it did not simply go to its store; returns the
// word for the summary ("stored", "spooled", "lost").
std::string TellRecord(const results::RecordResult& kept, Console* console, bool quiet);

struct ReportOptions {
  std::string results;
  std::string settings;
  std::vector<std::string> sets;
  std::string since;  // YYYY-MM-DD
  std::string until;  // YYYY-MM-DD, that day included
  std::string by = "day";
  std::string serial;  // one camera's history instead of the yield
  bool csv = false;
  bool json = false;
};

// `eeprom-station report`: the yield per group and its NG reasons, or one camera's history, on
// standard output. kExitOk; kExitNoJob when the store cannot be read or an option is wrong.
int RunReportCommand(const ReportOptions& options);

}  // namespace station
