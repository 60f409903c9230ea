// The local file where rows wait while the PostgreSQL server cannot be reached: a SQLite store
// with the same table, which one process at a time empties into the server.
#pragma once

#include <memory>
#include <string>

#include "results/store.h"

namespace results {

class Spool : public Store {
 public:
  // Holds the file for this process alone (other writers wait on the busy timeout): rows are
  // forwarded in order and each row once. 1; 0 with `error`.
  virtual int Hold(std::string* error) = 0;
  // Ends the hold, keeping what Remove did.
  virtual int Release(std::string* error) = 0;
  // Takes the row with this id out. 1; 0 with `error`.
  virtual int Remove(const std::string& id, std::string* error) = 0;
};

// Opens (creates) the spool file. 1 with `out`; 0 with `error`.
int OpenSpool(const std::string& path, std::unique_ptr<Spool>* out, std::string* error);

}  // namespace results
