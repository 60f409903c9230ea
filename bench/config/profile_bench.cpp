// Settings reads against a large settings file: a read of a kept parse, and the parse a read
// pays when the file is new to the reader (its first read, or any read after it changed).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/profile.h"

namespace {

// A folder with a Setting.ini of about `megabytes` MB of sections, made current for the
// benchmark and removed afterwards. Its time is set a minute back, so the reader may keep it.
class BigSettings {
 public:
  explicit BigSettings(int megabytes) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "profile_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::ofstream out("Setting.ini", std::ios::binary);
    out << "[Setting]\r\nNeedWriteEEPROM=1\r\nNeedCompare=1\r\nChipType=1\r\n";
    for (int i = 0; out.tellp() < std::streamoff(megabytes) * 1000 * 1000; ++i) {
      out << "[Section" << i << "]\r\nKey" << i << "=" << i << "\r\n";
    }
    out << "[UserUpdate]\r\nBinFilePath=fw.bin\r\n";
    out.close();
    std::filesystem::last_write_time(
        "Setting.ini", std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  }
  ~BigSettings() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
    config::ResetProfileCache();
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

void BM_ReadOfAKeptParse(benchmark::State& state) {
  BigSettings settings(static_cast<int>(state.range(0)));
  benchmark::DoNotOptimize(config::ReadSettingInt("Setting", "ChipType", 0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(config::ReadSettingText("UserUpdate", "BinFilePath", ""));
  }
}
BENCHMARK(BM_ReadOfAKeptParse)->Arg(1)->Arg(18);

void BM_ReadOfAFileNewToTheReader(benchmark::State& state) {
  BigSettings settings(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    config::ResetProfileCache();
    benchmark::DoNotOptimize(config::ReadSettingText("UserUpdate", "BinFilePath", ""));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(
                              std::filesystem::current_path() / "Setting.ini")));
}
BENCHMARK(BM_ReadOfAFileNewToTheReader)->Arg(1)->Arg(18)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
