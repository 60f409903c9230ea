#include "support/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tsupport {

ScratchDir::ScratchDir(std::string_view prefix, Cwd cwd) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
  if (cwd == Cwd::kEnter) {
    entered_from_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!entered_from_.empty()) std::filesystem::current_path(entered_from_, ec);
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::Write(const std::filesystem::path& name, std::string_view bytes) const {
  WriteFile(path_ / name, bytes);
}

void ScratchDir::Write(const std::filesystem::path& name, const std::vector<uint8_t>& bytes) const {
  WriteFile(path_ / name, bytes);
}

std::string ScratchDir::Read(const std::filesystem::path& name) const {
  return ReadFile(path_ / name);
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tsupport
