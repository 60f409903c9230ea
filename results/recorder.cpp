#include "results/recorder.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "results/spool.h"

namespace results {

namespace {

// Rows forwarded under one hold of the spool: a gang's child that must spool its own row in
// the meantime waits at most this many inserts, far below the busy timeout.
constexpr int kForwardBatch = 200;

RecordResult Spooled(const JobRecord& record, const std::string& spool_path, const std::string& why,
                     int forwarded) {
  RecordResult result;
  result.forwarded = forwarded;
  std::unique_ptr<Spool> spool;
  std::string error;
  if (!OpenSpool(spool_path, &spool, &error) || !spool->Insert(record, &error)) {
    result.kept = RecordResult::Kept::kLost;
    result.problem = why + "; the spool " + spool_path + " could not take it either: " + error;
    return result;
  }
  result.kept = RecordResult::Kept::kSpooled;
  result.problem = why;
  return result;
}

}  // namespace

int ForwardSpool(const std::string& spool_path, Store* server, int* forwarded, std::string* error) {
  std::error_code ignored;
  if (!std::filesystem::exists(spool_path, ignored)) return 1;
  std::unique_ptr<Spool> spool;
  if (!OpenSpool(spool_path, &spool, error)) return 0;
  for (;;) {
    if (!spool->Hold(error)) return 0;
    std::vector<JobRecord> rows;
    Query query;
    query.limit = kForwardBatch;
    if (!spool->Select(query, &rows, error)) {
      std::string ignored_error;
      spool->Release(&ignored_error);
      return 0;
    }
    bool failed = false;
    for (const JobRecord& row : rows) {
      // Taken out only once the server has it: a run that dies in between leaves the row to be
      // forwarded again, which the server then ignores.
      if (!server->Insert(row, error) || !spool->Remove(row.id, error)) {
        failed = true;
        break;
      }
      ++*forwarded;
    }
    std::string release_error;
    if (!spool->Release(&release_error) && !failed) {
      *error = release_error;
      return 0;
    }
    if (failed) return 0;
    if (rows.size() < static_cast<std::size_t>(kForwardBatch)) return 1;
  }
}

RecordResult RecordJob(const StoreChoice& choice, const JobRecord& given,
                       const std::string& spool_path) {
  RecordResult result;
  if (choice.kind == StoreChoice::Kind::kNone) return result;
  JobRecord record = given;
  MakeTextValid(&record);
  std::unique_ptr<Store> store;
  std::string error;
  if (choice.kind == StoreChoice::Kind::kSqlite) {
    // The file's own messages name it already.
    if (!OpenStore(choice, &store, &error)) {
      result.kept = RecordResult::Kept::kLost;
      result.problem = error;
      return result;
    }
    if (!store->Insert(record, &error)) {
      result.kept = RecordResult::Kept::kLost;
      result.problem = Describe(choice) + ": " + error;
      return result;
    }
    result.kept = RecordResult::Kept::kStored;
    return result;
  }
  if (!OpenStore(choice, &store, &error)) {
    return Spooled(record, spool_path, Describe(choice) + " could not be used: " + error, 0);
  }
  int forwarded = 0;
  // The rows that waited go first, so that the server has them in the order they were made.
  if (!ForwardSpool(spool_path, store.get(), &forwarded, &error)) {
    return Spooled(
        record, spool_path,
        "the spooled records could not be forwarded to " + Describe(choice) + ": " + error,
        forwarded);
  }
  if (!store->Insert(record, &error)) {
    return Spooled(record, spool_path, Describe(choice) + " refused the record: " + error,
                   forwarded);
  }
  result.kept = RecordResult::Kept::kStored;
  result.forwarded = forwarded;
  return result;
}

std::vector<RecordNotice> RecordNotices(const RecordResult& kept) {
  std::vector<RecordNotice> out;
  if (kept.forwarded > 0) {
    out.push_back({std::to_string(kept.forwarded) + " spooled record" +
                       (kept.forwarded == 1 ? "" : "s") + " forwarded from " + kSpoolFile,
                   true});
  }
  if (kept.kept == RecordResult::Kept::kSpooled) {
    // Not lost, so the job's ending stands; but a line that never reaches its server should
    // hear of it every time.
    out.push_back({"the job's record waits in " + std::string(kSpoolFile) + ": " + kept.problem});
  } else if (kept.kept == RecordResult::Kept::kLost) {
    out.push_back({"the job's record could not be stored: " + kept.problem});
  }
  return out;
}

}  // namespace results
