// What a test needs that only one operating system offers.
#pragma once

#include <gtest/gtest.h>

// Skips the rest of a test on Windows, saying what it needs (a FIFO, setfsuid, /proc, a POSIX
// shell, ...). The test still runs in full on Linux.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(needs) GTEST_SKIP() << "needs " needs ", which Windows does not have"
#else
#define SKIP_ON_WINDOWS(needs) static_cast<void>(0)
#endif

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tsupport {

// Whether the test runs with root's file access, which permissions do not hold back.
inline bool RunsAsRoot() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

}  // namespace tsupport
