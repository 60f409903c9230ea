// A row's own parts: its id, its times, its text, and the store a command line names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "results/job_record.h"
#include "results/report.h"
#include "results/store.h"

namespace {

using namespace std::chrono;

TEST(RecordId, IsAVersion4UuidAndNeverRepeats) {
  std::set<std::string> seen;
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 1000; ++i) {
    const std::string id = results::NewRecordId();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RecordTime, IsUtcTextWithMillisecondsThatSortsAsTimeDoes) {
  const sys_days day = year{2026} / December / 13;
  EXPECT_EQ(results::UtcText(day), "2026-12-13T00:00:00.000Z");
  EXPECT_EQ(results::UtcText(day + hours{23} + minutes{59} + seconds{59} + milliseconds{999} +
                             microseconds{999}),
            "2026-12-13T23:59:59.999Z");
  EXPECT_EQ(results::UtcText(sys_days{year{1999} / February / 28} + hours{24}),
            "1999-03-01T00:00:00.000Z");
  EXPECT_LT(results::UtcText(day + milliseconds{999}), results::UtcText(day + seconds{1}));
}

TEST(RecordText, BecomesValidUtf8WithEveryBadByteReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "image.bin", "image.bin"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"latin-1 byte", "caf\xE9.bin", "caf" + r + ".bin"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"cut at the end", "a\xE2\x82", "a" + r + r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(results::ValidUtf8(c.in), c.out) << c.name;
}

TEST(StoreChoice, TakesTheThreeFormsAndRefusesOthers) {
  const struct {
    std::string text;
    bool ok;
    results::StoreChoice::Kind kind;
    std::string target;
  } cases[] = {
      {"none", true, results::StoreChoice::Kind::kNone, ""},
      {"sqlite:results.db", true, results::StoreChoice::Kind::kSqlite, "results.db"},
      {"sqlite:/var/lib/line/a b.db", true, results::StoreChoice::Kind::kSqlite,
       "/var/lib/line/a b.db"},
      {"postgresql://line@db.local/results", true, results::StoreChoice::Kind::kPostgres,
       "postgresql://line@db.local/results"},
      {"postgres:///results?service=line", true, results::StoreChoice::Kind::kPostgres,
       "postgres:///results?service=line"},
      {"sqlite:", false, {}, ""},
      {"results.db", false, {}, ""},
      {"mysql://x", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const auto& c : cases) {
    results::StoreChoice choice;
    std::string error;
    ASSERT_EQ(results::ParseStoreChoice(c.text, &choice, &error), c.ok ? 1 : 0) << c.text;
    if (c.ok) {
      EXPECT_EQ(choice.kind, c.kind) << c.text;
      EXPECT_EQ(choice.target, c.target) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(StoreChoice, NamesAServerWithoutItsPassword) {
  results::StoreChoice choice;
  std::string error;
  ASSERT_TRUE(
      results::ParseStoreChoice("postgresql://line:s3cret@db.local:5433/results", &choice, &error));
  EXPECT_EQ(results::Describe(choice), "the PostgreSQL server at db.local:5433/results");
}

TEST(ReportDay, TakesRealCalendarDaysOnly) {
  std::string start;
  std::string next;
  std::string error;
  ASSERT_TRUE(results::ParseDay("2024-02-29", &start, &next, &error)) << error;
  EXPECT_EQ(start, "2024-02-29T00:00:00.000Z");
  EXPECT_EQ(next, "2024-03-01T00:00:00.000Z");
  ASSERT_TRUE(results::ParseDay("2026-12-31", &start, &next, &error)) << error;
  EXPECT_EQ(next, "2027-01-01T00:00:00.000Z");
  for (const char* bad : {"2025-02-29", "2026-13-01", "2026-1-01", "2026-12-13x", "13.12.2026", "",
                          "2026-12-1 ", "2026- 1-01"}) {
    EXPECT_FALSE(results::ParseDay(bad, &start, &next, &error)) << bad;
    EXPECT_EQ(error, "expected a day as YYYY-MM-DD, got \"" + std::string(bad) + "\"");
  }
}

}  // namespace
