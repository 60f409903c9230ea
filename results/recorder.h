// Writes one job's row once the job is over: to the SQLite file, or to the PostgreSQL server
// with the local spool in its place while the server cannot be reached. The job never waits on
// this: it has ended before the row is written.
#pragma once

#include <string>
#include <vector>

#include "results/job_record.h"
#include "results/store.h"

namespace results {

struct RecordResult {
  enum class Kept {
    kNone,     // no store chosen: nothing written
    kStored,   // in the store
    kSpooled,  // in the spool, for a later run to forward
    kLost,     // nowhere: the run must say so and fail
  };
  Kept kept = Kept::kNone;
  int forwarded = 0;    // spooled rows that reached the server in this call, in order
  std::string problem;  // kSpooled: why the server was not used; kLost: why nothing took it
};

// With a PostgreSQL choice, first forwards what waits in `spool_path`, oldest first, each row
// once (the server ignores an id it has); a row the server does not take goes to the spool.
// Text fields are stored as valid UTF-8 (MakeTextValid).
RecordResult RecordJob(const StoreChoice& choice, const JobRecord& record,
                       const std::string& spool_path = kSpoolFile);

// The lines that tell a person where the row went when it did not simply go to its store,
// without a program's prefix: spooled rows forwarded (`informational`), the row waiting in the
// spool, the row lost.
struct RecordNotice {
  std::string text;
  bool informational = false;  // a program's --quiet leaves it out
};
std::vector<RecordNotice> RecordNotices(const RecordResult& kept);

// Forwards the spool into an open store, in batches that each hold the spool only briefly.
// 1 when the spool is empty after it (or absent); 0 with `error`, what was forwarded staying
// forwarded.
int ForwardSpool(const std::string& spool_path, Store* server, int* forwarded, std::string* error);

}  // namespace results
