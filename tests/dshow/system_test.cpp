// The backend on the system's own COM: the real system device enumerator (under wine a machine
// without video input devices), COM's initialisation per thread, and the "usb" camera choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// ks_interfaces.h brings the Windows headers in the order they need, before anything else.
// clang-format off
#include "camera/dshow/ks_interfaces.h"
#include <objbase.h>
// clang-format on

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/binding.h"
#include "camera/dshow/dshow_platform.h"
#include "camera/open/camera_open.h"
#include "config/switches.h"
#include "diag/clock.h"
#include "factory/jobs.h"
#include "factory/page_view.h"
#include "support/message_boxes.h"
#include "support/process_guard.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"

namespace dshowtest {
namespace {

using camera::dshow::DShowPlatform;
using ::testing::ElementsAre;

class NoPage final : public factory::PageView {
 public:
  void SetProgressPos(int) override {}
  void EnableReadWriteButton(bool) override {}
  void SetResultText(const std::string&) override {}
};

// The apartment of the calling thread; "none" outside COM.
std::string Apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT hr = CoGetApartmentType(&type, &qualifier);
  if (hr == CO_E_NOTINITIALIZED) return "none";
  if (FAILED(hr)) return "error";
  return type == APTTYPE_MTA ? "mta" : "sta";
}

// Runs `body` on a thread of its own, which starts outside COM.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread(body).join();
}

TEST(SystemEnumerator, WithoutVideoDevicesAJobCannotFindTheCamera) {
  tsupport::ScratchDir scratch("dshow_system");
  diag::VirtualClock clock;
  tsupport::RecordingBoxes boxes;
  DShowPlatform platform;
  tsupport::ProcessGuard guard({.clock = &clock, .boxes = &boxes, .platform = &platform});
  platform.ThreadInit();
  std::unique_ptr<camera::platform::DeviceEnumerator> devices;
  const camera::platform::HResult listed = platform.EnumVideoInputDevices(&devices);
  platform.ThreadUninit();
  if (listed == camera::platform::kOk && devices && devices->Next()) {
    GTEST_SKIP() << "this machine has video input devices";
  }
  EXPECT_EQ(listed, camera::platform::kFalse);
  EXPECT_FALSE(devices);

  tsupport::SessionCapture capture;
  config::FactoryMode.store(1);
  NoPage page;
  std::vector<uint8_t> image(64, 0x5A);
  auto& p = factory::FactoryJobParams;
  p.window = &page;
  p.image = image.data();
  p.length = static_cast<uint32_t>(image.size());
  p.NeedWriteEEPROM = 1;
  p.NeedCompare = 1;
  EXPECT_EQ(factory::RunArnJob(&p), 0);
  EXPECT_THAT(boxes.shown(), ElementsAre("ERROR: Can not find device !"));
  EXPECT_THAT(capture.lines(),
              ElementsAre("{\"ev\":\"bind\",\"ok\":0,\"path\":\"\"}",
                          "{\"ev\":\"message\",\"caption\":\"ERROR\",\"text\":\"Can not find "
                          "device !\",\"style\":16}"));
  guard.End();
}

// The system's answer to a thread that never entered COM reaches the caller as it is.
TEST(SystemEnumerator, AThreadOutsideComGetsTheSystemsRefusal) {
  OnFreshThread([] {
    DShowPlatform platform;
    std::unique_ptr<camera::platform::DeviceEnumerator> devices;
    EXPECT_EQ(static_cast<uint32_t>(platform.EnumVideoInputDevices(&devices)),
              static_cast<uint32_t>(CO_E_NOTINITIALIZED));
    EXPECT_FALSE(devices);
  });
}

TEST(ComApartment, EachUninitEndsTheLatestInitOfItsThreadWhenThatOneSucceeded) {
  OnFreshThread([] {
    DShowPlatform platform;
    EXPECT_EQ(Apartment(), "none");
    platform.ThreadInit();
    platform.ThreadInit();  // nested: COM counts it, and so must its end
    EXPECT_EQ(Apartment(), "sta");
    platform.ThreadUninit();
    EXPECT_EQ(Apartment(), "sta");
    platform.ThreadUninit();
    EXPECT_EQ(Apartment(), "none");
    platform.ThreadUninit();  // more ends than starts: nothing to end
    EXPECT_EQ(Apartment(), "none");

    // A thread in the multithreaded apartment refuses the single-threaded one; its end must
    // not take the thread out of the apartment it entered itself.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    platform.ThreadInit();
    platform.ThreadUninit();
    EXPECT_EQ(Apartment(), "mta");
    CoUninitialize();
    EXPECT_EQ(Apartment(), "none");
  });
}

TEST(ComApartment, ThreadsKeepTheirOwnCount) {
  DShowPlatform platform;
  OnFreshThread([&platform] {
    platform.ThreadInit();
    // Another thread's end is not this thread's.
    OnFreshThread([&platform] { platform.ThreadUninit(); });
    EXPECT_EQ(Apartment(), "sta");
    platform.ThreadUninit();
    EXPECT_EQ(Apartment(), "none");
  });
}

TEST(CameraChoice, UsbOpensTheMachinesCamerasThroughDirectShow) {
  tsupport::ScratchDir scratch("dshow_open");
  diag::VirtualClock clock;
  tsupport::RecordingBoxes boxes;
  tsupport::ProcessGuard guard({.clock = &clock, .boxes = &boxes});
  for (const bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "job");
    camera::OpenedCamera opened;
    camera::OpenFailure failure = camera::OpenFailure::kNoUsb;
    std::string error;
    std::vector<std::string> notes;
    const auto notify = [&notes](camera::OpenedCamera::Source, const std::string& text) {
      notes.push_back(text);
    };
    ASSERT_EQ(listing ? opened.OpenForListing("usb", &failure, &error)
                      : opened.Open("usb", /*record=*/true, notify, &failure, &error),
              1)
        << error;
    EXPECT_EQ(failure, camera::OpenFailure::kNone);
    ASSERT_NE(camera::platform::GetPlatform(), nullptr);
    camera::CoInitialize();
    std::vector<camera::platform::DeviceFacts> facts;
    EXPECT_EQ(camera::DescribeVideoDevices(&facts), 1);
    camera::CoUninitialize();
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(opened.Close(&error), 1) << error;
    EXPECT_EQ(camera::platform::GetPlatform(), nullptr);
  }
  guard.End();
}

}  // namespace
}  // namespace dshowtest
