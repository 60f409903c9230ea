// The SQLite back end (Linux builds).
#pragma once

#include <memory>
#include <string>

#include "results/store.h"

namespace results {

// Opens or creates the file in WAL mode with a busy timeout and brings its schema up to date.
int OpenSqliteStore(const std::string& path, std::unique_ptr<Store>* out, std::string* error);

}  // namespace results
