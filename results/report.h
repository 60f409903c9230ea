// The yield report and one camera's history, from the rows a store selected.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "results/job_record.h"

namespace results {

enum class GroupBy { kDay, kFamily, kImage, kStation, kReason };
enum class Format { kText, kCsv, kJson };

// "day", "family", "image", "station", "reason": 1 with `out`; 0 for another word.
int ParseGroupBy(const std::string& word, GroupBy* out);
const char* GroupByWord(GroupBy by);

// "YYYY-MM-DD", a real calendar day: 1 with the UTC text of that day's start in `start` and of
// the next day's start in `next`; 0 with `error`.
int ParseDay(const std::string& text, std::string* start, std::string* next, std::string* error);

struct Group {
  std::string key;
  int jobs = 0;
  int ok = 0;                          // OK or SUCCESS
  std::map<std::string, int> reasons;  // the reason codes of the others
};

struct YieldReport {
  GroupBy by = GroupBy::kDay;
  std::vector<Group> groups;  // in the order of their keys
  Group total;
};

YieldReport Summarize(const std::vector<JobRecord>& rows, GroupBy by);

// Text: an aligned table with a total line. CSV: one line per group under a header, RFC 4180
// quoting. JSON: one object with the groups and the total.
std::string FormatYield(const YieldReport& report, Format format);

// One camera's jobs, oldest first: the main columns as text, every column as CSV or JSON.
std::string FormatHistory(const std::string& serial, const std::vector<JobRecord>& rows,
                          Format format);

}  // namespace results
