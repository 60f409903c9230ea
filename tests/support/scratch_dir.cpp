/*
 * Makes a uniquely named empty folder under the system temporary directory and can make it the
 * current directory. The destructor returns to the old directory and deletes the folder with
 * everything in it. The free helpers read and write whole files in binary mode.
 */
#include "support/scratch_dir.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace tsupport {

ScratchDir::ScratchDir(std::string_view prefix, Cwd cwd) {
  // mkdtemp's way on every system: a new name until one is free, the folder made exclusively.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  // kLetters holds 36 characters plus the terminating NUL, so the valid indices are 0 to 35.
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (int attempt = 0; path_.empty(); ++attempt) {
    std::string name = std::string(prefix) + "_";
    for (int i = 0; i < 6; ++i) name += kLetters[letter(pick)];
    std::error_code ec;
    // create_directory returns false with no error when the name is taken, which simply means
    // another try. A real error throws at once, and after 101 taken names the call throws
    // file_exists.
    if (std::filesystem::create_directory(temp / name, ec)) {
      path_ = temp / name;
    } else if (ec || attempt == 100) {
      throw std::system_error(ec ? ec : std::make_error_code(std::errc::file_exists),
                              "making a scratch folder in " + temp.string());
    }
  }
  if (cwd == Cwd::kEnter) {
    entered_from_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Leaving the folder first means it is no longer current when removed. Both calls take an error
  // code, so failures are ignored and the destructor never throws.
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
  // A path that cannot be opened writes nothing and reports nothing.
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
