/*
 * Checks ParseCameraDescription, which turns INI-style text into a CameraDescription and returns
 * 1, or returns 0 with a message in its error string. The Parse helper expects success and hands
 * back the result, so the tests compare fields directly. The cases cover the defaults for empty
 * text, every key of the [Camera] and [Faults] sections, empty values, [DeviceN] sections and
 * refused values. Section names match in any letter case, spaces around the equals sign are
 * optional, and lines may end in CRLF or LF.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "camera/sim/sim_controller.h"

namespace camera::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Uses EXPECT rather than ASSERT, so a failed parse is reported with its error text and the test
// goes on comparing whatever d then holds.
CameraDescription Parse(const std::string& text) {
  CameraDescription d;
  std::string error;
  EXPECT_EQ(ParseCameraDescription(text, &d, &error), 1) << error;
  return d;
}

// With no sections at all, every field takes its default. The later tests rely on these same
// values, for instance Nodes 3 and JedecId 0x1340EF surviving an empty value.
TEST(SimDescription, EmptyTextGivesTheDefaults) {
  const CameraDescription d = Parse("");
  EXPECT_TRUE(d.present);
  EXPECT_EQ(d.position, 0);
  EXPECT_EQ(d.device_path,
            "\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#"
            "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  EXPECT_EQ(d.clsid, "{17CCA71B-ECD7-11D0-B908-00A0C9223196}");
  EXPECT_TRUE(d.topology);
  EXPECT_EQ(d.nodes, 3);
  EXPECT_EQ(d.extension_node, 2);
  EXPECT_THAT(d.controller.firmware, ElementsAre(7, 5, 28));
  EXPECT_EQ(d.controller.b007, 0);
  EXPECT_EQ(d.restart_path,
            "\\\\?\\usb#vid_5a1e&pid_7d20&mi_00#6&1a2b3c4d&0&0000#"
            "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  EXPECT_EQ(d.restart_absent, 2);
  EXPECT_EQ(d.controller.jedec_id, 0x1340EFu);
  EXPECT_EQ(d.controller.id_ready_after, 0);
  EXPECT_EQ(d.controller.eeprom_size, 65536u);
  EXPECT_EQ(d.controller.flash_size, 131072u);
  EXPECT_EQ(d.latency_us, 0u);
  EXPECT_TRUE(d.controller.strict);
  EXPECT_TRUE(d.devices.empty());
  EXPECT_TRUE(d.fail_calls.empty());
  EXPECT_TRUE(d.controller.fail_register_writes.empty());
  EXPECT_TRUE(d.controller.eeprom_read_flips.empty());
  EXPECT_TRUE(d.controller.flash_read_flips.empty());
  EXPECT_FALSE(d.controller.flash_reply_count.has_value());
  EXPECT_FALSE(d.size_query_success);
  EXPECT_FALSE(d.reply_bytes.has_value());
  EXPECT_FALSE(d.no_control);
  EXPECT_FALSE(d.bind_fails);
  EXPECT_FALSE(d.controller.ignore_writes);
}

// Values may be decimal or 0x hexadecimal, a quoted text loses its quotes, and a flag such as
// SizeQuerySuccess is true for any nonzero number, 2 included.
TEST(SimDescription, EveryKeyIsRead) {
  const CameraDescription d = Parse(
      "[camera]\r\n"
      "Present = 0\r\n"
      "Position=2\n"
      "DevicePath = \"\\\\?\\usb#vid_1111&pid_2222\"\n"
      "CLSID = {00000000-0000-0000-0000-000000000000}\n"
      "Topology = 0\n"
      "Nodes = 5\n"
      "ExtensionNode = -1\n"
      "FirmwareVersion = 6.99.1\n"
      "B007 = 0x11\n"
      "RestartPath = back\n"
      "RestartAbsent = 0\n"
      "JedecId = 0xBF2541\n"
      "IdReadyAfter = -1\n"
      "EepromSize = 8192\n"
      "FlashSize = 0x40000\n"
      "LatencyUs = 125\n"
      "Strict = 0\n"
      "[Faults]\n"
      "FailCalls = 9, 3,12\n"
      "FailRegisterWrites = 0x8103,33028\n"
      "EepromReadFlips = 0:1, 0x10:-1\n"
      "FlashReadFlips = 65539:2\n"
      "FlashReplyCount = 0x40\n"
      "SizeQuerySuccess = 2\n"
      "ReplyBytes = 65\n"
      "NoControl = 1\n"
      "BindFails = 1\n"
      "IgnoreWrites = 1\n");
  EXPECT_FALSE(d.present);
  EXPECT_EQ(d.position, 2);
  EXPECT_EQ(d.device_path, "\\\\?\\usb#vid_1111&pid_2222");
  EXPECT_EQ(d.clsid, "{00000000-0000-0000-0000-000000000000}");
  EXPECT_FALSE(d.topology);
  EXPECT_EQ(d.nodes, 5);
  EXPECT_EQ(d.extension_node, -1);
  EXPECT_THAT(d.controller.firmware, ElementsAre(6, 99, 1));
  EXPECT_EQ(d.controller.b007, 0x11);
  EXPECT_EQ(d.restart_path, "back");
  EXPECT_EQ(d.restart_absent, 0);
  EXPECT_EQ(d.controller.jedec_id, 0xBF2541u);
  EXPECT_EQ(d.controller.id_ready_after, -1);
  EXPECT_EQ(d.controller.eeprom_size, 8192u);
  EXPECT_EQ(d.controller.flash_size, 0x40000u);
  EXPECT_EQ(d.latency_us, 125u);
  EXPECT_FALSE(d.controller.strict);
  // List items are sorted ascending whatever their order or spacing: "9, 3,12" becomes 3, 9, 12.
  EXPECT_THAT(d.fail_calls, ElementsAre(3, 9, 12));
  // 33028 written in decimal is 0x8104, so one list may mix both notations.
  EXPECT_THAT(d.controller.fail_register_writes, ElementsAre(0x8103, 0x8104));
  EXPECT_THAT(d.controller.eeprom_read_flips, ElementsAre(ReadFlip{0, 1}, ReadFlip{0x10, -1}));
  // 65539 is accepted because flip addresses are checked against the memory size, which is
  // FlashSize 0x40000 in this text.
  EXPECT_THAT(d.controller.flash_read_flips, ElementsAre(ReadFlip{65539, 2}));
  EXPECT_EQ(d.controller.flash_reply_count, 0x40);
  EXPECT_TRUE(d.size_query_success);
  EXPECT_EQ(d.reply_bytes, 65u);
  EXPECT_TRUE(d.no_control);
  EXPECT_TRUE(d.bind_fails);
  EXPECT_TRUE(d.controller.ignore_writes);
}

// An empty value leaves a number at its default and an optional unset, but sets a text to the
// empty string.
TEST(SimDescription, EmptyValuesKeepNumberDefaultsButEmptyTexts) {
  const CameraDescription d =
      Parse("[Camera]\nNodes =\nJedecId=\nDevicePath=\n[Faults]\nFailCalls=\nReplyBytes=\n");
  EXPECT_EQ(d.nodes, 3);
  EXPECT_EQ(d.controller.jedec_id, 0x1340EFu);
  EXPECT_EQ(d.device_path, "");
  EXPECT_TRUE(d.fail_calls.empty());
  EXPECT_FALSE(d.reply_bytes.has_value());
}

// Devices are kept in the order of their section numbers, not of their place in the text, so
// [device1], written second, becomes devices[0] and [Device3] becomes devices[1]. The section name
// also matches when written in lower case.
TEST(SimDescription, OtherDevicesInSectionNumberOrder) {
  const CameraDescription d = Parse(
      "[Device3]\nDevicePath = three\nCLSID = {C}\nNoPath = 1\n"
      "[device1]\nDevicePath = one\nBagFails = 1\n"
      "[Device5]\n"  // no keys: a device with empty texts
      "[Device9]\nDevicePath = nine\n");
  ASSERT_EQ(d.devices.size(), 3u);
  EXPECT_EQ(d.devices[0].device_path, "one");
  EXPECT_TRUE(d.devices[0].bag_fails);
  EXPECT_FALSE(d.devices[0].no_path);
  EXPECT_EQ(d.devices[1].device_path, "three");
  EXPECT_EQ(d.devices[1].clsid, "{C}");
  EXPECT_TRUE(d.devices[1].no_path);
  EXPECT_EQ(d.devices[2].device_path, "");
  EXPECT_EQ(d.devices[2].clsid, "");
  EXPECT_FALSE(d.devices[2].bag_fails);
}

// Each case pairs a text with part of the expected error. The full ones show the form [Section]
// Key = "value": reason. Limits are set per key, for example ExtensionNode -1 to 65535, JedecId 0
// to 0xFFFFFF and sizes 1 to 16777216. A flip address must lie below its memory's size, so
// EepromSize 16 allows 0 to 15 and refuses 16:1.
TEST(SimDescription, MalformedValuesAreRefusedWithTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[Camera]\nNodes = three\n", "[Camera] Nodes = \"three\": not a number"},
      {"[Camera]\nNodes = 3x\n", "[Camera] Nodes = \"3x\": not a number"},
      {"[Camera]\nPosition = -1\n", "[Camera] Position = \"-1\": out of range (0 to 2147483647)"},
      {"[Camera]\nExtensionNode = -2\n", "out of range (-1 to 65535)"},
      {"[Camera]\nB007 = 256\n", "[Camera] B007 = \"256\": out of range (0 to 255)"},
      {"[Camera]\nJedecId = 0x1000000\n", "out of range (0 to 16777215)"},
      {"[Camera]\nJedecId = 0x\n", "not a number"},
      {"[Camera]\nEepromSize = 0\n", "[Camera] EepromSize = \"0\": out of range (1 to 16777216)"},
      {"[Camera]\nFlashSize = 16777217\n", "out of range (1 to 16777216)"},
      {"[Camera]\nIdReadyAfter = -2\n", "out of range (-1 to 2147483647)"},
      {"[Camera]\nPresent = yes\n", "[Camera] Present = \"yes\": not a number"},
      {"[Camera]\nFirmwareVersion = 7.5\n",
       "[Camera] FirmwareVersion = \"7.5\": not three numbers 0 to 255 as in 7.5.28"},
      {"[Camera]\nFirmwareVersion = 7.5.256\n", "not three numbers"},
      {"[Camera]\nFirmwareVersion = 7.5.28.1\n", "not three numbers"},
      {"[Faults]\nFailCalls = 0\n", "[Faults] FailCalls = \"0\": item out of range"},
      {"[Faults]\nFailCalls = 1,,2\n", "[Faults] FailCalls = \"1,,2\": not a list of numbers"},
      {"[Faults]\nFailRegisterWrites = 0x10000\n", "item out of range (0 to 65535)"},
      {"[Faults]\nEepromReadFlips = 5\n",
       "[Faults] EepromReadFlips = \"5\": not a list of address:count pairs"},
      {"[Faults]\nEepromReadFlips = 5:-2\n", "count below -1"},
      {"[Camera]\nEepromSize = 16\n[Faults]\nEepromReadFlips = 16:1\n",
       "address out of range (0 to 15)"},
      {"[Faults]\nFlashReadFlips = 131072:1\n", "address out of range (0 to 131071)"},
      {"[Faults]\nFlashReplyCount = 300\n", "out of range (0 to 255)"},
      {"[Faults]\nReplyBytes = -1\n", "out of range (0 to 4294967295)"},
      {"[Device2]\nNoPath = x\n", "[Device2] NoPath = \"x\": not a number"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    CameraDescription d;
    // Set to 77, unlike the default 3, so the check below catches a failed parse that wrote part
    // of its result.
    d.nodes = 77;
    std::string error;
    EXPECT_EQ(ParseCameraDescription(k.text, &d, &error), 0);
    // HasSubstr lets short cases name only the reason, while the longer ones pin the section, key
    // and quoted value.
    EXPECT_THAT(error, HasSubstr(k.error));
    EXPECT_EQ(d.nodes, 77);  // the output is left alone
  }
}

}  // namespace
}  // namespace camera::sim
