// A fresh, empty folder of its own for a test (or a harness run), removed with everything in it
// when it goes. Entered, it is the current directory while it lives, for the code under test
// that reads Setting.ini and writes Result.log where it is started; the directory it was
// entered from is current again afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tsupport {

class ScratchDir {
 public:
  enum class Cwd { kEnter, kStay };

  // `prefix` names the folder under the system's temporary directory, so a folder left by a
  // crashed run tells which tests made it. Throws std::system_error when no folder can be made.
  explicit ScratchDir(std::string_view prefix = "eeprom_test", Cwd cwd = Cwd::kEnter);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // Writes (whole, replacing) or reads a file in the folder.
  void Write(const std::filesystem::path& name, std::string_view bytes) const;
  void Write(const std::filesystem::path& name, const std::vector<uint8_t>& bytes) const;
  std::string Read(const std::filesystem::path& name) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path entered_from_;  // empty when not entered
};

// Whole files, byte for byte.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// "" for a file that cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace tsupport
