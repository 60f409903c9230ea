/*
 * Implements the shared desktop fixture. SetUp puts a responder on the Qt message-box sink. The
 * responder records each box and, if a probe is set, the probe's value while the box is up, then
 * confirms the box with Ok. The recorded boxes are kept under a mutex, and Boxes() hands out a
 * copy. The camera helpers swap the simulated camera that the platform points at. GateClock
 * advances virtual time and can park one waiting thread on a semaphore until the test opens it.
 */
#include "desktop_fixture.h"

#include <QAbstractButton>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/platform.h"
#include "config/switches.h"
#include "desktop/message_box_sink.h"
#include "desktop/window_thread.h"
#include "diag/caption.h"
#include "factory/job_params.h"
#include "factory/result_color.h"
#include "userupdate/job_params.h"

namespace apptest {

// Each byte is bits 16 to 23 of the next state of x = x * 1103515245 + 12345 (mod 2^32), so equal
// n and seed always give equal bytes; with seed 7 the first state is 3429651764 and the first byte
// 108.
Bytes Pattern(uint32_t n, uint32_t seed) {
  Bytes bytes(n);
  uint32_t x = seed;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::string AsString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Only a wait whose length equals the armed value holds, and the compare-exchange disarms it in
// the same step, so one HoldAt holds one wait. HoldAt(7) arms 7000 µs: a 5000 µs wait passes and
// leaves it armed. A zero wait never holds, so the unarmed value 0 cannot match. held is posted
// before the thread blocks on gate_, and now_ advances whether the wait was held or not.
void GateClock::WaitMicros(uint64_t us) {
  uint64_t expected = us;
  if (us != 0 && hold_us_.compare_exchange_strong(expected, 0)) {
    desktop::WindowThread::Post([this] { emit held(); });
    gate_.acquire();
  }
  now_.fetch_add(us);
}

void DesktopTest::SetUp() {
  // Each test starts with a zeroed cross-thread call count and a fresh session capture.
  desktop::WindowThread::ResetCrossThreadCalls();
  session_ = std::make_unique<tsupport::SessionCapture>();
  desktop::QtMessageBoxSink::Current()->SetResponder([this](QMessageBox& box) {
    ShownBox shown;
    shown.caption = box.windowTitle().toStdString();
    shown.text = box.text().toStdString();
    shown.icon = box.icon();
    shown.parent = box.parentWidget();
    shown.modality = box.windowModality();
    shown.plain_text = box.textFormat() == Qt::PlainText;
    shown.on_window_thread = desktop::WindowThread::IsWindowThread();
    // The probe runs while the box is still up, so it sees the state the box's caller is blocked
    // in.
    if (probe_) shown.progress_then = probe_();
    {
      std::lock_guard lock(boxes_mutex_);
      boxes_.push_back(shown);
    }
    // Clicking Ok closes the box, so the code that showed it can go on.
    box.button(QMessageBox::Ok)->click();
  });
  // Every test starts with no platform until it calls UseCamera.
  NoCamera();
}

void DesktopTest::TearDown() {
  // The responder captures this, so it is removed before the fixture goes away.
  desktop::QtMessageBoxSink::Current()->SetResponder(nullptr);
  desktop::QtMessageBoxSink::Current()->SetOwner(nullptr);
  process_.End();
  session_.reset();
}

void DesktopTest::UseCamera(const std::string& camera_ini, Bytes eeprom) {
  std::string error;
  sim_ = camera::sim::SimCamera::FromDescription(camera_ini, &error, std::move(eeprom));
  // ASSERT_NE returns from this helper only; on failure the platform is not changed here.
  ASSERT_NE(sim_, nullptr) << error;
  camera::platform::SetPlatform(sim_.get());
}

void DesktopTest::NoCamera() {
  // The platform is cleared before the camera it points to is destroyed.
  camera::platform::SetPlatform(nullptr);
  sim_.reset();
}

void DesktopTest::WriteSettings(const std::string& text) {
  tsupport::WriteFile(cwd_.path() / "Setting.ini", text);
}

void DesktopTest::WriteImage(const std::string& name, const Bytes& bytes) {
  tsupport::WriteFile(cwd_.path() / name, AsString(bytes));
}

std::vector<ShownBox> DesktopTest::Boxes() const {
  std::lock_guard lock(boxes_mutex_);
  return boxes_;
}

std::vector<std::string> DesktopTest::BoxLines() const {
  std::vector<std::string> lines;
  for (const ShownBox& box : Boxes()) lines.push_back(box.Line());
  return lines;
}

std::vector<std::string> DesktopTest::Events(const std::string& ev,
                                             const std::string& field) const {
  std::vector<std::string> values;
  for (const std::string& line : Lines()) {
    const auto event = tsupport::ParseLine(line);
    if (tsupport::Field(event, "ev") != ev) continue;
    // An event without the field adds an empty string, so each position in the result matches one
    // event.
    values.push_back(event.contains(field) ? tsupport::Field(event, field) : "");
  }
  return values;
}

}  // namespace apptest
