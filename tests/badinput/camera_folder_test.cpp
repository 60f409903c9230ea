// Simulated camera folders that are missing, not folders, or carry a malformed camera.ini or
// memory file: the load refuses them with a text that names the file, the key and the value,
// and leaves every file of the folder as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "badinput_fixture.h"
#include "camera/sim/sim_camera.h"
#include "camera/sim/sim_controller.h"
#include "support/platform.h"

namespace badinput {
namespace {

namespace fs = std::filesystem;

// Every regular file under `folder` with its bytes, but for the lock file an opening makes
// (empty, and never written).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keys are paths relative to `folder`, so two snapshots of the same folder compare equal exactly
  // when the same files hold the same bytes. With the error-code form of the iterator, a folder
  // that cannot be opened for listing gives an empty map instead of throwing.
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    // OpenFolder creates this lock file. Counting it would make every snapshot taken after an
    // opening differ from one taken before.
    if (entry.is_regular_file() && entry.path().filename() != camera::sim::kLockFile) {
      files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    }
  }
  return files;
}

// One malformed camera.ini. `name` becomes the test name and is what PrintTo shows, so a failure
// names the case and not the raw text.
struct KeyCase {
  const char* name;
  const char* camera_ini;
  const char* error;  // after "<folder>/camera.ini: "
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedKey : public BadInputTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MalformedKey, IsRefusedByNameAndTheFolderStaysAsItWas) {
  const KeyCase& c = GetParam();
  const fs::path folder = dir() / "cam";
  fs::create_directory(folder);
  WriteFile(folder / "camera.ini", std::string(c.camera_ini));
  // Both memory files hold valid pattern bytes, so the only thing that can cause the refusal is
  // the key in camera.ini.
  WriteFile(folder / "eeprom.bin", Pattern(300, 1));
  WriteFile(folder / "flash.bin", Pattern(700, 2));
  const auto before = Snapshot(folder);

  std::string error;
  EXPECT_EQ(camera::sim::SimCamera::OpenFolder(folder.string(), &error), nullptr);
  // The message is the file path, ": ", then the case's tail. For NotANumber that gives
  // "<folder>/camera.ini: [Camera] Nodes = \"many\": not a number".
  EXPECT_EQ(error, (folder.string() + "/camera.ini") + ": " + c.error);
  EXPECT_EQ(Snapshot(folder), before);
}

// ZeroSize uses CRLF line ends, so the parser must accept them to reach the range check.
// FlipPastTheMemory sets EepromSize=256 in the same file, so addresses run 0 to 255 and 256 is
// past the end. DecimalOverflow's 36893488147419103240 is 2^65 + 8, which 64-bit wrapping would
// read as 8. HexOverflow's 0x40000000000000001 is 2^66 + 1, which would wrap to 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, MalformedKey,
    ::testing::Values(
        KeyCase{"NotANumber", "[Camera]\nNodes = many\n",
                "[Camera] Nodes = \"many\": not a number"},
        KeyCase{"BelowRange", "[Camera]\nNodes = -1\n",
                "[Camera] Nodes = \"-1\": out of range (0 to 65535)"},
        KeyCase{"AboveRange", "[Camera]\nB007 = 0x100\n",
                "[Camera] B007 = \"0x100\": out of range (0 to 255)"},
        KeyCase{"ZeroSize", "[Camera]\r\nEepromSize = 0\r\n",
                "[Camera] EepromSize = \"0\": out of range (1 to 16777216)"},
        KeyCase{"TooLarge", "[Camera]\nFlashSize = 16777217\n",
                "[Camera] FlashSize = \"16777217\": out of range (1 to 16777216)"},
        KeyCase{"ShortVersion", "[Camera]\nFirmwareVersion = 7.5\n",
                "[Camera] FirmwareVersion = \"7.5\": not three numbers 0 to 255 as in 7.5.28"},
        KeyCase{"VersionPartTooLarge", "[Camera]\nFirmwareVersion = 7.256.1\n",
                "[Camera] FirmwareVersion = \"7.256.1\": not three numbers 0 to 255 as in "
                "7.5.28"},
        KeyCase{"EmptyListItem", "[Faults]\nFailCalls = 1,,2\n",
                "[Faults] FailCalls = \"1,,2\": not a list of numbers"},
        KeyCase{"CallZero", "[Faults]\nFailCalls = 0\n",
                "[Faults] FailCalls = \"0\": item out of range (1 to 4611686018427387904)"},
        // Numbers too long for 64 bits must not wrap round to small ones.
        KeyCase{"DecimalOverflow", "[Faults]\nFailCalls = 36893488147419103240\n",
                "[Faults] FailCalls = \"36893488147419103240\": not a list of numbers"},
        KeyCase{"HexOverflow", "[Faults]\nFailRegisterWrites = 0x40000000000000001\n",
                "[Faults] FailRegisterWrites = \"0x40000000000000001\": not a list of numbers"},
        KeyCase{"FlipWithoutCount", "[Faults]\nEepromReadFlips = 5\n",
                "[Faults] EepromReadFlips = \"5\": not a list of address:count pairs"},
        KeyCase{"FlipPastTheMemory",
                "[Camera]\nEepromSize=256\n[Faults]\nEepromReadFlips = 256:1\n",
                "[Faults] EepromReadFlips = \"256:1\": address out of range (0 to 255)"},
        KeyCase{"FlipCountBelowMinusOne", "[Faults]\nFlashReadFlips = 5:-2\n",
                "[Faults] FlashReadFlips = \"5:-2\": count below -1"},
        KeyCase{"DeviceFlag", "[Device3]\nBagFails = yes\n",
                "[Device3] BagFails = \"yes\": not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInputTest, MissingFolderOrAFileInsteadIsRefused) {
  WriteFile("plain_file", std::string("not a folder"));
  // Both paths are relative, so they resolve in the fixture's fresh current directory. Each is
  // taken as a std::string, so it can be joined into the expected text.
  for (const std::string path : {"no_such_folder", "plain_file"}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_EQ(camera::sim::SimCamera::OpenFolder(path, &error), nullptr);
    EXPECT_EQ(error, "simulated camera folder " + path + " does not exist or is not a folder");
  }
  // Being refused as a folder must not change or replace the plain file.
  EXPECT_EQ(ReadFile("plain_file"), "not a folder");
}

// A folder where a file of the camera should be: refused with the path named, nothing changed.
TEST_F(BadInputTest, FolderInPlaceOfACameraFileIsRefused) {
  // In each round one camera file is a folder and the other two are regular files of pattern
  // bytes. camera.ini gets them too; binary text only yields defaults, so the refusal can come
  // only from the folder.
  for (const char* name : {"camera.ini", "eeprom.bin", "flash.bin"}) {
    SCOPED_TRACE(name);
    const fs::path folder = dir() / (std::string("cam_") + name);
    fs::create_directory(folder);
    for (const char* other : {"camera.ini", "eeprom.bin", "flash.bin"}) {
      if (std::string(other) != name) WriteFile(folder / other, Pattern(100, 4));
    }
    fs::create_directory(folder / name);
    const auto before = Snapshot(folder);

    std::string error;
    EXPECT_EQ(camera::sim::SimCamera::OpenFolder(folder.string(), &error), nullptr);
    EXPECT_EQ(error, (folder.string() + "/" + name) + ": not a readable file");
    EXPECT_EQ(Snapshot(folder), before);
    // The folder standing in for the file is neither removed nor replaced by a file.
    EXPECT_TRUE(fs::is_directory(folder / name));
  }
}

// A memory file the run could not write back is refused when the folder is opened, not found
// out after the job: the file or its folder without write permission. Run as an ordinary user,
// since root writes whatever the mode says.
struct ReadOnlyCase {
  // `prepare` spoils a folder that has already opened once. `error` builds the expected message
  // from that folder's path.
  const char* name;
  std::function<void(const fs::path& folder)> prepare;
  std::function<std::string(const fs::path& folder)> error;
  friend void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }
};

class ReadOnlyCameraFile : public BadInputTest,
                           public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyCameraFile, IsRefusedAtOpeningByName) {
  const fs::path folder = dir() / "cam";
  fs::create_directory(folder);
  WriteFile(folder / "eeprom.bin", Pattern(300, 1));
  WriteFile(folder / "flash.bin", Pattern(700, 2));
  // Traversal for everyone on the scratch directory, and full rights on the folder and its files.
  // This way the ordinary user of the first opening can create the lock file and write both
  // memories.
  fs::permissions(dir(), fs::perms(0755));
  fs::permissions(folder, fs::perms(0777));
  fs::permissions(folder / "eeprom.bin", fs::perms(0666));
  fs::permissions(folder / "flash.bin", fs::perms(0666));
  // Declared outside both blocks so that the second opening's message outlives its guard.
  std::string error;
  {
    // GTEST_SKIP returns from the test. The guard's destructor still runs on that path, so the
    // thread gets its own file access back.
    SKIP_ON_WINDOWS("POSIX file permissions");
    OrdinaryUserFiles as_user;
    if (tsupport::RunsAsRoot() && !as_user.active()) {
      GTEST_SKIP() << "runs as root and cannot take an ordinary user's file access, so write "
                      "permissions cannot be taken away";
    }
    // The same folder opens while it is writable: what follows is refused for its permissions.
    ASSERT_NE(camera::sim::SimCamera::OpenFolder(folder.string(), &error), nullptr) << error;
  }
  // Runs with the process's own file access, so a root run can still change modes, remove files
  // and make links here.
  GetParam().prepare(folder);
  // Taken after `prepare`, so the check covers only what the refused opening itself might write.
  const auto before = Snapshot(folder);
  {
    // A fresh guard for just this opening, so the snapshot and the cleanup below run with the
    // process's own access again.
    OrdinaryUserFiles as_user;
    EXPECT_EQ(camera::sim::SimCamera::OpenFolder(folder.string(), &error), nullptr);
  }
  EXPECT_EQ(error, GetParam().error(folder));
  EXPECT_EQ(Snapshot(folder), before);
  // Writable again, so that the scratch folder can be removed by an ordinary user too.
  std::error_code ec;
  fs::permissions(folder, fs::perms(0755));
  // Only the link case creates `store`. The error-code form keeps the other cases from throwing on
  // a missing folder.
  fs::permissions(dir() / "store", fs::perms(0755), ec);
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, ReadOnlyCameraFile,
    ::testing::Values(
        ReadOnlyCase{
            "ReadOnlyMemoryFile",
            [](const fs::path& folder) { fs::permissions(folder / "flash.bin", fs::perms(0444)); },
            [](const fs::path& folder) {
              return (folder.string() + "/flash.bin") +
                     ": cannot be written (Permission denied), so the memory could not "
                     "be saved";
            }},
        // The lock file a former run left lets the opening go as far as the memories.
        ReadOnlyCase{"ReadOnlyFolder",
                     [](const fs::path& folder) {
                       // With eeprom.bin gone, the opening must create it in a folder that cannot
                       // be written. The lock file from the first opening lets it get that far.
                       fs::remove(folder / "eeprom.bin");
                       fs::permissions(folder, fs::perms(0555));
                     },
                     [](const fs::path& folder) {
                       return (folder.string() + "/eeprom.bin") + ": its folder " +
                              folder.string() +
                              " cannot be written (Permission denied), so the memory could not "
                              "be saved";
                     }},
        ReadOnlyCase{"ReadOnlyFolderWithoutALockFile",
                     [](const fs::path& folder) {
                       // Without the lock file, the opening stops when it tries to create the
                       // lock. The message then names the lock file rather than any memory file.
                       fs::remove(folder / ".lock");
                       fs::permissions(folder, fs::perms(0555));
                     },
                     [](const fs::path& folder) {
                       return "simulated camera folder " + folder.string() + ": its lock file " +
                              (folder.string() + "/.lock") +
                              " cannot be opened (Permission denied)";
                     }},
        ReadOnlyCase{"LinkIntoAReadOnlyFolder",
                     [](const fs::path& folder) {
                       const fs::path store = folder.parent_path() / "store";
                       fs::create_directory(store);
                       WriteFile(store / "flash.img", Pattern(700, 2));
                       fs::permissions(store, fs::perms(0555));
                       fs::remove(folder / "flash.bin");
                       // The link points into `store`, which cannot be written. The refusal
                       // therefore follows the link to the folder the data would really be saved
                       // in.
                       fs::create_symlink("../store/flash.img", folder / "flash.bin");
                     },
                     [](const fs::path& folder) {
                       // The expected text keeps the link's unresolved "../store" form, both for
                       // the target and for its folder.
                       return (folder.string() + "/flash.bin") + " (linked to " +
                              (folder / "../store/flash.img").string() + "): its folder " +
                              (folder / "../store").string() +
                              " cannot be written (Permission denied), so the memory could not "
                              "be saved";
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that is no description at all (binary, NUL bytes) leaves every key at its default.
TEST_F(BadInputTest, BinaryCameraIniGivesTheDefaultCamera) {
  std::string binary;
  // Every byte value from 0 to 255, including NUL and 0xFF, in one file.
  for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  const fs::path folder = dir() / "cam";
  fs::create_directory(folder);
  WriteFile(folder / "camera.ini", binary);

  std::string error;
  std::unique_ptr<camera::sim::SimCamera> sim =
      camera::sim::SimCamera::OpenFolder(folder.string(), &error);
  ASSERT_NE(sim, nullptr) << error;
  // No eeprom.bin was written, so the default EEPROM size holds and its memory reads as all 0xFF.
  EXPECT_EQ(sim->description().controller.eeprom_size, 65536u);
  EXPECT_EQ(sim->description().device_path, camera::sim::kDefaultDevicePath);
  EXPECT_EQ(sim->Eeprom(), Bytes(65536, 0xFF));
  // Falling back to the defaults must not rewrite the description it could not use.
  EXPECT_EQ(ReadFile(folder / "camera.ini"), binary);
}

}  // namespace
}  // namespace badinput
