#include "badinput_fixture.h"

#include <stdlib.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/platform.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "factory/job_params.h"
#include "factory/result_color.h"
#include "process/process_state.h"
#include "userupdate/job_params.h"

namespace badinput {

Bytes Pattern(uint32_t n, uint8_t seed) {
  Bytes out(n);
  uint32_t x = 2463534242u + seed;
  for (uint32_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x);
    if (out[i] == 0xFF) out[i] = 0x7F;
  }
  if (n > 0) out[0] = 0x12;
  if (n > 1) out[1] = 0x34;
  return out;
}

#ifndef _WIN32
namespace {

// Whether thread `tid` of this process sleeps inside open()/openat(). The kernel shows the
// system call a blocked thread is in as its number, first on the line.
bool SleepsInOpen(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  if (!(in >> first)) return false;
  return first == std::to_string(SYS_openat) || first == std::to_string(SYS_open);
}

// Opens the FIFO's writing end without waiting (possible only while someone waits to read)
// and closes it at once: a reader waiting in open() returns and then reads an empty pipe.
bool AppearAsWriter(const std::filesystem::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool RunFreeingFifo(const std::filesystem::path& fifo, const std::function<void()>& load) {
  std::atomic<bool> done{false};
  std::atomic<pid_t> tid{0};
  std::thread loader([&] {
    tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    load();
    done.store(true);
  });
  // No time limit is needed: the loop ends when the loader has returned, or once it is seen
  // waiting in open(), after which it is freed and can only return.
  bool freed = false;
  while (!done.load()) {
    const pid_t id = tid.load();
    if (id != 0 && SleepsInOpen(id) && AppearAsWriter(fifo)) {
      freed = true;
      break;
    }
    std::this_thread::yield();
  }
  loader.join();
  return freed;
}
#endif

void BadInputTest::TearDown() {
  // The process state goes back while the camera it bound is still there.
  process_.End();
  sim_.reset();
}

camera::sim::SimCamera& BadInputTest::UseCamera(const std::string& camera_ini, Bytes eeprom,
                                                Bytes flash) {
  std::string error;
  sim_ = camera::sim::SimCamera::FromDescription(camera_ini, &error, std::move(eeprom),
                                                 std::move(flash));
  if (!sim_) {
    ADD_FAILURE() << error;
    sim_ = camera::sim::SimCamera::FromDescription("");
  }
  camera::platform::SetPlatform(sim_.get());
  return *sim_;
}

// Windows has no file-system user of a thread to switch: there the guard stays inactive.
OrdinaryUserFiles::OrdinaryUserFiles() {
#ifndef _WIN32
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  ::setfsuid(kNobody);
  active_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == kNobody;
#endif
}

OrdinaryUserFiles::~OrdinaryUserFiles() {
#ifndef _WIN32
  if (active_) ::setfsuid(0);
#endif
}

}  // namespace badinput
