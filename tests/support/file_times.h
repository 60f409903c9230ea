// Setting a file's modification time, to the nanosecond where the system keeps it (100 ns steps
// on Windows).
#pragma once

#include <ctime>
#include <string>

namespace tsupport {

// 0, or an errno-style code.
int SetModified(const std::string& path, const timespec& modified);

}  // namespace tsupport
