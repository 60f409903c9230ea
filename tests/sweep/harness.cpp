/*
 * Runs one job against a simulated camera and records what it did. Run puts the case's and the
 * run's faults into a camera description and builds the simulator. It wraps the simulator in tap
 * layers (platform, enumerator, device, filter, control), so every property request passes through
 * TapControl, which decodes it into a Request, checks the run's bounds and fails the request once
 * they are passed. BoundedClock shares the same Tap, so virtual time counts toward those bounds
 * too. After the job returns, Run collects the recorders, the result log and the simulator's
 * memory, and judges the memory. A signal handler names the run in progress through a fixed label
 * buffer.
 */
#include "harness.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/platform.h"
#include "camera/sim/sim_camera.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/clock.h"
#include "diag/message_box.h"
#include "diag/result_log.h"
#include "diag/trace.h"
#include "factory/job_params.h"
#include "factory/jobs.h"
#include "factory/page_view.h"
#include "factory/result_color.h"
#include "process/process_state.h"
#include "support/hex.h"
#include "support/process_guard.h"
#include "userupdate/job_params.h"
#include "userupdate/jobs.h"
#include "userupdate/progress_view.h"

namespace sweep {

namespace platform = camera::platform;

namespace {

// The run in progress, for the crash report (a fixed buffer: a signal handler reads it).
char g_run_label[512] = "(no run)";

// Copies at most 511 bytes and always writes the terminator, so the signal handler's strlen stays
// inside the buffer; a longer label is cut short, not refused.
void SetRunLabel(const std::string& label) {
  const size_t n = std::min(label.size(), sizeof(g_run_label) - 1);
  memcpy(g_run_label, label.data(), n);
  g_run_label[n] = '\0';
}

// Ends the whole program with status 3 without unwinding or running destructors. A run that
// reaches twice a bound is taken as a hang that the failing requests did not end.
[[noreturn]] void Hung(const char* what) {
  std::fprintf(stderr, "fault sweep: %s never ended (%s); stopping\n", g_run_label, what);
  std::fflush(stderr);
  std::_Exit(3);
}

// Reads four bytes as little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Counts and records the requests of one run, and enforces its bounds.
struct Tap {
  Bounds bounds;
  std::vector<Request> requests;
  // Set once a bound is passed and never cleared within the run; from then on TapControl fails
  // every request without calling the simulator.
  bool over = false;
  // Set by BoundedClock's constructor. CheckBounds dereferences it, so the clock must be built
  // before the first request arrives.
  diag::VirtualClock* clock = nullptr;

  void CheckBounds() {
    // Passing either bound only marks the run. The hard stop here comes at twice the request
    // bound; twice the time bound is caught in BoundedClock::WaitMicros.
    if (requests.size() > bounds.requests || clock->NowMicros() > bounds.virtual_us) over = true;
    if (requests.size() > 2 * bounds.requests) Hung("twice the request bound");
  }
};

// The run's clock: virtual, watched by the tap's bounds.
class BoundedClock final : public diag::Clock {
 public:
  // Hands the tap this virtual clock at construction, so request checks can read the run's time.
  explicit BoundedClock(Tap* tap) : tap_(tap) { tap_->clock = &virtual_; }
  // Virtual time advances only through waits, so the time bound is checked after each one; a job
  // that sends requests without waiting is caught by CheckBounds instead.
  void WaitMicros(uint64_t us) override {
    virtual_.WaitMicros(us);
    if (virtual_.NowMicros() > tap_->bounds.virtual_us) tap_->over = true;
    if (virtual_.NowMicros() > 2 * tap_->bounds.virtual_us) Hung("twice the time bound");
  }
  uint64_t NowMicros() const override { return virtual_.NowMicros(); }

 private:
  diag::VirtualClock virtual_;
  Tap* tap_;
};

// Classifies a request by fixed offsets in the property header. With flag bit 0x10000000 set and
// at least 32 bytes, the selector comes from offset 16 and flag bit 0 marks a read (a size query
// when no data buffer is given); any other set carries data_len bytes. Otherwise, with at least 96
// bytes, direction and selector sit at offsets 24 and 26, and a set's length (capped at 64) and
// payload follow at 28 and 32. A null or shorter header stays kOther.
Request Decode(const uint8_t* prop, uint32_t prop_len, const uint8_t* data, uint32_t data_len) {
  Request r;
  if (prop == nullptr || prop_len < 24) return r;
  const uint32_t flags = Le32(prop + 20);
  const auto copy_head = [&r](const uint8_t* bytes, uint32_t n) {
    // Keeps at most four bytes, and fewer when the set carried fewer; the rest of head stays zero.
    for (uint32_t i = 0; i < std::min<uint32_t>(n, 4); ++i) r.head[i] = bytes[i];
  };
  if ((flags & 0x10000000u) != 0 && prop_len >= 32) {
    r.selector = static_cast<uint16_t>(Le32(prop + 16));
    if ((flags & 1u) != 0) {
      r.kind = data == nullptr ? Request::kSizeQuery : Request::kGet;
    } else {
      r.kind = Request::kSet;
      r.length = data_len;
      if (data != nullptr) copy_head(data, data_len);
    }
  } else if (prop_len >= 96) {
    const uint16_t direction = static_cast<uint16_t>(prop[24] | prop[25] << 8);
    r.selector = static_cast<uint16_t>(prop[26] | prop[27] << 8);
    if (flags == 1u) {
      r.kind = Request::kGet;
    } else if (direction == 1) {
      r.kind = Request::kSet;
      r.length = std::min<uint32_t>(Le32(prop + 28), 64);
      copy_head(prop + 32, r.length);
    } else {
      r.kind = Request::kReadSetup;
    }
  }
  return r;
}

// Each request is recorded before it is forwarded, so requests failed by the bounds still appear
// in the record and count toward them.
class TapControl final : public platform::ControlInterface {
 public:
  TapControl(std::shared_ptr<platform::ControlInterface> inner, Tap* tap)
      : inner_(std::move(inner)), tap_(tap) {}
  platform::HResult KsProperty(const uint8_t* prop, uint32_t prop_len, uint8_t* data,
                               uint32_t data_len, uint32_t* returned) override {
    Request r = Decode(prop, prop_len, data, data_len);
    tap_->requests.push_back(r);
    tap_->CheckBounds();
    platform::HResult hr;
    // Once over, the simulator is no longer called: returned is zeroed and the thread's last error
    // is set to the same failure code that is returned.
    if (tap_->over) {
      // Past the bounds the camera is gone: a job that stops on failures comes to an end.
      if (returned != nullptr) *returned = 0;
      diag::SetThreadLastError(static_cast<uint32_t>(platform::kGenFailure), "");
      hr = platform::kGenFailure;
    } else {
      hr = inner_->KsProperty(prop, prop_len, data, data_len, returned);
    }
    // back() is the entry pushed above; nothing else appends to requests in between.
    tap_->requests.back().hr = hr;
    return hr;
  }

 private:
  std::shared_ptr<platform::ControlInterface> inner_;
  Tap* tap_;
};

// Only the control interface is wrapped; topology queries go straight to the simulator.
class TapFilter final : public platform::Filter {
 public:
  TapFilter(std::unique_ptr<platform::Filter> inner, Tap* tap)
      : inner_(std::move(inner)), tap_(tap) {}
  std::shared_ptr<platform::TopologyInfo> QueryTopology() override {
    return inner_->QueryTopology();
  }
  std::shared_ptr<platform::ControlInterface> QueryControl() override {
    auto control = inner_->QueryControl();
    // A missing control stays null rather than being wrapped, so the job still sees that it is
    // absent.
    if (!control) return nullptr;
    return std::make_shared<TapControl>(std::move(control), tap_);
  }

 private:
  std::unique_ptr<platform::Filter> inner_;
  Tap* tap_;
};

class TapDevice final : public platform::Device {
 public:
  TapDevice(std::unique_ptr<platform::Device> inner, Tap* tap)
      : inner_(std::move(inner)), tap_(tap) {}
  std::unique_ptr<platform::PropertyBag> OpenPropertyBag() override {
    return inner_->OpenPropertyBag();
  }
  // Each bound filter is wrapped, so controls queried from it are tapped as well.
  std::unique_ptr<platform::Filter> BindFilter() override {
    auto filter = inner_->BindFilter();
    if (!filter) return nullptr;
    return std::make_unique<TapFilter>(std::move(filter), tap_);
  }

 private:
  std::unique_ptr<platform::Device> inner_;
  Tap* tap_;
};

class TapEnumerator final : public platform::DeviceEnumerator {
 public:
  TapEnumerator(std::unique_ptr<platform::DeviceEnumerator> inner, Tap* tap)
      : inner_(std::move(inner)), tap_(tap) {}
  // Wraps each device the simulator enumerates; the end of the list (null) passes through
  // unwrapped.
  std::unique_ptr<platform::Device> Next() override {
    auto device = inner_->Next();
    if (!device) return nullptr;
    return std::make_unique<TapDevice>(std::move(device), tap_);
  }

 private:
  std::unique_ptr<platform::DeviceEnumerator> inner_;
  Tap* tap_;
};

// Holds the simulator's platform without owning it; Run keeps the simulator alive for as long as
// this wrapper is used.
class TapPlatform final : public platform::Platform {
 public:
  TapPlatform(platform::Platform* inner, Tap* tap) : inner_(inner), tap_(tap) {}
  platform::HResult EnumVideoInputDevices(
      std::unique_ptr<platform::DeviceEnumerator>* out) override {
    std::unique_ptr<platform::DeviceEnumerator> inner;
    const platform::HResult hr = inner_->EnumVideoInputDevices(&inner);
    // The enumerator is wrapped whenever one is given, whatever hr says, and hr passes through
    // unchanged. When none is given, *out is left untouched.
    if (inner) *out = std::make_unique<TapEnumerator>(std::move(inner), tap_);
    return hr;
  }
  void ThreadInit() override { inner_->ThreadInit(); }
  void ThreadUninit() override { inner_->ThreadUninit(); }

 private:
  platform::Platform* inner_;
  Tap* tap_;
};

// Keeps every factory page call in order. A result text also records ResultColor as it was at that
// moment, so the color in effect for each text can be checked later.
class PageRecorder final : public factory::PageView {
 public:
  void SetProgressPos(int pos) override { calls.push_back({ViewCall::kProgress, pos, "", 0}); }
  void EnableReadWriteButton(bool enabled) override {
    calls.push_back({ViewCall::kButton, enabled ? 1 : 0, "", 0});
  }
  void SetResultText(const std::string& text) override {
    calls.push_back({ViewCall::kResult, 0, text, factory::ResultColor.load()});
  }
  std::vector<ViewCall> calls;
};

class BarRecorder final : public userupdate::ProgressView {
 public:
  // Keeps every position the user job set on its bar, in order, repeats included.
  void SetProgressPos(int pos) override { positions.push_back(pos); }
  std::vector<int> positions;
};

// "first difference at 0x20: ff (image 3c)" or "" when the ranges agree.
std::string FirstDifference(const std::vector<uint8_t>& memory, const std::vector<uint8_t>& image,
                            size_t from) {
  // Compares from index from to the image's end only, so memory past the image is ignored. Memory
  // shorter than the image is reported only when no earlier byte differs.
  for (size_t i = from; i < image.size(); ++i) {
    if (i >= memory.size()) return "memory shorter than the image";
    if (memory[i] != image[i]) {
      char text[96];
      std::snprintf(text, sizeof(text), "first difference at 0x%zx: %02x (image %02x)", i,
                    memory[i], image[i]);
      return text;
    }
  }
  return "";
}

}  // namespace

const char* FaceName(Face face) {
  return face == Face::kFactory ? "factory" : "user";
}

const char* FamilyName(Family family) {
  switch (family) {
    case Family::kArn:
      return "Arn";
    case Family::kBex:
      return "Bex";
    case Family::kCyl:
      return "Cyl";
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return "?";
}

// Each lambda reads the process-wide parameter record when called, so Run fills that record before
// calling job.run. The user jobs' results are cast to int, so both faces fit the same
// std::function.
std::function<int()> StandardJob(Face face, Family family) {
  if (face == Face::kFactory) {
    switch (family) {
      case Family::kArn:
        return [] { return factory::RunArnJob(&factory::FactoryJobParams); };
      case Family::kBex:
        return [] { return factory::RunBexJob(&factory::FactoryJobParams); };
      case Family::kCyl:
        return [] { return factory::RunCylJob(&factory::FactoryJobParams); };
    }
  }
  switch (family) {
    case Family::kArn:
      return [] { return static_cast<int>(userupdate::RunArnUserJob(&userupdate::UserJobParams)); };
    case Family::kBex:
      return [] { return static_cast<int>(userupdate::RunBexUserJob(&userupdate::UserJobParams)); };
    case Family::kCyl:
      return [] { return static_cast<int>(userupdate::RunCylUserJob(&userupdate::UserJobParams)); };
  }
  // Reached only for a family outside the enumerators; the caller then holds an empty function.
  return nullptr;
}

// A set gives its selector, its length and up to four leading bytes in hex, e.g. "set3 64 bytes"
// followed by its first four bytes. The other kinds give only their kind and selector.
std::string Describe(const Request& r) {
  std::string out;
  switch (r.kind) {
    case Request::kSet:
      out = "set" + std::to_string(r.selector) + " " + std::to_string(r.length) + " bytes";
      for (uint32_t i = 0; i < std::min<uint32_t>(r.length, 4); ++i)
        out += " " + tsupport::Hex(&r.head[i], 1);
      break;
    case Request::kReadSetup:
      out = "read setup" + std::to_string(r.selector);
      break;
    case Request::kSizeQuery:
      out = "size query" + std::to_string(r.selector);
      break;
    case Request::kGet:
      out = "get" + std::to_string(r.selector);
      break;
    case Request::kOther:
      out = "other";
      break;
  }
  return out;
}

// Keeps keys in first-seen order, a's before b's; a key seen again, even in the same body, gets
// its value appended after a comma. For a = "EepromReadFlips=40:2" and b = "EepromReadFlips=7:1"
// the result is "EepromReadFlips=40:2,7:1\n". Lines without '=' are dropped, and each output line
// ends in a newline.
std::string MergeFaults(const std::string& a, const std::string& b) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const std::string* body : {&a, &b}) {
    size_t start = 0;
    while (start < body->size()) {
      size_t end = body->find('\n', start);
      if (end == std::string::npos) end = body->size();
      const std::string line = body->substr(start, end - start);
      // Steps past the newline. After the last line, start passes size and the loop ends.
      start = end + 1;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const std::string value = line.substr(eq + 1);
      auto it =
          std::find_if(keys.begin(), keys.end(), [&](const auto& kv) { return kv.first == key; });
      if (it == keys.end()) {
        keys.emplace_back(key, value);
      } else {
        it->second += "," + value;
      }
    }
  }
  std::string out;
  for (const auto& [key, value] : keys) out += key + "=" + value + "\n";
  return out;
}

// The account always names the cause: "no EEPROM" below two bytes, the first two bytes with "no
// signature" when they are not AA 55, otherwise the first difference from byte 2 on. Image bytes 0
// and 1 are never compared, because the memory must hold the signature there.
bool EepromHoldsImage(const std::vector<uint8_t>& memory, const std::vector<uint8_t>& image,
                      std::string* account) {
  if (memory.size() < 2) {
    *account = "no EEPROM";
    return false;
  }
  std::string head =
      "EEPROM[0..1] = " + tsupport::Hex(&memory[0], 1) + " " + tsupport::Hex(&memory[1], 1);
  if (memory[0] != 0xAA || memory[1] != 0x55) {
    *account = head + ", no signature";
    return false;
  }
  const std::string difference = FirstDifference(memory, image, 2);
  *account = head + (difference.empty() ? ", the image" : ", " + difference);
  return difference.empty();
}

// Unlike the EEPROM rule, there is no signature: the comparison starts at byte 0.
bool FlashHoldsImage(const std::vector<uint8_t>& memory, const std::vector<uint8_t>& image,
                     std::string* account) {
  const std::string difference = FirstDifference(memory, image, 0);
  *account = difference.empty() ? "flash holds the image" : "flash: " + difference;
  return difference.empty();
}

// If the scratch directory cannot be made, the program ends with status 2, the status main uses
// for a sweep that cannot run. The local time source returns a fixed time, so the result log's
// time stamps are the same in every run.
Harness::Harness() {
  try {
    scratch_.emplace("fault_sweep");
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "fault sweep: %s\n", e.what());
    std::exit(2);
  }
  dir_ = scratch_->path();
  diag::SetTraceEnabled(false);
  diag::SetLocalTimeSource([] {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 6;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    return t;
  });
}

// Clears the process-wide state and sinks the runs used, so nothing that runs after the sweep
// still reaches a destroyed simulator, clock or box recorder.
Harness::~Harness() {
  process::ResetProcessState();
  camera::platform::SetPlatform(nullptr);
  diag::SetClock(nullptr);
  diag::SetMessageBoxSink(nullptr);
  diag::SetLocalTimeSource({});
}

// The order matters. The camera is built first, then the tap, clock and platform wrappers and the
// guard that is handed them; then the parameter record is filled. The job runs, everything is
// collected, and guard.End() empties the slot before the locals it points into are destroyed at
// return.
RunRecord Harness::Run(const JobCase& job, const Fault& fault, const Bounds& bounds,
                       const std::string& label) {
  SetRunLabel(label);
  std::error_code ec;
  // A log left by the previous run is removed, so result_log holds only this run's lines; a
  // missing file is not an error.
  std::filesystem::remove(dir_ / diag::kResultLogFile, ec);
  // Reset before each run, so no run inherits process state from the one before.
  process::ResetProcessState();

  RunRecord record;
  std::string ini = "[Camera]\n" + job.camera_keys + "\n[Faults]\n" +
                    MergeFaults(job.base_faults, fault.faults_ini) + "\n";
  std::string error;
  auto sim = camera::sim::SimCamera::FromDescription(ini, &error, job.old_eeprom, job.old_flash);
  // A description the simulator refuses is a fault of the case itself, so the sweep stops with
  // status 2 rather than counting a run.
  if (!sim) {
    std::fprintf(stderr, "fault sweep: %s: camera.ini refused: %s\n", label.c_str(), error.c_str());
    std::exit(2);
  }

  Tap tap;
  tap.bounds = bounds;
  BoundedClock clock(&tap);
  TapPlatform platform(sim.get(), &tap);
  PageRecorder page;
  BarRecorder bar;
  tsupport::RecordingBoxes boxes;
  tsupport::ProcessGuard guard({.clock = &clock, .boxes = &boxes, .platform = &platform});

  std::vector<uint8_t> image = job.image;  // the jobs patch the signature bytes of their copy
  if (job.face == Face::kFactory) {
    auto& p = factory::FactoryJobParams;
    p.window = &page;
    p.image = image.data();
    p.length = static_cast<uint32_t>(image.size());
    p.NeedWriteEEPROM = job.need_write;
    p.NeedCompare = job.need_compare;
    p.CompareTimes = job.compare_times;
    p.RecoverEEPROM = job.recover;
    p.EraseEEPROM = job.erase;
    p.cmd = job.cmd;
    p.postcmd = job.postcmd;
  } else {
    auto& p = userupdate::UserJobParams;
    p.dialog = &bar;
    p.image = image.data();
    p.length = static_cast<uint32_t>(image.size());
    p.NeedWriteEEPROM = job.need_write;
    p.NeedCompare = job.need_compare;
    p.CompareTimes = job.compare_times;
    p.EraseEEPROM = job.erase;
    p.cmd = job.cmd;
    p.postcmd = job.postcmd;
  }

  // Cleared first, so reason holds only a note from this run's job.
  diag::outcome::Reset();
  record.result = job.run();
  record.reason = diag::outcome::Last();

  // Read before guard.End() empties the slot it reports on.
  record.camera_held = camera::BoundCamera.filter != nullptr;
  record.final_color = factory::ResultColor.load();
  record.view = std::move(page.calls);
  record.progress = std::move(bar.positions);
  record.boxes = boxes.boxes();
  record.requests = std::move(tap.requests);
  record.virtual_us = clock.NowMicros();
  record.over_bound = tap.over;
  {
    // A missing log leaves the stream failed and result_log empty.
    std::ifstream in(dir_ / diag::kResultLogFile, std::ios::binary);
    record.result_log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (IsEepromFamily(job.family)) {
    const std::vector<uint8_t> eeprom = sim->Eeprom();
    // Judged against job.image, not the local copy the job patched, so the signature bytes are
    // checked in the memory alone.
    record.holds_image = EepromHoldsImage(eeprom, job.image, &record.memory);
    // Filled only when there are at least two bytes; otherwise eeprom_head stays 00 00.
    if (eeprom.size() >= 2) record.eeprom_head = {eeprom[0], eeprom[1]};
  } else {
    record.holds_image = FlashHoldsImage(sim->Flash(), job.image, &record.memory);
  }

  // The slot's filter and control reach into the tap and the camera: empty it first.
  guard.End();
  // A crash between runs is then not blamed on the run that has just finished.
  SetRunLabel("(between runs)");
  return record;
}

namespace {

#ifdef _WIN32
using Handler = void (*)(int);
// One saved handler per signal, indexed directly by the signal number.
Handler g_previous[32];
#else
struct sigaction g_previous[32];
#endif

// Writes with write and strlen on the fixed label instead of stdio or std::string, since a signal
// handler may interrupt either. The label may read "(between runs)" or "(no run)".
void OnCrash(int sig) {
  const char head[] = "fault sweep: crashed in run: ";
  [[maybe_unused]] auto ignored = write(STDERR_FILENO, head, sizeof(head) - 1);
  ignored = write(STDERR_FILENO, g_run_label, strlen(g_run_label));
  ignored = write(STDERR_FILENO, "\n", 1);
  // Hand on to whoever handled the signal before (a sanitizer's report, or the default end):
  // a fault recurs when the instruction runs again, an abort is raised anew.
#ifdef _WIN32
  std::signal(sig, g_previous[sig]);
#else
  sigaction(sig, &g_previous[sig], nullptr);
#endif
  if (sig == SIGABRT) raise(sig);
}

}  // namespace

// SA_RESETHAND restores the default action as the handler is entered, so a second fault during the
// report ends the process instead of looping. The previous handlers are saved in g_previous for
// OnCrash to hand on to.
void InstallCrashReport() {
#ifdef _WIN32
  // std::signal returns the handler it replaces; that is what is saved.
  for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) g_previous[sig] = std::signal(sig, OnCrash);
#else
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action {};
    action.sa_handler = OnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(sig, &action, &g_previous[sig]);
  }
#endif
}

}  // namespace sweep
