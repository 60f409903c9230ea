// The desktop tests run headless: the offscreen platform is chosen here as well as in the test
// command, since test discovery runs this binary directly.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/message_box_sink.h"
#include "app/window_thread.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  desktop::WindowThread window_thread;
  desktop::QtMessageBoxSink message_boxes;
  return RUN_ALL_TESTS();
}
