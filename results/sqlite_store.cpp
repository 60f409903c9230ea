// The SQLite back end: the station's own file by default, and the spool of the PostgreSQL one.
#include "results/sqlite_store.h"

#include <sqlite3.h>

#include <string>

#include "results/columns.h"
#include "results/spool.h"

namespace results {

namespace {

// Long enough for a gang's children writing at once, and for a spool being forwarded, short
// enough that a file held for ever ends in an error rather than a hang.
constexpr int kBusyTimeoutMs = 10000;

// The deleters let unique_ptr close the connection and finalize statements on every return path,
// including the early error returns below.
struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Each migration brings the file from the version before it to its own; they only ever add.
struct Migration {
  int version;
  const char* sql;
};
// Versions must ascend. Migrate applies, in array order, each entry above the file's version. The
// static_assert ties the last entry to kSchemaVersion, so a new schema means appending an entry
// and raising that constant together.
constexpr Migration kMigrations[] = {
    {1,
     "CREATE TABLE job ("
     " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
     " id TEXT NOT NULL UNIQUE,"
     " host TEXT NOT NULL,"
     " tool_version TEXT NOT NULL,"
     " command TEXT NOT NULL,"
     " gang_index INTEGER,"
     " family TEXT,"
     " device_path TEXT,"
     " bus_port TEXT,"
     " vid INTEGER,"
     " pid INTEGER,"
     " serial TEXT,"
     " image_name TEXT,"
     " image_size INTEGER,"
     " image_sha256 TEXT,"
     " result TEXT NOT NULL,"
     " reason TEXT NOT NULL,"
     " detail TEXT NOT NULL,"
     " address INTEGER,"
     " expected TEXT,"
     " found TEXT,"
     " requests INTEGER NOT NULL,"
     " started_at TEXT NOT NULL,"
     " ended_at TEXT NOT NULL,"
     " session_log TEXT);"
     "CREATE INDEX job_started_at ON job (started_at);"
     "CREATE INDEX job_serial ON job (serial);"},
};
static_assert(kMigrations[std::size(kMigrations) - 1].version == kSchemaVersion);

// sqlite3_open_v2 leaves the handle null only when it could not allocate one, hence the fallback
// text.
std::string Message(sqlite3* db, const std::string& what) {
  return what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// sqlite3_exec runs every statement of a semicolon-separated text, which the version-1 migration
// relies on. Its own message is preferred, and it must be released with sqlite3_free.
int Exec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return 1;
  *error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return 0;
}

// On failure the statement may be null or partly built, and finalizing it is harmless either way.
// `out` is left as it was.
int Prepare(sqlite3* db, const char* sql, Statement* out, std::string* error) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return 0;
  }
  out->reset(statement);
  return 1;
}

// The newest version applied; 0 for a file without the version table.
int ReadVersion(sqlite3* db, int* version, std::string* error) {
  Statement statement;
  std::string why;
  // A missing table is told apart from other failures by the start of SQLite's message, so a new
  // file reads as version 0 rather than as an error.
  if (!Prepare(db, "SELECT max(version) FROM schema_version", &statement, &why)) {
    if (why.rfind("no such table", 0) == 0) {
      *version = 0;
      return 1;
    }
    *error = why;
    return 0;
  }
  const int step = sqlite3_step(statement.get());
  if (step != SQLITE_ROW) {
    *error = sqlite3_errmsg(db);
    return 0;
  }
  *version = sqlite3_column_int(statement.get(), 0);
  return 1;
}

int Migrate(sqlite3* db, std::string* error) {
  int version = 0;
  if (!ReadVersion(db, &version, error)) return 0;
  // A current file returns here without taking any lock.
  if (version >= kSchemaVersion) return 1;
  // The write lock first: of two processes finding an old file, one migrates and the other then
  // finds it new.
  if (!Exec(db, "BEGIN IMMEDIATE", error)) return 0;
  const auto fail = [db](std::string* why) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    (void)why;
    return 0;
  };
  // The version is read again under the lock, because another process may have migrated between
  // the first read and BEGIN IMMEDIATE. In that case the loop applies nothing and only commits.
  if (!Exec(db,
            "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY,"
            " applied_at TEXT NOT NULL)",
            error) ||
      !ReadVersion(db, &version, error)) {
    return fail(error);
  }
  for (const Migration& migration : kMigrations) {
    if (migration.version <= version) continue;
    // Each version's row is written in the same transaction as its SQL, so a failure anywhere
    // rolls both back and the file keeps its old version. For example, a file at 0 gets migration
    // 1 and the row (1, now).
    const std::string record = "INSERT INTO schema_version (version, applied_at) VALUES (" +
                               std::to_string(migration.version) +
                               ", strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";
    if (!Exec(db, migration.sql, error) || !Exec(db, record.c_str(), error)) return fail(error);
  }
  // A failed COMMIT is rolled back as well, leaving the file as it was for the next open.
  return Exec(db, "COMMIT", error) ? 1 : fail(error);
}

// The file's journal mode, asked with the busy timeout.
int JournalMode(sqlite3* db, std::string* mode, std::string* error) {
  Statement statement;
  if (!Prepare(db, "PRAGMA journal_mode", &statement, error)) return 0;
  if (sqlite3_step(statement.get()) != SQLITE_ROW) {
    *error = sqlite3_errmsg(db);
    return 0;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  *mode = text != nullptr ? text : "";
  return 1;
}

// WAL lets a gang's children write while a report reads. The mode stays with the file; only
// the first runs on a new file change it, and of several at once all but one are told "busy"
// without waiting (each holds what the other needs): those look again, after the busy timeout
// if need be, and find the mode changed.
int UseWal(sqlite3* db, std::string* error) {
  constexpr int kAttempts = 100;
  // Each round reads the mode and, unless it is WAL, asks for the change. A successful change
  // loops back so that a later read confirms WAL; only SQLITE_BUSY earns another round.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string mode;
    if (!JournalMode(db, &mode, error)) {
      if (sqlite3_errcode(db) == SQLITE_BUSY) continue;
      return 0;
    }
    if (mode == "wal") return 1;
    if (Exec(db, "PRAGMA journal_mode=WAL", error)) continue;
    if (sqlite3_errcode(db) != SQLITE_BUSY) return 0;
  }
  *error = "the journal could not be put into WAL mode";
  return 0;
}

// Optional text binds NULL when empty, and ColumnText turns NULL back into "", so an empty string
// survives the round trip. SQLITE_TRANSIENT makes SQLite copy the bytes at bind time.
void BindText(sqlite3_stmt* statement, int index, const std::string& text, bool null_if_empty) {
  if (null_if_empty && text.empty()) {
    sqlite3_bind_null(statement, index);
  } else {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
}

// An empty optional becomes NULL; a value is converted to SQLite's 64-bit integer.
template <typename T>
void BindNumber(sqlite3_stmt* statement, int index, const std::optional<T>& value) {
  if (value) {
    sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(*value));
  } else {
    sqlite3_bind_null(statement, index);
  }
}

std::string ColumnText(sqlite3_stmt* statement, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  if (text == nullptr) return "";
  // Taking the length from sqlite3_column_bytes, asked after sqlite3_column_text, keeps any
  // embedded NUL bytes.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

template <typename T>
std::optional<T> ColumnNumber(sqlite3_stmt* statement, int index) {
  // NULL becomes nullopt, so an absent number stays distinct from 0.
  if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::nullopt;
  return static_cast<T>(sqlite3_column_int64(statement, index));
}

class SqliteStore final : public Spool {
 public:
  explicit SqliteStore(Db db) : db_(std::move(db)) {}

  int Insert(const JobRecord& r, std::string* error) override {
    // Parameter numbers follow the column order of JobColumns(), which Select also reads by
    // position, so a new column must be added in both places. ON CONFLICT DO NOTHING makes a
    // repeated id end with SQLITE_DONE, so the method returns 1 as the Store contract asks.
    const std::string sql = std::string("INSERT INTO job (") + JobColumns() +
                            ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                            "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) "
                            "ON CONFLICT (id) DO NOTHING";
    Statement statement;
    if (!Prepare(db_.get(), sql.c_str(), &statement, error)) return 0;
    sqlite3_stmt* s = statement.get();
    BindText(s, 1, r.id, false);
    BindText(s, 2, r.host, false);
    BindText(s, 3, r.tool_version, false);
    BindText(s, 4, r.command, false);
    BindNumber(s, 5, r.gang_index);
    BindText(s, 6, r.family, true);
    BindText(s, 7, r.device_path, true);
    BindText(s, 8, r.bus_port, true);
    BindNumber(s, 9, r.vid);
    BindNumber(s, 10, r.pid);
    BindText(s, 11, r.serial, true);
    BindText(s, 12, r.image_name, true);
    BindNumber(s, 13, r.image_size);
    BindText(s, 14, r.image_sha256, true);
    BindText(s, 15, r.result, false);
    BindText(s, 16, r.reason, false);
    BindText(s, 17, r.detail, false);
    BindNumber(s, 18, r.address);
    BindText(s, 19, r.expected, true);
    BindText(s, 20, r.found, true);
    // requests always has a value; it is wrapped only to reuse BindNumber and is never bound as
    // NULL.
    BindNumber(s, 21, std::optional<uint64_t>(r.requests));
    BindText(s, 22, r.started_at, false);
    BindText(s, 23, r.ended_at, false);
    BindText(s, 24, r.session_log, true);
    if (sqlite3_step(s) != SQLITE_DONE) {
      *error = sqlite3_errmsg(db_.get());
      return 0;
    }
    return 1;
  }

  int Select(const Query& query, std::vector<JobRecord>* out, std::string* error) override {
    // A filter is off when its value is the empty string, because ?N = '' is then true. ORDER BY
    // seq returns rows in insertion order, since seq is AUTOINCREMENT.
    const std::string sql = std::string("SELECT ") + JobColumns() +
                            " FROM job WHERE (?1 = '' OR started_at >= ?1)"
                            " AND (?2 = '' OR started_at < ?2) AND (?3 = '' OR serial = ?3)"
                            " ORDER BY seq LIMIT ?4";
    Statement statement;
    if (!Prepare(db_.get(), sql.c_str(), &statement, error)) return 0;
    sqlite3_stmt* s = statement.get();
    // These are bound as text even when empty, because NULL = '' would not be true and every row
    // would be filtered out.
    BindText(s, 1, query.since, false);
    BindText(s, 2, query.before, false);
    BindText(s, 3, query.serial, false);
    // SQLite treats a negative LIMIT as no limit, so limit 0 (all rows) becomes -1, while a limit
    // of 5 stays 5.
    sqlite3_bind_int64(s, 4, query.limit > 0 ? query.limit : -1);
    out->clear();
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
      JobRecord r;
      r.id = ColumnText(s, 0);
      r.host = ColumnText(s, 1);
      r.tool_version = ColumnText(s, 2);
      r.command = ColumnText(s, 3);
      r.gang_index = ColumnNumber<int32_t>(s, 4);
      r.family = ColumnText(s, 5);
      r.device_path = ColumnText(s, 6);
      r.bus_port = ColumnText(s, 7);
      r.vid = ColumnNumber<int32_t>(s, 8);
      r.pid = ColumnNumber<int32_t>(s, 9);
      r.serial = ColumnText(s, 10);
      r.image_name = ColumnText(s, 11);
      r.image_size = ColumnNumber<uint64_t>(s, 12);
      r.image_sha256 = ColumnText(s, 13);
      r.result = ColumnText(s, 14);
      r.reason = ColumnText(s, 15);
      r.detail = ColumnText(s, 16);
      r.address = ColumnNumber<uint32_t>(s, 17);
      r.expected = ColumnText(s, 18);
      r.found = ColumnText(s, 19);
      // The column is NOT NULL, so value_or only satisfies the type.
      r.requests = ColumnNumber<uint64_t>(s, 20).value_or(0);
      r.started_at = ColumnText(s, 21);
      r.ended_at = ColumnText(s, 22);
      r.session_log = ColumnText(s, 23);
      out->push_back(std::move(r));
    }
    // On an error, the rows read before it stay in `out`.
    if (step != SQLITE_DONE) {
      *error = sqlite3_errmsg(db_.get());
      return 0;
    }
    return 1;
  }

  // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout while another
  // process holds it. The lock lasts until Release.
  int Hold(std::string* error) override { return Exec(db_.get(), "BEGIN IMMEDIATE", error); }

  int Release(std::string* error) override {
    // When COMMIT fails, the rollback undoes every Remove since Hold, so those rows stay in the
    // spool to be forwarded again. The error reported is the COMMIT's.
    if (Exec(db_.get(), "COMMIT", error)) return 1;
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
  }

  int Remove(const std::string& id, std::string* error) override {
    Statement statement;
    // Deleting an id that is not there still ends with SQLITE_DONE and returns 1.
    if (!Prepare(db_.get(), "DELETE FROM job WHERE id = ?1", &statement, error)) return 0;
    BindText(statement.get(), 1, id, false);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
      *error = sqlite3_errmsg(db_.get());
      return 0;
    }
    return 1;
  }

 private:
  Db db_;
};

int Open(const std::string& path, std::unique_ptr<Spool>* out, std::string* error) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is wrapped before the result is checked, because SQLite can return a handle even
  // when opening fails and it must still be closed.
  Db db(raw);
  if (opened != SQLITE_OK) {
    *error = Message(db.get(), path);
    return 0;
  }
  // This is set before UseWal and Migrate so their locking statements wait instead of failing at
  // the first busy answer.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // The steps run in order: WAL, then synchronous, then the schema. An error from any of them is
  // prefixed with the path.
  std::string why;
  // FULL makes every committed row survive a power cut, as the job's OK does.
  if (!UseWal(db.get(), &why) || !Exec(db.get(), "PRAGMA synchronous=FULL", &why) ||
      !Migrate(db.get(), &why)) {
    *error = path + ": " + why;
    return 0;
  }
  *out = std::make_unique<SqliteStore>(std::move(db));
  return 1;
}

}  // namespace

// The Spool opened here is converted to its Store base, so the station's file and the spool share
// one setup path.
int OpenSqliteStore(const std::string& path, std::unique_ptr<Store>* out, std::string* error) {
  std::unique_ptr<Spool> store;
  if (!Open(path, &store, error)) return 0;
  *out = std::move(store);
  return 1;
}

int OpenSpool(const std::string& path, std::unique_ptr<Spool>* out, std::string* error) {
  return Open(path, out, error);
}

}  // namespace results
