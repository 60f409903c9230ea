// What the station does with the results store: choosing it, telling where a job's row went,
// and `eeprom-station report`.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "config/profile.h"
#include "config/settings.h"
#include "results/report.h"
#include "results/spool.h"
#include "station/commands.h"
#include "station/console.h"

namespace station {

namespace {

// Each refusal of the report command goes through here, so all of them print to standard error and
// exit with kExitNoJob.
int ReportError(const std::string& text) {
  std::cerr << "eeprom-station: " << text << '\n' << std::flush;
  return kExitNoJob;
}

}  // namespace

// The choice comes from the --results option, then the [Results] Store setting, then the built-in
// default store, or "none" when no store is built in. Only a bad setting gets the "[Results]
// Store=: " prefix; a bad option's error stays as the parser wrote it.
int ChooseStore(const std::string& option, results::StoreChoice* out, std::string* error) {
  if (!option.empty()) return results::ParseStoreChoice(option, out, error);
  const std::string setting = config::ReadSettingText(config::kSectionResults, "Store", "");
  if (!setting.empty()) {
    if (results::ParseStoreChoice(setting, out, error)) return 1;
    *error = "[Results] Store=: " + *error;
    return 0;
  }
  return results::ParseStoreChoice(results::StoresBuiltIn() ? results::kDefaultStore : "none", out,
                                   error);
}

std::string SessionLogPath(const std::string& option) {
  // An empty option or "-" is returned unchanged; any other path is made absolute, falling back to
  // the option as given when that yields nothing.
  if (option.empty() || option == "-") return option;
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(option, ignored);
  return absolute.empty() ? option : absolute.string();
}

// Prints each notice of the record, leaving out informational ones when quiet, and returns the
// word for where the row went.
std::string TellRecord(const results::RecordResult& kept, Console* console, bool quiet) {
  for (const results::RecordNotice& notice : results::RecordNotices(kept)) {
    if (!(quiet && notice.informational)) console->Line("eeprom-station: " + notice.text);
  }
  switch (kept.kept) {
    case results::RecordResult::Kept::kNone:
      return "none";
    case results::RecordResult::Kept::kStored:
      return "stored";
    case results::RecordResult::Kept::kSpooled:
      return "spooled";
    case results::RecordResult::Kept::kLost:
      return "lost";
  }
  // Reached only when kept holds none of the four enumerators.
  return "";
}

int RunReportCommand(const ReportOptions& options) {
  UseRunSettings(options.settings, options.sets);
  std::string error;
  // Only an explicitly named settings file must be readable; the default one is not checked here.
  if (!options.settings.empty() && !config::CheckProfileReadable(config::SettingsFile(), &error)) {
    return ReportError(config::NativePath(config::SettingsFile()) + ": " + error);
  }
  results::StoreChoice choice;
  if (!ChooseStore(options.results, &choice, &error)) return ReportError(error);
  if (choice.kind == results::StoreChoice::Kind::kNone) {
    return ReportError("no results store is chosen (--results none)");
  }
  results::Query query;
  if (!options.since.empty()) {
    std::string next;
    // ParseDay gives a day's start and the start of the next day: --since keeps the first, and
    // --until keeps the second as query.before.
    if (!results::ParseDay(options.since, &query.since, &next, &error)) {
      return ReportError("--since: " + error);
    }
  }
  if (!options.until.empty()) {
    std::string start;
    if (!results::ParseDay(options.until, &start, &query.before, &error)) {
      return ReportError("--until: " + error);
    }
  }
  query.serial = options.serial;
  // A report reads; it does not make an empty file where the rows were expected.
  std::error_code ignored;
  // Only a SQLite store is checked for existence first; other kinds go straight to OpenStore.
  if (choice.kind == results::StoreChoice::Kind::kSqlite &&
      !std::filesystem::exists(choice.target, ignored)) {
    return ReportError(choice.target + ": no such file: no job was recorded there");
  }
  std::unique_ptr<results::Store> store;
  std::vector<results::JobRecord> rows;
  if (!results::OpenStore(choice, &store, &error) || !store->Select(query, &rows, &error)) {
    return ReportError(results::Describe(choice) + ": " + error);
  }
  // The spool is looked at only for a Postgres store, and a spool that fails to open or read is
  // passed over without a word.
  if (choice.kind == results::StoreChoice::Kind::kPostgres &&
      std::filesystem::exists(results::kSpoolFile, ignored)) {
    // Rows this station made while the server was away are not in the server's answer yet.
    std::unique_ptr<results::Spool> spool;
    std::vector<results::JobRecord> waiting;
    if (results::OpenSpool(results::kSpoolFile, &spool, &error) &&
        spool->Select(results::Query{}, &waiting, &error) && !waiting.empty()) {
      // One waiting row prints "1 record of this station waits in … and is not counted"; three
      // print "3 records … wait … and are not counted".
      const bool one = waiting.size() == 1;
      std::cerr << "eeprom-station: " << waiting.size() << (one ? " record" : " records")
                << " of this station " << (one ? "waits" : "wait") << " in " << results::kSpoolFile
                << (one ? " and is" : " and are") << " not counted\n";
    }
  }
  // --json wins over --csv; when neither is given, the report is plain text.
  const results::Format format = options.json  ? results::Format::kJson
                                 : options.csv ? results::Format::kCsv
                                               : results::Format::kText;
  std::string text;
  if (!options.serial.empty()) {
    text = results::FormatHistory(options.serial, rows, format);
  } else {
    // ParseGroupBy's result is ignored, so by stays kDay unless it changes it.
    results::GroupBy by = results::GroupBy::kDay;
    results::ParseGroupBy(options.by, &by);
    text = results::FormatYield(results::Summarize(rows, by), format);
  }
  std::cout << text << std::flush;
  // Checked after the flush, so a write that fails exits through ReportError instead of kExitOk.
  if (!std::cout) return ReportError("the report could not be written");
  return kExitOk;
}

}  // namespace station
