// Renders the two faces for the documentation, headless: the factory sheet after an OK and
// after an NG job, and the update dialog in the middle of its job, all against the simulated
// camera. Usage: app_screenshots OUTPUT_DIR
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <string>
#include <vector>

#include "camera/platform.h"
#include "camera/sim/sim_camera.h"
#include "desktop/app_start.h"
#include "desktop/factory/write_eeprom_page.h"
#include "desktop/message_box_sink.h"
#include "desktop/window_thread.h"
#include "diag/clock.h"
#include "support/scratch_dir.h"

namespace {

// Virtual time whose `hold_at`-th wait holds its (job) thread until the window has been
// grabbed. The simulated camera waits once per property request when LatencyUs is set, so
// this stops the job at a chosen request.
class HoldingClock final : public diag::Clock {
 public:
  std::function<void()> on_hold;
  uint64_t hold_at = 0;

  void WaitMicros(uint64_t us) override {
    if (++waits_ == hold_at) {
      desktop::WindowThread::Post([this] {
        on_hold();
        gate_.release();
      });
      gate_.acquire();
    }
    now_ += us;
  }
  uint64_t NowMicros() const override { return now_.load(); }

 private:
  std::atomic<uint64_t> waits_{0};
  std::atomic<uint64_t> now_{0};
  std::binary_semaphore gate_{0};
};

// The window with the caption a window manager would draw above it: an offscreen grab has no
// title bar of its own.
bool Save(QWidget& window, const QString& path) {
  const QPixmap body = window.grab();
  const int bar = 28;
  QImage image(body.width(), body.height() + bar, QImage::Format_RGB32);
  image.fill(QColor(0xd6, 0xd6, 0xd6));
  QPainter painter(&image);
  painter.fillRect(0, 0, image.width(), bar, QColor(0x2b, 0x57, 0x97));
  painter.setPen(Qt::white);
  QFont font = window.font();
  font.setPointSize(9);
  painter.setFont(font);
  // The caption is drawn as it is, leading blank included.
  painter.drawText(QRect(8, 0, image.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft,
                   window.windowTitle());
  painter.drawPixmap(0, bar, body);
  painter.end();
  const bool saved = image.save(path);
  std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

std::string Image(uint32_t n) {
  std::string bytes(n, '\0');
  uint32_t x = 11;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 16);
  }
  bytes[6] = 0x17;  // version 0117
  bytes[7] = 0x01;
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  desktop::WindowThread window_thread;
  desktop::QtMessageBoxSink boxes;
  // Every box of these runs is confirmed at once; none is expected.
  boxes.SetResponder([](QMessageBox& box) {
    std::fprintf(stderr, "box: %s: %s\n", qPrintable(box.windowTitle()), qPrintable(box.text()));
    box.button(QMessageBox::Ok)->click();
  });

  const tsupport::ScratchDir work("eeprom_screens");
  tsupport::WriteFile("firmware.bin", Image(4096));
  int failures = 0;

  // The factory face: one OK job, then an NG job against a camera that ignores writes.
  {
    tsupport::WriteFile("Setting.ini",
                        "[Setting]\nFactoryMode=1\nChipType=1\nNeedWriteEEPROM=1\nNeedCompare=1\n"
                        "UseIniFilePath=1\nBinFilePath=firmware.bin\n");
    diag::VirtualClock clock;
    diag::SetClock(&clock);
    auto good = camera::sim::SimCamera::FromDescription("");
    auto bad = camera::sim::SimCamera::FromDescription("[Faults]\nIgnoreWrites=1\n");
    camera::platform::SetPlatform(good.get());
    desktop::CZELTRAApp app({{}, [&](desktop::Face, QDialog& sheet) {
                               auto* page = sheet.findChild<desktop::CWrite_EEPROM*>();
                               QSignalSpy ended(page, &desktop::CWrite_EEPROM::jobEnded);
                               page->readWriteButton()->click();
                               if (!ended.wait(30000)) ++failures;
                               if (!Save(sheet, out + "/factory-ok.png")) ++failures;
                               camera::platform::SetPlatform(bad.get());
                               page->readWriteButton()->click();
                               if (!ended.wait(30000)) ++failures;
                               if (!Save(sheet, out + "/factory-ng.png")) ++failures;
                               sheet.accept();
                             }});
    app.InitInstance();
    camera::platform::SetPlatform(nullptr);
    diag::SetClock(nullptr);
  }

  // The user face, held in the middle of its verification.
  {
    tsupport::WriteFile("Setting.ini",
                        "[Setting]\nFactoryMode=0\n[UserUpdate]\nChipType=1\nNeedWriteEEPROM=1\n"
                        "NeedCompare=1\nBinFilePath=firmware.bin\n");
    auto camera = camera::sim::SimCamera::FromDescription("[Camera]\nLatencyUs=1\n");
    camera::platform::SetPlatform(camera.get());
    HoldingClock clock;
    clock.hold_at = 300;
    QDialog* dialog = nullptr;
    clock.on_hold = [&] {
      if (dialog == nullptr || !Save(*dialog, out + "/update-mid-job.png")) ++failures;
    };
    diag::SetClock(&clock);
    desktop::CZELTRAApp app({{1, 50}, [&](desktop::Face, QDialog& face) { dialog = &face; }});
    app.InitInstance();
    camera::platform::SetPlatform(nullptr);
    diag::SetClock(nullptr);
  }

  return failures == 0 ? 0 : 1;
}
