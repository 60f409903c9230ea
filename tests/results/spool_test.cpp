// Rows made while the PostgreSQL server is away wait in the local spool and reach the server,
// in order and once, when a later run finds it again. The server is really stopped and
// started.
#include "results/spool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "pg_server.h"
#include "results/recorder.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Kept = results::RecordResult::Kept;

// Builds a minimal job row whose id and serial both come from n, so rows with different n never
// share an id and two calls with the same n give the same id. For example, Row(7) has serial
// "CAM-7" and an id whose last twelve characters are 000000000007.
results::JobRecord Row(int n) {
  results::JobRecord r;
  char id[40];
  // The fixed prefix is 24 characters and %012d adds at least 12 digits, so an id is 36 characters
  // plus the terminator, which fits the 40-byte buffer for any n of up to twelve digits.
  std::snprintf(id, sizeof(id), "5b1c2d3e-4f50-4617-8283-%012d", n);
  r.id = id;
  r.host = "line-1";
  r.tool_version = "1.17";
  r.command = "factory";
  r.serial = "CAM-" + std::to_string(n);
  r.result = "OK";
  r.reason = "ok";
  r.detail = "written and verified";
  r.started_at = "2026-12-13T08:00:00.000Z";
  r.ended_at = "2026-12-13T08:00:01.000Z";
  return r;
}

// Each test gets a server of its own and a spool path in its own scratch folder. choice_ sends
// RecordJob to that server, and spool_ is where rows wait while the server cannot be used.
class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = pgtest::PgServer::Start({}, &error);
    // A failed ASSERT in SetUp ends the test before any test body reads server_.
    ASSERT_TRUE(server_) << error;
    choice_ = {results::StoreChoice::Kind::kPostgres, server_->Url()};
    // This is only a path: the library makes the file. The first test depends on that by expecting
    // no file after a row was stored directly.
    spool_ = (scratch_ / "results-spool.db").string();
  }

  // The serials the server has, in the order it stored them.
  std::vector<std::string> ServerSerials() {
    std::vector<std::vector<std::string>> rows;
    std::string error;
    // Ordering by seq gives the server's own arrival order, which is what the in-order checks
    // compare against.
    EXPECT_TRUE(server_->Query("SELECT serial FROM job ORDER BY seq", &rows, &error)) << error;
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row[0]);
    return out;
  }

  // Opens the spool file afresh on each call, so it sees what earlier RecordJob calls left on
  // disk. The empty Query selects every waiting row. If the open fails, the expectation fails and
  // an empty list comes back.
  std::vector<std::string> SpoolSerials() {
    std::unique_ptr<results::Spool> spool;
    std::vector<results::JobRecord> rows;
    std::string error;
    EXPECT_TRUE(results::OpenSpool(spool_, &spool, &error)) << error;
    if (spool) {
      EXPECT_TRUE(spool->Select({}, &rows, &error)) << error;
    }
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.serial);
    return out;
  }

  tsupport::ScratchDir scratch_{"results_spool", tsupport::ScratchDir::Cwd::kStay};
  std::unique_ptr<pgtest::PgServer> server_;
  results::StoreChoice choice_;
  std::string spool_;
};

TEST_F(SpoolTest, AnOutageLosesNothingAndDoublesNothing) {
  std::string error;
  ASSERT_EQ(results::RecordJob(choice_, Row(1), spool_).kept, Kept::kStored);
  // A row the server took straight away must not make a spool file.
  EXPECT_FALSE(fs::exists(spool_)) << "a spool made while the server answered";

  // Stop really stops the server, so each following RecordJob fails to connect and has to spool
  // its row.
  ASSERT_TRUE(server_->Stop(&error)) << error;
  for (int n = 2; n <= 4; ++n) {
    const results::RecordResult kept = results::RecordJob(choice_, Row(n), spool_);
    EXPECT_EQ(kept.kept, Kept::kSpooled) << n;
    // Only the prefix is fixed: it names host, port and database from the URL, and the connection
    // error that follows the colon is left unchecked.
    EXPECT_THAT(kept.problem, ::testing::StartsWith("the PostgreSQL server at 127.0.0.1:" +
                                                    std::to_string(server_->port()) +
                                                    "/postgres could not be used: "));
  }
  EXPECT_THAT(SpoolSerials(), ::testing::ElementsAre("CAM-2", "CAM-3", "CAM-4"));

  // The URL in choice_ stays valid after Resume, and CAM-1 is still on the server afterwards, so
  // the server comes back with its data.
  ASSERT_TRUE(server_->Resume(&error)) << error;
  const results::RecordResult kept = results::RecordJob(choice_, Row(5), spool_);
  EXPECT_EQ(kept.kept, Kept::kStored);
  // forwarded counts only spooled rows, not the run's own row: three rows waited, so the value is
  // 3.
  EXPECT_EQ(kept.forwarded, 3);
  EXPECT_THAT(ServerSerials(), ::testing::ElementsAre("CAM-1", "CAM-2", "CAM-3", "CAM-4", "CAM-5"));
  EXPECT_THAT(SpoolSerials(), ::testing::IsEmpty());

  // Nothing waits any more: the next run forwards nothing and stores its own row.
  const results::RecordResult next = results::RecordJob(choice_, Row(6), spool_);
  EXPECT_EQ(next.kept, Kept::kStored);
  EXPECT_EQ(next.forwarded, 0);
  // Five rows from before plus Row(6), and no spooled row sent a second time.
  EXPECT_EQ(ServerSerials().size(), 6u);
}

TEST_F(SpoolTest, ARowTheServerHasAlreadyIsNotStoredTwice) {
  // A run that died after the server took a row and before the spool let it go.
  std::string error;
  ASSERT_EQ(results::RecordJob(choice_, Row(1), spool_).kept, Kept::kStored);
  std::unique_ptr<results::Spool> spool;
  ASSERT_TRUE(results::OpenSpool(spool_, &spool, &error)) << error;
  // Row(1) is now both on the server and in the spool, with the same id. Forwarding must not
  // duplicate it on the server, yet forwarded below still counts 2, because both spooled rows
  // count as sent.
  ASSERT_TRUE(spool->Insert(Row(1), &error)) << error;
  ASSERT_TRUE(spool->Insert(Row(2), &error)) << error;
  // Closes this handle before RecordJob opens the same spool file itself.
  spool.reset();

  const results::RecordResult kept = results::RecordJob(choice_, Row(3), spool_);
  EXPECT_EQ(kept.kept, Kept::kStored);
  EXPECT_EQ(kept.forwarded, 2);
  EXPECT_THAT(ServerSerials(), ::testing::ElementsAre("CAM-1", "CAM-2", "CAM-3"));
}

TEST_F(SpoolTest, ManyWaitingRowsGoInBatchesAndInOrder) {
  std::string error;
  ASSERT_TRUE(server_->Stop(&error)) << error;
  constexpr int kWaiting = 450;  // more than two batches
  {
    std::unique_ptr<results::Spool> spool;
    ASSERT_TRUE(results::OpenSpool(spool_, &spool, &error)) << error;
    // These rows go into the spool directly, without RecordJob, so only their order of insertion
    // decides the expected order.
    for (int n = 0; n < kWaiting; ++n) ASSERT_TRUE(spool->Insert(Row(n), &error)) << error;
  }
  ASSERT_TRUE(server_->Resume(&error)) << error;
  const results::RecordResult kept = results::RecordJob(choice_, Row(kWaiting), spool_);
  EXPECT_EQ(kept.kept, Kept::kStored);
  // A single run forwards all 450 waiting rows. The server's seq order must match insertion order
  // 0 to 449, so batches leave oldest first, and CAM-450, the run's own row, comes last.
  EXPECT_EQ(kept.forwarded, kWaiting);
  std::vector<std::string> expected;
  for (int n = 0; n <= kWaiting; ++n) expected.push_back("CAM-" + std::to_string(n));
  EXPECT_EQ(ServerSerials(), expected);
}

TEST_F(SpoolTest, AGangComingBackTogetherForwardsEachWaitingRowOnceAndFirst) {
  // A gang's children all reach the server again at once: one of them forwards what waits,
  // the others find it gone; every waiting row arrives once, before any of their own.
  std::string error;
  ASSERT_TRUE(server_->Stop(&error)) << error;
  constexpr int kWaiting = 300;
  for (int n = 0; n < kWaiting; ++n) {
    // Each of the 300 rows goes through RecordJob while the server is down, so each one is spooled
    // and none is lost.
    ASSERT_EQ(results::RecordJob(choice_, Row(n), spool_).kept, Kept::kSpooled) << n;
  }
  ASSERT_TRUE(server_->Resume(&error)) << error;
  constexpr int kChildren = 4;
  std::vector<results::RecordResult> kept(kChildren);
  std::vector<std::thread> children;
  for (int c = 0; c < kChildren; ++c) {
    // Each thread takes c by value and the rest by reference. Each thread writes only its own slot
    // of kept, so the vector needs no lock.
    children.emplace_back([&, c] { kept[c] = results::RecordJob(choice_, Row(1000 + c), spool_); });
  }
  for (auto& t : children) t.join();
  int forwarded = 0;
  for (const auto& k : kept) {
    EXPECT_EQ(k.kept, Kept::kStored) << k.problem;
    // How the forwarding is split among the children is not fixed, so only the sum is checked. It
    // must be exactly 300: no row missed and none sent twice.
    forwarded += k.forwarded;
  }
  EXPECT_EQ(forwarded, kWaiting);
  const std::vector<std::string> serials = ServerSerials();
  ASSERT_EQ(serials.size(), static_cast<std::size_t>(kWaiting + kChildren));
  // This is checked by position. The first 300 server rows must be the spooled rows in their
  // original order.
  for (int n = 0; n < kWaiting; ++n) EXPECT_EQ(serials[n], "CAM-" + std::to_string(n));
  EXPECT_THAT(std::vector<std::string>(serials.begin() + kWaiting, serials.end()),
              ::testing::UnorderedElementsAre("CAM-1000", "CAM-1001", "CAM-1002", "CAM-1003"));
  EXPECT_THAT(SpoolSerials(), ::testing::IsEmpty());
}

TEST_F(SpoolTest, ARowTheServerRefusesWaitsAfterTheOthers) {
  // The server answers but will not take rows (a role without the right to insert): the rows
  // wait, in order, and every run says why.
  std::string error;
  ASSERT_EQ(results::RecordJob(choice_, Row(1), spool_).kept, Kept::kStored);
  std::vector<std::vector<std::string>> rows;
  // The new role can log in and read, but cannot insert. Connecting succeeds and the insert fails,
  // which tests the server-answers-but-refuses path rather than an outage.
  ASSERT_TRUE(
      server_->Query("CREATE ROLE station LOGIN; GRANT SELECT ON job, schema_version TO "
                     "station",
                     &rows, &error))
      << error;
  // This URL has no password and targets the new role on the same server, so only its rights
  // differ from choice_.
  const results::StoreChoice station = {
      results::StoreChoice::Kind::kPostgres,
      "postgresql://station@127.0.0.1:" + std::to_string(server_->port()) + "/postgres"};
  for (int n = 2; n <= 3; ++n) {
    const results::RecordResult kept = results::RecordJob(station, Row(n), spool_);
    EXPECT_EQ(kept.kept, Kept::kSpooled);
    EXPECT_THAT(kept.problem, ::testing::HasSubstr("permission denied for table job"));
  }
  EXPECT_THAT(SpoolSerials(), ::testing::ElementsAre("CAM-2", "CAM-3"));
  // An insert also needs the sequence behind the seq column, which follows PostgreSQL's
  // table_column_seq naming. Without USAGE on it, the insert would still be refused.
  ASSERT_TRUE(
      server_->Query("GRANT INSERT ON job TO station; GRANT USAGE ON SEQUENCE job_seq_seq "
                     "TO station",
                     &rows, &error))
      << error;
  const results::RecordResult kept = results::RecordJob(station, Row(4), spool_);
  EXPECT_EQ(kept.kept, Kept::kStored);
  // Both waiting rows go in ahead of CAM-4. CAM-1 was stored earlier under the default role.
  EXPECT_EQ(kept.forwarded, 2);
  EXPECT_THAT(ServerSerials(), ::testing::ElementsAre("CAM-1", "CAM-2", "CAM-3", "CAM-4"));
}

TEST_F(SpoolTest, TextThatIsNotUtf8ReachesTheServerWithReplacements) {
  // A Latin-1 serial number would be refused by a UTF-8 server for ever, waiting in the spool.
  results::JobRecord row = Row(1);
  row.serial = "CAM-\xE9";
  row.device_path = "/dev/\xFF";
  // Bytes that are not UTF-8 are not refused. The row is stored at once instead of being spooled.
  const results::RecordResult kept = results::RecordJob(choice_, row, spool_);
  EXPECT_EQ(kept.kept, Kept::kStored) << kept.problem;
  std::vector<std::vector<std::string>> rows;
  std::string error;
  ASSERT_TRUE(server_->Query("SELECT serial, device_path FROM job", &rows, &error)) << error;
  EXPECT_EQ(rows,
            (std::vector<std::vector<std::string>>{{"CAM-\xEF\xBF\xBD", "/dev/\xEF\xBF\xBD"}}));
}

TEST_F(SpoolTest, NoServerAndNoSpoolIsALostRowThatSaysBoth) {
  std::string error;
  ASSERT_TRUE(server_->Stop(&error)) << error;
  // The spool's parent folder does not exist, so the spool cannot be opened at all.
  const std::string nowhere = (scratch_ / "missing" / "results-spool.db").string();
  const results::RecordResult kept = results::RecordJob(choice_, Row(1), nowhere);
  EXPECT_EQ(kept.kept, Kept::kLost);
  EXPECT_THAT(kept.problem, ::testing::HasSubstr("could not be used"));
  // The spool error names the path twice: once in RecordJob's sentence, and again as the prefix of
  // the SQLite open error. It is joined to the server's problem with "; ".
  EXPECT_THAT(kept.problem, ::testing::HasSubstr("; the spool " + nowhere +
                                                 " could not take it either: " + nowhere +
                                                 ": unable to open database file"));
}

}  // namespace
