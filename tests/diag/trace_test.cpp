/*
 * Checks diag's trace channel. While tracing is enabled, each Trace call formats printf-style text
 * and looks for a monitor with Find. When one is present, it sends the text with its terminating
 * NUL as a copy-data record with dwData 0. FakeMonitor stands in for the endpoint through
 * SetTraceMonitor, counting lookups and keeping every record. The fixture puts back tracing off,
 * the default monitor and an empty last error after each test. The per-thread last error set by
 * SetThreadLastError is traced as given by TraceLastError. The last test uses the default monitor
 * with a real listener named DBMonitor.
 */
#include "diag/trace.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace diag {
namespace {

struct SentRecord {
  uint32_t dwData;
  uint32_t cbData;
  std::string bytes;  // cbData bytes from lpData, the NUL included
};

class FakeMonitor final : public TraceMonitor {
 public:
  // Called once for each Trace while tracing is enabled; present lets a test act as if no monitor
  // exists.
  bool Find() override {
    std::lock_guard lock(mutex);
    ++finds;
    return present;
  }
  void Send(const CopyDataRecord& record) override {
    std::lock_guard lock(mutex);
    // lpData is read for cbData bytes, so the NUL the sender counts stays in bytes.
    sent.push_back({record.dwData, record.cbData, std::string(record.lpData, record.cbData)});
  }
  // Guards finds and sent, because one test traces from several threads at once.
  std::mutex mutex;
  bool present = true;
  int finds = 0;
  std::vector<SentRecord> sent;
};

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTraceMonitor(&monitor_); }
  void TearDown() override {
    SetTraceEnabled(false);
    SetTraceMonitor(nullptr);
    // Clears the calling thread's last error so the next test starts at code 0 with empty text.
    SetThreadLastError(0, "");
  }
  FakeMonitor monitor_;
};

TEST_F(TraceTest, OffAtStartAndThenNothingIsLookedUp) {
  EXPECT_FALSE(TraceEnabled());
  Trace("Set Property %d successful", 4);
  SetThreadLastError(31, "A device attached to the system is not functioning.\r\n");
  TraceLastError();
  // With tracing off nothing is sent, and the monitor is not even looked up.
  EXPECT_EQ(monitor_.finds, 0);
  EXPECT_TRUE(monitor_.sent.empty());
}

TEST_F(TraceTest, NoMonitorMeansNothingSent) {
  SetTraceEnabled(true);
  monitor_.present = false;
  Trace("Get Property %d fail, hr = %x", 5, 0x8007001Fu);
  // The lookup is made for each call, and a missing monitor drops the text.
  EXPECT_EQ(monitor_.finds, 1);
  EXPECT_TRUE(monitor_.sent.empty());
}

TEST_F(TraceTest, SendsTheFormattedTextWithItsNul) {
  SetTraceEnabled(true);
  const std::string long_arg(300, 'a');
  // %x gives lowercase hex and %X uppercase, as printf does.
  Trace("Set Property %d fail, hr = %x", 23, 0x8007001Fu);
  // Empty text still sends one record, holding a single NUL byte.
  Trace("%s", "");
  Trace("%s", long_arg.c_str());
  Trace("nBCD = 0x%X , nCheckBCD = 0x%X \n", 0x1234, 0xABCD);
  ASSERT_EQ(monitor_.sent.size(), 4u);
  // The 300-character argument is cut to kTraceTextMax characters, and the NUL comes after the
  // cut.
  const struct {
    std::string text;
  } expected[] = {
      {"Set Property 23 fail, hr = 8007001f"},
      {""},
      {long_arg.substr(0, kTraceTextMax)},
      {"nBCD = 0x1234 , nCheckBCD = 0xABCD \n"},
  };
  for (std::size_t i = 0; i < monitor_.sent.size(); ++i) {
    const SentRecord& r = monitor_.sent[i];
    EXPECT_EQ(r.dwData, 0u) << i;
    // cbData counts the NUL, so the empty text gives 1.
    EXPECT_EQ(r.cbData, expected[i].text.size() + 1) << i;
    EXPECT_EQ(r.bytes, expected[i].text + '\0') << i;
  }
  // One lookup for each line sent: four Trace calls make four Find calls.
  EXPECT_EQ(monitor_.finds, 4);
}

TEST_F(TraceTest, LastErrorTextIsTracedUnchanged) {
  SetTraceEnabled(true);
  // The text holds printf directives yet arrives unchanged, so TraceLastError does not use it as a
  // format.
  const std::string text = "The parameter %1 is incorrect. 100% sure %s %n\r\n";
  SetThreadLastError(87, text);
  EXPECT_EQ(ThreadLastErrorCode(), 87u);
  TraceLastError();
  ASSERT_EQ(monitor_.sent.size(), 1u);
  EXPECT_EQ(monitor_.sent[0].bytes, text + '\0');

  SetThreadLastError(12345, "");  // no system text: nothing traced
  TraceLastError();
  EXPECT_EQ(monitor_.sent.size(), 1u);
}

TEST_F(TraceTest, LastErrorBelongsToTheCallingThread) {
  SetThreadLastError(5, "Access is denied.\r\n");
  std::thread other([] {
    // A new thread starts with code 0 and empty text, and its own set does not reach the main
    // thread.
    EXPECT_EQ(ThreadLastErrorCode(), 0u);
    EXPECT_EQ(ThreadLastErrorText(), "");
    SetThreadLastError(6, "other");
  });
  other.join();
  EXPECT_EQ(ThreadLastErrorCode(), 5u);
  EXPECT_EQ(ThreadLastErrorText(), "Access is denied.\r\n");
}

TEST_F(TraceTest, LinesOfSeveralThreadsDoNotMix) {
  SetTraceEnabled(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Every thread formats distinct text, so mixed or lost records show up as a difference
      // between the sets.
      for (int i = 0; i < 300; ++i) Trace("thread %d line %d %s", t, i, "padding-padding-padding");
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> expected;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 300; ++i) {
      expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i) +
                      " padding-padding-padding" + '\0');
    }
  }
  std::set<std::string> seen;
  for (const auto& r : monitor_.sent) seen.insert(r.bytes);
  // The size is compared too, because the set would hide a line sent twice.
  EXPECT_EQ(monitor_.sent.size(), expected.size());
  EXPECT_EQ(seen, expected);
}

#ifdef _WIN32
// The default endpoint on Windows: WM_COPYDATA to the window named "DBMonitor", here one made
// on a thread of its own that keeps processing messages, as a monitor program does.
class MonitorSocket {
 public:
  // Waits until Run has made the window or given up, so bound() is settled when the constructor
  // returns.
  MonitorSocket() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  ~MonitorSocket() {
    // WM_CLOSE reaches DefWindowProcA, which destroys the window; WM_DESTROY then posts the quit
    // that ends Run's loop and lets join return.
    if (window_ != nullptr) PostMessageA(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  bool bound() const { return window_ != nullptr; }
  // The send is synchronous: the record has been taken by the time it returns.
  std::string Receive() {
    std::lock_guard lock(mutex_);
    if (received_.empty()) return "<none>";
    std::string first = received_.front();
    received_.erase(received_.begin());
    return first;
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Run stores the object pointer after the window is made; until then it reads null and
    // copy-data goes to the default procedure.
    auto* self = reinterpret_cast<MonitorSocket*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && self != nullptr) {
      const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(l);
      std::lock_guard lock(self->mutex_);
      // Only records with dwData 0 are kept, matching what Trace sends.
      if (record->dwData == 0) {
        self->received_.emplace_back(static_cast<const char*>(record->lpData), record->cbData);
      }
      return TRUE;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, w, l);
  }
  void Run() {
    WNDCLASSA type{};
    type.lpfnWndProc = Procedure;
    type.hInstance = GetModuleHandleA(nullptr);
    type.lpszClassName = "EepromTestMonitor";
    RegisterClassA(&type);
    // If a window titled DBMonitor already exists, none is made and bound() stays false, so the
    // test skips.
    HWND window = FindWindowA(nullptr, "DBMonitor") != nullptr
                      ? nullptr
                      : CreateWindowA("EepromTestMonitor", "DBMonitor", 0, 0, 0, 0, 0, nullptr,
                                      nullptr, type.hInstance, nullptr);
    if (window != nullptr)
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard lock(mutex_);
      window_ = window;
      started_ = true;
    }
    changed_.notify_all();
    // The loop runs on this thread because window messages go to the thread that made the window.
    if (window == nullptr) return;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  }
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  HWND window_ = nullptr;
  std::vector<std::string> received_;
};
#else
// The default endpoint: a datagram per line to the abstract socket "\0DBMonitor".
class MonitorSocket {
 public:
  MonitorSocket() {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A leading zero byte in sun_path names an abstract socket. The 10 bytes are that zero and the
    // nine letters, and bind's length counts only them.
    std::memcpy(addr.sun_path, "\0DBMonitor", 10);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr),
                                offsetof(sockaddr_un, sun_path) + 10) == 0;
  }
  ~MonitorSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  // Non-blocking: a datagram is queued by the time the send returns.
  std::string Receive() {
    char buffer[1024];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};
#endif

TEST(DefaultTraceMonitor, SendsEachLineToDBMonitor) {
  // nullptr selects the default monitor instead of the fake.
  SetTraceMonitor(nullptr);
  SetTraceEnabled(true);
  Trace("before the monitor exists");  // dropped without harm
  {
    MonitorSocket monitor;
    if (!monitor.bound()) {
      SetTraceEnabled(false);
      GTEST_SKIP() << "another DBMonitor is listening on this machine, or no monitor can be made";
    }
    Trace("Device_FW_Ver = %d", 70528);
    Trace("%s", std::string(400, 'q').c_str());
    EXPECT_EQ(monitor.Receive(), std::string("Device_FW_Ver = 70528") + '\0');
    // The 400-character text arrives cut to 259 characters plus its NUL.
    EXPECT_EQ(monitor.Receive(), std::string(259, 'q') + '\0');
    // Only the two records were queued.
    EXPECT_EQ(monitor.Receive(), "<none>");
  }
  // Traced with no listener left; the call only has to return.
  Trace("after the monitor is gone");
  SetTraceEnabled(false);
}

}  // namespace
}  // namespace diag
