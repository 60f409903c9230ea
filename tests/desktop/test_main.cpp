// The desktop tests run headless: the offscreen platform is chosen here as well as in the test
// command, since test discovery runs this binary directly.
#include <gtest/gtest.h>

#include <QApplication>

#include "desktop/message_box_sink.h"
#include "desktop/window_thread.h"

// Debian's Qt is not built for the thread sanitizer: under a sanitizer build, its own threads
// (icon and font loading) would be reported. Reports about this program's code stay on, and
// TSAN_OPTIONS given to the run still take precedence.
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  desktop::WindowThread window_thread;
  desktop::QtMessageBoxSink message_boxes;
  return RUN_ALL_TESTS();
}
