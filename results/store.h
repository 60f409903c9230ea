// Where job records go: one small interface, a SQLite file or a PostgreSQL database behind it.
// Each call opens what it needs and says what went wrong in `error`; nothing throws.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "results/job_record.h"

namespace results {

// What --results or [Results] Store= names.
struct StoreChoice {
  enum class Kind { kNone, kSqlite, kPostgres };
  Kind kind = Kind::kNone;
  std::string target;  // the SQLite file, or the PostgreSQL connection string
};

// The station's store when neither the command line nor the settings name one.
inline constexpr char kDefaultStore[] = "sqlite:results.db";
// Where rows wait while the PostgreSQL server cannot be reached, in the station's folder.
inline constexpr char kSpoolFile[] = "results-spool.db";

// "none", "sqlite:FILE", "postgresql://..." or "postgres://...". 0 with the reason in `error`
// for anything else, and for a store this build has no back end for.
int ParseStoreChoice(const std::string& text, StoreChoice* out, std::string* error);
// Whether this build has SQLite and PostgreSQL (the Windows build has neither).
bool StoresBuiltIn();
// How a message names the store: the SQLite file, or "the PostgreSQL server at HOST/DB"
// without the password a connection string might hold.
std::string Describe(const StoreChoice& choice);

// Which rows a report reads; "" imposes nothing.
struct Query {
  std::string since;   // rows started at or after this UTC text
  std::string before;  // rows started before this UTC text
  std::string serial;  // one camera's rows
  int limit = 0;       // at most this many rows, the first stored; 0: all
};

class Store {
 public:
  virtual ~Store() = default;
  // 1 when the row is in the store, also when a row with its id was there already (a spooled
  // row forwarded twice is stored once); 0 with `error`.
  virtual int Insert(const JobRecord& record, std::string* error) = 0;
  // The rows the query selects, in the order they were stored. 1; 0 with `error`.
  virtual int Select(const Query& query, std::vector<JobRecord>* out, std::string* error) = 0;
};

// Opens the store, creating its tables or bringing them to this version's schema first. 1 with
// `out`; 0 with `error` (also for kNone).
int OpenStore(const StoreChoice& choice, std::unique_ptr<Store>* out, std::string* error);

// The schema version this build writes.
inline constexpr int kSchemaVersion = 1;

}  // namespace results
