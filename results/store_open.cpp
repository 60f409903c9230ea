// The builds with both back ends.
#include "results/pg_store.h"
#include "results/sqlite_store.h"
#include "results/store.h"

namespace results {

// This definition is linked into builds that have both back ends, so any parsed choice can be
// opened.
bool StoresBuiltIn() {
  return true;
}

std::string Describe(const StoreChoice& choice) {
  switch (choice.kind) {
    case StoreChoice::Kind::kNone:
      return "no store";
    case StoreChoice::Kind::kSqlite:
      return choice.target;
    case StoreChoice::Kind::kPostgres:
      // The connection string may carry a password, so the PostgreSQL back end builds the
      // description.
      return DescribePostgres(choice.target);
  }
  // Reached only for a value outside the enum.
  return "";
}

// kNone falls through to the error, so callers must handle "none" before opening.
int OpenStore(const StoreChoice& choice, std::unique_ptr<Store>* out, std::string* error) {
  switch (choice.kind) {
    case StoreChoice::Kind::kSqlite:
      return OpenSqliteStore(choice.target, out, error);
    case StoreChoice::Kind::kPostgres:
      return OpenPostgresStore(choice.target, out, error);
    case StoreChoice::Kind::kNone:
      break;
  }
  *error = "no results store was chosen";
  return 0;
}

}  // namespace results
