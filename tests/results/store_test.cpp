// Both back ends behind the one interface: a table of the same cases on a real SQLite file and
// on a real PostgreSQL server started for the test.
#include "results/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "pg_server.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// This is the parameter of StoreTest: each TEST_P below runs once against SQLite and once against
// PostgreSQL.
enum class Backend { kSqlite, kPostgres };

// Sets every field, using values that break careless storage: backslashes and braces in the device
// path, quotes in the image name, a non-ASCII serial, and an address at the top of the unsigned
// 32-bit range. Any quoting or width loss then shows up as an inequality.
results::JobRecord FullRecord(const std::string& id) {
  results::JobRecord r;
  r.id = id;
  r.host = "line-3";
  r.tool_version = "1.17";
  r.command = "factory";
  r.gang_index = 3;
  r.family = "cyl";
  r.device_path = "\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d}\\global";
  r.bus_port = "1-2.3";
  r.vid = 0x5A1E;
  r.pid = 0xD172;
  r.serial = "CAM-\xC3\xA9-1";  // not only ASCII
  r.image_name = "fw 'v2'.bin";
  r.image_size = 131072;
  r.image_sha256 = "0b6fb704ad5d61f8d7c2eee261f5cc80367b16b17b177e15fb46ce52132c602e";
  r.result = "NG";
  r.reason = "compare";
  r.detail = "compare failed at 0x0104: expected 5a, read a5 (attempt 2 of 2)";
  r.address = 0xFFFFFFFF;
  r.expected = "5a";
  r.found = "a5";
  r.requests = 20916;
  r.started_at = "2026-12-13T08:15:02.123Z";
  r.ended_at = "2026-12-13T08:15:06.004Z";
  r.session_log = "/var/log/line/0-CAM-1.jsonl";
  return r;
}

// What a run that knew little leaves: no camera, no image, no gang.
results::JobRecord SparseRecord(const std::string& id) {
  // Fields not set here must come back unset, not as zero or an empty string, for the round-trip
  // equality check to hold.
  results::JobRecord r;
  r.id = id;
  r.host = "line-3";
  r.tool_version = "1.17";
  r.command = "update";
  r.result = "ERROR";
  r.reason = "no-camera";
  r.detail = "no camera found (0 video devices)";
  r.started_at = "2026-12-14T00:00:00.000Z";
  r.ended_at = "2026-12-14T00:00:00.001Z";
  return r;
}

class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // For PostgreSQL, each test starts a server of its own. For SQLite, it uses a file in the
  // scratch folder. After this, the tests reach either one only through OpenStore and choice_.
  void SetUp() override {
    if (GetParam() == Backend::kPostgres) {
      std::string error;
      server_ = pgtest::PgServer::Start({}, &error);
      ASSERT_TRUE(server_) << error;
      choice_ = {results::StoreChoice::Kind::kPostgres, server_->Url()};
    } else {
      choice_ = {results::StoreChoice::Kind::kSqlite, (scratch_ / "results.db").string()};
    }
  }

  // Returns null after a failed expectation if the store cannot be opened, so callers check the
  // pointer before use.
  std::unique_ptr<results::Store> Open() {
    std::unique_ptr<results::Store> store;
    std::string error;
    EXPECT_TRUE(results::OpenStore(choice_, &store, &error)) << error;
    return store;
  }

  std::vector<results::JobRecord> All(results::Query query = {}) {
    std::vector<results::JobRecord> rows;
    std::string error;
    // Opens a new connection for each read, so it sees only what earlier writers committed.
    auto store = Open();
    if (store) {
      EXPECT_TRUE(store->Select(query, &rows, &error)) << error;
    }
    return rows;
  }

  tsupport::ScratchDir scratch_{"results_store", tsupport::ScratchDir::Cwd::kStay};
  std::unique_ptr<pgtest::PgServer> server_;
  results::StoreChoice choice_;
};

TEST_P(StoreTest, KeepsEveryFieldOfARowAsItWasGiven) {
  std::string error;
  {
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Insert(FullRecord("0b1c2d3e-4f50-4617-8283-949596979899"), &error)) << error;
    ASSERT_TRUE(store->Insert(SparseRecord("1b1c2d3e-4f50-4617-8283-949596979899"), &error))
        << error;
  }
  const auto rows = All();
  ASSERT_EQ(rows.size(), 2u);
  // Rows come back in insertion order, each one equal to what was inserted, field by field.
  EXPECT_EQ(rows[0], FullRecord("0b1c2d3e-4f50-4617-8283-949596979899"));
  EXPECT_EQ(rows[1], SparseRecord("1b1c2d3e-4f50-4617-8283-949596979899"));
}

TEST_P(StoreTest, StoresARowForwardedTwiceOnce) {
  std::string error;
  auto store = Open();
  ASSERT_TRUE(store);
  const auto row = FullRecord("2b1c2d3e-4f50-4617-8283-949596979899");
  ASSERT_TRUE(store->Insert(row, &error)) << error;
  auto again = row;
  again.result = "OK";  // whatever it says, the id was stored already
  // Inserting the same id again succeeds and changes nothing: the first row, with result NG,
  // stays.
  ASSERT_TRUE(store->Insert(again, &error)) << error;
  const auto rows = All();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, "NG");
}

TEST_P(StoreTest, SelectsByStartTimeSerialAndCount) {
  std::string error;
  auto store = Open();
  ASSERT_TRUE(store);
  const char* starts[] = {"2026-12-12T23:59:59.999Z", "2026-12-13T00:00:00.000Z",
                          "2026-12-13T12:00:00.000Z", "2026-12-14T00:00:00.000Z"};
  for (int i = 0; i < 4; ++i) {
    // The ids differ only in their last digit, i.
    auto row = FullRecord("3b1c2d3e-4f50-4617-8283-94959697989" + std::to_string(i));
    row.started_at = starts[i];
    row.serial = i % 2 == 0 ? "EVEN" : "ODD";
    ASSERT_TRUE(store->Insert(row, &error)) << error;
  }
  const auto starts_of = [](const std::vector<results::JobRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.started_at);
    return out;
  };
  results::Query day;
  day.since = "2026-12-13T00:00:00.000Z";
  day.before = "2026-12-14T00:00:00.000Z";
  // since is inclusive and before is exclusive: the row exactly at since is included, the row
  // exactly at before is not, and the row a millisecond before since is left out.
  EXPECT_THAT(starts_of(All(day)), ::testing::ElementsAre(starts[1], starts[2]));
  results::Query serial;
  serial.serial = "ODD";
  // Odd i gives serial "ODD", so the second and fourth rows match.
  EXPECT_THAT(starts_of(All(serial)), ::testing::ElementsAre(starts[1], starts[3]));
  results::Query first;
  first.limit = 3;
  // limit keeps the first three rows in start order.
  EXPECT_THAT(starts_of(All(first)), ::testing::ElementsAre(starts[0], starts[1], starts[2]));
}

TEST_P(StoreTest, WritersInParallelEachGetTheirRowsIn) {
  // A gang's children: each its own connection, all at once, into a store nobody made yet.
  constexpr int kWriters = 4;
  constexpr int kRows = 25;
  std::vector<std::thread> writers;
  std::vector<std::string> errors(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    // Each writer opens a new store for each row, so 100 opens race one another, including the
    // first ones that create the tables. Each writer fills only its own error slot, and the first
    // failure ends that writer with the slot non-empty.
    writers.emplace_back([this, w, &errors] {
      for (int i = 0; i < kRows; ++i) {
        std::unique_ptr<results::Store> store;
        char id[40];
        // The 24-character prefix plus two six-digit fields gives 36 characters, which fits the
        // buffer and keeps each writer's ids apart.
        std::snprintf(id, sizeof(id), "4b1c2d3e-4f50-4617-8283-%06d%06d", w, i);
        if (!results::OpenStore(choice_, &store, &errors[w]) ||
            !store->Insert(FullRecord(id), &errors[w])) {
          return;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(All().size(), static_cast<std::size_t>(kWriters * kRows));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) {
                           return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
                         });

// What the schema's version table says, through the database's own client library.
std::vector<std::string> SqliteColumn(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  // Opened read-only, so the check cannot change the file.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int, char** values, char**) {
          // Keeps only the first column of each row, and turns SQL NULL into the text "NULL".
          static_cast<std::vector<std::string>*>(o)->push_back(values[0] ? values[0] : "NULL");
          return 0;
        },
        &out, nullptr);
  }
  // sqlite3_open_v2 may hand back a handle even when the open fails, and closing a null handle
  // does nothing, so closing here is needed on every path.
  sqlite3_close(db);
  return out;
}

TEST(SqliteStore, MakesItsTablesOnceInWalMode) {
  tsupport::ScratchDir scratch("results_sqlite", tsupport::ScratchDir::Cwd::kStay);
  const fs::path file = scratch / "results.db";
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<results::Store> store;
    std::string error;
    ASSERT_TRUE(
        results::OpenStore({results::StoreChoice::Kind::kSqlite, file.string()}, &store, &error))
        << error;
  }
  // Three opens still leave a single version row: the schema is made only on the first open.
  EXPECT_THAT(SqliteColumn(file, "SELECT version FROM schema_version"),
              ::testing::ElementsAre("1"));
  // The journal mode is stored in the database file, so a separate read-only connection reports
  // wal.
  EXPECT_THAT(SqliteColumn(file, "PRAGMA journal_mode"), ::testing::ElementsAre("wal"));
}

TEST(SqliteStore, SaysWhyAFileCannotBeAStore) {
  tsupport::ScratchDir scratch("results_sqlite", tsupport::ScratchDir::Cwd::kStay);
  scratch.Write("notes.txt", std::string(4096, 'x'));
  fs::create_directories(scratch / "locked");
  fs::permissions(scratch / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores directory permissions, so the locked case would open successfully and is skipped.
  const bool root = ::geteuid() == 0;
  const struct {
    fs::path file;
    std::string says;
  } cases[] = {
      {scratch / "notes.txt", "file is not a database"},
      {scratch / "missing" / "results.db", "unable to open database file"},
      {scratch / "locked" / "results.db", root ? "" : "unable to open database file"},
  };
  for (const auto& c : cases) {
    if (c.says.empty()) continue;  // root writes anywhere
    std::unique_ptr<results::Store> store;
    std::string error;
    EXPECT_FALSE(
        results::OpenStore({results::StoreChoice::Kind::kSqlite, c.file.string()}, &store, &error))
        << c.file;
    EXPECT_EQ(error, c.file.string() + ": " + c.says);
  }
  // A file that is not a database is refused without being touched: its size is unchanged.
  EXPECT_EQ(fs::file_size(scratch / "notes.txt"), 4096u);
}

TEST(PostgresStore, MakesItsTablesOnceUnderConcurrentFirstUse) {
  std::string error;
  auto server = pgtest::PgServer::Start({}, &error);
  ASSERT_TRUE(server) << error;
  std::vector<std::thread> stations;
  std::vector<std::string> errors(4);
  for (int i = 0; i < 4; ++i) {
    // Four threads each open a store at once on a fresh server. Each must succeed even though only
    // one of them can create the tables.
    stations.emplace_back([&, i] {
      std::unique_ptr<results::Store> store;
      results::OpenStore({results::StoreChoice::Kind::kPostgres, server->Url()}, &store,
                         &errors[i]);
    });
  }
  for (auto& t : stations) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(server->Query("SELECT version FROM schema_version", &rows, &error)) << error;
  // Exactly one version row, however many first opens overlapped.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(PostgresStore, AServerThatIsNotThereIsAnErrorSoon) {
  // A port nobody listens on: refused at once, not after a wait.
  std::unique_ptr<results::Store> store;
  std::string error;
  EXPECT_FALSE(results::OpenStore(
      {results::StoreChoice::Kind::kPostgres, "postgresql://postgres@127.0.0.1:1/postgres"}, &store,
      &error));
  EXPECT_THAT(error, ::testing::HasSubstr("127.0.0.1"));
}

TEST(PostgresStore, ARoleWithoutRightsGetsTheServersReason) {
  std::string error;
  auto server = pgtest::PgServer::Start({}, &error);
  ASSERT_TRUE(server) << error;
  std::vector<std::vector<std::string>> rows;
  // Removing CREATE on public from PUBLIC leaves the new role unable to make tables. OpenStore
  // makes its tables on first use, so it must fail.
  ASSERT_TRUE(server->Query("CREATE ROLE visitor LOGIN; REVOKE CREATE ON SCHEMA public FROM PUBLIC",
                            &rows, &error))
      << error;
  std::unique_ptr<results::Store> store;
  const std::string url =
      "postgresql://visitor@127.0.0.1:" + std::to_string(server->port()) + "/postgres";
  EXPECT_FALSE(results::OpenStore({results::StoreChoice::Kind::kPostgres, url}, &store, &error));
  // The error carries the server's own permission message, not a generic failure.
  EXPECT_THAT(error, ::testing::HasSubstr("permission denied"));
}

}  // namespace
