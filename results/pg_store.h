// The PostgreSQL back end (Linux builds).
#pragma once

#include <memory>
#include <string>

#include "results/store.h"

namespace results {

// Connects (with finite timeouts), brings the schema up to date under an advisory lock, and
// keeps the connection for the store's life.
int OpenPostgresStore(const std::string& conninfo, std::unique_ptr<Store>* out, std::string* error);
// "the PostgreSQL server at HOST:PORT/DB", never with a password.
std::string DescribePostgres(const std::string& conninfo);

}  // namespace results
