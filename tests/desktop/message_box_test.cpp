// Message boxes of the system as the desktop shows them.
#include "diag/message_box.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QSignalSpy>
#include <QWidget>
#include <thread>

#include "desktop/message_box_sink.h"
#include "desktop/window_thread.h"
#include "desktop_fixture.h"
#include "diag/texts.h"

namespace {

using apptest::DesktopTest;

// Styles 0x10 to 0x40 pick the four icons. The extra low bit in 0x11 does not change the choice,
// and 0x50 gives no icon.
TEST(QtBoxIconTest, StyleIconBitsChooseTheIcon) {
  const struct {
    uint32_t style;
    QMessageBox::Icon icon;
  } cases[] = {
      {0x00, QMessageBox::NoIcon},      {0x10, QMessageBox::Critical},
      {0x20, QMessageBox::Question},    {0x30, QMessageBox::Warning},
      {0x40, QMessageBox::Information}, {0x11, QMessageBox::Critical},  // button bits ignored
      {0x50, QMessageBox::NoIcon},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::IconForStyle(c.style), c.icon) << "style " << c.style;
  }
}

class QtBoxTest : public DesktopTest {};

// The worker blocks inside MessageBoxA until the recording responder confirms the box. A box from
// a worker ignores the owner set in the sink: it has no parent, is application-modal and is shown
// on the window thread.
TEST_F(QtBoxTest, BoxFromAWorkerShowsOnTheWindowThreadWithoutOwner) {
  QWidget owner;
  desktop::QtMessageBoxSink::Current()->SetOwner(&owner);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    diag::MessageBoxA(diag::kTextCanNotFindDevice, diag::kCaptionError, diag::kStyleError);
    returned.store(true);
  });
  // Pumping lets the window thread show the box while this thread waits for the worker's call to
  // return.
  desktop::WindowThread::WaitPumping([&] { return returned.load(); });
  worker.join();
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Line(), "ERROR: Can not find device !");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes[0].parent, nullptr);
  EXPECT_EQ(boxes[0].modality, Qt::ApplicationModal);
  EXPECT_TRUE(boxes[0].on_window_thread);
  // The box's text is also logged as a message event in the session.
  EXPECT_EQ(Events("message", "text"), (std::vector<std::string>{"Can not find device !"}));
}

// OwnedMessageBox takes the sink's owner as parent and is window-modal. A plain MessageBoxA called
// right after on the same thread gets no parent, and the success style shows no icon.
TEST_F(QtBoxTest, OwnedBoxBelongsToTheFaceAndSuccessHasNoIcon) {
  QWidget owner;
  desktop::QtMessageBoxSink::Current()->SetOwner(&owner);
  diag::OwnedMessageBox(diag::kTextCanNotOpenBin, diag::kCaptionError, diag::kStyleError);
  diag::MessageBoxA(diag::kTextWriteEepromSuccess, diag::kCaptionSuccess, diag::kStyleSuccess);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].Line(), "ERROR: Can not open Bin file !");
  EXPECT_EQ(boxes[0].parent, &owner);
  EXPECT_EQ(boxes[0].modality, Qt::WindowModal);
  EXPECT_EQ(boxes[1].Line(), "SUCCESS: Write EEPROM succesful !");
  EXPECT_EQ(boxes[1].icon, QMessageBox::NoIcon);
  EXPECT_EQ(boxes[1].parent, nullptr);
}

TEST_F(QtBoxTest, OwnedBoxWithoutOwnerWindowBlocksTheWholeProgram) {
  {
    // This owner widget is destroyed at the end of the block, before any box is shown, so the
    // owned box must fall back to no parent and application modality.
    QWidget gone;
    desktop::QtMessageBoxSink::Current()->SetOwner(&gone);
  }
  diag::OwnedMessageBox(diag::kTextCanNotOpenBin, diag::kCaptionError, diag::kStyleError);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].parent, nullptr);
  EXPECT_EQ(boxes[0].modality, Qt::ApplicationModal);
}

TEST_F(QtBoxTest, TextIsShownAsItIsNeverAsMarkup) {
  // Tags and ampersands must reach the box unchanged, and the box must use the plain-text format.
  diag::MessageBoxA("<b>bold</b> & <i>x</i>", diag::kCaptionError, diag::kStyleError);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "<b>bold</b> & <i>x</i>");
  EXPECT_TRUE(boxes[0].plain_text);
}

}  // namespace
