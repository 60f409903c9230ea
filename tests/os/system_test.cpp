// The console, local time, the monotonic clock and the digest of os/, on Linux and Windows alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "os/console.h"
#include "os/digest.h"
#include "os/file.h"
#include "os/local_time.h"
#include "os/sleep.h"
#include "support/scratch_dir.h"

namespace os {
namespace {

// Known answers of SHA-256 (FIPS 180-2 examples): the station's summary quotes this digest, and
// on Windows it comes from another library than on Linux.
TEST(OsDigest, KnownAnswers) {
  const auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex(bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::vector<uint8_t>(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(OsLocalTime, ConvertsLikeTheCLibrary) {
  // 2024-03-05 12:00:00 UTC is that day, within a day, in every time zone.
  const std::time_t when = 1709640000;
  std::tm local{};
  ASSERT_EQ(LocalTime(when, &local), 1);
  EXPECT_EQ(local.tm_year, 124);
  EXPECT_EQ(local.tm_mon, 2);
  EXPECT_GE(local.tm_mday, 4);
  EXPECT_LE(local.tm_mday, 6);
  std::tm again = local;
  EXPECT_EQ(std::mktime(&again), when);
}

// A file is not a terminal; the station then writes no live progress bar into it.
TEST(OsConsole, AFileIsNoTerminal) {
  tsupport::ScratchDir dir;
  std::FILE* file = std::fopen("out.txt", "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(IsTerminal(file));
  EXPECT_FALSE(IsTerminal(fileno(file)));
  std::fclose(file);
  EXPECT_FALSE(IsTerminal(static_cast<std::FILE*>(nullptr)));
}

// A deadline already reached returns at once, and the clock has reached it on return; the clock
// never goes back. (How closely a sleep keeps a future deadline is measured by the benchmarks.)
TEST(OsSleep, ADeadlineReachedReturnsAtOnceAndTheClockNeverGoesBack) {
  uint64_t last = MonotonicMicros();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t deadline = i % 2 == 0 ? 0 : last;
    SleepUntilMicros(deadline);
    const uint64_t now = MonotonicMicros();
    EXPECT_GE(now, deadline) << i;
    EXPECT_GE(now, last) << i;
    last = now;
  }
}

}  // namespace
}  // namespace os
