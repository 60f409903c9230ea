// The kept parse of a settings file: used again only while the file is provably the same,
// shared safely between the threads that run jobs, and never standing in for a failed read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/profile.h"
#include "support/file_times.h"
#include "support/platform.h"
#include "support/scratch_dir.h"

namespace config {
namespace {

using tsupport::ScratchDir;
using tsupport::WriteFile;

timespec Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// The finest step of a file's modification time: NTFS keeps 100 ns steps.
#ifdef _WIN32
constexpr long kTimeStepNs = 100;
#else
constexpr long kTimeStepNs = 1;
#endif

timespec Shifted(timespec t, time_t seconds, long nanoseconds = 0) {
  t.tv_sec += seconds;
  t.tv_nsec += nanoseconds;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  } else if (t.tv_nsec < 0) {
    t.tv_nsec += 1000000000L;
    --t.tv_sec;
  }
  return t;
}

void SetModified(const char* path, timespec modified) {
  const int code = tsupport::SetModified(path, modified);
  ASSERT_EQ(code, 0) << std::strerror(code);
}

// An hour ago, with nanoseconds that a copy made by hand would hardly share.
timespec LongAgo() {
  timespec t = Shifted(Now(), -3600);
  t.tv_nsec = 123456789;
  return t;
}

int32_t ChipType(const char* file = kSettingsFile) {
  return GetPrivateProfileIntA("Setting", "ChipType", -1, file);
}

class ProfileCacheTest : public ::testing::Test {
 protected:
  ProfileCacheTest() { ResetProfileCache(); }
  ~ProfileCacheTest() override { ResetProfileCache(); }

  // A settings file with the given chip type and modification time.
  static void Settings(const char* path, const std::string& chip_type, timespec modified) {
    WriteFile(path, "[Setting]\nChipType=" + chip_type + "\n");
    SetModified(path, modified);
  }

  ScratchDir cwd_;
};

// The stamp is all that is compared: content swapped under an unchanged stamp is not seen
// until the cache is reset, which shows the parse is kept rather than redone.
TEST_F(ProfileCacheTest, KeepsTheParseWhileTheStampIsUnchanged) {
  const timespec old = LongAgo();
  Settings("Setting.ini", "1", old);
  EXPECT_EQ(ChipType(), 1);
  Settings("Setting.ini", "2", old);
  EXPECT_EQ(ChipType(), 1);
  EXPECT_EQ(ReadSettingText("Setting", "ChipType", ""), "1");
  ResetProfileCache();
  EXPECT_EQ(ChipType(), 2);
}

struct ChangeCase {
  const char* name;
  std::function<void(timespec old)> change;  // leaves ChipType=2 or 22 behind
  int32_t expected;
};

TEST_F(ProfileCacheTest, AnyChangeOfTheStampReadsTheFileAgain) {
  const ChangeCase cases[] = {
      {"one step of the file system's clock later",
       [](timespec old) { Settings("Setting.ini", "2", Shifted(old, 0, kTimeStepNs)); }, 2},
      {"one second earlier", [](timespec old) { Settings("Setting.ini", "2", Shifted(old, -1)); },
       2},
      {"other size, same time", [](timespec old) { Settings("Setting.ini", "22", old); }, 22},
      {"other file renamed over it, same size and time",
       [](timespec old) {
         // Made while the old file still exists, so its inode number is another one.
         Settings("next.ini", "2", old);
         std::filesystem::rename("next.ini", "Setting.ini");
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProfileCache();
    const timespec old = LongAgo();
    Settings("Setting.ini", "1", old);
    EXPECT_EQ(ChipType(), 1);
    c.change(old);
    EXPECT_EQ(ChipType(), c.expected);
  }
}

struct SettleCase {
  const char* name;
  time_t age_seconds;
  long age_nanoseconds;
  bool kept;
};

// A time close to now may be shared by the next edit, so such a parse is never used again;
// neither is one of a file dated in the future.
TEST_F(ProfileCacheTest, KeepsOnlyFilesWhoseTimeHasSettled) {
  const SettleCase cases[] = {
      {"an hour old", 3600, 0, true},
      {"half a second old", 0, 500000000L, false},
      {"written now", 0, 0, false},
      {"an hour ahead", -3600, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProfileCache();
    const timespec stamp = Shifted(Now(), -c.age_seconds, -c.age_nanoseconds);
    Settings("Setting.ini", "1", stamp);
    EXPECT_EQ(ChipType(), 1);
    Settings("Setting.ini", "2", stamp);
    EXPECT_EQ(ChipType(), c.kept ? 1 : 2);
  }
}

TEST_F(ProfileCacheTest, FailedReadsAreNotKept) {
  EXPECT_EQ(ChipType(), -1);
  Settings("Setting.ini", "1", LongAgo());
  EXPECT_EQ(ChipType(), 1);

  std::filesystem::remove("Setting.ini");
  EXPECT_EQ(ChipType(), -1);
  std::filesystem::create_directory("Setting.ini");
  EXPECT_EQ(ChipType(), -1);
  std::filesystem::remove("Setting.ini");
  Settings("Setting.ini", "2", LongAgo());
  EXPECT_EQ(ChipType(), 2);
}

// "./Setting.ini" names another file in another current directory, even one of the same size
// and time.
TEST_F(ProfileCacheTest, APathNamesWhatItNamesAtTheTimeOfTheRead) {
  const timespec old = LongAgo();
  Settings("Setting.ini", "1", old);
  std::filesystem::create_directory("other");
  Settings("other/Setting.ini", "2", old);
  Settings("third.ini", "0", old);

  EXPECT_EQ(ChipType(), 1);
  std::filesystem::current_path("other");
  EXPECT_EQ(ChipType(), 2);
  std::filesystem::current_path("..");
  EXPECT_EQ(ChipType(), 1);
  EXPECT_EQ(ChipType(".\\other\\Setting.ini"), 2);
  EXPECT_EQ(ChipType("third.ini"), 0);
  EXPECT_EQ(ChipType(), 1);
}

// Jobs read settings from worker threads while others read or the cache is reset; run under
// the thread sanitizer this shows the sharing is sound.
TEST_F(ProfileCacheTest, ThreadsReadTheSameFilesTogether) {
  Settings("Setting.ini", "1", LongAgo());
  Settings("fresh.ini", "2", Now());  // parsed anew by every read
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0 && i % 10 == 0) ResetProfileCache();
        if (ChipType() != 1) ++wrong;
        if (i % 20 == 0 && ChipType("fresh.ini") != 2) ++wrong;
        if (ReadSettingText("Setting", "ChipType", "") != "1") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

struct ReadableCase {
  const char* name;
  std::function<void()> make;
  const char* path;
  int expected;
  const char* reason;
};

TEST_F(ProfileCacheTest, TellsWhetherASettingsFileCanBeRead) {
  SKIP_ON_WINDOWS("symbolic links, a FIFO and the POSIX texts of the errors");
  const ReadableCase cases[] = {
      {"readable file", [] { WriteFile("Setting.ini", "[Setting]\n"); }, kSettingsFile, 1, ""},
      {"empty file", [] { WriteFile("empty.ini", ""); }, "empty.ini", 1, ""},
      {"backslash path",
       [] {
         std::filesystem::create_directory("sub");
         WriteFile("sub/a.ini", "");
       },
       ".\\sub\\a.ini", 1, ""},
      {"link to a readable file",
       [] { std::filesystem::create_symlink("Setting.ini", "link.ini"); }, "link.ini", 1, ""},
      {"missing file", [] {}, "missing.ini", 0, "No such file or directory"},
      {"empty path", [] {}, "", 0, "No such file or directory"},
      {"dangling link", [] { std::filesystem::create_symlink("gone.ini", "dangling.ini"); },
       "dangling.ini", 0, "No such file or directory"},
      {"directory", [] { std::filesystem::create_directory("folder.ini"); }, "folder.ini", 0,
       "Is a directory"},
      {"symbolic link loop",
       [] {
         std::filesystem::create_symlink("loop_b.ini", "loop_a.ini");
         std::filesystem::create_symlink("loop_a.ini", "loop_b.ini");
       },
       "loop_a.ini", 0, "Too many levels of symbolic links"},
  // Opened without waiting, so a pipe without a writer answers at once.
#ifndef _WIN32
      {"pipe", [] { ASSERT_EQ(::mkfifo("pipe.ini", 0644), 0); }, "pipe.ini", 0,
       "Not a regular file"},
#endif
      {"path through a file", [] {}, "Setting.ini/x.ini", 0, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    std::string reason = "stale";
    EXPECT_EQ(CheckProfileReadable(c.path, &reason), c.expected);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(CheckProfileReadable(c.path, nullptr), c.expected);
  }
  // What the check rejects, the reads take as an empty file.
  EXPECT_EQ(GetPrivateProfileIntA("Setting", "ChipType", 7, "pipe.ini"), 7);
  EXPECT_EQ(GetPrivateProfileIntA("Setting", "ChipType", 7, "loop_a.ini"), 7);
}

}  // namespace
}  // namespace config
