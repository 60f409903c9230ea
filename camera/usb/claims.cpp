// Ownership of libusb objects, the claims on VideoControl interfaces, and giving them back when
// the process is asked to end.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/usb/usb_handles.h"
#include "camera/usb/usb_platform.h"
#include "diag/trace.h"

namespace camera::usb {

std::string LibusbErrorText(int error) {
  return std::string(libusb_error_name(error)) + " (" + libusb_strerror(error) + ")";
}

std::shared_ptr<Context> Context::Create(std::string* error) {
  libusb_context* ctx = nullptr;
  const int r = libusb_init(&ctx);
  if (r != LIBUSB_SUCCESS) {
    if (error != nullptr) *error = "libusb cannot be initialised: " + LibusbErrorText(r);
    return nullptr;
  }
  return std::shared_ptr<Context>(new Context(ctx));
}

Context::~Context() {
  libusb_exit(ctx_);
}

DeviceRef::DeviceRef(std::shared_ptr<Context> context, libusb_device* device)
    : context_(std::move(context)), device_(libusb_ref_device(device)) {}

DeviceRef::~DeviceRef() {
  libusb_unref_device(device_);
}

namespace {
std::atomic<int> open_handles{0};
}  // namespace

OpenDevice::OpenDevice(std::shared_ptr<DeviceRef> device, libusb_device_handle* handle)
    : device_(std::move(device)), handle_(handle) {
  ++open_handles;
}

OpenDevice::~OpenDevice() {
  libusb_close(handle_);
  --open_handles;
}

struct ClaimEntry {
  std::shared_ptr<OpenDevice> device;
  uint8_t interface_number = 0;
  std::string name;
  bool detached = false;  // a kernel driver had the interface when it was claimed
  bool held = true;
};

// Every claim of the process, so that a signal can give them all back. Shared by the claims
// themselves, so it outlives the last of them whatever the order of static destruction.
class ClaimRegistry {
 public:
  void Add(const std::shared_ptr<ClaimEntry>& entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(entry);
  }
  void Remove(const std::shared_ptr<ClaimEntry>& entry) {
    std::lock_guard lock(mu_);
    GiveBackLocked(*entry);
    std::erase(entries_, entry);
  }
  int GiveBackAll() {
    std::lock_guard lock(mu_);
    int count = 0;
    for (const std::shared_ptr<ClaimEntry>& entry : entries_) count += GiveBackLocked(*entry);
    return count;
  }

 private:
  static int GiveBackLocked(ClaimEntry& entry) {
    if (!entry.held) return 0;
    entry.held = false;
    libusb_device_handle* handle = entry.device->get();
    // The release must not reattach on its own: the outcome of the reattachment is traced.
    libusb_set_auto_detach_kernel_driver(handle, 0);
    const int released = libusb_release_interface(handle, entry.interface_number);
    if (released != LIBUSB_SUCCESS) {
      diag::Trace("USB camera %s: releasing interface %u failed: %s", entry.name.c_str(),
                  entry.interface_number, LibusbErrorText(released).c_str());
    }
    if (entry.detached) {
      const int attached = libusb_attach_kernel_driver(handle, entry.interface_number);
      if (attached == LIBUSB_SUCCESS) {
        diag::Trace("USB camera %s: uvcvideo reattached", entry.name.c_str());
      } else {
        diag::Trace("USB camera %s: reattaching uvcvideo failed: %s", entry.name.c_str(),
                    LibusbErrorText(attached).c_str());
      }
    }
    return 1;
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<ClaimEntry>> entries_;
};

namespace {

std::shared_ptr<ClaimRegistry> Registry() {
  static const std::shared_ptr<ClaimRegistry> registry = std::make_shared<ClaimRegistry>();
  return registry;
}

}  // namespace

std::unique_ptr<Claim> Claim::Take(std::shared_ptr<OpenDevice> device, uint8_t interface_number,
                                   const std::string& name, bool* driver_was_bound,
                                   std::string* why) {
  libusb_device_handle* handle = device->get();
  // 1: a kernel driver (not another usbfs user) has the interface.
  const int active = libusb_kernel_driver_active(handle, interface_number);
  *driver_was_bound = active == 1;
  // Detaching and claiming in one step leaves the driver no moment to bind again in between.
  libusb_set_auto_detach_kernel_driver(handle, 1);
  const int r = libusb_claim_interface(handle, interface_number);
  libusb_set_auto_detach_kernel_driver(handle, 0);
  if (r != LIBUSB_SUCCESS) {
    *why =
        "claiming interface " + std::to_string(interface_number) + " failed: " + LibusbErrorText(r);
    if (*driver_was_bound && libusb_kernel_driver_active(handle, interface_number) == 0) {
      libusb_attach_kernel_driver(handle, interface_number);
    }
    return nullptr;
  }
  auto entry = std::make_shared<ClaimEntry>();
  entry->device = std::move(device);
  entry->interface_number = interface_number;
  entry->name = name;
  entry->detached = *driver_was_bound;
  std::shared_ptr<ClaimRegistry> registry = Registry();
  registry->Add(entry);
  return std::unique_ptr<Claim>(new Claim(std::move(registry), std::move(entry)));
}

Claim::~Claim() {
  registry_->Remove(entry_);
}

int ReleaseAllClaims() {
  return Registry()->GiveBackAll();
}

// Signals. The handler only writes the signal number into a pipe; a thread of its own does the
// libusb work, which is not safe inside a signal handler, and then lets the signal take its
// course.
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int signal_pipe[2] = {-1, -1};
struct sigaction previous_actions[std::size(kCleanupSignals)];

std::mutex after_mu;
std::function<void(int)> after_cleanup;

void OnSignal(int signal) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

void InstallHandler(std::size_t i) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(kCleanupSignals[i], &action, nullptr);
}

void WatchSignals() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(signal_pipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    const int signal = byte;
    const int given_back = ReleaseAllClaims();
    diag::Trace("Signal %d: %d camera interface(s) given back", signal, given_back);
    std::function<void(int)> after;
    {
      std::lock_guard lock(after_mu);
      after = after_cleanup;
    }
    if (after) {
      after(signal);
      continue;
    }
    std::size_t i = 0;
    while (i < std::size(kCleanupSignals) && kCleanupSignals[i] != signal) ++i;
    if (i == std::size(kCleanupSignals)) continue;
    // The previous disposition handles the signal now: by default it ends the process. A
    // handler of the program's own runs, and the cleanup stays in place for the next signal.
    sigaction(signal, &previous_actions[i], nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    InstallHandler(i);
  }
}

}  // namespace

int InstallSignalCleanup() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      if (sigaction(kCleanupSignals[i], nullptr, &previous_actions[i]) != 0) continue;
      if (previous_actions[i].sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
      InstallHandler(i);
    }
    std::thread(WatchSignals).detach();
    result = 1;
  });
  return result;
}

namespace testing {
int OpenCameraHandles() {
  return open_handles.load();
}

void SetAfterSignalCleanup(std::function<void(int signal)> after) {
  std::lock_guard lock(after_mu);
  after_cleanup = std::move(after);
}
}  // namespace testing

}  // namespace camera::usb
