/*
 * Sets up each test through the emulated cameras, or skips it when the process is not under
 * umockdev-wrapper. SetUp builds the bed, a clock that ticks it, a process guard holding the
 * message boxes and trace monitor, and a notice handler. StartUsb then puts the USB platform
 * behind the recording layer. TearDown takes these down in reverse order, and the query helpers
 * filter what was captured.
 */
#include "usb_fixture.h"

#include <stdlib.h>

#include <fstream>

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/recording.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/clock.h"
#include "diag/session_log.h"
#include "process/process_state.h"

namespace usbtest {

void TraceLines::Send(const diag::CopyDataRecord& record) {
  std::lock_guard lock(mu_);
  // A record with no data still adds a line, an empty one, so one line is kept per record.
  lines_.emplace_back(record.lpData != nullptr ? record.lpData : "");
}

std::vector<std::string> TraceLines::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void UsbTest::SetUp() {
  std::string why;
  if (!UmockdevAvailable(&why)) GTEST_SKIP() << why;
  bed_ = std::make_unique<UsbBed>();
  clock_ = std::make_unique<BedClock>(bed_.get());
  // The bed's clock goes with the bed, after the guard has ended.
  diag::SetClock(clock_.get());
  process_.emplace(tsupport::Install{.boxes = &boxes_, .trace = &trace_});
  camera::usb::ResetNotices();
  camera::usb::SetNoticeHandler([this](camera::usb::Notice notice, const std::string& text) {
    std::lock_guard lock(mu_);
    notices_.emplace_back(notice, text);
  });
}

void UsbTest::TearDown() {
  // bed_ stays null only when SetUp skipped before building it.
  if (!bed_) return;  // skipped
  // Gives the claim back while the bed still answers.
  process_->End();
  // recording_ holds a pointer into usb_, so it goes first, and both go before the bed they talk
  // to.
  recording_.reset();
  usb_.reset();
  bed_.reset();
  camera::usb::SetNoticeHandler(nullptr);
  diag::SetClock(nullptr);
}

void UsbTest::StartUsb(const camera::usb::UsbOptions& options) {
  std::string error;
  usb_ = camera::usb::CreateUsbPlatform(options, &error);
  ASSERT_TRUE(usb_) << error;
  recording_ = camera::MakeRecordingPlatform(usb_.get());
  camera::platform::SetPlatform(recording_.get());
}

int UsbTest::AddSimCamera(CameraSpec spec, const camera::sim::ControllerDescription& description,
                          std::vector<uint8_t> eeprom, std::vector<uint8_t> flash) {
  auto controller = std::make_shared<camera::sim::SimController>(description, std::move(eeprom),
                                                                 std::move(flash));
  const int id = bed_->AddCamera(spec, SimResponder(controller, 3));
  // The bed's ids index this vector, which grows to fit; cameras added straight to the bed leave
  // empty slots.
  if (controllers_.size() <= static_cast<std::size_t>(id)) {
    controllers_.resize(static_cast<std::size_t>(id) + 1);
  }
  controllers_[static_cast<std::size_t>(id)] = std::move(controller);
  return id;
}

void UsbTest::WriteSettings(const std::string& text) {
  scratch_.Write("Setting.ini", text);
}

std::vector<std::string> UsbTest::Xfers() const {
  std::vector<std::string> out;
  for (const std::string& line : Lines()) {
    // rfind from position 0 matches only at the start, so only lines that open as an xfer event
    // are kept.
    if (line.rfind("{\"ev\":\"xfer\"", 0) == 0) out.push_back(line);
  }
  return out;
}

bool UsbTest::Traced(const std::string& part) const {
  for (const std::string& line : trace_.lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::pair<camera::usb::Notice, std::string>> UsbTest::Notices() const {
  std::lock_guard lock(mu_);
  return notices_;
}

}  // namespace usbtest
