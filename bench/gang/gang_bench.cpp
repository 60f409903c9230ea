// `eeprom-station gang factory` on N simulated cameras at once, each a Cyl camera writing and
// verifying 128 KiB with every request taking 125 us (a USB control transfer at its quickest,
// waited on the real clock). One iteration is one whole gang, started as a process.
// Counters:
// - "wall_s": the gang's wall time;
// - "x_one": that time over the one-camera gang's (run first: N = 1);
// - "cpu_per_job_s": the CPU time of the gang's processes (the parent and its children) per
//   camera;
// - "cpu_share": cpu_per_job_s over wall_s, the part of a core a camera's job keeps busy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImageBytes = 131072;

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A station folder with N camera folders and a 128 KiB image.
fs::path MakeStation(int cameras) {
  const fs::path dir = fs::temp_directory_path() / ("gang_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string image(kImageBytes, '\0');
  uint32_t x = 12345;
  for (char& c : image) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  WriteText(dir / "image.bin", image);
  WriteText(dir / "Setting.ini", "[Setting]\nNeedWriteEEPROM=1\nNeedCompare=1\nChipType=2\n");
  for (int i = 0; i < cameras; ++i) {
    const fs::path camera = dir / ("cam" + std::to_string(i));
    fs::create_directories(camera);
    WriteText(camera / "camera.ini", "[Camera]\nLatencyUs=125\n");
  }
  return dir;
}

// Runs the gang in `dir`, its output thrown away; its exit status, -1 when it did not exit.
int RunGang(const fs::path& dir, int cameras) {
  std::vector<std::string> words = {EEPROM_STATION_PATH, "gang",      "factory", "--family", "cyl",
                                    "--image",           "image.bin", "--quiet"};
  for (int i = 0; i < cameras; ++i) {
    words.push_back("--camera");
    words.push_back("sim:cam" + std::to_string(i));
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const fs::path where = fs::current_path();
  fs::current_path(dir);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  fs::current_path(where);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double one_camera_wall = 0;

void BM_GangCylWriteVerify(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  const fs::path dir = MakeStation(cameras);
  double wall_total = 0;
  double cpu_total = 0;
  for (auto _ : state) {
    // Every gang starts on cameras that hold nothing yet.
    for (int i = 0; i < cameras; ++i) fs::remove(dir / ("cam" + std::to_string(i)) / "flash.bin");
    const double cpu_before = ChildrenCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int status = RunGang(dir, cameras);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError("the gang did not end with every camera OK");
      break;
    }
    state.SetIterationTime(wall);
    wall_total += wall;
    cpu_total += ChildrenCpuSeconds() - cpu_before;
  }
  fs::remove_all(dir);
  const double iterations = static_cast<double>(state.iterations());
  if (iterations == 0) return;
  const double wall = wall_total / iterations;
  if (cameras == 1) one_camera_wall = wall;
  const double cpu_per_job = cpu_total / iterations / cameras;
  state.counters["wall_s"] = wall;
  state.counters["x_one"] = one_camera_wall > 0 ? wall / one_camera_wall : 0;
  state.counters["cpu_per_job_s"] = cpu_per_job;
  state.counters["cpu_share"] = cpu_per_job / wall;
}

BENCHMARK(BM_GangCylWriteVerify)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
