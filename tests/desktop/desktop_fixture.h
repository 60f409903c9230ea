// What the desktop tests share: a scratch current directory, a simulated camera as the
// platform, virtual time with a gate that can hold a job at a chosen pause, the session log,
// and the message boxes the faces show, recorded and confirmed through the desktop sink.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "camera/sim/sim_camera.h"
#include "diag/clock.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"

namespace apptest {

using Bytes = std::vector<uint8_t>;

// `n` bytes of a fixed pattern.
Bytes Pattern(uint32_t n, uint32_t seed = 7);
std::string AsString(const Bytes& bytes);

// Virtual time that can hold the calling (job) thread at a pause of a chosen length, so a test
// can look at the window while the job is in the middle of its work.
class GateClock final : public QObject, public diag::Clock {
  Q_OBJECT

 public:
  // The next wait of exactly `ms` milliseconds holds its thread until Open().
  void HoldAt(int64_t ms) { hold_us_.store(static_cast<uint64_t>(ms) * 1000); }
  void Open() { gate_.release(); }

  void WaitMicros(uint64_t us) override;
  uint64_t NowMicros() const override { return now_.load(); }

 signals:
  // On the window thread, once a job thread is being held.
  void held();

 private:
  std::atomic<uint64_t> hold_us_{0};
  std::atomic<uint64_t> now_{0};
  std::binary_semaphore gate_{0};
};

// One box as the user saw it.
struct ShownBox {
  std::string caption;
  std::string text;
  int icon = 0;  // QMessageBox::Icon
  QWidget* parent = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
  bool plain_text = false;
  bool on_window_thread = false;
  int progress_then = -1;  // the probe's value while the box was up (see BoxProbe)

  std::string Line() const { return caption + ": " + text; }
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A simulated camera from camera.ini text, made the process's platform.
  void UseCamera(const std::string& camera_ini, Bytes eeprom = {});
  void NoCamera();
  void WriteSettings(const std::string& text);
  void WriteImage(const std::string& name, const Bytes& bytes);
  std::string Path(const std::string& name) const { return (cwd_.path() / name).string(); }

  std::vector<ShownBox> Boxes() const;
  std::vector<std::string> BoxLines() const;
  // While a box is up, records what this returns (e.g. a progress bar's value).
  void SetBoxProbe(std::function<int()> probe) { probe_ = std::move(probe); }

  std::vector<std::string> Lines() const { return session_->lines(); }
  // The values of one field of every event `ev`, in order ("pos" of "progress", ...).
  std::vector<std::string> Events(const std::string& ev, const std::string& field) const;

  tsupport::ScratchDir cwd_;
  GateClock clock_;
  std::unique_ptr<tsupport::SessionCapture> session_;
  std::unique_ptr<camera::sim::SimCamera> sim_;
  // The boxes go to the Qt sink the test program installed; the guard leaves that in place.
  tsupport::ProcessGuard process_{{.clock = &clock_}};

 private:
  mutable std::mutex boxes_mutex_;
  std::vector<ShownBox> boxes_;
  std::function<int()> probe_;
};

}  // namespace apptest
