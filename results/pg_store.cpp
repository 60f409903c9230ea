// The PostgreSQL back end: one database for a whole line's stations.
#include "results/pg_store.h"

#include <libpq-fe.h>

#include <array>
#include <string>

#include "results/columns.h"

namespace results {

namespace {

// Deleter for Connection: PQfinish closes the server link and frees the PGconn, so a connection
// dropped on any early return is closed.
struct FinishConnection {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
// Deleter for Result: every PGresult is cleared when its Result goes out of scope, including the
// temporary in Migrate's rollback.
struct ClearResult {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, FinishConnection>;
using Result = std::unique_ptr<PGresult, ClearResult>;

// One schema step: `sql` runs inside Migrate's transaction and `version` is then written to
// schema_version, so a step is applied at most once per database.
struct Migration {
  int version;
  const char* sql;
};
// Applied in array order, each entry above the database's version, so versions must ascend and a
// new step is appended with the next number. Migration 1 holds several statements in one string;
// PQexec runs them in turn and stops at the first that fails.
constexpr Migration kMigrations[] = {
    {1,
     "CREATE TABLE job ("
     " seq bigserial PRIMARY KEY,"
     " id uuid NOT NULL UNIQUE,"
     " host text NOT NULL,"
     " tool_version text NOT NULL,"
     " command text NOT NULL,"
     " gang_index integer,"
     " family text,"
     " device_path text,"
     " bus_port text,"
     " vid integer,"
     " pid integer,"
     " serial text,"
     " image_name text,"
     " image_size bigint,"
     " image_sha256 text,"
     " result text NOT NULL,"
     " reason text NOT NULL,"
     " detail text NOT NULL,"
     " address bigint,"
     " expected text,"
     " found text,"
     " requests bigint NOT NULL,"
     " started_at timestamptz NOT NULL,"
     " ended_at timestamptz NOT NULL,"
     " session_log text);"
     "CREATE INDEX job_started_at ON job (started_at);"
     "CREATE INDEX job_serial ON job (serial);"},
};
// Ties the list to kSchemaVersion: a database reporting that version has had every entry applied,
// and Migrate skips all work for it.
static_assert(kMigrations[std::size(kMigrations) - 1].version == kSchemaVersion);

// libpq's messages end with a line end and may run over several; ours are one line.
std::string Trimmed(const char* text) {
  // Newlines and tabs each become one space unless the text so far already ends in a space; other
  // spaces stay, so "a:  b", newline, "c", newline becomes "a:  b c". A null pointer yields empty
  // text.
  std::string out;
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += *c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The server's own one-line reason ("permission denied for schema public"), else libpq's
// first line (a connection that broke).
std::string Failure(PGconn* connection, const PGresult* result) {
  // The primary field exists only when the server answered with an error; a null result or a
  // broken connection falls back to PQerrorMessage.
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string text = primary != nullptr ? primary : Trimmed(PQerrorMessage(connection));
  // Trimmed has already turned line ends into spaces, so this cut only shortens a server's primary
  // message that runs over several lines.
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

// Both command and row results count as success, since the advisory lock is taken with a SELECT; a
// null result reads as a fatal error and is reported through Failure.
int Exec(PGconn* connection, const char* sql, std::string* error) {
  Result result(PQexec(connection, sql));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return 1;
  *error = Failure(connection, result.get());
  return 0;
}

// The newest version applied; 0 when the version table is not there yet.
int ReadVersion(PGconn* connection, int* version, std::string* error) {
  // Called both before and inside Migrate's transaction; max over an empty table is NULL, which
  // coalesce turns into 0, so the single row holds a number.
  Result result(PQexec(connection, "SELECT coalesce(max(version), 0) FROM schema_version"));
  if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
    *version = std::stoi(PQgetvalue(result.get(), 0, 0));
    return 1;
  }
  const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
  // A missing table is the state of a database never migrated, not a failure; any other error,
  // such as a permission denied, is passed on.
  if (state != nullptr && std::string(state) == "42P01") {  // undefined_table
    *version = 0;
    return 1;
  }
  *error = Failure(connection, result.get());
  return 0;
}

int Migrate(PGconn* connection, std::string* error) {
  int version = 0;
  // This first read takes no lock, so a station on an up-to-date database never waits on one.
  if (!ReadVersion(connection, &version, error)) return 0;
  if (version >= kSchemaVersion) return 1;
  // Ends the open transaction so the connection is not left inside a failed one; the rollback's
  // own result is discarded and the error already set is kept.
  const auto fail = [connection] {
    Result(PQexec(connection, "ROLLBACK"));
    return 0;
  };
  // Stations starting together on an empty database: one migrates, the others wait on the lock
  // and then find it done.
  if (!Exec(connection, "BEGIN", error)) return 0;
  // The lock is held until COMMIT or ROLLBACK. The version is read again under it because another
  // station may have migrated since the first read, in which case the loop below applies nothing.
  if (!Exec(connection, "SELECT pg_advisory_xact_lock(hashtext('eeprom-station schema'))", error) ||
      !Exec(connection,
            "CREATE TABLE IF NOT EXISTS schema_version (version integer PRIMARY KEY,"
            " applied_at timestamptz NOT NULL DEFAULT now())",
            error) ||
      !ReadVersion(connection, &version, error)) {
    return fail();
  }
  // Each step and its version row share the transaction, so a failure part way undoes every step
  // of this run and the next start retries from the same version.
  for (const Migration& migration : kMigrations) {
    if (migration.version <= version) continue;
    const std::string record =
        "INSERT INTO schema_version (version) VALUES (" + std::to_string(migration.version) + ")";
    if (!Exec(connection, migration.sql, error) || !Exec(connection, record.c_str(), error)) {
      *error = "the tables could not be made: " + *error;
      return fail();
    }
  }
  // A failed COMMIT also goes through fail, keeping the error COMMIT set.
  return Exec(connection, "COMMIT", error) ? 1 : fail();
}

// Text parameters: nullptr is NULL.
class Parameters {
 public:
  // `null_if_empty` is false only for the columns the schema declares NOT NULL, where empty text
  // must stay empty text rather than become NULL.
  void Text(const std::string& text, bool null_if_empty) {
    if (null_if_empty && text.empty()) {
      values_.push_back(std::nullopt);
    } else {
      values_.push_back(text);
    }
  }
  template <typename T>
  void Number(const std::optional<T>& value) {
    if (value) {
      values_.push_back(std::to_string(*value));
    } else {
      values_.push_back(std::nullopt);
    }
  }
  // The pointers point into values_, so the Parameters object must outlive the statement that uses
  // them, as it does in Insert.
  std::vector<const char*> Pointers() const {
    std::vector<const char*> out;
    for (const auto& value : values_) out.push_back(value ? value->c_str() : nullptr);
    return out;
  }

 private:
  std::vector<std::optional<std::string>> values_;
};

// NULL reads back as empty text, the reverse of Text's null_if_empty, so a row written by Insert
// reads back with the same empty fields.
std::string Value(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return "";
  return std::string(PQgetvalue(result, row, column),
                     static_cast<std::size_t>(PQgetlength(result, row, column)));
}

template <typename T>
std::optional<T> Number(const PGresult* result, int row, int column) {
  // Parsed as a signed 64-bit number, then narrowed to T.
  if (PQgetisnull(result, row, column)) return std::nullopt;
  return static_cast<T>(std::stoll(PQgetvalue(result, row, column)));
}

class PostgresStore final : public Store {
 public:
  // Owns the connection for the store's life; destroying the store closes it through
  // FinishConnection.
  explicit PostgresStore(Connection connection) : connection_(std::move(connection)) {}

  int Insert(const JobRecord& r, std::string* error) override {
    // The 24 placeholders follow JobColumns' order and must match the order of the p calls below.
    // ON CONFLICT makes a second insert of the same id succeed without adding a row, which lets a
    // spooled row be sent again.
    const std::string sql = std::string("INSERT INTO job (") + JobColumns() +
                            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
                            "$14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24) "
                            "ON CONFLICT (id) DO NOTHING";
    Parameters p;
    p.Text(r.id, false);
    p.Text(r.host, false);
    p.Text(r.tool_version, false);
    p.Text(r.command, false);
    p.Number(r.gang_index);
    p.Text(r.family, true);
    p.Text(r.device_path, true);
    p.Text(r.bus_port, true);
    p.Number(r.vid);
    p.Number(r.pid);
    p.Text(r.serial, true);
    p.Text(r.image_name, true);
    p.Number(r.image_size);
    p.Text(r.image_sha256, true);
    p.Text(r.result, false);
    p.Text(r.reason, false);
    p.Text(r.detail, false);
    p.Number(r.address);
    p.Text(r.expected, true);
    p.Text(r.found, true);
    // requests is never absent; it is wrapped only to reuse Number.
    p.Number(std::optional<uint64_t>(r.requests));
    // The two times go in as text for timestamptz columns; in UtcText's form the trailing Z makes
    // the server read them as UTC.
    p.Text(r.started_at, false);
    p.Text(r.ended_at, false);
    p.Text(r.session_log, true);
    const std::vector<const char*> values = p.Pointers();
    // One statement is one transaction: the row is either stored whole or not at all.
    Result result(PQexecParams(connection_.get(), sql.c_str(), static_cast<int>(values.size()),
                               nullptr, values.data(), nullptr, nullptr, 0));
    // Any status other than COMMAND_OK, a broken connection included, leaves the row unstored and
    // the caller's error set.
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      *error = Failure(connection_.get(), result.get());
      return 0;
    }
    return 1;
  }

  int Select(const Query& query, std::vector<JobRecord>* out, std::string* error) override {
    // A to_char pattern printing a timestamp in UtcText's form, so times read back compare and
    // sort as text just as those written.
    static constexpr char kTime[] = "YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"";
    // Each filter is skipped when its parameter is empty text, since NULLIF turns it into NULL;
    // since and before bound started_at as a half-open range, and rows come back in insertion
    // order by seq.
    const std::string sql =
        std::string(
            "SELECT id, host, tool_version, command, gang_index, family, device_path, bus_port, "
            "vid, pid, serial, image_name, image_size, image_sha256, result, reason, detail, "
            "address, expected, found, requests, to_char(started_at AT TIME ZONE 'UTC', '") +
        kTime + "'), to_char(ended_at AT TIME ZONE 'UTC', '" + kTime +
        "'), session_log FROM job"
        " WHERE (NULLIF($1, '') IS NULL OR started_at >= NULLIF($1, '')::timestamptz)"
        " AND (NULLIF($2, '') IS NULL OR started_at < NULLIF($2, '')::timestamptz)"
        " AND (NULLIF($3, '') IS NULL OR serial = $3) ORDER BY seq LIMIT $4::bigint";
    // A limit of zero or less sends NULL, and LIMIT NULL returns every row.
    const std::string limit = std::to_string(query.limit);
    const std::array<const char*, 4> values = {query.since.c_str(), query.before.c_str(),
                                               query.serial.c_str(),
                                               query.limit > 0 ? limit.c_str() : nullptr};
    Result result(PQexecParams(connection_.get(), sql.c_str(), 4, nullptr, values.data(), nullptr,
                               nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      *error = Failure(connection_.get(), result.get());
      return 0;
    }
    const PGresult* rows = result.get();
    // `out` is cleared only once the query has succeeded, so on failure it keeps what it held.
    out->clear();
    // Column indexes follow the SELECT list above, with the two times at 21 and 22 already
    // formatted by to_char.
    for (int i = 0; i < PQntuples(rows); ++i) {
      JobRecord r;
      r.id = Value(rows, i, 0);
      r.host = Value(rows, i, 1);
      r.tool_version = Value(rows, i, 2);
      r.command = Value(rows, i, 3);
      r.gang_index = Number<int32_t>(rows, i, 4);
      r.family = Value(rows, i, 5);
      r.device_path = Value(rows, i, 6);
      r.bus_port = Value(rows, i, 7);
      r.vid = Number<int32_t>(rows, i, 8);
      r.pid = Number<int32_t>(rows, i, 9);
      r.serial = Value(rows, i, 10);
      r.image_name = Value(rows, i, 11);
      r.image_size = Number<uint64_t>(rows, i, 12);
      r.image_sha256 = Value(rows, i, 13);
      r.result = Value(rows, i, 14);
      r.reason = Value(rows, i, 15);
      r.detail = Value(rows, i, 16);
      r.address = Number<uint32_t>(rows, i, 17);
      r.expected = Value(rows, i, 18);
      r.found = Value(rows, i, 19);
      // The schema makes requests NOT NULL; value_or only covers a NULL the table does not allow.
      r.requests = Number<uint64_t>(rows, i, 20).value_or(0);
      r.started_at = Value(rows, i, 21);
      r.ended_at = Value(rows, i, 22);
      r.session_log = Value(rows, i, 23);
      out->push_back(std::move(r));
    }
    return 1;
  }

 private:
  Connection connection_;
};

}  // namespace

// On success `out` takes a store owning the connection; on any failure `out` is left as it was and
// the connection is closed as `connection` goes out of scope.
int OpenPostgresStore(const std::string& conninfo, std::unique_ptr<Store>* out,
                      std::string* error) {
  // Ours first: what the connection string says itself comes later and wins. Every wait has an
  // end: connecting, a statement on a busy server, a network that stops answering.
  const char* keywords[] = {"connect_timeout",  "application_name", "options",
                            "tcp_user_timeout", "dbname",           nullptr};
  // connect_timeout is in seconds, tcp_user_timeout in milliseconds, and the options entry sets
  // the server's statement_timeout to 10000 milliseconds for this session.
  const char* values[] = {"10",    "eeprom-station", "-c statement_timeout=10000",
                          "10000", conninfo.c_str(), nullptr};
  // With expand_dbname set, the dbname entry is read as a whole connection string or URI rather
  // than as a bare database name.
  Connection connection(PQconnectdbParams(keywords, values, /*expand_dbname=*/1));
  // libpq returns null here only when it cannot allocate the connection object.
  if (!connection) {
    *error = "out of memory";
    return 0;
  }
  // A failed connection still carries libpq's message, trimmed to one line.
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    *error = Trimmed(PQerrorMessage(connection.get()));
    return 0;
  }
  // The schema is brought up to date before the store is handed out, so Insert and Select can rely
  // on the job table existing.
  if (!Migrate(connection.get(), error)) return 0;
  *out = std::make_unique<PostgresStore>(std::move(connection));
  return 1;
}

std::string DescribePostgres(const std::string& conninfo) {
  char* why = nullptr;
  // PQconninfoParse fills only the options the string sets, so absent ones stay null and fall back
  // below; a parse error's text in `why` is freed unread.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &why);
  PQfreemem(why);
  if (options == nullptr) return "the PostgreSQL server";
  std::string host;
  std::string port;
  std::string db;
  // Only host, hostaddr, port, dbname and service are read, so a password in the string never
  // reaches the text.
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    const std::string key = o->keyword;
    // The first of host or hostaddr met in libpq's option list is kept, and a service names the
    // place only when no host was met before it.
    if (key == "host" || key == "hostaddr") host = host.empty() ? o->val : host;
    if (key == "port") port = o->val;
    if (key == "dbname") db = o->val;
    if (key == "service" && host.empty()) host = std::string("service ") + o->val;
  }
  PQconninfoFree(options);
  // With no host given the text says localhost; for example "host=db port=5433 dbname=jobs" gives
  // "the PostgreSQL server at db:5433/jobs".
  std::string where = host.empty() ? "localhost" : host;
  if (!port.empty()) where += ":" + port;
  if (!db.empty()) where += "/" + db;
  return "the PostgreSQL server at " + where;
}

}  // namespace results
