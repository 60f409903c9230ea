#include "results/store.h"

namespace results {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

int ParseStoreChoice(const std::string& text, StoreChoice* out, std::string* error) {
  StoreChoice choice;
  if (text == "none") {
    choice.kind = StoreChoice::Kind::kNone;
  } else if (StartsWith(text, "sqlite:")) {
    choice.kind = StoreChoice::Kind::kSqlite;
    // Seven characters skip "sqlite:", so "sqlite:results.db" gives "results.db", and a bare
    // "sqlite:" leaves an empty target.
    choice.target = text.substr(7);
    if (choice.target.empty()) {
      *error = "sqlite: needs a file, as in sqlite:results.db";
      return 0;
    }
  } else if (StartsWith(text, "postgresql://") || StartsWith(text, "postgres://")) {
    choice.kind = StoreChoice::Kind::kPostgres;
    // The whole URL, scheme included, is the connection string the PostgreSQL back end receives.
    choice.target = text;
  } else {
    *error = "expected sqlite:FILE, postgresql://... or none, got \"" + text + "\"";
    return 0;
  }
  // "none" passes in every build; only a real store depends on StoresBuiltIn().
  if (choice.kind != StoreChoice::Kind::kNone && !StoresBuiltIn()) {
    *error = "this build keeps no results store (it has neither SQLite nor PostgreSQL); use none";
    return 0;
  }
  *out = choice;
  return 1;
}

}  // namespace results
