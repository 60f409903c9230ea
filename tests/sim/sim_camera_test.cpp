/*
 * Drives a SimCamera built from INI-style description text through the platform device interfaces.
 * Enumeration lists devices as path and CLSID read from property bags, BindByPath binds a filter,
 * and the filter's control takes 32-byte node-form or 96-byte tunnel-form records built with the
 * sim_test helpers. Results are checked on the wire (result codes, returned counts, buffer bytes,
 * the thread's last error) and inside the camera through Register, Eeprom, RequestCount and
 * Restarts. Every test builds its own camera; the latency test also installs a process-wide
 * virtual clock and session callback, and removes them again before it ends.
 */
#include "camera/sim/sim_camera.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "diag/clock.h"
#include "diag/session_log.h"
#include "diag/trace.h"
#include "sim/records.h"

namespace camera::sim {
namespace {

using platform::HResult;
using sim_test::Bytes;
using sim_test::kGet;
using sim_test::kSet;
using sim_test::kTopology;
using sim_test::Node;
using sim_test::Tunnel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr HResult kGenFailure = platform::kGenFailure;
constexpr HResult kSetNotFound = platform::kSetNotFound;
constexpr HResult kNotFound = platform::kNotFound;
constexpr HResult kMoreData = platform::kMoreData;

// Builds a camera from the description text; if parsing fails, the parser's error text is attached
// to the recorded failure and the null result is still returned to the caller.
std::unique_ptr<SimCamera> Make(const std::string& ini) {
  std::string error;
  auto cam = SimCamera::FromDescription(ini, &error);
  EXPECT_NE(cam, nullptr) << error;
  return cam;
}

// Every listed device as "path|clsid"; "<no bag>" or "<no path>|clsid" where those fail.
std::vector<std::string> Listing(SimCamera& cam, HResult* hr = nullptr) {
  std::unique_ptr<platform::DeviceEnumerator> e;
  const HResult result = cam.EnumVideoInputDevices(&e);
  // The code is reported even when no enumerator comes back, so a test can tell an empty set
  // (kFalse in the Present = 0 case) from a listing.
  if (hr != nullptr) *hr = result;
  std::vector<std::string> out;
  if (!e) return out;
  while (auto dev = e->Next()) {
    auto bag = dev->OpenPropertyBag();
    if (!bag) {
      out.push_back("<no bag>");
      continue;
    }
    // Each text keeps its starting value when ReadText fails, so a device without a path lists as
    // "<no path>" and one without a CLSID ends in a bare "|", as "one|" does in the restart tests.
    std::string path = "<no path>", clsid;
    bag->ReadText("DevicePath", &path);
    bag->ReadText("CLSID", &clsid);
    out.push_back(path + "|" + clsid);
  }
  return out;
}

// Binds the first listed device whose path is `path`.
std::unique_ptr<platform::Filter> BindByPath(SimCamera& cam, const std::string& path) {
  // Takes the first device whose bag opens and whose DevicePath equals path; devices with a
  // failing bag or no path are passed over, and null comes back when none matches or BindFilter
  // itself fails.
  std::unique_ptr<platform::DeviceEnumerator> e;
  cam.EnumVideoInputDevices(&e);
  while (auto dev = e->Next()) {
    auto bag = dev->OpenPropertyBag();
    std::string p;
    if (bag && bag->ReadText("DevicePath", &p) && p == path) return dev->BindFilter();
  }
  return nullptr;
}

std::shared_ptr<platform::ControlInterface> Control(SimCamera& cam) {
  // Uses the path from the camera's own description, so a test that renames the camera with
  // DevicePath still reaches it; a failed bind is recorded and yields a null control.
  auto filter = BindByPath(cam, cam.description().device_path);
  EXPECT_NE(filter, nullptr);
  return filter ? filter->QueryControl() : nullptr;
}

// Sends node-form requests to one node with the topology flag set. node defaults to 2, the
// extension node of the default description (see TopologyNodes), and returned starts at 0xDEAD so
// a test can see that a call wrote it.
struct NodeIo {
  platform::ControlInterface& control;
  int32_t node = 2;
  uint32_t returned = 0xDEAD;

  HResult Set(uint32_t selector, const std::vector<uint8_t>& bytes) {
    // KsProperty takes a writable buffer, so the payload is copied; the four bytes are command,
    // address low, address high, value, as in 20 03 81 24 writing 0x24 to register 0x8103.
    auto prop = Node(selector, kSet | kTopology, node);
    std::vector<uint8_t> data = bytes;
    return control.KsProperty(prop.data(), 32, data.data(), static_cast<uint32_t>(data.size()),
                              &returned);
  }
  HResult SizeQuery(uint32_t selector) {
    auto prop = Node(selector, kGet | kTopology, node);
    // A null buffer of length zero asks only for the reply length: the default camera answers
    // kMoreData with returned set to 4.
    return control.KsProperty(prop.data(), 32, nullptr, 0, &returned);
  }
  HResult Get(uint32_t selector, std::vector<uint8_t>* buffer) {
    auto prop = Node(selector, kGet | kTopology, node);
    // The whole buffer length is offered; a buffer shorter than the reply gets kMoreData and no
    // bytes, as SetSizeQueryAndGetByteExact shows.
    return control.KsProperty(prop.data(), 32, buffer->data(),
                              static_cast<uint32_t>(buffer->size()), &returned);
  }
};

// The listing entry that an empty description produces for the simulated camera itself.
const std::string kPath = kDefaultDevicePath;
const std::string kClsid = platform::kProxyClsidText;

TEST(SimCameraEnumeration, PositionPresenceAndBrokenDevices) {
  // Device sections need not be numbered without gaps: Device4 is listed although no Device3
  // exists, after Device2 whose bag fails.
  const std::string devices =
      "[Device1]\nDevicePath = one\nCLSID = {1}\n"
      "[Device2]\nDevicePath = two\nBagFails = 1\n"
      "[Device4]\nCLSID = {4}\nNoPath = 1\n";
  // Position is the camera's index in the listing: 0 by default puts it first, 1 after Device1,
  // and 99 past the end puts it last. Present = 0 drops it, and with no other device the call
  // returns kFalse and an empty listing.
  struct Case {
    std::string ini;
    HResult hr;
    std::vector<std::string> want;
  } cases[] = {
      {"", platform::kOk, {kPath + "|" + kClsid}},
      {devices, platform::kOk, {kPath + "|" + kClsid, "one|{1}", "<no bag>", "<no path>|{4}"}},
      {"[Camera]\nPosition = 1\n" + devices,
       platform::kOk,
       {"one|{1}", kPath + "|" + kClsid, "<no bag>", "<no path>|{4}"}},
      {"[Camera]\nPosition = 99\nDevicePath = cam\nCLSID = {X}\n" + devices,
       platform::kOk,
       {"one|{1}", "<no bag>", "<no path>|{4}", "cam|{X}"}},
      {"[Camera]\nPresent = 0\n" + devices,
       platform::kOk,
       {"one|{1}", "<no bag>", "<no path>|{4}"}},
      {"[Camera]\nPresent = 0\n", platform::kFalse, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ini);
    auto cam = Make(k.ini);
    HResult hr;
    EXPECT_EQ(Listing(*cam, &hr), k.want);
    EXPECT_EQ(hr, k.hr);
  }
}

// The empty description lists exactly one device, and its bag answers only DevicePath and CLSID; a
// failed read leaves the output string untouched.
TEST(SimCameraEnumeration, BagAnswersOnlyItsTwoTexts) {
  auto cam = Make("");
  std::unique_ptr<platform::DeviceEnumerator> e;
  ASSERT_EQ(cam->EnumVideoInputDevices(&e), platform::kOk);
  auto dev = e->Next();
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(e->Next(), nullptr);
  auto bag = dev->OpenPropertyBag();
  std::string text = "unchanged";
  EXPECT_FALSE(bag->ReadText("FriendlyName", &text));
  EXPECT_EQ(text, "unchanged");
}

TEST(SimCameraBinding, TopologyNodes) {
  // Nodes sets the node count and ExtensionNode the one index reporting kNodeTypeDevSpecific; -1
  // or an index past the count (7 of 3) gives no such node. Nodes = 0 still yields a topology with
  // no nodes, while Topology = 0 removes the topology interface but keeps the control.
  struct Case {
    std::string ini;
    bool has_topology;
    std::vector<bool> dev_specific;  // per node
  } cases[] = {
      {"", true, {false, false, true}},
      {"[Camera]\nNodes = 4\nExtensionNode = 0\n", true, {true, false, false, false}},
      {"[Camera]\nExtensionNode = -1\n", true, {false, false, false}},
      {"[Camera]\nExtensionNode = 7\n", true, {false, false, false}},
      {"[Camera]\nNodes = 0\n", true, {}},
      {"[Camera]\nTopology = 0\n", false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ini);
    auto cam = Make(k.ini);
    auto filter = BindByPath(*cam, kPath);
    ASSERT_NE(filter, nullptr);
    auto topology = filter->QueryTopology();
    ASSERT_EQ(topology != nullptr, k.has_topology);
    EXPECT_NE(filter->QueryControl(), nullptr);
    if (!topology) continue;
    // 99 is a marker: the size check fails unless NumNodes writes the count.
    uint32_t count = 99;
    ASSERT_EQ(topology->NumNodes(&count), platform::kOk);
    ASSERT_EQ(count, k.dev_specific.size());
    for (uint32_t i = 0; i < count; ++i) {
      platform::Guid type;
      ASSERT_EQ(topology->NodeType(i, &type), platform::kOk);
      EXPECT_EQ(type == platform::kNodeTypeDevSpecific, k.dev_specific[i]) << i;
    }
    platform::Guid type;
    // The first index past the end must fail, whatever the count.
    EXPECT_FALSE(platform::Succeeded(topology->NodeType(count, &type)));
  }
}

TEST(SimCameraBinding, BindFailsAndNoControl) {
  // BindFails makes BindFilter return null, so BindByPath finds the device yet returns nothing;
  // NoControl keeps the topology but withholds the control interface.
  auto failing = Make("[Faults]\nBindFails = 1\n");
  EXPECT_EQ(BindByPath(*failing, kPath), nullptr);

  auto no_control = Make("[Faults]\nNoControl = 1\n");
  auto filter = BindByPath(*no_control, kPath);
  ASSERT_NE(filter, nullptr);
  EXPECT_NE(filter->QueryTopology(), nullptr);
  EXPECT_EQ(filter->QueryControl(), nullptr);
}

TEST(SimCameraBinding, OtherDevicesBindButKnowNeitherPropertySet) {
  // A device other than the simulated camera binds with a control but no topology; that control
  // refuses both the node and the tunnel property set with kSetNotFound and returns zero bytes,
  // the camera's register stays 0, and RequestCount of 2 counts both refused requests.
  auto cam =
      Make("[Device1]\nDevicePath = webcam\nCLSID = {17CCA71B-ECD7-11D0-B908-00A0C9223196}\n");
  auto filter = BindByPath(*cam, "webcam");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->QueryTopology(), nullptr);
  auto control = filter->QueryControl();
  ASSERT_NE(control, nullptr);
  NodeIo io{*control};
  EXPECT_EQ(io.Set(4, Bytes({0x20, 0x03, 0x81, 0x24})), kSetNotFound);
  EXPECT_EQ(io.returned, 0u);
  auto tunnel = Tunnel(kSet, 1, 4, 4, Bytes({0x20, 0x03, 0x81, 0x24}));
  EXPECT_EQ(control->KsProperty(tunnel.data(), 96, tunnel.data(), 96, &io.returned), kSetNotFound);
  EXPECT_EQ(cam->Register(0x8103), 0);
  EXPECT_EQ(cam->RequestCount(), 2u);
}

TEST(SimCameraNodeForm, SetSizeQueryAndGetByteExact) {
  // A register write is sent as 20 03 81 24 and returns no bytes; 00 03 81 00 then selects
  // register 0x8103 for reading, and the reply repeats the selecting command's first three bytes
  // with the stored value as the fourth.
  auto cam = Make("");
  auto control = Control(*cam);
  NodeIo io{*control};
  EXPECT_EQ(io.Set(4, Bytes({0x20, 0x03, 0x81, 0x24})), platform::kOk);
  EXPECT_EQ(io.returned, 0u);
  EXPECT_EQ(cam->Register(0x8103), 0x24);
  EXPECT_EQ(io.Set(4, Bytes({0x00, 0x03, 0x81, 0x00})), platform::kOk);

  // The last-error slot is cleared first so the checks below see only what the size query
  // recorded.
  diag::SetThreadLastError(0, "");
  EXPECT_EQ(io.SizeQuery(4), kMoreData);
  EXPECT_EQ(io.returned, 4u);
  EXPECT_EQ(diag::ThreadLastErrorCode(), 0x800700EAu);
  EXPECT_EQ(diag::ThreadLastErrorText(), "More data is available.\r\n");

  // Bytes past the four-byte reply keep their 0xCC fill, so the camera must write only the reply.
  std::vector<uint8_t> buffer(64, 0xCC);
  EXPECT_EQ(io.Get(4, &buffer), platform::kOk);
  EXPECT_EQ(io.returned, 4u);
  std::vector<uint8_t> want(64, 0xCC);
  want[0] = 0x00, want[1] = 0x03, want[2] = 0x81, want[3] = 0x24;
  EXPECT_EQ(buffer, want);

  // A buffer smaller than the reply gets nothing, only the length.
  std::vector<uint8_t> small(3, 0xCC);
  EXPECT_EQ(io.Get(4, &small), kMoreData);
  EXPECT_EQ(io.returned, 4u);
  EXPECT_THAT(small, ElementsAre(0xCC, 0xCC, 0xCC));
}

TEST(SimCameraNodeForm, SizeQuerySuccessAndReplyBytes) {
  // Selecting register 0x811A, whose power-on value is 7, gives a known reply. SizeQuerySuccess
  // makes the size query answer kOk instead of kMoreData; ReplyBytes changes the reply length,
  // padding with zeros (6, 65) or cutting it (2), and a Get with a buffer of exactly that length
  // delivers it.
  struct Case {
    std::string ini;
    HResult size_hr;
    uint32_t length;
    std::vector<uint8_t> delivered;
  } cases[] = {
      {"[Faults]\nSizeQuerySuccess = 1\n", platform::kOk, 4, Bytes({0x00, 0x1A, 0x81, 0x07})},
      {"[Faults]\nReplyBytes = 6\n", kMoreData, 6, Bytes({0x00, 0x1A, 0x81, 0x07, 0x00, 0x00})},
      {"[Faults]\nReplyBytes = 2\n", kMoreData, 2, Bytes({0x00, 0x1A})},
      {"[Faults]\nReplyBytes = 65\n", kMoreData, 65,
       [] {
         auto v = Bytes({0x00, 0x1A, 0x81, 0x07});
         v.resize(65, 0x00);
         return v;
       }()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ini);
    auto cam = Make(k.ini);
    auto control = Control(*cam);
    NodeIo io{*control};
    ASSERT_EQ(io.Set(4, Bytes({0x00, 0x1A, 0x81, 0x00})), platform::kOk);
    EXPECT_EQ(io.SizeQuery(4), k.size_hr);
    EXPECT_EQ(io.returned, k.length);
    std::vector<uint8_t> buffer(k.length, 0xCC);
    EXPECT_EQ(io.Get(4, &buffer), platform::kOk);
    EXPECT_EQ(io.returned, k.length);
    EXPECT_EQ(buffer, k.delivered);
  }
}

// Each refused request must leave returned at 0, the data buffer and register 0x8103 untouched,
// and record the result code with its SystemTextFor text as the thread's last error. Node 1 is not
// the extension node, selector 6 is unknown, and flags 4 carries neither kGet nor kSet.
TEST(SimCameraNodeForm, RequestsAreCheckedBeforeTheyAct) {
  auto other_set = sim_test::kTunnelSetBytes;
  struct Case {
    const char* name;
    std::array<uint8_t, 32> prop;
    HResult want;
  } cases[] = {
      {"wrong property set", Node(4, kSet | kTopology, 2, other_set), kSetNotFound},
      {"wrong node", Node(4, kSet | kTopology, 1), kNotFound},
      {"node -1", Node(4, kSet | kTopology, -1), kNotFound},
      {"unknown selector", Node(6, kSet | kTopology, 2), kNotFound},
      {"neither get nor set", Node(4, 4 | kTopology, 2), kInvalidParameter},
      // Without the topology bit the record is a filter-level request of an unknown set.
      {"no topology bit", Node(4, kSet, 2), kSetNotFound},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto cam = Make("");
    auto control = Control(*cam);
    std::vector<uint8_t> data = Bytes({0x20, 0x03, 0x81, 0x24});
    // 77 is a marker: the refusal has to reset returned to zero.
    uint32_t returned = 77;
    diag::SetThreadLastError(0, "");
    EXPECT_EQ(control->KsProperty(k.prop.data(), 32, data.data(), 4, &returned), k.want);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(diag::ThreadLastErrorCode(), static_cast<uint32_t>(k.want));
    EXPECT_EQ(diag::ThreadLastErrorText(), SystemTextFor(k.want));
    EXPECT_FALSE(diag::ThreadLastErrorText().empty());
    EXPECT_EQ(cam->Register(0x8103), 0);
    EXPECT_THAT(data, ElementsAre(0x20, 0x03, 0x81, 0x24));
  }
  // With no extension node every node-addressed request fails.
  auto cam = Make("[Camera]\nExtensionNode = -1\n");
  auto control = Control(*cam);
  // With ExtensionNode = -1 even a request addressed to node -1 is refused with kNotFound.
  NodeIo io{*control, -1};
  EXPECT_EQ(io.Set(4, Bytes({0x20, 0x03, 0x81, 0x24})), kNotFound);
  // A property record shorter than its form is refused, not read past its end.
  auto prop = Node(4, kSet | kTopology, 2);
  std::vector<uint8_t> data(4);
  // A length of 31 is one byte short of the node form; a null record with length 0 is refused the
  // same way.
  EXPECT_EQ(control->KsProperty(prop.data(), 31, data.data(), 4, nullptr), kInvalidParameter);
  EXPECT_EQ(control->KsProperty(nullptr, 0, data.data(), 4, nullptr), kInvalidParameter);
}

TEST(SimCameraTunnelForm, SetReadSetupAndGetRecordByteExact) {
  // Topology = 0 leaves the tunnel form as the way in. Direction 1 marks a set carrying data in
  // its payload: 20 1E 81 21 writes 0x21 to register 0x811E, and 00 1E 81 00 then selects that
  // register. The direction-0 set carries no payload and returns no bytes.
  auto cam = Make("[Camera]\nTopology = 0\n");
  auto control = Control(*cam);
  uint32_t returned = 77;
  auto set = Tunnel(kSet, 1, 4, 4, Bytes({0x20, 0x1E, 0x81, 0x21}));
  EXPECT_EQ(control->KsProperty(set.data(), 96, set.data(), 96, &returned), platform::kOk);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(cam->Register(0x811E), 0x21);

  auto select = Tunnel(kSet, 1, 4, 4, Bytes({0x00, 0x1E, 0x81, 0x00}));
  ASSERT_EQ(control->KsProperty(select.data(), 96, select.data(), 96, &returned), platform::kOk);
  auto setup = Tunnel(kSet, 0, 4, 4);
  EXPECT_EQ(control->KsProperty(setup.data(), 96, setup.data(), 96, &returned), platform::kOk);
  EXPECT_EQ(returned, 0u);

  // A get rewrites the record it is given: bytes 0-27 come back as sent, the length field at 28
  // becomes the reply length 4, and the payload holds the reply followed by zeros to its 64-byte
  // end, with returned set to the full 96.
  auto get = Tunnel(kGet, 0, 4, 4);
  std::fill(get.begin() + 32, get.end(), 0xEE);  // the payload is rewritten whole
  const auto sent = get;
  EXPECT_EQ(control->KsProperty(get.data(), 96, get.data(), 96, &returned), platform::kOk);
  EXPECT_EQ(returned, 96u);
  std::array<uint8_t, 96> want{};
  std::copy(sent.begin(), sent.begin() + 28, want.begin());
  want[28] = 4;
  want[32] = 0x00, want[33] = 0x1E, want[34] = 0x81, want[35] = 0x21;
  EXPECT_EQ(get, want);
}

TEST(SimCameraTunnelForm, ReplyLengthFieldAndPayloadLimits) {
  // The EEPROM starts as 1, 2, ..., 64 and the tunnel set asks for 32 bytes from address 0 with
  // command 0xA0, so the real reply is the 4-byte header plus 32 data bytes, 36 in all. Strict = 0
  // lets the 36-byte set through with no length register written. ReplyBytes sets the length
  // field, but the payload carries at most the real reply, so 200 still shows only 36 bytes before
  // the zero fill.
  struct Case {
    std::string ini;
    uint32_t length_field;
    uint32_t payload_bytes;  // reply bytes in the payload before the zero fill
  } cases[] = {
      {"[Camera]\nStrict = 0\n", 36, 36},
      {"[Camera]\nStrict = 0\n[Faults]\nReplyBytes = 10\n", 10, 10},
      {"[Camera]\nStrict = 0\n[Faults]\nReplyBytes = 0\n", 0, 0},
      {"[Camera]\nStrict = 0\n[Faults]\nReplyBytes = 200\n", 200, 36},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ini);
    std::vector<uint8_t> eeprom(64);
    for (int i = 0; i < 64; ++i) eeprom[i] = static_cast<uint8_t>(i + 1);
    std::string error;
    auto cam = SimCamera::FromDescription(k.ini, &error, eeprom);
    ASSERT_NE(cam, nullptr) << error;
    auto control = Control(*cam);
    std::vector<uint8_t> read = Bytes({0xA0, 0x00, 0x00, 0x20});
    read.resize(36, 0);
    auto select = Tunnel(kSet, 1, 24, 36, read);
    uint32_t returned = 0;
    ASSERT_EQ(control->KsProperty(select.data(), 96, select.data(), 96, &returned), platform::kOk);
    auto get = Tunnel(kGet, 0, 24, 36);
    ASSERT_EQ(control->KsProperty(get.data(), 96, get.data(), 96, &returned), platform::kOk);
    EXPECT_EQ(sim_test::Get32(&get[28]), k.length_field);
    std::vector<uint8_t> payload(get.begin() + 32, get.end());
    std::vector<uint8_t> want = Bytes({0xA0, 0x00, 0x00, 0x20});
    for (int i = 0; i < 32; ++i) want.push_back(static_cast<uint8_t>(i + 1));
    want.resize(k.payload_bytes);
    want.resize(64, 0);
    EXPECT_EQ(payload, want);
  }
}

TEST(SimCameraTunnelForm, LongBlockReplyFillsOnlyThePayload) {
  // Asks for 100 flash bytes from address 0 with command 0x50; the flash reads as 0xFF here. The
  // property record and the data buffer differ: the reply lands in the 200-byte buffer, seeded
  // with a copy of the record. The length field says 104 (4 header plus 100), but only the 64-byte
  // payload at bytes 32-95 is filled, with the header and then 60 bytes of 0xFF; returned stays 96
  // and bytes from 96 on keep their 0xAB.
  auto cam = Make("[Camera]\nStrict = 0\n");
  auto control = Control(*cam);
  std::vector<uint8_t> read = Bytes({0x50, 0x00, 0x00, 100});
  auto select = Tunnel(kSet, 1, 24, 4, read);
  uint32_t returned = 0;
  ASSERT_EQ(control->KsProperty(select.data(), 96, select.data(), 96, &returned), platform::kOk);
  std::vector<uint8_t> record(200, 0xAB);  // the data buffer is larger than the record
  auto get = Tunnel(kGet, 0, 24, 64);
  std::copy(get.begin(), get.end(), record.begin());
  ASSERT_EQ(control->KsProperty(get.data(), 96, record.data(), 200, &returned), platform::kOk);
  EXPECT_EQ(returned, 96u);
  EXPECT_EQ(sim_test::Get32(&record[28]), 104u);
  EXPECT_THAT(std::vector<uint8_t>(record.begin() + 32, record.begin() + 36),
              ElementsAre(0x50, 0x00, 0x00, 100));
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 36, record.begin() + 96),
            std::vector<uint8_t>(60, 0xFF));
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 96, record.end()),
            std::vector<uint8_t>(104, 0xAB));
}

TEST(SimCameraTunnelForm, RequestsAreCheckedBeforeTheyAct) {
  // Each refusal leaves the record byte for byte as sent and returned at 0: a wrong set or a
  // property id other than 7 gives kSetNotFound, selector 9 kNotFound, and a length field of 65
  // (above the 64-byte payload), direction 2 or a 95-byte record gives kInvalidParameter.
  const auto other_set = sim_test::kXuSetBytes;
  const auto payload = Bytes({0x20, 0x03, 0x81, 0x24});
  struct Case {
    const char* name;
    std::array<uint8_t, 96> record;
    uint32_t length;
    HResult want;
  } cases[] = {
      {"wrong property set", Tunnel(kSet, 1, 4, 4, payload, other_set), 96, kSetNotFound},
      {"wrong property id", Tunnel(kSet, 1, 4, 4, payload, sim_test::kTunnelSetBytes, 6), 96,
       kSetNotFound},
      {"unknown selector", Tunnel(kSet, 1, 9, 4, payload), 96, kNotFound},
      {"payload above 64 bytes", Tunnel(kSet, 1, 4, 65, payload), 96, kInvalidParameter},
      {"direction 2", Tunnel(kSet, 2, 4, 4, payload), 96, kInvalidParameter},
      {"record too short", Tunnel(kSet, 1, 4, 4, payload), 95, kInvalidParameter},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto cam = Make("[Camera]\nTopology = 0\n");
    auto control = Control(*cam);
    auto record = k.record;
    uint32_t returned = 77;
    EXPECT_EQ(control->KsProperty(record.data(), k.length, record.data(), k.length, &returned),
              k.want);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(record, k.record);
    EXPECT_EQ(cam->Register(0x8103), 0);
  }
}

TEST(SimCameraTunnelForm, StrictRuleAppliesOnlyToSetsCarryingData) {
  // A direction-0 set on the block selector is accepted with no length register written, but the
  // direction-1 page write of 36 bytes (command 0xA1, address 0, count 0x20, then data) fails the
  // length rule and EEPROM byte 0 keeps its erased 0xFF.
  auto cam = Make("");  // Strict 1, no length register written
  auto control = Control(*cam);
  uint32_t returned = 0;
  auto setup = Tunnel(kSet, 0, 24, 36);
  EXPECT_EQ(control->KsProperty(setup.data(), 96, setup.data(), 96, &returned), platform::kOk);
  std::vector<uint8_t> write = Bytes({0xA1, 0x00, 0x00, 0x20});
  write.resize(36, 0x00);
  auto set = Tunnel(kSet, 1, 24, 36, write);
  EXPECT_EQ(control->KsProperty(set.data(), 96, set.data(), 96, &returned), kGenFailure);
  EXPECT_EQ(cam->Eeprom()[0], 0xFF);
}

TEST(SimCameraFaults, FailCallsCountEveryRequest) {
  // FailCalls numbers requests from 1 across sets, size queries and gets alike; the failing ones
  // return kGenFailure with returned 0, an untouched buffer and a last error recorded, and
  // RequestCount includes them.
  auto cam = Make("[Faults]\nFailCalls = 2, 4\n");
  auto control = Control(*cam);
  NodeIo io{*control};
  EXPECT_EQ(io.Set(4, Bytes({0x00, 0x1A, 0x81, 0x00})), platform::kOk);  // 1
  diag::SetThreadLastError(0, "");
  EXPECT_EQ(io.SizeQuery(4), kGenFailure);  // 2
  EXPECT_EQ(io.returned, 0u);
  EXPECT_EQ(diag::ThreadLastErrorCode(), 0x8007001Fu);
  EXPECT_EQ(diag::ThreadLastErrorText(), "A device attached to the system is not functioning.\r\n");
  EXPECT_EQ(io.SizeQuery(4), kMoreData);  // 3
  std::vector<uint8_t> buffer(64, 0xCC);
  EXPECT_EQ(io.Get(4, &buffer), kGenFailure);  // 4
  EXPECT_EQ(io.returned, 0u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xCC));
  EXPECT_EQ(io.Get(4, &buffer), platform::kOk);  // 5
  EXPECT_EQ(buffer[3], 7);
  EXPECT_EQ(cam->RequestCount(), 5u);

  // A failed set changes nothing.
  auto cam2 = Make("[Faults]\nFailCalls = 1\n");
  auto control2 = Control(*cam2);
  NodeIo io2{*control2};
  EXPECT_EQ(io2.Set(4, Bytes({0x20, 0x03, 0x81, 0x24})), kGenFailure);
  EXPECT_EQ(cam2->Register(0x8103), 0);
}

TEST(SimCameraFaults, ControllerFaultsReachTheWire) {
  // FailRegisterWrites refuses the write to register 0x8114. IgnoreWrites lets the EEPROM write
  // 0xA1 succeed without storing it, so address 3 stays 0xFF. EepromReadFlips = 3:1 inverts byte 3
  // on its first delivered read: the first Get sees 0x00, the second the stored 0xFF.
  auto cam = Make(
      "[Camera]\nStrict = 0\n[Faults]\nFailRegisterWrites = 0x8114\nEepromReadFlips = 3:1\n"
      "IgnoreWrites = 1\n");
  auto control = Control(*cam);
  NodeIo io{*control};
  EXPECT_EQ(io.Set(4, Bytes({0x20, 0x14, 0x81, 0x01})), kGenFailure);
  EXPECT_EQ(io.Set(5, Bytes({0xA1, 0x03, 0x00, 0x00})), platform::kOk);
  EXPECT_EQ(io.Set(5, Bytes({0xA0, 0x03, 0x00, 0x00})), platform::kOk);
  std::vector<uint8_t> buffer(4);
  ASSERT_EQ(io.SizeQuery(5), kMoreData);  // a size query is not a read
  ASSERT_EQ(io.Get(5, &buffer), platform::kOk);
  EXPECT_THAT(buffer, ElementsAre(0xA0, 0x03, 0x00, 0x00));
  ASSERT_EQ(io.Get(5, &buffer), platform::kOk);
  EXPECT_THAT(buffer, ElementsAre(0xA0, 0x03, 0x00, 0xFF));
}

TEST(SimCameraRestart, OldBindingFailsCameraIsAbsentThenBackUnderItsNewPath) {
  // Register 0xB007 is given 1 at power-on; 0xB001 is written 0x00 then 0xDF so the later read can
  // show the restart cleared it. Writing 0x80 to 0xB005 restarts the controller.
  auto cam = Make("[Camera]\nB007 = 1\n");
  auto filter = BindByPath(*cam, kPath);
  ASSERT_NE(filter, nullptr);
  auto control = filter->QueryControl();
  NodeIo io{*control};
  ASSERT_EQ(io.Set(4, Bytes({0x20, 0x00, 0xB0, 0x00})), platform::kOk);
  ASSERT_EQ(io.Set(4, Bytes({0x20, 0x01, 0xB0, 0xDF})), platform::kOk);
  // A device listed before the restart cannot be bound after it.
  std::unique_ptr<platform::DeviceEnumerator> stale;
  // The stale device is listed before the restart and bound only after it.
  ASSERT_EQ(cam->EnumVideoInputDevices(&stale), platform::kOk);
  auto stale_device = stale->Next();
  EXPECT_EQ(io.Set(4, Bytes({0x20, 0x05, 0xB0, 0x80})), platform::kOk);
  EXPECT_EQ(cam->Restarts(), 1u);

  // After the restart the old binding fails everything with kGenFailure, even a null record that
  // would otherwise be kInvalidParameter, so the dead binding is checked before the record.
  EXPECT_EQ(io.Set(4, Bytes({0x00, 0x07, 0xB0, 0x00})), kGenFailure);
  EXPECT_EQ(io.SizeQuery(4), kGenFailure);
  EXPECT_EQ(filter->QueryControl()->KsProperty(nullptr, 0, nullptr, 0, nullptr), kGenFailure);
  EXPECT_EQ(stale_device->BindFilter(), nullptr);

  const std::string back = std::string(kDefaultRestartPath) + "|" + kClsid;
  // With RestartAbsent unset the camera is missing from the next two listings, then comes back
  // under kDefaultRestartPath and stays listed.
  EXPECT_EQ(Listing(*cam), std::vector<std::string>{});
  EXPECT_EQ(Listing(*cam), std::vector<std::string>{});
  EXPECT_EQ(Listing(*cam), std::vector<std::string>{back});
  EXPECT_EQ(Listing(*cam), std::vector<std::string>{back});

  auto fresh = BindByPath(*cam, kDefaultRestartPath);
  ASSERT_NE(fresh, nullptr);
  auto control2 = fresh->QueryControl();
  NodeIo io2{*control2};
  // The new binding reads 0xB007 as 1 again and 0xB001 as 0: registers are back at their power-on
  // values.
  ASSERT_EQ(io2.Set(4, Bytes({0x00, 0x07, 0xB0, 0x00})), platform::kOk);
  std::vector<uint8_t> buffer(4);
  ASSERT_EQ(io2.Get(4, &buffer), platform::kOk);
  EXPECT_THAT(buffer, ElementsAre(0x00, 0x07, 0xB0, 0x01));  // power-on value again
  EXPECT_EQ(cam->Register(0xB001), 0x00);
}

TEST(SimCameraRestart, RestartAbsentZeroAndOtherDevicesStayListed) {
  // RestartAbsent = 0 lists the camera at once under RestartPath; Device1 has no CLSID and lists
  // as "one|". With RestartAbsent = 1 one listing omits the camera yet still returns kOk because
  // Device1 remains, and the next listing shows both.
  auto cam = Make("[Camera]\nRestartAbsent = 0\nRestartPath = back\n[Device1]\nDevicePath = one\n");
  auto control = Control(*cam);
  NodeIo io{*control};
  ASSERT_EQ(io.Set(4, Bytes({0x20, 0x05, 0xB0, 0x80})), platform::kOk);
  EXPECT_EQ(Listing(*cam), (std::vector<std::string>{"back|" + kClsid, "one|"}));

  auto cam2 = Make("[Camera]\nRestartAbsent = 1\n[Device1]\nDevicePath = one\n");
  auto control2 = Control(*cam2);
  NodeIo io2{*control2};
  ASSERT_EQ(io2.Set(4, Bytes({0x20, 0x05, 0xB0, 0x80})), platform::kOk);
  HResult hr;
  EXPECT_EQ(Listing(*cam2, &hr), std::vector<std::string>{"one|"});
  EXPECT_EQ(hr, platform::kOk);
  EXPECT_EQ(Listing(*cam2).size(), 2u);
}

TEST(SimCameraLatency, WaitsOnTheClockWithoutSleepEvents) {
  // The virtual clock and session callback are process-wide, so both are removed at the end; the
  // cameras live in the inner scope so they are gone before the session closes.
  diag::VirtualClock clock;
  diag::SetClock(&clock);
  std::vector<std::string> lines;
  diag::session::OpenCallback([&](const std::string& line) { lines.push_back(line); });
  {
    auto cam = Make("[Camera]\nLatencyUs = 250\n");
    auto control = Control(*cam);
    NodeIo io{*control};
    ASSERT_EQ(io.Set(4, Bytes({0x00, 0x1A, 0x81, 0x00})), platform::kOk);
    // Each request on this camera advances the virtual clock by 250 microseconds, and the log
    // lines are checked below for any sleep.
    EXPECT_EQ(clock.NowMicros(), 250u);
    EXPECT_EQ(io.SizeQuery(4), kMoreData);  // failures take their time as well
    EXPECT_EQ(clock.NowMicros(), 500u);
    // A camera without LatencyUs leaves the shared clock where it was.
    auto quick = Make("");
    auto quick_control = Control(*quick);
    NodeIo quick_io{*quick_control};
    ASSERT_EQ(quick_io.Set(4, Bytes({0x00, 0x1A, 0x81, 0x00})), platform::kOk);
    EXPECT_EQ(clock.NowMicros(), 500u);
  }
  diag::session::Close();
  diag::SetClock(nullptr);
  for (const std::string& line : lines) EXPECT_EQ(line.find("sleep"), std::string::npos) << line;
}

TEST(SimCameraLifetime, ControlOutlivesFilterAndCamera) {
  // The control is a shared_ptr, and requests through it still succeed after the filter and camera
  // that produced it are destroyed.
  std::shared_ptr<platform::ControlInterface> control;
  {
    auto cam = Make("");
    auto filter = BindByPath(*cam, kPath);
    control = filter->QueryControl();
  }
  NodeIo io{*control};
  EXPECT_EQ(io.Set(4, Bytes({0x20, 0x03, 0x81, 0x24})), platform::kOk);
}

TEST(SimCameraThreads, MemoriesReadWhileAnotherThreadWrites) {
  auto cam = Make("[Camera]\nStrict = 0\n");
  auto control = Control(*cam);
  // The writer sends 2000 single-byte EEPROM writes, value equal to address i & 0xFF, while this
  // thread takes Eeprom snapshots. Iterations 256 and on rewrite the same values, so afterwards
  // byte i holds i for all 256 addresses, and RequestCount counts the writes alone, not the
  // binding.
  std::thread writer([&] {
    NodeIo io{*control};
    for (int i = 0; i < 2000; ++i) {
      io.Set(5, Bytes({0xA1, i & 0xFF, 0x00, i & 0xFF}));
    }
  });
  for (int i = 0; i < 50; ++i) (void)cam->Eeprom();
  writer.join();
  const std::vector<uint8_t> eeprom = cam->Eeprom();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(eeprom[i], i) << i;
  EXPECT_EQ(cam->RequestCount(), 2000u);
}

}  // namespace
}  // namespace camera::sim
