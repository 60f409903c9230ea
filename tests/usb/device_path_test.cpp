/*
 * Checks the USB naming helpers against fixed examples: the device path built from vendor,
 * product, interface and instance text, the kernel-style location name, how locations sort, and a
 * serial cleaned so it cannot split a path.
 */
#include "camera/usb/device_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using camera::usb::LocationText;
using camera::usb::MakeDevicePath;
using camera::usb::PathSafeSerial;
using camera::usb::UsbLocation;

TEST(MakeDevicePath, CarriesTheIdsAsTheSettingsExpectThem) {
  // With the instance part the simulated camera uses, the text is the simulated camera's path.
  EXPECT_EQ(MakeDevicePath(0x5A1E, 0xD172, 0, "6&1a2b3c4d&0&0000"),
            "\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#"
            "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  // Ids come out as four lowercase hex digits and the interface as two hex digits, so 0x12 gives
  // mi_12, not mi_18.
  EXPECT_EQ(MakeDevicePath(0x0001, 0x7D20, 0x12, "1-4.2"),
            "\\\\?\\usb#vid_0001&pid_7d20&mi_12#1-4.2#"
            "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
}

TEST(LocationText, NamesTheDeviceAsTheKernelDoes) {
  const std::vector<std::pair<UsbLocation, std::string>> cases = {
      {{1, {}}, "usb1"},
      {{1, {4}}, "1-4"},
      {{2, {4, 2, 1}}, "2-4.2.1"},
      {{10, {11}}, "10-11"},
  };
  for (const auto& [location, text] : cases) EXPECT_EQ(LocationText(location), text);
}

TEST(UsbLocation, OrdersByBusThenPortsNumerically) {
  // Ports compare as numbers, so 1-10 sorts after 1-4.1, and a port list that is a prefix of
  // another sorts first: 1-4 before 1-4.1.
  std::vector<UsbLocation> locations = {{2, {1}}, {1, {10}}, {1, {4, 1}}, {1, {2}}, {1, {4}}};
  std::sort(locations.begin(), locations.end());
  std::vector<std::string> texts;
  for (const UsbLocation& l : locations) texts.push_back(LocationText(l));
  EXPECT_EQ(texts, (std::vector<std::string>{"1-2", "1-4", "1-4.1", "1-10", "2-1"}));
}

TEST(PathSafeSerial, KeepsOnlyWhatCannotBreakThePathApart) {
  // Surrounding whitespace is trimmed, and #, \, &, { and } each become "_". The result is cut to
  // 64 characters. Each byte of a multibyte character becomes "_", so the two-byte é gives "__".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SN0042", "SN0042"},
      {"  A-1.b_2\n", "A-1.b_2"},
      {"1#2\\3&4{5}", "1_2_3_4_5_"},
      {"\t \n", ""},
      {"", ""},
      {std::string(100, 'x'), std::string(64, 'x')},
      {"caf\xc3\xa9", "caf__"},
  };
  for (const auto& [serial, safe] : cases) EXPECT_EQ(PathSafeSerial(serial), safe) << serial;
}

}  // namespace
