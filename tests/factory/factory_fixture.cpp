/*
 * Shared helpers for the factory tests: a repeatable byte pattern, a filter that turns session-log
 * operations into register writes, a page view that records its calls under a mutex, and the
 * FactoryTest fixture's camera setup, teardown and job parameters. UseCamera builds a SimCamera
 * from ini text, wraps it in a recording platform and then in an EnumerationGate, and installs the
 * gate as the process platform. TearDown ends the process state first, then destroys these three
 * outermost first. Params fills the one global FactoryJobParams record and returns it, so each
 * call overwrites the last call's values.
 */
#include "factory_fixture.h"

#include <utility>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/recording.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/session_log.h"
#include "factory/result_color.h"
#include "process/process_state.h"

namespace ftest {

// The state is seeded from `seed` and advanced by one multiply-add per byte, and each byte is bits
// 16 to 23 of the state. The same n and seed always give the same bytes, so a test can call
// Pattern twice and compare the results.
Bytes Pattern(uint32_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  // Bytes 0 and 1 are forced to 0x12 0x34 so an image never starts with the 0xAA 0x55 signature
  // the EEPROM jobs write. For n = 1 only byte 0 is forced, and n = 0 gives an empty vector.
  if (n > 0) out[0] = 0x12;
  if (n > 1) out[1] = 0x34;
  return out;
}

std::vector<std::string> RegisterWrites(const std::vector<std::string>& lines) {
  std::vector<std::string> writes;
  for (const std::string& op : tsupport::EventOps(lines)) {
    // "set4 20" lo hi value
    if (op.rfind("set4 20", 0) != 0 || op.size() < 13) continue;
    // The operation text is lo, hi, value: "set4 20148101" gives lo "14", hi "81", value "01", and
    // so "w8114=01". Anything after byte 13, such as " fail", is kept. Operations shorter than 13
    // characters are skipped so that substr(11, 2) cannot run short.
    writes.push_back("w" + op.substr(9, 2) + op.substr(7, 2) + "=" + op.substr(11, 2) +
                     op.substr(13));
  }
  return writes;
}

void RecordingView::SetProgressPos(int pos) {
  std::lock_guard lock(mutex_);
  // Each call is appended under the lock. calls() copies the list under the same lock, so a test
  // reads a consistent snapshot.
  calls_.push_back("progress " + std::to_string(pos));
}
void RecordingView::EnableReadWriteButton(bool enabled) {
  std::lock_guard lock(mutex_);
  calls_.push_back(enabled ? "button on" : "button off");
}
void RecordingView::SetResultText(const std::string& text) {
  std::lock_guard lock(mutex_);
  calls_.push_back("result " + text);
}
std::vector<std::string> RecordingView::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FactoryTest::TearDown() {
  // The process state goes back while the camera it bound is still there.
  process_.End();
  // The gate holds a raw pointer to the recording platform, and the recording platform was made
  // over the simulated camera, so each goes before the thing it points at.
  gate_.reset();
  recording_.reset();
  sim_.reset();
}

void FactoryTest::UseCamera(const std::string& camera_ini, Bytes eeprom, Bytes flash) {
  std::string error;
  sim_ = camera::sim::SimCamera::FromDescription(camera_ini, &error, std::move(eeprom),
                                                 std::move(flash));
  // If the description does not parse, this fatal assertion returns from UseCamera before any
  // platform is made or installed, and the parser's error text goes into the failure message.
  ASSERT_TRUE(sim_) << error;
  recording_ = camera::MakeRecordingPlatform(sim_.get());
  gate_ = std::make_unique<EnumerationGate>(recording_.get());
  // The code under test sees the gate rather than the recording platform, which is what lets
  // FailEnumerationsFrom cut off device enumeration partway through a job.
  camera::platform::SetPlatform(gate_.get());
}

void FactoryTest::WriteSettings(const std::string& text) {
  scratch_.Write("Setting.ini", text);
}

std::string FactoryTest::ResultLog() const {
  return scratch_.Read("Result.log");
}

// `image` must outlive the job, because p.image points into its buffer and the job patches those
// bytes in place. Fields not set here keep whatever values they already have in the shared record.
factory::FactoryJobParamsRecord& FactoryTest::Params(Bytes* image, int32_t need_write,
                                                     int32_t need_compare) {
  auto& p = factory::FactoryJobParams;
  p.window = &view_;
  p.image = image->data();
  p.length = static_cast<uint32_t>(image->size());
  p.NeedWriteEEPROM = need_write;
  p.NeedCompare = need_compare;
  p.CompareTimes = 1;
  return p;
}

}  // namespace ftest
