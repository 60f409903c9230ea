// The file operations of os/, run the same on Linux and Windows: each case here is one that a
// Windows build once got wrong (text-mode reads, rename over an existing file) or that the
// core relies on (locks between two opens, identity, whole appends).
#include "os/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diag/message_box.h"
#include "jobs/image.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using tsupport::ReadFile;
using tsupport::ScratchDir;
using tsupport::WriteFile;

// Every byte value, with the ones a text-mode stream changes or stops at: CR LF, a lone LF,
// and 0x1A (end of file for a Windows text read).
std::string AwkwardBytes() {
  std::string bytes = "\r\n\n\x1A\r";
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += std::string("\x1A\x1A\r\n", 4);
  return bytes;
}

std::string ReadAll(const std::string& path) {
  File file;
  EXPECT_EQ(OpenForReading(path, &file), 0);
  std::string out;
  char buffer[64];
  for (std::size_t got = 1; got != 0;) {
    EXPECT_EQ(ReadSome(file, buffer, sizeof buffer, &got), 0);
    out.append(buffer, got);
  }
  return out;
}

TEST(OsFile, ReadsAndWritesEveryByteAsItIs) {
  ScratchDir dir;
  const std::string bytes = AwkwardBytes();
  OpenOptions create;
  create.write = create.create = true;
  File out;
  ASSERT_EQ(Open("bytes.bin", create, &out), 0);
  ASSERT_EQ(WriteAll(out, bytes.data(), bytes.size()), 0);
  ASSERT_EQ(out.Close(), 0);
  EXPECT_EQ(ReadFile("bytes.bin"), bytes);
  EXPECT_EQ(ReadAll("bytes.bin"), bytes);
  FileInfo info;
  ASSERT_EQ(DescribePath("bytes.bin", true, &info), 0);
  EXPECT_EQ(info.kind, Kind::kRegular);
  EXPECT_EQ(info.size, bytes.size());
}

// The image loader reads the file as it is on the disk: a text-mode read would cut the image
// at its first 0x1A or drop the CRs, and the camera would get a corrupted image.
TEST(OsFile, AnImageLoadsByteForByte) {
  ScratchDir dir;
  tsupport::RecordingBoxes boxes;
  tsupport::ProcessGuard process({.boxes = &boxes});
  const std::string bytes = AwkwardBytes();
  WriteFile("image.bin", bytes);
  jobs::ImageBuffer image;
  ASSERT_EQ(jobs::LoadImageFile("image.bin", &image), 1);
  EXPECT_EQ(std::string(image.bytes.begin(), image.bytes.end()), bytes);
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST(OsFile, RenameOverReplacesAnExistingFile) {
  ScratchDir dir;
  WriteFile("target.bin", "old");
  WriteFile("new.bin", "new contents");
  ASSERT_EQ(RenameOver("new.bin", "target.bin"), 0);
  EXPECT_EQ(ReadFile("target.bin"), "new contents");
  EXPECT_FALSE(fs::exists("new.bin"));
  EXPECT_EQ(RenameOver("missing.bin", "target.bin"), ENOENT);
  EXPECT_EQ(ReadFile("target.bin"), "new contents");
}

// Another program reading the old file: POSIX replaces the name and the reader keeps the old
// file; Windows refuses the replacement while the file is open. Either way nothing is lost:
// a refused replacement leaves both files as they were, and the caller reports it.
TEST(OsFile, RenameOverAFileAnotherReaderHoldsReplacesItOrLeavesBoth) {
  ScratchDir dir;
  WriteFile("target.bin", "old");
  WriteFile("new.bin", "new contents");
  File reader;
  ASSERT_EQ(OpenForReading("target.bin", &reader), 0);
  const int code = RenameOver("new.bin", "target.bin");
#ifdef _WIN32
  if (code != 0) {
    EXPECT_EQ(code, EACCES);
    EXPECT_EQ(ReadFile("target.bin"), "old");
    EXPECT_EQ(ReadFile("new.bin"), "new contents");
    return;
  }
#endif
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadFile("target.bin"), "new contents");
  char got[8] = {};
  std::size_t n = 0;
  ASSERT_EQ(ReadSome(reader, got, sizeof got, &n), 0);
  EXPECT_EQ(std::string(got, n), "old");
}

TEST(OsFile, MissingFilesAndFoldersAnswerWithErrnoCodes) {
  ScratchDir dir;
  File file;
  EXPECT_EQ(OpenForReading("missing.bin", &file), ENOENT);
  EXPECT_FALSE(file);
  EXPECT_EQ(OpenForReading("", &file), ENOENT);
  FileInfo info;
  EXPECT_EQ(DescribePath("missing.bin", true, &info), ENOENT);
  EXPECT_EQ(DescribePath("missing/inside.bin", false, &info), ENOENT);
  EXPECT_EQ(RemoveFile("missing.bin"), ENOENT);
  // A folder opens for reading, and says it is one, as the loaders expect.
  fs::create_directory("folder");
  ASSERT_EQ(OpenForReading("folder", &file), 0);
  ASSERT_EQ(Describe(file, &info), 0);
  EXPECT_EQ(info.kind, Kind::kDirectory);
  EXPECT_FALSE(ErrorText(ENOENT).empty());
  EXPECT_NE(ErrorText(ENOENT), ErrorText(EACCES));
}

// One file under two opens is one file; two files are two, also with the same contents.
TEST(OsFile, IdentityTellsFilesApart) {
  ScratchDir dir;
  WriteFile("a.bin", "same");
  WriteFile("b.bin", "same");
  File a1, a2;
  ASSERT_EQ(OpenForReading("a.bin", &a1), 0);
  ASSERT_EQ(OpenForReading("a.bin", &a2), 0);
  FileInfo i1, i2, b, by_path;
  ASSERT_EQ(Describe(a1, &i1), 0);
  ASSERT_EQ(Describe(a2, &i2), 0);
  ASSERT_EQ(DescribePath("b.bin", true, &b), 0);
  ASSERT_EQ(DescribePath("a.bin", false, &by_path), 0);
  EXPECT_EQ(i1.id, i2.id);
  EXPECT_EQ(i1.id, by_path.id);
  EXPECT_FALSE(i1.id == b.id);
  // The name the system gives an open file leads back to it.
  const std::string named = PathOf(a1);
  ASSERT_FALSE(named.empty());
  FileInfo through_name;
  ASSERT_EQ(DescribePath(named, true, &through_name), 0);
  EXPECT_EQ(through_name.id, i1.id);
}

// The simulated camera folder's lock: a second open of the lock file, in this process too, is
// kept out until the first is closed; the file stays readable and writable meanwhile.
TEST(OsFile, ALockKeepsASecondOpenOutUntilTheFirstCloses) {
  ScratchDir dir;
  WriteFile(".lock", "");
  WriteFile("data.bin", "data");
  OpenOptions create;
  create.create = true;
  File first, second;
  ASSERT_EQ(Open(".lock", create, &first), 0);
  ASSERT_EQ(Open(".lock", create, &second), 0);
  ASSERT_EQ(Lock(first, false), 0);
  EXPECT_EQ(Lock(second, false), EWOULDBLOCK);
  EXPECT_EQ(ReadAll(".lock"), "");
  File data;
  ASSERT_EQ(Open("data.bin", OpenOptions{}, &data), 0);
  ASSERT_EQ(Lock(data, false), 0);
  EXPECT_EQ(ReadAll("data.bin"), "data");  // a lock keeps lockers out, not readers
  ASSERT_EQ(first.Close(), 0);
  EXPECT_EQ(Lock(second, false), 0);
}

TEST(OsFile, TemporaryFilesAreNewEachTime) {
  ScratchDir dir;
  File a, b;
  std::string path_a, path_b;
  ASSERT_EQ(MakeTemporary((dir.path() / "memory.bin.saving-").string(), &a, &path_a), 0);
  ASSERT_EQ(MakeTemporary((dir.path() / "memory.bin.saving-").string(), &b, &path_b), 0);
  EXPECT_NE(path_a, path_b);
  // gtest's own regular expressions on Windows know no classes: std::regex instead.
  EXPECT_TRUE(std::regex_match(fs::path(path_a).filename().string(),
                               std::regex("memory\\.bin\\.saving-[A-Za-z0-9]{6}")))
      << path_a;
  ASSERT_EQ(WriteAll(a, "abc", 3), 0);
  ASSERT_EQ(Sync(a), 0);
  ASSERT_EQ(a.Close(), 0);
  EXPECT_EQ(ReadFile(path_a), "abc");
  EXPECT_EQ(MakeTemporary((dir.path() / "no-such-folder" / "x.").string(), &a, &path_a), ENOENT);
}

// Result.log's records: opened for appending by several writers at once, every record lands
// whole at the end, none overwrites another.
TEST(OsFile, AppendsFromSeveralWritersStayWhole) {
  ScratchDir dir;
  OpenOptions append;
  append.write = append.create = append.append = true;
  constexpr int kWriters = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &append] {
      File file;
      ASSERT_EQ(Open("Result.log", append, &file), 0);
      const std::string record = "writer " + std::to_string(w) + " record\r\n";
      for (int r = 0; r < kRecords; ++r) {
        ASSERT_EQ(WriteAll(file, record.data(), record.size()), 0);
      }
    });
  }
  for (auto& t : writers) t.join();
  const std::string all = ReadFile("Result.log");
  std::vector<int> counts(kWriters, 0);
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(at, end - at);
    ASSERT_TRUE(std::regex_match(line, std::regex("writer [0-3] record"))) << line;
    ++counts[line[7] - '0'];
    at = end + 2;
  }
  EXPECT_EQ(counts, std::vector<int>(kWriters, kRecords));
}

TEST(OsFile, TruncateAndWritableChecks) {
  ScratchDir dir;
  WriteFile("file.bin", "0123456789");
  OpenOptions write;
  write.write = true;
  File file;
  ASSERT_EQ(Open("file.bin", write, &file), 0);
  ASSERT_EQ(Truncate(file, 4), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile("file.bin"), "0123");
  EXPECT_EQ(CheckFolderWritable(dir.path().string()), 0);
  EXPECT_EQ(CheckFileWritable("file.bin"), 0);
  EXPECT_EQ(CheckFileWritable("missing.bin"), ENOENT);
  EXPECT_EQ(CheckFolderWritable((dir.path() / "missing").string()), ENOENT);
}

}  // namespace
}  // namespace os
