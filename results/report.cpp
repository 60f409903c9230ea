/*
 * Turns job rows into two reports, each printed as an aligned text table, CSV or JSON. Summarize
 * sorts rows into groups by the key KeyOf derives for the chosen GroupBy, counting jobs, good
 * endings and NG reasons per group and for a total, with groups ordered by key; FormatYield
 * renders that report. FormatHistory renders one serial's rows in the order given. ParseDay turns
 * a day into the UtcText bounds of a half-open range that compare with started_at as text.
 */
#include "results/report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace results {

namespace {

// The key for rows lacking the grouped value, so they form one visible group rather than a blank
// one.
constexpr const char* kNone = "(none)";

std::string KeyOf(const JobRecord& row, GroupBy by) {
  switch (by) {
    case GroupBy::kDay:
      // The first ten characters of UtcText's form are the day, so groups are UTC days.
      return row.started_at.substr(0, 10);
    case GroupBy::kFamily:
      return row.family.empty() ? kNone : row.family;
    case GroupBy::kImage:
      // Two builds of one file name are two images.
      if (row.image_name.empty() && row.image_sha256.empty()) return kNone;
      // The name and the hash's first 12 hex digits, separated by a space, so the same name with
      // different hashes falls into different groups.
      return row.image_name + " " + row.image_sha256.substr(0, 12);
    case GroupBy::kStation:
      return row.host;
    case GroupBy::kReason:
      return row.reason;
  }
  // Reached only for a value outside the enumeration.
  return "";
}

// Good rows add to ok only, so reasons counts NG rows alone and its counts sum to jobs minus ok.
void Count(Group* group, const JobRecord& row) {
  ++group->jobs;
  if (EndedWell(row)) {
    ++group->ok;
  } else {
    ++group->reasons[row.reason];
  }
}

// The reasons, most frequent first.
std::vector<std::pair<std::string, int>> Ranked(const Group& group) {
  // Sorted by count, highest first; stable_sort leaves reasons with equal counts in the order the
  // group's container yields them.
  std::vector<std::pair<std::string, int>> out(group.reasons.begin(), group.reasons.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::string Percent(const Group& group) {
  // A group of zero jobs shows a dash instead of dividing by zero.
  if (group.jobs == 0) return "-";
  char text[16];
  // For example 7 good of 8 jobs prints 87.5%.
  std::snprintf(text, sizeof(text), "%.1f%%", 100.0 * group.ok / group.jobs);
  return text;
}

std::string Join(const std::vector<std::pair<std::string, int>>& reasons, const char* between,
                 const char* separator) {
  std::string out;
  for (const auto& [code, count] : reasons) {
    if (!out.empty()) out += separator;
    // With the text table's separators two reasons give "open 5, compare 3"; with the CSV's they
    // give "open=5;compare=3".
    out += code + between + std::to_string(count);
  }
  return out;
}

// Columns padded to their widest cell; `right` marks the columns of numbers. The last column
// is not padded, so no line ends in spaces.
std::string Table(const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& right) {
  std::vector<std::size_t> width;
  for (const auto& row : rows) {
    // Rows may differ in length: width grows to the longest row, and each column takes its widest
    // cell.
    width.resize(std::max(width.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      const std::string pad(width[i] - row[i].size(), ' ');
      const bool last = i + 1 == row.size();
      // Number columns are padded on the left so their digits line up at the right.
      if (i < right.size() && right[i]) {
        line += pad + row[i];
      } else {
        // Text columns are padded on the right, except the last one.
        line += row[i] + (last ? "" : pad);
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string CsvField(const std::string& text) {
  // A field is quoted only when it holds a comma, a quote or a line end.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // Each quote is doubled inside the quotes, so a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += CsvField(fields[i]);
  }
  // RFC 4180's line end, which spreadsheets expect.
  return out + "\r\n";
}

nlohmann::ordered_json GroupJson(const Group& group) {
  nlohmann::ordered_json out;
  out["group"] = group.key;
  out["jobs"] = group.jobs;
  out["ok"] = group.ok;
  out["ng"] = group.jobs - group.ok;
  // A group with no jobs has a null yield; otherwise yield is a fraction from 0 to 1, not a
  // percent.
  out["yield"] = group.jobs == 0
                     ? nlohmann::ordered_json()
                     : nlohmann::ordered_json(static_cast<double>(group.ok) / group.jobs);
  out["reasons"] = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the object lists reasons most frequent first.
  for (const auto& [code, count] : Ranked(group)) out["reasons"][code] = count;
  return out;
}

std::string Dump(const nlohmann::ordered_json& json) {
  // Compact output on one line; invalid UTF-8 in any string is replaced instead of making dump
  // throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string Text(const std::string& text) {
  // Empty text becomes a dash so an unknown value is visible in the text table.
  return text.empty() ? "-" : text;
}

template <typename T>
nlohmann::ordered_json Optional(const std::optional<T>& value) {
  // An absent number becomes JSON null.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

// Empty text becomes null, matching the store's rule that empty text is NULL.
nlohmann::ordered_json OptionalText(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

// The int32 and uint32 optionals reach this through implicit conversion to int64; an absent value
// gives an empty CSV field.
std::string Number(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "";
}

}  // namespace

// Accepts exactly the words GroupByWord gives, so the two stay in step; case matters.
int ParseGroupBy(const std::string& word, GroupBy* out) {
  for (GroupBy by :
       {GroupBy::kDay, GroupBy::kFamily, GroupBy::kImage, GroupBy::kStation, GroupBy::kReason}) {
    if (word == GroupByWord(by)) {
      *out = by;
      return 1;
    }
  }
  return 0;
}

const char* GroupByWord(GroupBy by) {
  switch (by) {
    case GroupBy::kDay:
      return "day";
    case GroupBy::kFamily:
      return "family";
    case GroupBy::kImage:
      return "image";
    case GroupBy::kStation:
      return "station";
    case GroupBy::kReason:
      return "reason";
  }
  return "";
}

int ParseDay(const std::string& text, std::string* start, std::string* next, std::string* error) {
  using namespace std::chrono;
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  char tail = 0;
  // Ten characters with dashes at positions 4 and 7 and digits elsewhere: no sign, space or short
  // field gets through to sscanf.
  bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-';
  for (std::size_t i = 0; shaped && i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) shaped = false;
  }
  // The %c matches only if something follows the day, so a count of exactly 3 confirms nothing
  // trails.
  shaped = shaped && std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) == 3;
  const year_month_day day{year{y}, month{m}, std::chrono::day{d}};
  // day.ok() rejects days the calendar lacks, such as month 13 or the 31st of a 30-day month.
  if (!shaped || !day.ok()) {
    *error = "expected a day as YYYY-MM-DD, got \"" + text + "\"";
    return 0;
  }
  *start = UtcText(sys_days{day});
  *next = UtcText(sys_days{day} + days{1});
  return 1;
}

YieldReport Summarize(const std::vector<JobRecord>& rows, GroupBy by) {
  YieldReport report;
  report.by = by;
  report.total.key = "total";
  // std::map keeps keys sorted, so groups come out in key order; for days that is time order.
  std::map<std::string, Group> groups;
  for (const JobRecord& row : rows) {
    const std::string key = KeyOf(row, by);
    // The first row with a key creates its group.
    Group& group = groups[key];
    group.key = key;
    Count(&group, row);
    // Every row also counts toward the total.
    Count(&report.total, row);
  }
  // The map is not used again, so its groups are moved out.
  for (auto& [key, group] : groups) report.groups.push_back(std::move(group));
  return report;
}

std::string FormatYield(const YieldReport& report, Format format) {
  const std::string by = GroupByWord(report.by);
  switch (format) {
    case Format::kText: {
      std::vector<std::vector<std::string>> rows = {
          {by, "jobs", "ok", "ng", "yield", "NG reasons"}};
      std::vector<const Group*> shown;
      for (const Group& group : report.groups) shown.push_back(&group);
      // The total is printed as the last row of the table.
      shown.push_back(&report.total);
      for (const Group* group : shown) {
        rows.push_back({group->key, std::to_string(group->jobs), std::to_string(group->ok),
                        std::to_string(group->jobs - group->ok), Percent(*group),
                        Join(Ranked(*group), " ", ", ")});
      }
      // jobs, ok, ng and yield are right-aligned.
      return Table(rows, {false, true, true, true, true, false});
    }
    case Format::kCsv: {
      // The CSV holds the groups only, with no total row; yield is a fraction with four decimals,
      // left empty for a group of no jobs.
      std::string out = CsvLine({by, "jobs", "ok", "ng", "yield", "ng_reasons"});
      for (const Group& group : report.groups) {
        char yield[16] = "";
        if (group.jobs > 0) {
          std::snprintf(yield, sizeof(yield), "%.4f", static_cast<double>(group.ok) / group.jobs);
        }
        out +=
            CsvLine({group.key, std::to_string(group.jobs), std::to_string(group.ok),
                     std::to_string(group.jobs - group.ok), yield, Join(Ranked(group), "=", ";")});
      }
      return out;
    }
    case Format::kJson: {
      nlohmann::ordered_json out;
      out["by"] = by;
      out["groups"] = nlohmann::ordered_json::array();
      for (const Group& group : report.groups) out["groups"].push_back(GroupJson(group));
      out["total"] = GroupJson(report.total);
      // The total's key is always "total", so it is dropped from the JSON, where its place in the
      // object already names it.
      out["total"].erase("group");
      return Dump(out);
    }
  }
  return "";
}

std::string FormatHistory(const std::string& serial, const std::vector<JobRecord>& rows,
                          Format format) {
  switch (format) {
    case Format::kText: {
      std::vector<std::vector<std::string>> table = {
          {"started (UTC)", "station", "command", "family", "image", "result", "reason", "detail"}};
      for (const JobRecord& r : rows) {
        // An image with no name shows a dash even when a hash is known.
        const std::string image =
            r.image_name.empty() ? "-" : r.image_name + " " + r.image_sha256.substr(0, 12);
        table.push_back({r.started_at, Text(r.host), Text(r.command), Text(r.family), image,
                         Text(r.result), Text(r.reason), r.detail});
      }
      // No right flags: every column is left-aligned, and detail, as the last column, is not
      // padded.
      return Table(table, {});
    }
    case Format::kCsv: {
      // The headers follow JobColumns' order and the order of the fields below; the lists must
      // stay in step.
      std::string out =
          CsvLine({"id",       "host",        "tool_version", "command",      "gang_index",
                   "family",   "device_path", "bus_port",     "vid",          "pid",
                   "serial",   "image_name",  "image_size",   "image_sha256", "result",
                   "reason",   "detail",      "address",      "expected",     "found",
                   "requests", "started_at",  "ended_at",     "session_log"});
      for (const JobRecord& r : rows) {
        out += CsvLine({r.id,
                        r.host,
                        r.tool_version,
                        r.command,
                        Number(r.gang_index),
                        r.family,
                        r.device_path,
                        r.bus_port,
                        Number(r.vid),
                        Number(r.pid),
                        r.serial,
                        r.image_name,
                        r.image_size ? std::to_string(*r.image_size) : "",
                        r.image_sha256,
                        r.result,
                        r.reason,
                        r.detail,
                        Number(r.address),
                        r.expected,
                        r.found,
                        std::to_string(r.requests),
                        r.started_at,
                        r.ended_at,
                        r.session_log});
      }
      return out;
    }
    case Format::kJson: {
      nlohmann::ordered_json out;
      // The serial asked for is echoed even when no rows matched.
      out["serial"] = serial;
      out["jobs"] = nlohmann::ordered_json::array();
      for (const JobRecord& r : rows) {
        nlohmann::ordered_json j;
        j["id"] = r.id;
        j["host"] = r.host;
        j["tool_version"] = r.tool_version;
        j["command"] = r.command;
        // Optional and OptionalText write null for absent values, while the fields the schema
        // requires stay plain strings.
        j["gang_index"] = Optional(r.gang_index);
        j["family"] = OptionalText(r.family);
        j["device_path"] = OptionalText(r.device_path);
        j["bus_port"] = OptionalText(r.bus_port);
        j["vid"] = Optional(r.vid);
        j["pid"] = Optional(r.pid);
        j["serial"] = OptionalText(r.serial);
        j["image_name"] = OptionalText(r.image_name);
        j["image_size"] = Optional(r.image_size);
        j["image_sha256"] = OptionalText(r.image_sha256);
        j["result"] = r.result;
        j["reason"] = r.reason;
        j["detail"] = r.detail;
        j["address"] = Optional(r.address);
        j["expected"] = OptionalText(r.expected);
        j["found"] = OptionalText(r.found);
        j["requests"] = r.requests;
        j["started_at"] = r.started_at;
        j["ended_at"] = r.ended_at;
        j["session_log"] = OptionalText(r.session_log);
        out["jobs"].push_back(std::move(j));
      }
      return Dump(out);
    }
  }
  // Reached only for a format outside the enumeration.
  return "";
}

}  // namespace results
