// Image files of the lengths that matter and files that cannot be loaded, through the factory
// page's Load, the update dialog's start, and the jobs of both faces against the simulated
// camera: a length a job cannot write is refused before the memory is touched, and a failed
// load keeps the image loaded before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "badinput_fixture.h"
#include "diag/worker_thread.h"
#include "factory/page_model.h"
#include "factory/page_view.h"
#include "support/platform.h"
#include "userupdate/update_model.h"

namespace badinput {
namespace {

constexpr uint32_t kLengths[] = {0, 1, 2, 31, 33, 65536, 65537, 131072, 131073};

enum Family : int32_t { kArn = 0, kBex = 1, kCyl = 2 };
const char* FamilyName(int32_t family) {
  return family == kArn ? "Arn" : family == kBex ? "Bex" : "Cyl";
}

// What the page shows as the image's version: bytes 7 and 6 in hex, nothing for a shorter one.
std::string VersionOf(const Bytes& image) {
  if (image.size() < 8) return "";
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x", image[7], image[6]);
  return text;
}

class NullView final : public factory::PageView {
 public:
  void SetProgressPos(int) override {}
  void EnableReadWriteButton(bool) override {}
  void SetResultText(const std::string&) override {}
};

// ---- Every length loads whole, in the page and in the dialog. ----

class ImageLength : public BadInputTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ImageLength, LoadsExactlyTheFile) {
  const Bytes image = Pattern(GetParam());
  WriteFile("image.bin", image);

  factory::FactoryPageModel page;
  ASSERT_TRUE(page.LoadFromPath("image.bin", "image.bin"));
  EXPECT_EQ(page.image().bytes, image);
  EXPECT_EQ(page.state().version, VersionOf(image));
  EXPECT_TRUE(page.state().read_write_enabled);
  EXPECT_TRUE(boxes_.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, ImageLength, ::testing::ValuesIn(kLengths),
                         [](const auto& info) { return "L" + std::to_string(info.param); });

// ---- The jobs where the length matters. ----

// Whether a job of `family` writes an image of `length` bytes: the EEPROM families need the
// two signature bytes and at most the 16-bit address range, the flash job at most 128 KiB.
bool Writable(int32_t family, uint32_t length) {
  if (family == kCyl) return length <= 131072;
  return length >= 2 && length <= 65536;
}

class ImageJob : public BadInputTest,
                 public ::testing::WithParamInterface<std::tuple<int32_t, uint32_t>> {
 protected:
  int32_t family() const { return std::get<0>(GetParam()); }
  uint32_t length() const { return std::get<1>(GetParam()); }
  bool flash() const { return family() == kCyl; }

  // Memories that differ from the image and from an erased part, so that any write shows.
  void UseCameraWithOldContent() {
    old_eeprom_ = Pattern(65536, 0x41);
    old_flash_ = Pattern(131072, 0x42);
    UseCamera("", old_eeprom_, old_flash_);
  }

  Bytes Memory() const { return flash() ? sim_->Flash() : sim_->Eeprom(); }
  const Bytes& OldMemory() const { return flash() ? old_flash_ : old_eeprom_; }

  // After a job: either the memory is untouched, or it holds `written` (the image as the job
  // left it) and nothing after the last block that held image bytes was changed.
  void ExpectMemory(bool wrote, const uint8_t* written) const {
    const Bytes memory = Memory();
    const Bytes& old = OldMemory();
    if (!wrote) {
      EXPECT_TRUE(memory == old) << "a refused job changed the memory";
      return;
    }
    ASSERT_LE(length(), memory.size());
    EXPECT_TRUE(std::equal(written, written + length(), memory.begin())) << "image not in memory";
    const size_t end = std::min<size_t>((length() + 31) / 32 * 32, memory.size());
    EXPECT_TRUE(std::equal(memory.begin() + static_cast<std::ptrdiff_t>(end), memory.end(),
                           old.begin() + static_cast<std::ptrdiff_t>(end)))
        << "bytes after the image's last block changed";
  }

  // The EEPROM jobs carry the signature in the image they wrote; everything else is the file.
  void ExpectImageAfterJob(const Bytes& file, const uint8_t* image) const {
    Bytes expected = file;
    if (!flash() && Writable(family(), length())) {
      expected[0] = 0xAA;
      expected[1] = 0x55;
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image));
  }

  Bytes old_eeprom_;
  Bytes old_flash_;
};

TEST_P(ImageJob, FactoryJobWritesOrRefusesBeforeTouchingTheMemory) {
  const Bytes file = Pattern(length(), 7);
  WriteFile("image.bin", file);
  WriteFile("Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=" +
                               std::to_string(family()) + "\n");
  UseCameraWithOldContent();

  factory::FactoryPageModel page;
  ASSERT_TRUE(page.Init(false));
  ASSERT_TRUE(page.LoadFromPath("image.bin", "image.bin"));
  NullView view;
  diag::WorkerThread worker;
  ASSERT_TRUE(page.StartJob(&view, &worker));
  worker.Join();

  const bool writable = Writable(family(), length());
  EXPECT_EQ(page.state().result, writable ? "OK" : "NG");
  EXPECT_TRUE(boxes_.shown().empty());
  ExpectMemory(writable, page.image().bytes.data());
  ExpectImageAfterJob(file, page.image().bytes.data());
}

TEST_P(ImageJob, UserJobWritesOrRefusesBeforeTouchingTheMemory) {
  const Bytes file = Pattern(length(), 9);
  WriteFile("image.bin", file);
  WriteFile("Setting.ini",
            "[UserUpdate]\nNeedWriteEEPROM=1\nNeedCompare=1\nBinFilePath=image.bin\nChipType=" +
                std::to_string(family()) + "\n");
  UseCameraWithOldContent();

  userupdate::UserUpdateModel model;
  ASSERT_TRUE(model.Start(nullptr));
  model.WaitForJob();

  const bool writable = Writable(family(), length());
  EXPECT_EQ(model.JobResult(), writable ? 1u : 0u);
  const std::string outcome =
      flash() ? (writable ? "SUCCESS: Update Flash succesful !" : "ERROR: Update Flash failed !")
              : (writable ? "SUCCESS: Write EEPROM succesful !" : "ERROR: Write EEPROM failed !");
  EXPECT_EQ(boxes_.shown(), std::vector<std::string>{outcome});
  ExpectMemory(writable, model.ImageData());
  ExpectImageAfterJob(file, model.ImageData());
}

INSTANTIATE_TEST_SUITE_P(Lengths, ImageJob,
                         ::testing::Combine(::testing::Values(kArn, kBex, kCyl),
                                            ::testing::ValuesIn(kLengths)),
                         [](const auto& info) {
                           return std::string(FamilyName(std::get<0>(info.param))) + "_L" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ---- Files that cannot be loaded. ----

enum class BadFile { kMissing, kUnreadable, kFolder, kFifo };

struct BadFileCase {
  const char* name;
  BadFile kind;
  friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
};

class BadImageFile : public BadInputTest, public ::testing::WithParamInterface<BadFileCase> {
 protected:
  static constexpr char kBad[] = "bad.bin";

  // Makes `kBad` what the case names. Returns false (with the reason) when this machine
  // cannot make it.
  bool MakeBadFile(std::string* why) {
    switch (GetParam().kind) {
      case BadFile::kMissing:
        return true;
      case BadFile::kUnreadable:
        WriteFile(kBad, Pattern(64));
        std::filesystem::permissions(kBad, std::filesystem::perms::none);
        // Setting.ini and the folder stay readable to the ordinary user the load runs as.
        std::filesystem::permissions(
            dir(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec);
        return true;
      case BadFile::kFolder:
        std::filesystem::create_directory(kBad);
        return true;
      case BadFile::kFifo:
#ifdef _WIN32
        *why = "Windows has no FIFOs";
        return false;
#else
        if (::mkfifo(kBad, 0644) != 0) {
          *why = "mkfifo failed";
          return false;
        }
        return true;
#endif
    }
    return false;
  }

  // Runs `load` as the case needs: as an ordinary user for the unreadable file, guarded
  // against a hang for the FIFO. Returns whether a loader waiting on the FIFO had to be freed.
  bool Load(const std::function<void()>& load) {
    switch (GetParam().kind) {
      case BadFile::kUnreadable: {
        OrdinaryUserFiles as_user;
        load();
        return false;
      }
#ifndef _WIN32
      case BadFile::kFifo:
        return RunFreeingFifo(kBad, load);
#endif
      default:
        load();
        return false;
    }
  }

  bool CanMakeUnreadable() {
#ifdef _WIN32
    // Windows keeps no POSIX permissions, and has no FIFOs.
    return GetParam().kind != BadFile::kUnreadable && GetParam().kind != BadFile::kFifo;
#else
    if (GetParam().kind != BadFile::kUnreadable) return true;
    OrdinaryUserFiles as_user;
    return !tsupport::RunsAsRoot() || as_user.active();
#endif
  }

  // The one box the failed load shows: the loader's own, owned by the face.
  void ExpectLoadFailureBox(bool freed) {
    const std::vector<std::string> shown = boxes_.shown();
    ASSERT_EQ(shown.size(), 1u);
    if (freed) {
      // Freed from its wait, the loader finds a pipe without a size.
      EXPECT_TRUE(shown[0] == "ERROR: Can not open Bin file ! [owned]" ||
                  shown[0] == "ERROR: Can not get the file size ! [owned]" ||
                  shown[0] == "ERROR: Can not repoint to beginning of file ! [owned]")
          << shown[0];
    } else {
      EXPECT_EQ(shown[0], "ERROR: Can not open Bin file ! [owned]");
    }
  }

  static constexpr char kFifoHang[] =
      "the image loader waited in open() for a writer of a FIFO that has none (a bad image "
      "path would hang the page or the update dialog); the test freed it by opening the FIFO";
};

TEST_P(BadImageFile, PageKeepsThePreviousImage) {
  std::string why;
  if (!CanMakeUnreadable())
    GTEST_SKIP() << "cannot make such a file here (root without a way to drop its access, or "
                    "Windows without permissions or FIFOs)";
  const Bytes good = Pattern(40, 3);
  WriteFile("good.bin", good);
  factory::FactoryPageModel page;
  ASSERT_TRUE(page.LoadFromPath("good.bin", "good.bin"));
  ASSERT_TRUE(MakeBadFile(&why)) << why;

  bool loaded = true;
  const bool freed = Load([&] { loaded = page.LoadFromPath(kBad, kBad); });

  EXPECT_FALSE(loaded);
  ExpectLoadFailureBox(freed);
  EXPECT_EQ(page.image().bytes, good);
  EXPECT_EQ(page.state().version, VersionOf(good));
  EXPECT_TRUE(page.state().read_write_enabled);
  EXPECT_FALSE(freed) << kFifoHang;
}

TEST_P(BadImageFile, UpdateDialogStartsNoJobAndSendsNothing) {
  std::string why;
  if (!CanMakeUnreadable())
    GTEST_SKIP() << "cannot make such a file here (root without a way to drop its access, or "
                    "Windows without permissions or FIFOs)";
  WriteFile("Setting.ini", "[UserUpdate]\nNeedWriteEEPROM=1\nNeedCompare=1\nBinFilePath=" +
                               std::string(kBad) + "\n");
  camera::sim::SimCamera& sim = UseCamera("", Pattern(65536, 5));
  ASSERT_TRUE(MakeBadFile(&why)) << why;

  userupdate::UserUpdateModel model;
  bool started = true;
  const bool freed = Load([&] { started = model.Start(nullptr); });

  EXPECT_FALSE(started);
  EXPECT_FALSE(model.JobStarted());
  ExpectLoadFailureBox(freed);
  // The firmware gate of family Arn comes after the load: the camera heard nothing.
  EXPECT_EQ(sim.RequestCount(), 0u);
  EXPECT_EQ(sim.Eeprom(), Pattern(65536, 5));
  EXPECT_FALSE(freed) << kFifoHang;
}

INSTANTIATE_TEST_SUITE_P(Files, BadImageFile,
                         ::testing::Values(BadFileCase{"Missing", BadFile::kMissing},
                                           BadFileCase{"Unreadable", BadFile::kUnreadable},
                                           BadFileCase{"Folder", BadFile::kFolder},
                                           BadFileCase{"Fifo", BadFile::kFifo}),
                         [](const auto& info) { return std::string(info.param.name); });

// The FIFO rows rely on this guard to fail rather than hang if a loader ever waits again.
TEST_F(BadInputTest, FifoGuardFreesALoaderThatWaitsForAWriter) {
  SKIP_ON_WINDOWS("a FIFO");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo("pipe.bin", 0644), 0);
  size_t read = 1;
  const bool freed = RunFreeingFifo("pipe.bin", [&] {
    std::FILE* f = std::fopen("pipe.bin", "rb");  // waits in open() for a writer
    ASSERT_NE(f, nullptr);
    char byte;
    read = std::fread(&byte, 1, 1, f);
    std::fclose(f);
  });
  EXPECT_TRUE(freed);
  EXPECT_EQ(read, 0u);
#endif
}

}  // namespace
}  // namespace badinput
