// The station writes one row per job: to results.db in its folder by default, to a PostgreSQL
// server when asked, through the spool while that server is away; and reports on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>

#include "os/digest.h"
#include "pg_server.h"
#include "results/store.h"
#include "station/station_fixture.h"

namespace {

using namespace stationtest;
using ::testing::HasSubstr;

// Each test copies the example station (settings, image and simulated camera) into dir_ and runs
// the station there. Rows reads back whatever a store holds.
class StationResults : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    // overwrite_existing lets the copy replace anything the base fixture already placed in dir_.
    fs::copy(EEPROM_EXAMPLE_STATION, dir_,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  // An empty Query returns every row. If the store cannot be opened, the expectation fails and an
  // empty vector comes back, so later size checks fail instead of indexing into nothing.
  std::vector<results::JobRecord> Rows(const results::StoreChoice& choice) {
    std::unique_ptr<results::Store> store;
    std::vector<results::JobRecord> rows;
    std::string error;
    EXPECT_TRUE(results::OpenStore(choice, &store, &error)) << error;
    if (store) {
      EXPECT_TRUE(store->Select({}, &rows, &error)) << error;
    }
    return rows;
  }
  std::vector<results::JobRecord> Rows() {
    // This is the default store: results.db in the station folder, read through SQLite.
    return Rows({results::StoreChoice::Kind::kSqlite, (dir_ / "results.db").string()});
  }
};

std::string HostName() {
  char name[256] = {};
  // The buffer starts zeroed and gethostname may use only size-1 bytes, so the name stays
  // terminated even if it is cut short.
  gethostname(name, sizeof(name) - 1);
  return name;
}

TEST_F(StationResults, EveryJobLeavesOneRowThatMatchesItsRun) {
  // Each row field below is checked against the run's --json summary, the simulated camera's fixed
  // identity or the station folder.
  const Outcome run = Factory("--json");
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json summary = nlohmann::json::parse(run.out);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  const results::JobRecord& row = rows[0];
  EXPECT_EQ(row.id, summary["record"]["id"]);
  EXPECT_EQ(summary["record"]["kept"], "stored");
  EXPECT_EQ(row.host, HostName());
  EXPECT_EQ(row.tool_version, "1.17");
  EXPECT_EQ(row.command, "factory");
  // A job outside a gang has no gang index. address stays empty because nothing differed.
  EXPECT_EQ(row.gang_index, std::nullopt);
  EXPECT_EQ(row.family, "bex");
  EXPECT_EQ(row.device_path, summary["camera"]["path"]);
  EXPECT_EQ(row.serial, "SimCamera");
  EXPECT_EQ(row.bus_port, "sim");
  EXPECT_EQ(row.vid, 0x5A1E);
  EXPECT_EQ(row.pid, 0xD172);
  EXPECT_EQ(row.image_name, "image.bin");
  EXPECT_EQ(row.image_size, summary["image"]["size"].get<uint64_t>());
  EXPECT_EQ(row.image_sha256, summary["image"]["sha256"]);
  EXPECT_EQ(row.result, "OK");
  EXPECT_EQ(row.reason, "ok");
  EXPECT_EQ(row.detail, "written and verified");
  EXPECT_EQ(row.address, std::nullopt);
  EXPECT_EQ(row.requests, summary["requests"].get<uint64_t>());
  EXPECT_EQ(row.session_log, (dir_ / "session.jsonl").string());
  // The timestamp is UTC to the millisecond with a trailing Z. Because the format is fixed-width,
  // comparing as strings orders by time, which is what the EXPECT_LE on the following lines relies
  // on.
  const std::regex utc("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");
  EXPECT_TRUE(std::regex_match(row.started_at, utc)) << row.started_at;
  EXPECT_TRUE(std::regex_match(row.ended_at, utc)) << row.ended_at;
  EXPECT_LE(row.started_at, row.ended_at);

  // The other jobs each add theirs; reading the memory into a file is not a job of the line.
  ASSERT_EQ(Station("verify --camera sim:SimCamera --no-wait").status, 0);
  ASSERT_EQ(Station("update --camera sim:UpdateCamera --no-wait").status, 0);
  ASSERT_EQ(Station("read --camera sim:SimCamera --family bex --out copy.bin --no-wait").status, 0);
  rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].command, "verify");
  EXPECT_EQ(rows[1].result, "OK");
  EXPECT_EQ(rows[1].reason, "ok");
  EXPECT_EQ(rows[2].command, "update");
  EXPECT_EQ(rows[2].result, "SUCCESS");
  EXPECT_EQ(rows[2].serial, "UpdateCamera");
  EXPECT_EQ(rows[2].session_log, "");
  // Each job gets its own id, even for the same camera.
  EXPECT_NE(rows[0].id, rows[1].id);
}

TEST_F(StationResults, VerifyRecordsTheImageAsItsFileHoldsIt) {
  // Bytes 0 and 1 are not the signature: verify compares with the signature in their place,
  // but the image a row names is the file's.
  Bytes image = Pattern(512);
  // Changing the first two bytes makes the file differ from what verify compares with. The
  // existing comment explains why the digest must still be the file's.
  image[0] = 0x12;
  image[1] = 0x34;
  WriteBytes(dir_ / "image.bin", image);
  ASSERT_EQ(Factory("--json").status, 0);
  const Outcome verify = Station("verify --camera sim:SimCamera --no-wait --json");
  ASSERT_EQ(verify.status, 0) << verify.err;
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // The factory row, the verify row and verify's JSON summary all carry the digest of the bytes on
  // disk.
  EXPECT_EQ(rows[0].image_sha256, os::Sha256Hex(image));
  EXPECT_EQ(rows[1].image_sha256, os::Sha256Hex(image));
  EXPECT_EQ(nlohmann::json::parse(verify.out)["image"]["sha256"], os::Sha256Hex(image));
}

TEST_F(StationResults, AnNgJobsRowSaysWhereAndWhatDifferedAsTheSessionLogDoes) {
  // The fault in the simulated camera's settings makes the compare step fail, so the job ends NG
  // with reason compare and exit status 1.
  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nEepromReadFlips=9:-1\n");
  const Outcome run = Factory("");
  ASSERT_EQ(run.status, 1) << run.err;
  const nlohmann::ordered_json outcome = OutcomeEvent(run);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, "NG");
  EXPECT_EQ(rows[0].reason, "compare");
  // address, expected and found come from the session log's outcome event, so the row and the log
  // must agree. The row's detail must also appear on stderr as the reason line.
  EXPECT_EQ(rows[0].address, outcome["address"].get<uint32_t>());
  EXPECT_EQ(rows[0].expected, outcome["expected"]);
  EXPECT_EQ(rows[0].found, outcome["found"]);
  EXPECT_THAT(run.err, HasSubstr("reason: " + rows[0].detail + "\n"));
}

TEST_F(StationResults, NoStoreOrNoJobMeansNoRow) {
  // --results none on the command line and Store=none in the settings both keep results.db from
  // being made.
  EXPECT_EQ(Factory("--results none").status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "results.db"));
  Write(dir_ / "Setting.ini", Read(dir_ / "Setting.ini") + "[Results]\nStore=none\n");
  EXPECT_EQ(Factory("").status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "results.db"));
  // No job started: nothing to record.
  const Outcome missing = Factory("--results sqlite:results.db --image missing.bin");
  // Status 2 means the job never started. Even with a store named, no row and no file appear.
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(fs::exists(dir_ / "results.db"));
}

TEST_F(StationResults, TheSettingsChooseTheStoreAndTheCommandLineWins) {
  const std::string settings = Read(dir_ / "Setting.ini");
  Write(dir_ / "Setting.ini", settings + "[Results]\nStore=sqlite:line.db\n");
  ASSERT_EQ(Factory("").status, 0);
  // A relative sqlite: path resolves inside the station folder, so line.db lands in dir_.
  EXPECT_EQ(Rows({results::StoreChoice::Kind::kSqlite, (dir_ / "line.db").string()}).size(), 1u);
  ASSERT_EQ(Factory("--results sqlite:other.db").status, 0);
  EXPECT_EQ(Rows({results::StoreChoice::Kind::kSqlite, (dir_ / "other.db").string()}).size(), 1u);
  // Neither run touched the default results.db, because a store choice replaces the default rather
  // than adding to it.
  EXPECT_FALSE(fs::exists(dir_ / "results.db"));

  // A store named wrongly is refused before any camera traffic.
  Write(dir_ / "Setting.ini", settings + "[Results]\nStore=line.db\n");
  const Outcome bad = Factory("");
  EXPECT_EQ(bad.status, 2);
  // A setting with no sqlite: prefix is an error (status 2), not a file name. The message is
  // printed twice: once after the program name and once as the reason line.
  EXPECT_EQ(bad.err,
            "eeprom-station: [Results] Store=: expected sqlite:FILE, postgresql://... or none, got "
            "\"line.db\"\nreason: [Results] Store=: expected sqlite:FILE, postgresql://... or "
            "none, got \"line.db\"\n");
}

TEST_F(StationResults, ARowNoStoreTakesFailsAGoodJobAndLeavesItsResultLine) {
  // results.db is a folder: SQLite cannot open it, as with a station folder it may not write.
  fs::create_directories(dir_ / "results.db");
  const Outcome good = Factory("");
  // The job itself succeeded and stdout still says OK, but a lost row turns the exit status to 1
  // and the outcome code to OK/record-lost.
  EXPECT_EQ(good.status, 1);
  EXPECT_EQ(good.out, "OK\n");
  const std::string lost =
      "the job's record could not be stored: results.db: unable to open "
      "database file";
  EXPECT_EQ(good.err, "eeprom-station: " + lost + "\nreason: " + lost + "\n");
  EXPECT_EQ(OutcomeCode(good), "OK/record-lost");

  // A job that failed keeps its own reason, and its status.
  Write(dir_ / "SimCamera" / "camera.ini", "[Faults]\nEepromReadFlips=9:-1\n");
  const Outcome ng = Factory("");
  EXPECT_EQ(ng.status, 1);
  EXPECT_EQ(ng.out, "NG\n");
  EXPECT_THAT(ng.err, HasSubstr("eeprom-station: " + lost + "\n"));
  // For a failed job the outcome keeps NG/compare. The lost record only adds a line to stderr.
  EXPECT_EQ(OutcomeCode(ng), "NG/compare");
}

// Each case names a file the run reads or writes, or a path inside the simulated camera's folder.
// Each is refused with status 2 before the job, and afterwards those files are unchanged and
// rows.db was never made.
TEST_F(StationResults, AStoreNeverTakesAFileTheRunReadsOrKeeps) {
  // SQLite would make a database of an empty file; each of these is refused before the job.
  Write(dir_ / "Result.log", "");
  const struct {
    std::string store;
    std::string says;
  } cases[] = {
      {"Setting.ini", "the results store Setting.ini is the settings file"},
      {"image.bin", "the results store image.bin is the image"},
      {"Result.log", "the results store Result.log is the result log"},
      {"session.jsonl", "the results store session.jsonl is the session log"},
      {"SimCamera/rows.db",
       "the results store SimCamera/rows.db lies in the simulated camera "
       "folder SimCamera"},
  };
  const std::string image = Read(dir_ / "image.bin");
  for (const auto& c : cases) {
    const Outcome run = Factory("--results sqlite:" + c.store);
    EXPECT_EQ(run.status, 2) << c.store;
    EXPECT_EQ(run.err, "eeprom-station: " + c.says + "\nreason: " + c.says + "\n");
  }
  // Result.log was created empty, so it still being empty shows that neither the store nor the
  // refused job wrote to it.
  EXPECT_EQ(Read(dir_ / "Result.log"), "");
  EXPECT_EQ(Read(dir_ / "image.bin"), image);
  EXPECT_FALSE(fs::exists(dir_ / "SimCamera" / "rows.db"));
}

TEST_F(StationResults, ARowLostToAFullDiskFailsTheGoodJobAndTheNextRunRecordsAgain) {
  // A camera and an image small enough to fit under the limit; the store does not.
  WriteBytes(dir_ / "small.bin", Pattern(256));
  // The settings are rewritten to just these keys and the simulated memory is made small, so the
  // image write and compare stay under the file-size limit.
  Write(dir_ / "Setting.ini", "[Setting]\nChipType=1\nNeedWriteEEPROM=1\nNeedCompare=1\n");
  Write(dir_ / "SimCamera" / "camera.ini", "[Camera]\nEepromSize=256\n");
  const std::string run = "factory --camera sim:SimCamera --no-wait --image small.bin --json";
  // The limit is set in the shell in front of this one command, so only this run has it. The write
  // to the database exceeds the limit and SQLite reports a disk I/O error.
  const Outcome full = Station(run, "ulimit -f 4 &&");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "eeprom-station: the job's record could not be stored: results.db: disk I/O error\n"
            "reason: the job's record could not be stored: results.db: disk I/O error\n");
  const nlohmann::json summary = nlohmann::json::parse(full.out);
  EXPECT_EQ(summary["result"], "OK");
  EXPECT_EQ(summary["reason"], "record-lost");
  // The summary still reports the job as OK, with reason record-lost and kept lost, and the exit
  // status is 1.
  EXPECT_EQ(summary["record"]["kept"], "lost");
  // What the full disk left behind does not stand in the way of the next run.
  const Outcome next = Station(run);
  ASSERT_EQ(next.status, 0) << next.err;
  const auto rows = Rows();
  // Exactly one row, from the next run: the limited run left no row behind, and whatever file it
  // did leave does not block the store from opening.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, nlohmann::json::parse(next.out)["record"]["id"]);
}

TEST_F(StationResults, GangChildrenEachWriteTheirOwnRowWithTheirIndex) {
  for (const char* name : {"CamA", "CamB", "CamC"}) fs::create_directories(dir_ / name);
  const Outcome run = Station(
      "gang factory --camera sim:CamA --camera sim:CamB --camera sim:CamC --no-wait --quiet "
      "--results sqlite:gang.db");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // If the children did not get the gang's --results, they would have fallen back to the default
  // results.db.
  EXPECT_FALSE(fs::exists(dir_ / "results.db")) << "the gang's --results did not reach a child";
  auto rows = Rows({results::StoreChoice::Kind::kSqlite, (dir_ / "gang.db").string()});
  ASSERT_EQ(rows.size(), 3u);
  // The children write at once, so their storage order is not fixed. Sorting by gang_index puts
  // the rows back in camera order.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.gang_index < b.gang_index; });
  const char* serials[] = {"CamA", "CamB", "CamC"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].gang_index, i);
    EXPECT_EQ(rows[i].command, "factory");
    EXPECT_EQ(rows[i].serial, serials[i]);
    EXPECT_EQ(rows[i].result, "OK");
  }
}

TEST_F(StationResults, APostgresOutageIsBridgedByTheSpool) {
  std::string error;
  auto server = pgtest::PgServer::Start({}, &error);
  ASSERT_TRUE(server) << error;
  const std::string store = "--results " + server->Url();
  const results::StoreChoice choice = {results::StoreChoice::Kind::kPostgres, server->Url()};

  ASSERT_EQ(Factory(store).status, 0);
  ASSERT_TRUE(server->Stop(&error)) << error;
  const Outcome away = Factory(store);
  // With the server stopped, the row waits in the spool, so the job still exits 0 and stderr says
  // where the row waits and why.
  EXPECT_EQ(away.status, 0) << "a row that waits is not lost";
  EXPECT_THAT(away.err,
              HasSubstr("eeprom-station: the job's record waits in results-spool.db: the "
                        "PostgreSQL server at 127.0.0.1:" +
                        std::to_string(server->port()) + "/postgres could not be used: "));
  const Outcome report_away = Station("report " + store);
  // A report needs the server itself, not the spool, so with the server away it fails with status
  // 2.
  EXPECT_EQ(report_away.status, 2);

  ASSERT_TRUE(server->Resume(&error)) << error;
  const Outcome back = Factory(store + " --json");
  EXPECT_EQ(back.status, 0);
  // When the server is back, the next run first forwards the one waiting row, then stores its own.
  EXPECT_THAT(back.err, HasSubstr("eeprom-station: 1 spooled record forwarded from "
                                  "results-spool.db\n"));
  const auto rows = Rows(choice);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].id, nlohmann::json::parse(back.out)["record"]["id"]);
  // Start times strictly increase across all three rows, so the forwarded row kept its original
  // start time, which falls between the other two runs.
  EXPECT_LT(rows[0].started_at, rows[1].started_at);
  EXPECT_LT(rows[1].started_at, rows[2].started_at);

  const Outcome report = Station("report --by family " + store);
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out,
            "family  jobs  ok  ng   yield  NG reasons\n"
            "bex        3   3   0  100.0%\n"
            "total      3   3   0  100.0%\n");
}

TEST_F(StationResults, APasswordComesFromThePassFileNeverFromTheCommandLine) {
  std::string error;
  // This server requires a password, and the URL in store carries none. A password can only reach
  // libpq through the file named by PGPASSFILE.
  auto server = pgtest::PgServer::Start({.password = true}, &error);
  ASSERT_TRUE(server) << error;
  const std::string store = "--results " + server->Url();
  Write(dir_ / "pgpass",
        "127.0.0.1:" + std::to_string(server->port()) + ":*:postgres:" + server->password() + "\n");
  // libpq ignores a password file that group or others can read, so the file is limited to its
  // owner.
  fs::permissions(dir_ / "pgpass", fs::perms::owner_read | fs::perms::owner_write);

  ::setenv("PGPASSFILE", (dir_ / "nothing").c_str(), 1);
  const Outcome without = Factory(store);
  // The connection fails for lack of a password, but the row is spooled, so the job still exits 0.
  EXPECT_EQ(without.status, 0);
  EXPECT_THAT(without.err, HasSubstr("no password supplied"));
  ::setenv("PGPASSFILE", (dir_ / "pgpass").c_str(), 1);
  const Outcome with = Factory(store);
  ::unsetenv("PGPASSFILE");
  EXPECT_EQ(with.status, 0);
  // With the password file the run connects, forwards the row spooled by the previous run, and
  // then stores its own. That makes two rows, read through a URL that includes the password.
  EXPECT_THAT(with.err, HasSubstr("1 spooled record forwarded"));
  EXPECT_EQ(Rows({results::StoreChoice::Kind::kPostgres,
                  "postgresql://postgres:" + server->password() +
                      "@127.0.0.1:" + std::to_string(server->port()) + "/postgres"})
                .size(),
            2u);
}

class StationReport : public StationResults {
 protected:
  // Writes one finished factory row per entry straight into results.db, each starting at ten
  // o'clock on the given day and lasting four seconds. A reason of "ok" makes the result OK; any
  // other reason makes it NG.
  void Seed(const std::vector<std::tuple<std::string, std::string, std::string>>& jobs) {
    std::unique_ptr<results::Store> store;
    std::string error;
    ASSERT_TRUE(results::OpenStore(
        {results::StoreChoice::Kind::kSqlite, (dir_ / "results.db").string()}, &store, &error))
        << error;
    int n = 0;
    for (const auto& [day, serial, reason] : jobs) {
      results::JobRecord r;
      // The id is eleven zeros followed by n, so ids stay distinct. From n of ten upward, the id
      // simply gains a character.
      r.id = "6b1c2d3e-4f50-4617-8283-00000000000" + std::to_string(n++);
      r.host = "line-1";
      r.tool_version = "1.17";
      r.command = "factory";
      r.family = "cyl";
      r.serial = serial;
      r.image_name = "fw.bin";
      r.image_sha256 = "0123456789abcdef";
      r.result = reason == "ok" ? "OK" : "NG";
      r.reason = reason;
      r.detail = reason == "ok" ? "written and verified" : "the memory refused a page";
      r.started_at = day + "T10:00:00.000Z";
      r.ended_at = day + "T10:00:04.000Z";
      ASSERT_TRUE(store->Insert(r, &error)) << error;
    }
  }
};

TEST_F(StationReport, GivesYieldPerGroupWithinTheDaysAsked) {
  Seed({{"2026-12-11", "A", "ok"},
        {"2026-12-12", "B", "write"},
        {"2026-12-12", "C", "ok"},
        {"2026-12-13", "B", "ok"}});
  const Outcome all = Station("report");
  EXPECT_EQ(all.status, 0) << all.err;
  // Four jobs, one of them NG for write, give a total yield of 3/4 = 75.0%. The middle day has two
  // jobs, one NG, so 50.0%, and its NG reasons are listed with their counts.
  EXPECT_EQ(all.out,
            "day         jobs  ok  ng   yield  NG reasons\n"
            "2026-12-11     1   1   0  100.0%\n"
            "2026-12-12     2   1   1   50.0%  write 1\n"
            "2026-12-13     1   1   0  100.0%\n"
            "total          4   3   1   75.0%  write 1\n");
  const Outcome days = Station("report --since 2026-12-12 --until 2026-12-12 --csv");
  EXPECT_EQ(days.status, 0) << days.err;
  // --since and --until are inclusive days, so giving the same day for both selects that day
  // alone. The CSV has CRLF line ends, yield as a fraction with four decimals, and reasons as
  // name=count.
  EXPECT_EQ(days.out, "day,jobs,ok,ng,yield,ng_reasons\r\n2026-12-12,2,1,1,0.5000,write=1\r\n");
  const Outcome history = Station("report --serial B");
  EXPECT_EQ(history.status, 0) << history.err;
  // --serial lists that serial's jobs in start order, one line each. The image shows as its name
  // followed by the first twelve hex digits of its digest.
  EXPECT_EQ(history.out,
            "started (UTC)             station  command  family  image                result  "
            "reason  detail\n"
            "2026-12-12T10:00:00.000Z  line-1   factory  cyl     fw.bin 0123456789ab  NG      "
            "write   the memory refused a page\n"
            "2026-12-13T10:00:00.000Z  line-1   factory  cyl     fw.bin 0123456789ab  OK      "
            "ok      written and verified\n");
  const Outcome json = Station("report --by station --json");
  // Grouping by station puts all four seeded rows under their one host, line-1.
  EXPECT_EQ(json.out,
            "{\"by\":\"station\",\"groups\":[{\"group\":\"line-1\",\"jobs\":4,\"ok\":3,\"ng\":1,"
            "\"yield\":0.75,\"reasons\":{\"write\":1}}],\"total\":{\"jobs\":4,\"ok\":3,\"ng\":1,"
            "\"yield\":0.75,\"reasons\":{\"write\":1}}}\n");
}

// Each case exits with status 2, prints nothing on stdout, and gives its own reason on stderr: no
// store file, no store chosen, and a day that does not exist.
TEST_F(StationReport, SaysWhyItCannotReport) {
  const struct {
    std::string args;
    std::string err;
  } cases[] = {
      {"report", "eeprom-station: results.db: no such file: no job was recorded there\n"},
      {"report --results none", "eeprom-station: no results store is chosen (--results none)\n"},
      {"report --results sqlite:results.db --since 2026-02-30",
       "eeprom-station: --since: expected a day as YYYY-MM-DD, got \"2026-02-30\"\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Station(c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
  // A report only reads. Looking for a missing SQLite file must not create it.
  EXPECT_FALSE(fs::exists(dir_ / "results.db")) << "a report made the file it looked for";
}

}  // namespace
