/*
 * Checks that ParseVideoControl turns a VideoControl descriptor block into nodes, a class version
 * and a defect text. The blocks come from the vc_blocks.h builders and are parsed through Parse,
 * which copies them into an exact-size heap buffer. The tests cover each class version, the
 * skipping of foreign descriptors, one table of broken descriptors, every truncation and every
 * single-byte change of a typical block. The shared rule is that a return of 1 means an empty
 * defect, a return of 0 means a defect text, and the nodes read before a fault are kept.
 */
#include "camera/usb/uvc_descriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vc_blocks.h"

namespace {

using camera::usb::NodeTypeOf;
using camera::usb::ParseVideoControl;
using camera::usb::VcNode;
using camera::usb::VideoControlInfo;
using usbtest::Bytes;
using usbtest::Cat;

// Parses from a heap block of exactly the given size, so a read past it is caught by the
// address sanitizer.
int Parse(const Bytes& block, VideoControlInfo* info) {
  std::vector<uint8_t> exact(block.begin(), block.end());
  // An empty block passes null rather than the data() of an empty vector, so empty input always
  // reaches the parser through its null path.
  return ParseVideoControl(exact.empty() ? nullptr : exact.data(), exact.size(), info);
}

// Flattens the nodes, in parse order, into (subtype, id) pairs so a whole topology is compared in
// one EXPECT_EQ.
std::vector<std::pair<int, int>> SubtypesAndIds(const VideoControlInfo& info) {
  std::vector<std::pair<int, int>> out;
  for (const VcNode& n : info.nodes) out.emplace_back(n.subtype, n.id);
  return out;
}

TEST(ParseVideoControl, ReadsTheNodesOfEachClassVersion) {
  struct Case {
    const char* name;
    Bytes block;
    uint16_t bcd;
    std::vector<std::pair<int, int>> nodes;
  };
  const std::vector<Case> cases = {
      {"UVC 1.00: processing unit without bmVideoStandards",
       usbtest::TypicalVcBlock(0x0100),
       0x0100,
       {{0x02, 1}, {0x05, 2}, {0x06, 3}, {0x06, 4}, {0x03, 5}}},
      {"UVC 1.10: processing unit with bmVideoStandards",
       usbtest::TypicalVcBlock(0x0110),
       0x0110,
       {{0x02, 1}, {0x05, 2}, {0x06, 3}, {0x06, 4}, {0x03, 5}}},
      {"UVC 1.50: three-byte processing controls, encoding unit, two streaming interfaces",
       Cat({usbtest::VcHeader(0x0150, {0x01, 0x02}), usbtest::CameraTerminal(1),
            usbtest::ProcessingUnit(2, 1, 3, true), usbtest::EncodingUnit(6, 2),
            usbtest::ExtensionUnit(3, camera::XuPropertySet, 24, {6}),
            usbtest::SelectorUnit(7, {3, 2}), usbtest::OutputTerminal(5, 7),
            usbtest::OutputTerminal(8, 3)}),
       0x0150,
       {{0x02, 1}, {0x05, 2}, {0x07, 6}, {0x06, 3}, {0x04, 7}, {0x03, 5}, {0x03, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoControlInfo info;
    EXPECT_EQ(Parse(c.block, &info), 1);
    EXPECT_EQ(info.defect, "");
    // bcd_uvc comes from the header, and the block builder encodes it differently per version.
    EXPECT_EQ(info.bcd_uvc, c.bcd);
    EXPECT_EQ(SubtypesAndIds(info), c.nodes);
  }
}

// Node 2 is extension unit 3 and node 3 is extension unit 4. The output terminal's type 0x0101 is
// read little-endian from the two bytes after its id.
TEST(ParseVideoControl, KeepsEachExtensionUnitsCodeAndTypesOnlyThemDeviceSpecific) {
  VideoControlInfo info;
  ASSERT_EQ(Parse(usbtest::TypicalVcBlock(), &info), 1);
  ASSERT_EQ(info.nodes.size(), 5u);
  EXPECT_EQ(info.nodes[2].extension_code, camera::XuPropertySet);
  EXPECT_EQ(info.nodes[2].num_controls, 24);
  EXPECT_EQ(info.nodes[3].extension_code, usbtest::kOtherXu);
  EXPECT_EQ(info.nodes[0].terminal_type, camera::usb::kTerminalTypeCamera);
  EXPECT_EQ(info.nodes[4].terminal_type, 0x0101);

  std::vector<bool> dev_specific;
  for (const VcNode& n : info.nodes) {
    dev_specific.push_back(NodeTypeOf(n) == camera::platform::kNodeTypeDevSpecific);
  }
  // Both extension units are dev-specific whatever their GUID, and no other kind is.
  EXPECT_EQ(dev_specific, (std::vector<bool>{false, false, true, true, false}));
  // The other nodes' types differ from each other by kind.
  EXPECT_NE(NodeTypeOf(info.nodes[0]), NodeTypeOf(info.nodes[1]));
  // The type depends on the subtype and not the id, so a bare terminal node with id 9 matches
  // camera terminal 1.
  VcNode another_terminal;
  another_terminal.subtype = 0x02;
  another_terminal.id = 9;
  EXPECT_EQ(NodeTypeOf(info.nodes[0]), NodeTypeOf(another_terminal));
}

// The vendor descriptor is skipped because its type is not 0x24. The two-byte one is not
// class-specific, so it needs no subtype, unlike the "without a subtype" defect. The unit's source
// 1 names no node and is accepted. Only the first header sets bcd_uvc.
TEST(ParseVideoControl, SkipsDescriptorsThatAreNotTerminalsOrUnits) {
  const Bytes block = Cat({usbtest::VcHeader(0x0100, {0x01}),
                           {0x05, 0x41, 0x01, 0x02, 0x03},  // a vendor descriptor
                           {0x04, 0x24, 0x0F, 0x09},        // an unknown subtype
                           {0x02, 0x30},                    // a two-byte descriptor
                           usbtest::ExtensionUnit(3, camera::XuPropertySet, 24, {1}),
                           usbtest::VcHeader(0x0150, {})});  // a second header changes nothing
  VideoControlInfo info;
  EXPECT_EQ(Parse(block, &info), 1);
  EXPECT_EQ(info.bcd_uvc, 0x0100);
  EXPECT_EQ(SubtypesAndIds(info), (std::vector<std::pair<int, int>>{{0x06, 3}}));
}

TEST(ParseVideoControl, EmptyBlockHasNoNodesAndNoDefect) {
  VideoControlInfo info;
  // An empty block is a success with bcd_uvc 0.
  EXPECT_EQ(Parse({}, &info), 1);
  EXPECT_TRUE(info.nodes.empty());
  EXPECT_EQ(info.bcd_uvc, 0);
}

TEST(ParseVideoControl, StopsAtABrokenDescriptorAndKeepsTheNodesBeforeIt) {
  // The header plus camera terminal gives one node, so every case that breaks a later descriptor
  // keeps exactly 1 node.
  const Bytes good = Cat({usbtest::VcHeader(0x0100, {0x01}), usbtest::CameraTerminal(1)});
  // The output terminal after the broken unit makes a parse that wrongly stepped over the unit end
  // with 2 nodes instead of 1.
  auto with_xu = [&](Bytes xu) { return Cat({good, xu, usbtest::OutputTerminal(5, 3)}); };
  Bytes xu_pins = usbtest::ExtensionUnit(3, camera::XuPropertySet, 24, {1});
  // Offset 21 follows the 4 leading bytes, the 16-byte GUID and bNumControls.
  xu_pins[21] = 0xFF;  // bNrInPins far beyond bLength
  Bytes xu_controls = usbtest::ExtensionUnit(3, camera::XuPropertySet, 24, {1});
  // With one source pin, offset 23 follows bNrInPins at 21 and the pin at 22.
  xu_controls[23] = 0xF0;  // bControlSize far beyond bLength
  Bytes xu_short = usbtest::ExtensionUnit(3, camera::XuPropertySet, 24, {1});
  xu_short.resize(21);  // cut inside the GUID's tail fields
  // bLength is set to 21 to match the cut, so the block end agrees and only the unit's own length
  // check can fail.
  xu_short[0] = 21;
  Bytes header_members = usbtest::VcHeader(0x0100, {0x01});
  // The count sits after bLength, type, subtype, bcd, wTotalLength and the clock frequency
  // (3+2+2+4 = 11). Breaking the header leaves 0 nodes.
  header_members[11] = 9;  // nine streaming interfaces announced, one present
  Bytes camera_controls = usbtest::CameraTerminal(1);
  // Offset 14 is the camera terminal's control size byte. A value of 40 overruns its 18 bytes.
  camera_controls[14] = 40;
  Bytes selector_pins = usbtest::SelectorUnit(7, {1});
  selector_pins[4] = 30;
  Bytes pu_controls = usbtest::ProcessingUnit(2, 1, 2, false);
  pu_controls[7] = 9;
  Bytes encoding = usbtest::EncodingUnit(6, 1);
  // Offset 6 is the encoding unit's first control size. A value of 8 overruns its 13 bytes.
  encoding[6] = 8;
  const Bytes output = usbtest::OutputTerminal(5, 1);
  // Keeps 6 bytes of a descriptor whose bLength still claims 9.
  const Bytes output_cut(output.begin(), output.begin() + 6);

  struct Case {
    const char* name;
    Bytes block;
    std::size_t nodes_kept;
    const char* defect;
  };
  const std::vector<Case> cases = {
      {"zero length (would never advance)", Cat({good, {0x00, 0x24, 0x06}}), 1, "below 2"},
      {"length one", Cat({good, {0x01}}), 1, "below 2"},
      {"class-specific descriptor of two bytes", Cat({good, {0x02, 0x24}}), 1, "without a subtype"},
      {"last descriptor cut short by the block end", Cat({good, output_cut}), 1,
       "runs past the end"},
      {"bLength beyond the block", Cat({good, {0xFF, 0x24, 0x03, 0x05}}), 1, "runs past the end"},
      {"extension unit input pins overrun", with_xu(xu_pins), 1, "input pins"},
      {"extension unit control size overrun", with_xu(xu_controls), 1, "bmControls"},
      {"extension unit too short for its fixed fields", with_xu(xu_short), 1,
       "extension unit too short"},
      {"header collection overrun", Cat({header_members, usbtest::CameraTerminal(1)}), 0,
       "interface collection"},
      {"camera terminal control size overrun", Cat({good, camera_controls}), 1, "camera terminal"},
      {"selector unit pins overrun", Cat({good, selector_pins}), 1, "selector unit"},
      {"processing unit control size overrun", Cat({good, pu_controls}), 1, "processing unit"},
      {"encoding unit control size overrun", Cat({good, encoding}), 1, "encoding unit"},
      {"output terminal too short", Cat({good, {0x08, 0x24, 0x03, 5, 1, 1, 0, 3}}), 1,
       "output terminal too short"},
      {"input terminal too short", Cat({good, {0x07, 0x24, 0x02, 9, 1, 2, 0}}), 1,
       "input terminal too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoControlInfo info;
    // Every broken case returns 0. The defect is matched by substring, and the full text is
    // printed on mismatch.
    EXPECT_EQ(Parse(c.block, &info), 0);
    EXPECT_EQ(info.nodes.size(), c.nodes_kept);
    EXPECT_NE(info.defect.find(c.defect), std::string::npos) << info.defect;
  }
}

// Every cut of a realistic block parses without reading past it: whole descriptors up to the
// cut are nodes, a cut inside a descriptor is a defect.
TEST(ParseVideoControl, EveryTruncationIsHandled) {
  const Bytes block = usbtest::TypicalVcBlock(0x0110);
  std::vector<std::size_t> ends;  // end offsets of the descriptors
  // Walks the block by bLength. ends[0] is the header's end and each later entry ends one node.
  for (std::size_t pos = 0; pos < block.size(); pos += block[pos]) ends.push_back(pos + block[pos]);
  for (std::size_t cut = 0; cut <= block.size(); ++cut) {
    SCOPED_TRACE(cut);
    VideoControlInfo info;
    // A cut at 0 is an empty block and so succeeds. A cut at a recorded end leaves only whole
    // descriptors.
    const bool at_boundary = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
    EXPECT_EQ(Parse(Bytes(block.begin(), block.begin() + cut), &info), at_boundary ? 1 : 0);
    std::size_t whole_nodes = 0;
    // Starts at 1 because the header is no node. For example, a cut exactly at the camera
    // terminal's end counts ends[1] only, giving 1 node.
    for (std::size_t i = 1; i < ends.size(); ++i) whole_nodes += ends[i] <= cut ? 1 : 0;
    EXPECT_EQ(info.nodes.size(), whole_nodes);
  }
}

// Hostile bytes: every single-byte change of a realistic block still parses to an end, and
// never yields more nodes than descriptors fit in the block.
TEST(ParseVideoControl, AnySingleByteChangeEndsTheParse) {
  const Bytes block = usbtest::TypicalVcBlock(0x0100);
  for (std::size_t at = 0; at < block.size(); ++at) {
    for (int value = 0; value < 256; ++value) {
      Bytes changed = block;
      changed[at] = static_cast<uint8_t>(value);
      VideoControlInfo info;
      const int ok = Parse(changed, &info);
      // Each node needs at least bLength, type and subtype, so no more than size/3 nodes fit.
      // ASSERT stops at the first failing change instead of repeating it across 256 values.
      ASSERT_LE(info.nodes.size(), block.size() / 3) << at << "=" << value;
      // Whatever the change, success and an empty defect go together.
      ASSERT_EQ(ok == 1, info.defect.empty()) << at << "=" << value;
    }
  }
}

TEST(ParseVideoControl, NullBlockIsEmpty) {
  VideoControlInfo info;
  info.bcd_uvc = 7;
  // Null data with a nonzero size reads as empty, and bcd_uvc preset to 7 is reset to 0, so the
  // parse clears earlier contents of info.
  EXPECT_EQ(ParseVideoControl(nullptr, 10, &info), 1);
  EXPECT_TRUE(info.nodes.empty());
  EXPECT_EQ(info.bcd_uvc, 0);
}

}  // namespace
