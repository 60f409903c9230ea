// What recording one job costs the station once the job has ended: opening the store, checking
// its schema, inserting the row and closing, as every run does; against an insert on a
// connection kept open. The PostgreSQL server runs on this machine with fsync on.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pg_server.h"
#include "results/recorder.h"
#include "results/store.h"

namespace {

namespace fs = std::filesystem;

results::JobRecord Row() {
  results::JobRecord r;
  r.id = results::NewRecordId();
  r.host = "line-1";
  r.tool_version = "1.17";
  r.command = "factory";
  r.family = "cyl";
  r.device_path = "/dev/bus/usb/001/004";
  r.bus_port = "1-2.3";
  r.vid = 0x5A1E;
  r.pid = 0xD172;
  r.serial = "CAM-000123";
  r.image_name = "fw.bin";
  r.image_size = 131072;
  r.image_sha256 = "0b6fb704ad5d61f8d7c2eee261f5cc80367b16b17b177e15fb46ce52132c602e";
  r.result = "OK";
  r.reason = "ok";
  r.detail = "written and verified";
  r.requests = 20916;
  r.started_at = "2026-12-13T08:15:02.123Z";
  r.ended_at = "2026-12-13T08:15:06.004Z";
  r.session_log = "/srv/line/logs/0-CAM-000123.jsonl";
  return r;
}

// A folder on the same disk as the station's folder would be (the working directory), not
// /tmp, which may be memory.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::current_path() / "results_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void Record(benchmark::State& state, const results::StoreChoice& choice, const std::string& spool) {
  for (auto _ : state) {
    const results::RecordResult kept = results::RecordJob(choice, Row(), spool);
    if (kept.kept == results::RecordResult::Kept::kLost) {
      state.SkipWithError(kept.problem.c_str());
      return;
    }
  }
}

void BM_RecordSqlite(benchmark::State& state) {
  Folder folder;
  Record(state, {results::StoreChoice::Kind::kSqlite, (folder.path() / "results.db").string()}, "");
}
BENCHMARK(BM_RecordSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

std::unique_ptr<pgtest::PgServer> Server(benchmark::State& state, bool password) {
  std::string error;
  auto server = pgtest::PgServer::Start({.password = password, .fsync = true}, &error);
  if (!server) state.SkipWithError(error.c_str());
  return server;
}

void BM_RecordPostgres(benchmark::State& state) {
  const bool password = state.range(0) != 0;
  Folder folder;
  auto server = Server(state, password);
  if (!server) return;
  if (password) {
    const fs::path file = folder.path() / "pgpass";
    std::ofstream(file) << "127.0.0.1:" << server->port() << ":*:postgres:" << server->password()
                        << "\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    setenv("PGPASSFILE", file.c_str(), 1);
  }
  Record(state, {results::StoreChoice::Kind::kPostgres, server->Url()},
         (folder.path() / "results-spool.db").string());
  state.SetLabel(password ? "scram-sha-256 password" : "trust");
  unsetenv("PGPASSFILE");
}
BENCHMARK(BM_RecordPostgres)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The server away: the connection is refused and the row goes to the spool.
void BM_RecordPostgresServerAway(benchmark::State& state) {
  Folder folder;
  Record(state, {results::StoreChoice::Kind::kPostgres, "postgresql://postgres@127.0.0.1:1/x"},
         (folder.path() / "results-spool.db").string());
}
BENCHMARK(BM_RecordPostgresServerAway)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertOnOpenConnection(benchmark::State& state) {
  auto server = Server(state, false);
  if (!server) return;
  std::unique_ptr<results::Store> store;
  std::string error;
  if (!results::OpenStore({results::StoreChoice::Kind::kPostgres, server->Url()}, &store, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!store->Insert(Row(), &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
}
BENCHMARK(BM_InsertOnOpenConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
