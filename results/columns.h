// The job table's columns, in the order every statement of both back ends names them.
#pragma once

#include <string>

namespace results {

// "id, host, ..., session_log"
const char* JobColumns();

}  // namespace results
