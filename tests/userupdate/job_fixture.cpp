/*
 * Gives each user-update job test a simulated camera behind a recording platform, plus a fresh
 * shared job record. UseCamera builds the simulator from an INI-style description and optional
 * EEPROM and flash contents. It wraps the simulator in a recording platform and installs that as
 * the process platform. Params fills the global userupdate::UserJobParams with an image the
 * fixture owns and with the progress recorder, so a test sees what the job did to the image
 * through image_. Eeprom, Flash and sim_platform dereference the simulator, so UseCamera must run
 * before them.
 */
#include "job_fixture.h"

#include "camera/binding.h"
#include "camera/commands.h"
#include "camera/recording.h"
#include "config/switches.h"
#include "diag/caption.h"
#include "diag/session_log.h"
#include "diag/trace.h"
#include "process/process_state.h"

namespace uutest {

// The mutex guards lines_, so Send and lines may run on different threads. lines returns a copy.
void RecordingTrace::Send(const diag::CopyDataRecord& record) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(record.lpData);
}

std::vector<std::string> RecordingTrace::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void RecordingProgress::SetProgressPos(int pos) {
  std::lock_guard lock(mu_);
  positions_.push_back(pos);
}

std::vector<int> RecordingProgress::positions() const {
  std::lock_guard lock(mu_);
  return positions_;
}

// Values stay within 0 to 250, so a pattern byte is never 0xFF and can be told apart from padding.
// The term i >> 8 shifts each 256-byte block. With seed 0, byte 0 is 0, byte 1 is 7, and byte 256
// is (1792 + 1) % 251 = 36.
std::vector<uint8_t> PatternImage(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> image(length);
  for (uint32_t i = 0; i < length; ++i) {
    image[i] = static_cast<uint8_t>((i * 7 + seed + (i >> 8)) % 251);
  }
  return image;
}

std::string CameraPath() {
  return camera::sim::kDefaultDevicePath;
}
std::string RestartedPath() {
  return camera::sim::kDefaultRestartPath;
}

// Tracing starts off in every test. Only CaptureTrace turns it on.
void JobFixture::SetUp() {
  diag::SetTraceEnabled(false);
}

void JobFixture::CaptureTrace() {
  // The monitor is set before tracing is enabled, so every line sent has a receiver.
  diag::SetTraceMonitor(&trace_);
  diag::SetTraceEnabled(true);
}

void JobFixture::TearDown() {
  // Tracing off and the process state back while the camera it bound is still there.
  process_.End();
}

void JobFixture::WriteSettings(const std::string& text) {
  scratch_.Write("Setting.ini", text);
}

void JobFixture::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  scratch_.Write(name, bytes);
}

void JobFixture::UseCamera(const std::string& camera_ini, std::vector<uint8_t> eeprom,
                           std::vector<uint8_t> flash) {
  // Nothing of a camera used before may stay in the slot.
  camera::ResetBoundCamera();
  std::string error;
  // For a bad description, FromDescription returns null and fills error, which the assertion
  // prints.
  sim_ = camera::sim::SimCamera::FromDescription(camera_ini, &error, std::move(eeprom),
                                                 std::move(flash));
  ASSERT_NE(sim_, nullptr) << error;
  recording_ = camera::MakeRecordingPlatform(sim_.get());
  camera::platform::SetPlatform(recording_.get());
}

// The fixture does not own platform. The caller keeps it alive while the recording wraps it.
void JobFixture::InterposePlatform(camera::platform::Platform* platform) {
  recording_ = camera::MakeRecordingPlatform(platform);
  camera::platform::SetPlatform(recording_.get());
}

camera::platform::Platform* JobFixture::sim_platform() {
  return sim_.get();
}

namespace {

// from + count must lie within the size of all.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& all, uint32_t from, uint32_t count) {
  return {all.begin() + from, all.begin() + from + count};
}

}  // namespace

std::vector<uint8_t> JobFixture::Eeprom(uint32_t from, uint32_t count) {
  return Slice(sim_->Eeprom(), from, count);
}

std::vector<uint8_t> JobFixture::Flash(uint32_t from, uint32_t count) {
  return Slice(sim_->Flash(), from, count);
}

// Each call replaces the whole global record, so fields set by an earlier call do not carry over.
// The call keeps the image in image_, points p.image at it, and sets CompareTimes back to 1. A
// later call reassigns image_, so an earlier p.image no longer points at the current image.
userupdate::UserJobParamsRecord& JobFixture::Params(std::vector<uint8_t> image, int need_write,
                                                    int need_compare) {
  image_ = std::move(image);
  auto& p = userupdate::UserJobParams;
  p = userupdate::UserJobParamsRecord{};
  p.dialog = &progress_;
  p.image = image_.data();
  p.length = static_cast<uint32_t>(image_.size());
  p.NeedWriteEEPROM = need_write;
  p.NeedCompare = need_compare;
  p.CompareTimes = 1;
  return p;
}

std::vector<int> JobFixture::ProgressOps() const {
  std::vector<int> out;
  for (const std::string& op : Ops()) {
    // A progress op reads "progress N", and N is parsed from character 9 onward.
    if (op.rfind("progress ", 0) == 0) out.push_back(std::stoi(op.substr(9)));
  }
  return out;
}

}  // namespace uutest
