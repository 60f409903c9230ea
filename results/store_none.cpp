// Builds without SQLite and PostgreSQL (the Windows cross build): the only store is none.
#include "results/spool.h"
#include "results/store.h"

namespace results {

bool StoresBuiltIn() {
  return false;
}

std::string Describe(const StoreChoice& choice) {
  return choice.kind == StoreChoice::Kind::kNone ? "no store" : choice.target;
}

int OpenStore(const StoreChoice& /*choice*/, std::unique_ptr<Store>* /*out*/, std::string* error) {
  *error = "this build keeps no results store";
  return 0;
}

int OpenSpool(const std::string& /*path*/, std::unique_ptr<Spool>* /*out*/, std::string* error) {
  *error = "this build keeps no results store";
  return 0;
}

}  // namespace results
