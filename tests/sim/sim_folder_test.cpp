#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "camera/sim/sim_camera.h"
#include "os/file.h"
#include "sim/records.h"
#include "support/platform.h"
#include "support/scratch_dir.h"

namespace camera::sim {
namespace {

namespace fs = std::filesystem;
using sim_test::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// `n` bytes that differ from 0xFF and from their neighbours.
std::vector<uint8_t> Pattern(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return out;
}

// Sends one set on `selector` through the camera's control, as a host would.
platform::HResult Send(SimCamera& cam, uint32_t selector, std::vector<uint8_t> data) {
  std::unique_ptr<platform::DeviceEnumerator> e;
  if (cam.EnumVideoInputDevices(&e) != platform::kOk) return platform::kNotFound;
  auto control = e->Next()->BindFilter()->QueryControl();
  auto prop = sim_test::Node(selector, sim_test::kSet | sim_test::kTopology, 2);
  uint32_t returned;
  return control->KsProperty(prop.data(), 32, data.data(), static_cast<uint32_t>(data.size()),
                             &returned);
}
platform::HResult WriteEepromByte(SimCamera& cam, uint16_t address, uint8_t value) {
  return Send(cam, 5, Bytes({0xA1, address & 0xFF, address >> 8, value}));
}
// Sets the block length register first, which the Strict rule checks the write against.
platform::HResult WriteFlashByte(SimCamera& cam, uint16_t address, uint8_t value) {
  const platform::HResult hr = Send(cam, 4, Bytes({0x20, 0x03, 0x81, 0x05}));
  if (hr != platform::kOk) return hr;
  return Send(cam, 24, Bytes({0x51, address & 0xFF, address >> 8, 0x01, value}));
}

// Which file a name stands for: a rewrite makes a new one.
os::FileId Inode(const fs::path& path) {
  os::FileInfo info;
  return os::DescribePath(path.string(), false, &info) == 0 ? info.id : os::FileId{};
}

#ifndef _WIN32
mode_t Mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
#endif

class SimFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_); }

  void Write(const fs::path& name, const std::string& bytes) {
    tsupport::WriteFile(dir_ / name, bytes);
  }
  void Write(const fs::path& name, const std::vector<uint8_t>& bytes) {
    tsupport::WriteFile(dir_ / name, bytes);
  }
  std::vector<uint8_t> ReadBytes(const fs::path& name) {
    const std::string bytes = tsupport::ReadFile(dir_ / name);
    return {bytes.begin(), bytes.end()};
  }
  std::vector<std::string> Files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Files() { return Files(dir_); }
  std::unique_ptr<SimCamera> Open() {
    std::string error;
    auto cam = SimCamera::OpenFolder(dir_.string(), &error);
    EXPECT_NE(cam, nullptr) << error;
    return cam;
  }

  tsupport::ScratchDir scratch_{"simcam", tsupport::ScratchDir::Cwd::kStay};
  const fs::path& root_ = scratch_.path();  // the folder and whatever a test puts beside it
  const fs::path dir_ = root_ / "cam";
};

TEST_F(SimFolderTest, EmptyFolderGivesDefaultsAndOnlyAChangedMemoryIsWritten) {
  auto cam = Open();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->description().nodes, 3);
  EXPECT_EQ(cam->Eeprom(), std::vector<uint8_t>(65536, 0xFF));
  EXPECT_EQ(cam->Flash(), std::vector<uint8_t>(131072, 0xFF));
  EXPECT_THAT(cam->notes(), IsEmpty());
  std::string error;
  ASSERT_EQ(cam->Save(&error), 1) << error;
  EXPECT_THAT(Files(), ElementsAre(".lock"));

  ASSERT_EQ(WriteEepromByte(*cam, 3, 0x42), platform::kOk);
  ASSERT_EQ(cam->Save(&error), 1) << error;
  EXPECT_THAT(Files(), ElementsAre(".lock", "eeprom.bin"));
  std::vector<uint8_t> want(65536, 0xFF);
  want[3] = 0x42;
  EXPECT_EQ(ReadBytes("eeprom.bin"), want);
#ifndef _WIN32
  EXPECT_EQ(Mode(dir_ / "eeprom.bin"), 0644u);
#endif
}

TEST_F(SimFolderTest, RoundTripPadsShortFilesAndKeepsWhatLongOnesHoldBeyondTheMemory) {
  Write("camera.ini", "[Camera]\nEepromSize = 8\nFlashSize = 4\nStrict = 0\n");
  Write("eeprom.bin", std::string("\x01\x02\x03", 3));
  Write("flash.bin", std::string("\x10\x11\x12\x13\x14\x15", 6));
  auto cam = Open();
  ASSERT_NE(cam, nullptr);
  EXPECT_THAT(cam->Eeprom(), ElementsAre(1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
  EXPECT_THAT(cam->Flash(), ElementsAre(0x10, 0x11, 0x12, 0x13));
  EXPECT_THAT(cam->notes(),
              ElementsAre((dir_.string() + "/flash.bin") +
                          ": 6 bytes; the memory is the first 4 (FlashSize), the 2 bytes after "
                          "them are kept as they are"));

  ASSERT_EQ(WriteEepromByte(*cam, 6, 0x66), platform::kOk);
  ASSERT_EQ(WriteFlashByte(*cam, 1, 0x77), platform::kOk);
  std::string error;
  ASSERT_EQ(cam->Save(&error), 1) << error;
  EXPECT_THAT(ReadBytes("eeprom.bin"), ElementsAre(1, 2, 3, 0xFF, 0xFF, 0xFF, 0x66, 0xFF));
  EXPECT_THAT(ReadBytes("flash.bin"), ElementsAre(0x10, 0x77, 0x12, 0x13, 0x14, 0x15));
  EXPECT_THAT(Files(), ElementsAre(".lock", "camera.ini", "eeprom.bin", "flash.bin"));

  const std::vector<uint8_t> eeprom = cam->Eeprom(), flash = cam->Flash();
  cam.reset();
  auto again = Open();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Eeprom(), eeprom);
  EXPECT_EQ(again->Flash(), flash);
  EXPECT_EQ(again->notes().size(), 1u);
}

// A file is rewritten only when its memory changed since it was loaded or last saved; a file
// whose memory did not is left exactly as it was: short, long, or missing.
TEST_F(SimFolderTest, UnchangedMemoriesLeaveTheirFilesAlone) {
  Write("camera.ini", "[Camera]\nEepromSize = 64\nFlashSize = 32\nStrict = 0\n");
  const std::vector<uint8_t> flash = Pattern(100, 3);  // 68 bytes beyond the memory
  Write("flash.bin", flash);
  const os::FileId flash_inode = Inode(dir_ / "flash.bin");
  auto cam = Open();
  ASSERT_NE(cam, nullptr);
  std::string error;

  // Writing what the memory already holds is no change.
  ASSERT_EQ(WriteFlashByte(*cam, 5, flash[5]), platform::kOk);
  ASSERT_EQ(cam->Save(&error), 1) << error;
  EXPECT_THAT(Files(), ElementsAre(".lock", "camera.ini", "flash.bin"));
  EXPECT_EQ(Inode(dir_ / "flash.bin"), flash_inode);
  EXPECT_EQ(ReadBytes("flash.bin"), flash);

  // A change and its undoing before the save is no change either.
  ASSERT_EQ(WriteEepromByte(*cam, 0, 0x00), platform::kOk);
  ASSERT_EQ(WriteEepromByte(*cam, 0, 0xFF), platform::kOk);
  ASSERT_EQ(cam->Save(&error), 1) << error;
  EXPECT_FALSE(fs::exists(dir_ / "eeprom.bin"));

  // A saved change is not written a second time.
  ASSERT_EQ(WriteFlashByte(*cam, 31, 0x00), platform::kOk);
  ASSERT_EQ(cam->Save(&error), 1) << error;
  std::vector<uint8_t> want = flash;
  want[31] = 0x00;
  EXPECT_EQ(ReadBytes("flash.bin"), want);
  const os::FileId saved_inode = Inode(dir_ / "flash.bin");
  EXPECT_NE(saved_inode, flash_inode);
  ASSERT_EQ(cam->Save(&error), 1) << error;
  EXPECT_EQ(Inode(dir_ / "flash.bin"), saved_inode);
  EXPECT_FALSE(fs::exists(dir_ / "eeprom.bin"));
}

TEST_F(SimFolderTest, UnusableFoldersAndFilesAreErrors) {
  SKIP_ON_WINDOWS("symbolic links and the POSIX texts of the errors");
#ifndef _WIN32
  const std::string d = dir_.string();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string dir_suffix;
    std::string error;
  } cases[] = {
      {"missing folder", [] {}, "/nothing-here", "does not exist or is not a folder"},
      {"a file, not a folder", [&] { Write("plain", "x"); }, "/plain",
       "does not exist or is not a folder"},
      {"malformed description", [&] { Write("camera.ini", "[Camera]\nNodes = many\n"); }, "",
       d + "/camera.ini: [Camera] Nodes = \"many\": not a number"},
      // A memory that exists but cannot be read must not be taken for an erased one.
      {"memory that is a folder", [&] { fs::create_directory(dir_ / "eeprom.bin"); }, "",
       d + "/eeprom.bin: not a readable file"},
      {"lock file that is a folder", [&] { fs::create_directory(dir_ / ".lock"); }, "",
       "simulated camera folder " + d + ": its lock file " + d +
           "/.lock cannot be opened (Is a directory)"},
      {"links in a loop",
       [&] {
         fs::create_symlink("flash.bin", dir_ / "eeprom.bin");
         fs::create_symlink("eeprom.bin", dir_ / "flash.bin");
       },
       "", d + "/eeprom.bin: Too many levels of symbolic links"},
      {"link into a folder that does not exist",
       [&] { fs::create_symlink("../gone/eeprom.img", dir_ / "eeprom.bin"); }, "",
       d + "/eeprom.bin (linked to " + d + "/../gone/eeprom.img): its folder " + d +
           "/../gone cannot be written (No such file or directory), so the memory could not be "
           "saved"},
      // Saving would write one file twice, overwrite the description, or replace the lock.
      {"both memories in one file",
       [&] {
         Write("both.bin", "");
         fs::create_symlink("both.bin", dir_ / "eeprom.bin");
         fs::create_symlink("both.bin", dir_ / "flash.bin");
       },
       "",
       d + "/flash.bin (linked to " + d + "/both.bin): the same file as " + d +
           "/eeprom.bin (linked to " + d + "/both.bin)"},
      {"memory linked to the description",
       [&] {
         Write("camera.ini", "");
         fs::create_symlink("camera.ini", dir_ / "flash.bin");
       },
       "",
       d + "/flash.bin (linked to " + d + "/camera.ini): the same file as " + d + "/camera.ini"},
      {"memory linked to the lock file",
       [&] { fs::create_symlink(dir_ / ".lock", dir_ / "eeprom.bin"); }, "",
       d + "/eeprom.bin (linked to " + d + "/.lock): the same file as " + d + "/.lock"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.prepare();
    std::string error;
    EXPECT_EQ(SimCamera::OpenFolder(d + k.dir_suffix, &error), nullptr);
    if (k.dir_suffix.empty()) {
      EXPECT_EQ(error, k.error);
    } else {
      EXPECT_THAT(error, HasSubstr(k.error));
    }
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
#endif
}

TEST_F(SimFolderTest, FailedSaveReportsAndLeavesNoTemporaryFiles) {
  SKIP_ON_WINDOWS("the POSIX text of the error");
#ifndef _WIN32
  auto cam = Open();
  ASSERT_NE(cam, nullptr);
  ASSERT_EQ(WriteFlashByte(*cam, 0, 0x00), platform::kOk);
  // flash.bin cannot be replaced: it is a non-empty folder.
  fs::create_directories(dir_ / "flash.bin" / "inside");
  std::string error;
  EXPECT_EQ(cam->Save(&error), 0);
  EXPECT_EQ(error, (dir_.string() + "/flash.bin") + ": cannot be written (Is a directory)");
  EXPECT_THAT(Files(), ElementsAre(".lock", "flash.bin"));

  auto unsaved = SimCamera::FromDescription("");
  ASSERT_NE(unsaved, nullptr);
  EXPECT_EQ(unsaved->Save(&error), 0);
  EXPECT_THAT(error, HasSubstr("no folder"));
#endif
}

// Two runs on one folder: the second is refused while the first holds it, however the first
// is still reached (a control interface kept after the camera does not hold the folder).
TEST_F(SimFolderTest, AFolderIsHeldByOneCameraAtATime) {
  auto first = Open();
  ASSERT_NE(first, nullptr);
  std::string error;
  EXPECT_EQ(SimCamera::OpenFolder(dir_.string(), &error), nullptr);
  EXPECT_EQ(error, "simulated camera folder " + dir_.string() +
                       " is in use by another run (it holds " + (dir_.string() + "/.lock") + ")");

  std::unique_ptr<platform::DeviceEnumerator> e;
  ASSERT_EQ(first->EnumVideoInputDevices(&e), platform::kOk);
  auto control = e->Next()->BindFilter()->QueryControl();
  ASSERT_EQ(first->Save(&error), 1) << error;
  first.reset();
  auto second = Open();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Files(), std::vector<std::string>{".lock"});
}

// A save goes through a link to the file it names (a dangling link included) and keeps the
// file's mode; the link stays a link.
TEST_F(SimFolderTest, SavesWriteThroughLinksAndKeepTheFilesMode) {
  SKIP_ON_WINDOWS("symbolic links and POSIX file modes");
#ifndef _WIN32
  const fs::path store = root_ / "store";
  fs::create_directory(store);
  const std::vector<uint8_t> flash = Pattern(131072, 9);
  Write(store / "flash.img", flash);
  fs::permissions(store / "flash.img", fs::perms(0640));
  // flash.bin -> flash.link -> (absolute) store/flash.img; eeprom.bin -> a file not made yet.
  fs::create_symlink(store / "flash.img", dir_ / "flash.link");
  fs::create_symlink("flash.link", dir_ / "flash.bin");
  fs::create_symlink("../store/eeprom.img", dir_ / "eeprom.bin");

  auto cam = Open();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->Flash(), flash);
  ASSERT_EQ(WriteEepromByte(*cam, 1, 0x11), platform::kOk);
  ASSERT_EQ(WriteFlashByte(*cam, 2, 0x22), platform::kOk);
  std::string error;
  ASSERT_EQ(cam->Save(&error), 1) << error;

  EXPECT_TRUE(fs::is_symlink(dir_ / "flash.bin"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "flash.link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "eeprom.bin"));
  std::vector<uint8_t> want_flash = flash;
  want_flash[2] = 0x22;
  EXPECT_EQ(ReadBytes(store / "flash.img"), want_flash);
  std::vector<uint8_t> want_eeprom(65536, 0xFF);
  want_eeprom[1] = 0x11;
  EXPECT_EQ(ReadBytes(store / "eeprom.img"), want_eeprom);
  EXPECT_EQ(Mode(store / "flash.img"), 0640u);
  EXPECT_EQ(Mode(store / "eeprom.img"), 0644u);
  EXPECT_THAT(Files(store), ElementsAre("eeprom.img", "flash.img"));

  // A plain file's mode is kept as well.
  cam.reset();
  fs::remove(dir_ / "eeprom.bin");
  Write("eeprom.bin", want_eeprom);
  fs::permissions(dir_ / "eeprom.bin", fs::perms(0600));
  cam = Open();
  ASSERT_NE(cam, nullptr);
  ASSERT_EQ(WriteEepromByte(*cam, 1, 0x12), platform::kOk);
  ASSERT_EQ(cam->Save(&error), 1) << error;
  EXPECT_EQ(Mode(dir_ / "eeprom.bin"), 0600u);
  EXPECT_EQ(ReadBytes("eeprom.bin")[1], 0x12);
#endif
}

// What a killed save leaves is removed at the next opening; nothing else is: names that only
// look alike, folders, links, and the temporary file of a save still in progress.
TEST_F(SimFolderTest, OpeningRemovesLeftoversOfKilledSavesAndNothingElse) {
  SKIP_ON_WINDOWS("symbolic links and flock");
#ifndef _WIN32
  const fs::path store = root_ / "store";
  fs::create_directory(store);
  Write(store / "flash.img", "");
  fs::create_symlink(store / "flash.img", dir_ / "flash.bin");
  const std::vector<std::string> leftovers = {"eeprom.bin.saving-Ab3dE9",
                                              "eeprom.bin.saving-000000"};
  const std::vector<std::string> kept = {
      "eeprom.bin.backup",          // 6 letters after a dot, a user's own file
      "eeprom.bin.Ab3dE9",          // an earlier version's temporary name, not told apart
      "eeprom.bin.saving-Ab3dE",    // 5
      "eeprom.bin.saving-Ab3dE9x",  // 7
      "eeprom.bin.saving-Ab_dE9",   // not a letter or digit
      "camera.ini.saving-Ab3dE9",   // not a memory file
      "flash.bin.saving-Ab3dE9",    // flash.bin is a link: its saves happen beside its target
      "eeprom.bin.saving-held01",   // a save in progress holds it
  };
  for (const auto& name : leftovers) Write(name, "stale");
  for (const auto& name : kept) Write(name, "keep");
  fs::create_directory(dir_ / "eeprom.bin.saving-Folder");
  fs::create_symlink(store / "flash.img", dir_ / "eeprom.bin.saving-Link01");
  Write(store / "flash.img.saving-Zz9Zz9", "stale");
  Write(store / "flash.img.saving-held02", "keep");
  Write(store / "other.img.saving-Zz9Zz9", "keep");
  const int held = ::open((dir_ / "eeprom.bin.saving-held01").c_str(), O_RDONLY | O_CLOEXEC);
  const int held_beside = ::open((store / "flash.img.saving-held02").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::flock(held_beside, LOCK_EX | LOCK_NB), 0);

  auto cam = Open();
  ::close(held);
  ::close(held_beside);
  ASSERT_NE(cam, nullptr);
  std::vector<std::string> want = kept;
  want.insert(want.end(),
              {".lock", "eeprom.bin.saving-Folder", "eeprom.bin.saving-Link01", "flash.bin"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Files(), want);
  EXPECT_THAT(Files(store),
              ElementsAre("flash.img", "flash.img.saving-held02", "other.img.saving-Zz9Zz9"));
  EXPECT_EQ(ReadBytes(store / "flash.img"), std::vector<uint8_t>{});
#endif
}

// A save killed half way (here by the file size limit, at its first 4096 bytes) leaves the old
// file whole and its temporary file beside it, under the name the next opening removes.
TEST_F(SimFolderTest, ASaveKilledHalfWayLeavesTheOldFileAndTheNextOpeningTidiesUp) {
  SKIP_ON_WINDOWS("fork and a file size limit");
#ifndef _WIN32
  const std::vector<uint8_t> old = Pattern(65536, 5);
  Write("eeprom.bin", old);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit fsize{4096, 4096}, core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    ::signal(SIGXFSZ, SIG_DFL);
    std::string error;
    auto cam = SimCamera::OpenFolder(dir_.string(), &error);
    if (!cam || WriteEepromByte(*cam, 0, 0x00) != platform::kOk) ::_exit(10);
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    cam->Save(&error);
    ::_exit(11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGXFSZ);

  EXPECT_EQ(ReadBytes("eeprom.bin"), old);
  std::vector<std::string> names = Files();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(std::regex_match(names[2], std::regex(R"(eeprom\.bin\.saving-[A-Za-z0-9]{6})")))
      << names[2];
  EXPECT_EQ(fs::file_size(dir_ / names[2]), 4096u);

  // The killed run's lock went with it.
  auto cam = Open();
  ASSERT_NE(cam, nullptr);
  EXPECT_THAT(Files(), ElementsAre(".lock", "eeprom.bin"));
  EXPECT_EQ(cam->Eeprom(), old);
#endif
}

}  // namespace
}  // namespace camera::sim
