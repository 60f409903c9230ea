// Runs a test in a fresh, empty current directory and returns to the old one afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace testutil {

class TempCwd {
 public:
  // old_ is taken from the current directory before anything changes it, so the destructor can
  // return there.
  TempCwd() : old_(std::filesystem::current_path()) {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of a local
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "eeprom_test_XXXXXX").string();
    // A failed mkdtemp only records a non-fatal test failure; construction goes on with the
    // pattern left unchanged.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  // The error_code overloads keep the destructor from throwing, and the old directory is restored
  // before the scratch tree is removed.
  ~TempCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  TempCwd(const TempCwd&) = delete;
  TempCwd& operator=(const TempCwd&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  // trunc drops any earlier content and binary writes the bytes unaltered.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testutil
