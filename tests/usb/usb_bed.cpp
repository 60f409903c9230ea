/*
 * Emulates, for the USB tests, a USB bus on a umockdev testbed. It builds descriptor bytes and
 * device records, adds them to the testbed, and attaches one ioctl handler to every camera's
 * device node, where HandleIoctl plays the kernel's usbdevfs side. Each camera's driver, counters,
 * recorded setup packets and ordered events live in Impl under one mutex, which the handler on
 * umockdev's thread and the test-side accessors both take; the testbed itself is only changed
 * outside it. Control URBs are answered when submitted, from the camera's Responder, and wait per
 * client until reaped, unless HoldTransfer keeps one back until ReleaseHeldTransfers. A camera can
 * leave the bus by Unplug or by a reply's leave_bus, and come back by Replug, by Tick after some
 * ticks (driven by BedClock), or on a returner thread once a witness camera has made enough
 * transfers or released its interface.
 */
#include "usb_bed.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/hex.h"

namespace usbtest {

// Checks only that the umockdev preload library is named in LD_PRELOAD; `why` is written only when
// false is returned.
bool UmockdevAvailable(std::string* why) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return true;
  *why =
      "not running under umockdev-wrapper (install the Debian packages umockdev and "
      "libumockdev-dev, and run the test through ctest or `umockdev-wrapper <test>`)";
  return false;
}

namespace {

// An 18-byte device descriptor for USB 2.0 with 64-byte endpoint 0 packets. Vendor, product and
// device release 0x0100 are little-endian. The last four bytes are three string indexes of 0 and
// one configuration; a serial reaches udev only as the sysfs attribute Record writes.
Bytes DeviceDescriptor(uint8_t device_class, uint8_t sub_class, uint8_t protocol, uint16_t vendor,
                       uint16_t product) {
  Bytes d = {18, 0x01, 0x00, 0x02, device_class, sub_class, protocol, 64};
  PutLe16(&d, vendor);
  PutLe16(&d, product);
  PutLe16(&d, 0x0100);
  for (uint8_t b : {0, 0, 0, 1}) d.push_back(b);
  return d;
}

// wTotalLength is patched in after the body is appended: a 9-byte header plus an 80-byte body
// gives bytes 2 and 3 of 89 and 0. The configuration value 1 matches the bConfigurationValue
// attribute Record writes.
Bytes Configuration(uint8_t interfaces, const Bytes& body) {
  Bytes d = {9, 0x02, 0, 0, interfaces, 1, 0, 0x80, 0xFA};
  d.insert(d.end(), body.begin(), body.end());
  d[2] = static_cast<uint8_t>(d.size());
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

// Alternate setting 0, with no string.
Bytes InterfaceDescriptor(uint8_t number, uint8_t endpoints, uint8_t cls, uint8_t sub) {
  return {9, 0x04, number, 0, endpoints, cls, sub, 0, 0};
}

// Device and configuration descriptors of a camera: an interface association, the VideoControl
// interface with its class-specific block and interrupt endpoint, and one streaming interface.
Bytes CameraDescriptors(const CameraSpec& s) {
  // The interface association covers interfaces vc and vc + 1. Device class 0xEF/0x02/0x01 is the
  // standard code for devices that use one. The VideoControl interface has one interrupt IN
  // endpoint followed by its class-specific endpoint descriptor; the streaming interface has none.
  const uint8_t vc = s.vc_interface;
  const Bytes body = Cat({{8, 0x0B, vc, 2, 0x0E, 0x03, 0x00, 0x00},
                          InterfaceDescriptor(vc, 1, 0x0E, 0x01),
                          s.vc_block,
                          {7, 0x05, 0x83, 0x03, 0x10, 0x00, 0x06},
                          {5, 0x25, 0x03, 0x10, 0x00},
                          InterfaceDescriptor(static_cast<uint8_t>(vc + 1), 0, 0x0E, 0x02)});
  return Cat({DeviceDescriptor(0xEF, 0x02, 0x01, s.vendor, s.product), Configuration(2, body)});
}

// Bus, then '-' before the first port and '.' before each later one: bus 1, ports {4, 2} give
// "1-4.2".
std::string KernelName(uint8_t bus, const std::vector<uint8_t>& ports) {
  std::string name = std::to_string(bus);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    name += i == 0 ? '-' : '.';
    name += std::to_string(ports[i]);
  }
  return name;
}

// "/devices/usb1/1-4/1-4.2"
std::string DevicePath(uint8_t bus, const std::vector<uint8_t>& ports) {
  std::string path = "/devices/usb" + std::to_string(bus);
  for (std::size_t depth = 1; depth <= ports.size(); ++depth) {
    path += "/" + KernelName(bus, std::vector<uint8_t>(ports.begin(), ports.begin() + depth));
  }
  return path;
}

// Bus and address, each zero-padded to three digits: 1 and 2 give "bus/usb/001/002".
std::string NodeName(uint8_t bus, uint8_t address) {
  char node[32];
  std::snprintf(node, sizeof node, "bus/usb/%03u/%03u", bus, address);
  return node;
}

// The umockdev record of one USB device.
std::string Record(const std::string& devpath, uint8_t bus, uint8_t address,
                   const Bytes& descriptors, const std::string& serial) {
  const std::string node = NodeName(bus, address);
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "E: BUSNUM=%03u\nE: DEVNUM=%03u\n", bus, address);
  std::string r = "P: " + devpath + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
                  "E: DRIVER=usb\nE: DEVNAME=/dev/" + node + "\n" + numbers;
  r += "A: busnum=" + std::to_string(bus) + "\\n\n";
  r += "A: devnum=" + std::to_string(address) + "\\n\n";
  r += "A: speed=480\\n\nA: bConfigurationValue=1\\n\n";
  // A camera without a serial has no serial attribute at all.
  if (!serial.empty()) r += "A: serial=" + serial + "\\n\n";
  r += "H: descriptors=" + tsupport::Hex(descriptors) + "\n";
  return r;
}

struct PendingUrb {
  // The client that submitted it, the only one that may reap it: several processes may have
  // the same camera open, and one that died leaves its URBs behind. One reference held.
  UMockdevIoctlClient* client = nullptr;
  UMockdevIoctlData* urb = nullptr;  // one reference held
  // 0 when answered, -EPIPE after a stall; copied into the URB when it is reaped.
  int status = 0;
  // Bytes moved: the IN reply's size, or the OUT bytes taken.
  int actual = 0;
  // IN data copied into the client's buffer after the 8 setup bytes at reap time.
  Bytes in;
};

struct Camera {
  CameraSpec spec;
  Responder responder;
  CameraState state;
  std::string node;     // "/dev/bus/usb/001/002"
  std::string devpath;  // "/devices/usb1/1-1"
  // Set by Unplug and cleared by Replug; Tick uses it to unplug from the testbed only once.
  bool unplugged = false;
  // Return after leaving the bus by itself.
  bool returns = false;
  uint16_t return_product = 0;
  uint8_t return_address = 0;
  // Ticks to stay away, set by ReturnAfterLeaving; ticks_absent counts them, starting when Tick
  // unplugs the camera.
  int absent_ticks = 0;
  int ticks_absent = 0;
  // Return after another camera's transfers (ReturnAfterTransfersOf): -1 when none is awaited.
  int witness = -1;
  // Count of the witness's recorded setups that makes the return due.
  int witness_transfers = 0;
  int witness_releases = 0;  // the witness's releases when the return was set up
  bool return_due = false;
  std::string away_node;                   // the node the camera had when it left
  std::vector<UMockdevIoctlClient*> held;  // requests waiting for the return; one reference each
  std::deque<PendingUrb> done;
  // Compared with the number of setups recorded so far, so it counts from 1: 2 holds the second
  // transfer.
  int hold_at = 0;                   // the transfer HoldTransfer holds; 0: none
  std::deque<PendingUrb> held_urbs;  // answered, but not to be reaped until released
};

}  // namespace

// All state the ioctl handler and the test share; every access goes through mu.
struct UsbBed::Impl {
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  mutable std::mutex mu;
  std::vector<Camera> cameras;
  // Old nodes stay mapped after a Replug, so requests to them are still answered (with ENODEV)
  // instead of being left to umockdev.
  std::map<std::string, int> by_node;  // device node -> camera id (also nodes of the past)
  // One counter for all cameras, so events of different cameras can be put in order; the first
  // event gets 1.
  uint64_t last_order = 0;             // of the events of all cameras
  // Returns by ReturnAfterTransfersOf are made on a thread of their own: the testbed is not
  // changed from umockdev's thread, which answers the ioctls.
  std::thread returner;
  std::condition_variable returns_due;
  std::vector<int> due;
  bool stopping = false;
  std::condition_variable held_changed;

  void Note(Camera& c, CameraEvent::Kind kind) { c.state.events.push_back({kind, ++last_order}); }

  // Adds a record to the testbed and throws runtime_error with umockdev's message on failure.
  void Add(const std::string& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
      const std::string message = error != nullptr ? error->message : "unknown";
      if (error != nullptr) g_error_free(error);
      throw std::runtime_error("umockdev cannot add the device: " + message);
    }
  }
  // Routes the node's ioctls to the shared handler; throws on failure.
  void Attach(const std::string& node) {
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler, &error)) {
      const std::string message = error != nullptr ? error->message : "unknown";
      if (error != nullptr) g_error_free(error);
      throw std::runtime_error("umockdev cannot emulate " + node + ": " + message);
    }
  }
  // The testbed is changed outside the lock: the ioctl handler may be waiting for it.
  void Plug(int id) {
    std::string node;
    std::string record;
    {
      std::lock_guard lock(mu);
      Camera& c = cameras[static_cast<std::size_t>(id)];
      c.node = "/dev/" + NodeName(c.spec.bus, c.spec.address);
      c.devpath = DevicePath(c.spec.bus, c.spec.ports);
      // Requests to the node of the past keep failing; the new one answers from now on.
      c.state.gone = false;
      by_node[c.node] = id;
      node = c.node;
      record =
          Record(c.devpath, c.spec.bus, c.spec.address, CameraDescriptors(c.spec), c.spec.serial);
    }
    Attach(node);
    Add(record);
  }
  // Notes kLeave only when the camera was still on the bus, since a leave_bus reply may already
  // have noted it. Sends the "remove" uevent before taking the device out of the testbed.
  void Unplug(int id) {
    std::string sys;
    {
      std::lock_guard lock(mu);
      Camera& c = cameras[static_cast<std::size_t>(id)];
      c.unplugged = true;
      if (!c.state.gone) Note(c, CameraEvent::Kind::kLeave);
      c.state.gone = true;
      sys = "/sys" + c.devpath;
    }
    umockdev_testbed_uevent(testbed, sys.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, sys.c_str());
  }
  // Takes the camera off the bus if it is still on it, gives it its new product and address, and
  // resets its driver to uvcvideo. It notes the return and plugs it in under the new node, then
  // announces it with an "add" uevent.
  void Replug(int id, uint16_t product, uint8_t address) {
    bool unplugged = false;
    {
      std::lock_guard lock(mu);
      unplugged = cameras.at(static_cast<std::size_t>(id)).unplugged;
    }
    if (!unplugged) Unplug(id);
    std::string sys;
    {
      std::lock_guard lock(mu);
      Camera& c = cameras[static_cast<std::size_t>(id)];
      c.spec.product = product;
      c.spec.address = address;
      c.unplugged = false;
      c.returns = false;
      c.state.driver = "uvcvideo";
      Note(c, CameraEvent::Kind::kReturn);
      sys = "/sys" + c.devpath;
    }
    Plug(id);
    umockdev_testbed_uevent(testbed, sys.c_str(), "add");
    // Only now, with the camera listed again, may a request to the node it left from fail at
    // once: a run that heard of the failure before the return could look for the camera while
    // it is off the list.
    std::lock_guard lock(mu);
    Camera& c = cameras[static_cast<std::size_t>(id)];
    c.witness = -1;
    c.return_due = false;
  }

  // Under the lock: whether camera `id`, away after leaving, is due to come back by its witness.
  void CheckReturn(int id) {
    Camera& c = cameras[static_cast<std::size_t>(id)];
    if (c.witness < 0 || !c.state.gone || c.return_due) return;
    const CameraState& w = cameras[static_cast<std::size_t>(c.witness)].state;
    if (static_cast<int>(w.setups.size()) < c.witness_transfers &&
        w.releases == c.witness_releases) {
      return;
    }
    c.return_due = true;
    due.push_back(id);
    returns_due.notify_one();
  }
  // Recovers the witness's id from its position in `cameras`, so it must be passed an element of
  // that vector.
  void CheckReturnsWitnessedBy(const Camera& witness) {
    const int w = static_cast<int>(&witness - cameras.data());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      if (cameras[i].witness == w) CheckReturn(static_cast<int>(i));
    }
  }
  // Runs on the returner thread until stopping is set. It takes the first due id and replugs it
  // with the lock released, since Replug locks and changes the testbed. Then it answers the
  // requests held for the old node with ENODEV and drops their references.
  void ReturnLoop() {
    std::unique_lock lock(mu);
    for (;;) {
      returns_due.wait(lock, [this] { return stopping || !due.empty(); });
      if (stopping) return;
      const int id = due.front();
      due.erase(due.begin());
      const Camera& c = cameras[static_cast<std::size_t>(id)];
      const uint16_t product = c.return_product;
      const uint8_t address = c.return_address;
      lock.unlock();
      Replug(id, product, address);
      lock.lock();
      std::vector<UMockdevIoctlClient*> held;
      held.swap(cameras[static_cast<std::size_t>(id)].held);
      lock.unlock();
      for (UMockdevIoctlClient* client : held) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        g_object_unref(client);
      }
      lock.lock();
    }
  }

  // Looks up the camera behind a client's device node; nullptr for a node of the past.
  Camera* Find(UMockdevIoctlClient* client, bool* current) {
    const char* node = umockdev_ioctl_client_get_devnode(client);
    auto it = by_node.find(node != nullptr ? node : "");
    if (it == by_node.end()) return nullptr;
    Camera& c = cameras[static_cast<std::size_t>(it->second)];
    *current = c.node == node && !c.state.gone;
    return &c;
  }

  gboolean HandleIoctl(UMockdevIoctlClient* client);
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<Impl*>(self)->HandleIoctl(client);
  }
  // Counts each connection to any node a camera has had, past ones included.
  static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::lock_guard lock(impl->mu);
    bool current = false;
    if (Camera* c = impl->Find(client, &current)) ++c->state.opens;
  }
};

namespace {

void Complete(UMockdevIoctlClient* client, long result, int error) {
  umockdev_ioctl_client_complete(client, result, error);
}

// The data behind the ioctl's pointer argument, `size` bytes of it.
UMockdevIoctlData* Resolve(UMockdevIoctlClient* client, std::size_t size) {
  return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
}

// The client's memory cannot be read: it has gone (killed in the middle of its request).
gboolean ClientGone(UMockdevIoctlClient* client) {
  Complete(client, -1, EFAULT);
  return TRUE;
}

}  // namespace

// Nodes no camera has had go back to umockdev unhandled. Capability and reap requests are answered
// even for a node of the past. Every other request needs the current node, or it is held or fails
// with ENODEV.
gboolean UsbBed::Impl::HandleIoctl(UMockdevIoctlClient* client) {
  std::lock_guard lock(mu);
  const gulong request = umockdev_ioctl_client_get_request(client);
  bool current = false;
  Camera* c = Find(client, &current);
  if (c == nullptr) return FALSE;

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* d = Resolve(client, sizeof(uint32_t));
      if (d == nullptr) return ClientGone(client);
      // The capabilities the emulated device reports for every camera.
      const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                            USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
      std::memcpy(d->data, &caps, sizeof caps);
      g_object_unref(d);
      Complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      // URBs done before the camera left can still be reaped, as after a real disconnect.
      const auto mine = std::find_if(c->done.begin(), c->done.end(),
                                     [client](const PendingUrb& p) { return p.client == client; });
      // A client reaps only its own URBs, and only while the camera still has the node it uses.
      // With nothing to reap, a current camera answers EAGAIN and an absent one ENODEV.
      if (mine == c->done.end() || c->node != umockdev_ioctl_client_get_devnode(client)) {
        Complete(client, -1, current ? EAGAIN : ENODEV);
        return TRUE;
      }
      PendingUrb done = std::move(*mine);
      c->done.erase(mine);
      // Drops the client reference the queue held; the client itself is still answered below.
      g_object_unref(done.client);
      auto* urb = reinterpret_cast<usbdevfs_urb*>(done.urb->data);
      if (!done.in.empty()) {
        // Control buffers start with the 8 setup bytes, so the reply goes after them.
        std::memcpy(static_cast<uint8_t*>(urb->buffer) + 8, done.in.data(), done.in.size());
      }
      urb->actual_length = done.actual;
      urb->status = done.status;
      // The result is the URB's own pointer, written back into the client's pointer argument.
      UMockdevIoctlData* out = Resolve(client, sizeof(void*));
      if (out == nullptr) {
        g_object_unref(done.urb);
        return ClientGone(client);
      }
      umockdev_ioctl_data_set_ptr(out, 0, done.urb);
      g_object_unref(out);
      g_object_unref(done.urb);
      Complete(client, 0, 0);
      return TRUE;
    }
    default:
      break;
  }
  if (!current) {
    // A camera that left and awaits its return leaves its requests unanswered until it is back.
    if (c->witness >= 0 && c->away_node == umockdev_ioctl_client_get_devnode(client)) {
      c->held.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
      return TRUE;
    }
    Complete(client, -1, ENODEV);
    return TRUE;
  }
  std::string& driver = c->state.driver;

  switch (request) {
    case USBDEVFS_GETDRIVER: {
      UMockdevIoctlData* d = Resolve(client, sizeof(usbdevfs_getdriver));
      if (d == nullptr) return ClientGone(client);
      auto* get = reinterpret_cast<usbdevfs_getdriver*>(d->data);
      // Only the VideoControl interface ever has a driver; any other interface, or no driver, gets
      // ENODATA.
      const bool known = get->interface == c->spec.vc_interface && !driver.empty();
      if (known) std::snprintf(get->driver, sizeof get->driver, "%s", driver.c_str());
      g_object_unref(d);
      Complete(client, known ? 0 : -1, known ? 0 : ENODATA);
      return TRUE;
    }
    case USBDEVFS_IOCTL: {
      UMockdevIoctlData* d = Resolve(client, sizeof(usbdevfs_ioctl));
      if (d == nullptr) return ClientGone(client);
      const auto* command = reinterpret_cast<const usbdevfs_ioctl*>(d->data);
      const bool ours = command->ifno == c->spec.vc_interface;
      const int code = command->ioctl_code;
      g_object_unref(d);
      // Detaching needs a driver on the VideoControl interface, and counts and notes it.
      if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!ours || driver.empty()) {
          Complete(client, -1, ENODATA);
        } else {
          driver.clear();
          ++c->state.detaches;
          Note(*c, CameraEvent::Kind::kDetach);
          Complete(client, 0, 0);
        }
      } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
        // Connecting fails with EBUSY while a driver holds the interface. With uvcvideo available
        // it attaches that and returns 1. Otherwise it returns 0 and attaches nothing: for other
        // interfaces, and for a camera with driver_available false.
        if (ours && !driver.empty()) {
          Complete(client, -1, EBUSY);
        } else if (ours && c->spec.driver_available) {
          driver = "uvcvideo";
          ++c->state.attaches;
          Note(*c, CameraEvent::Kind::kAttach);
          Complete(client, 1, 0);  // 1: a driver took the interface
        } else {
          Complete(client, 0, 0);
        }
      } else {
        // Other wrapped ioctl codes are not supported.
        Complete(client, -1, ENOTTY);
      }
      return TRUE;
    }
    // Other interfaces are claimed without effect. With the except flag, an interface held by the
    // named driver stays held (EBUSY). Otherwise any present driver, usbfs included, counts as
    // detached before the claim.
    case USBDEVFS_DISCONNECT_CLAIM: {
      UMockdevIoctlData* d = Resolve(client, sizeof(usbdevfs_disconnect_claim));
      if (d == nullptr) return ClientGone(client);
      const auto* dc = reinterpret_cast<const usbdevfs_disconnect_claim*>(d->data);
      const bool ours = dc->interface == c->spec.vc_interface;
      const bool except = (dc->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0;
      const std::string named(dc->driver, strnlen(dc->driver, sizeof dc->driver));
      g_object_unref(d);
      if (!ours) {
        Complete(client, 0, 0);
      } else if (except && driver == named) {
        Complete(client, -1, EBUSY);
      } else {
        if (!driver.empty()) {
          ++c->state.detaches;
          Note(*c, CameraEvent::Kind::kDetach);
        }
        driver = "usbfs";
        ++c->state.claims;
        Note(*c, CameraEvent::Kind::kClaim);
        Complete(client, 0, 0);
      }
      return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      UMockdevIoctlData* d = Resolve(client, sizeof(unsigned int));
      if (d == nullptr) return ClientGone(client);
      unsigned int interface = 0;
      std::memcpy(&interface, d->data, sizeof interface);
      g_object_unref(d);
      // Claims and releases of other interfaces succeed without changing anything.
      if (interface != c->spec.vc_interface) {
        Complete(client, 0, 0);
      } else if (request == USBDEVFS_CLAIMINTERFACE) {
        // A plain claim never detaches: a held interface gives EBUSY.
        if (!driver.empty()) {
          Complete(client, -1, EBUSY);
        } else {
          driver = "usbfs";
          ++c->state.claims;
          Note(*c, CameraEvent::Kind::kClaim);
          Complete(client, 0, 0);
        }
      } else if (driver != "usbfs") {
        Complete(client, -1, EINVAL);
      } else {
        driver.clear();
        ++c->state.releases;
        Note(*c, CameraEvent::Kind::kRelease);
        // A release can make a return due that waits on this camera as its witness.
        CheckReturnsWitnessedBy(*c);
        Complete(client, 0, 0);
      }
      return TRUE;
    }
    case USBDEVFS_SUBMITURB: {
      UMockdevIoctlData* urb_data = Resolve(client, sizeof(usbdevfs_urb));
      if (urb_data == nullptr) return ClientGone(client);
      auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
      // Only control URBs with at least the 8 setup bytes are accepted.
      if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        g_object_unref(urb_data);
        Complete(client, -1, EINVAL);
        return TRUE;
      }
      UMockdevIoctlData* buffer =
          umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                      static_cast<gsize>(urb->buffer_length), nullptr);
      if (buffer == nullptr) {
        g_object_unref(urb_data);
        return ClientGone(client);
      }
      ControlRequest req;
      std::memcpy(req.setup.data(), buffer->data, 8);
      // wLength is little-endian in setup bytes 6 and 7. The room is also bounded by the buffer
      // after the setup: wLength 4 with a 10-byte buffer gives 2.
      const int length = req.setup[6] | req.setup[7] << 8;
      const int room = std::min(length, urb->buffer_length - 8);
      const bool in = (req.setup[0] & 0x80) != 0;
      if (!in) req.out.assign(buffer->data + 8, buffer->data + 8 + room);
      g_object_unref(buffer);  // the URB keeps it; the reply goes in when the URB is reaped
      // Recorded before the request can be refused or stalled, so every submitted setup shows in
      // the state and counts for witnesses.
      c->state.setups.push_back(req.setup);
      Note(*c, CameraEvent::Kind::kTransfer);
      CheckReturnsWitnessedBy(*c);

      // Class requests to the VideoControl interface reach the responder; anything else stalls.
      const bool to_vc = (req.setup[0] & 0x7F) == 0x21 && req.setup[4] == c->spec.vc_interface;
      if (to_vc && driver != "usbfs") {
        // As the kernel does: a request to an interface a driver holds is refused.
        g_object_unref(urb_data);
        Complete(client, -1, EBUSY);
        return TRUE;
      }
      ControlReply reply;
      // A camera without a responder stalls every request.
      if (to_vc && c->responder) {
        reply = c->responder(req);
      } else {
        reply.stall = true;
      }
      PendingUrb done;
      done.client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
      done.urb = urb_data;
      if (reply.stall) {
        done.status = -EPIPE;
      } else if (in) {
        done.in = std::move(reply.in);
        // An IN reply longer than the room is cut to it; a shorter one reports only its own
        // length.
        if (static_cast<int>(done.in.size()) > room) done.in.resize(static_cast<std::size_t>(room));
        done.actual = static_cast<int>(done.in.size());
      } else {
        // A negative out_taken means all of it was taken: out_taken 3 with room 4 gives 3, and -1
        // gives 4.
        done.actual = reply.out_taken >= 0 ? std::min(reply.out_taken, room) : room;
      }
      // Only the hold_at-th transfer is held; it stays out of `done` and cannot be reaped until
      // ReleaseHeldTransfers.
      if (c->hold_at > 0 && static_cast<int>(c->state.setups.size()) == c->hold_at) {
        ++c->state.held;
        c->held_urbs.push_back(std::move(done));
        held_changed.notify_all();
      } else {
        c->done.push_back(std::move(done));
      }
      // The answer is queued first, so it can still be reaped at the unchanged node after the
      // camera leaves. away_node keeps that node for holding requests.
      if (reply.leave_bus) {
        c->state.gone = true;
        c->away_node = c->node;
        Note(*c, CameraEvent::Kind::kLeave);
        CheckReturn(static_cast<int>(c - cameras.data()));
      }
      // The submit itself always succeeds once accepted; the result arrives when the URB is
      // reaped.
      Complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_DISCARDURB:
      // Every URB is done as soon as it is submitted, so none is left to take back; nor is a
      // held one let go: libusb gives up on a transfer by the real clock, and it is the test, not
      // that clock, that says how long a camera keeps its answer.
      Complete(client, -1, EINVAL);
      return TRUE;
    default:
      return FALSE;
  }
}

// Both signal handlers get the Impl as their data, which the destructor uses to disconnect them.
UsbBed::UsbBed() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
  impl_->handler = umockdev_ioctl_base_new();
  g_signal_connect(impl_->handler, "handle-ioctl", G_CALLBACK(Impl::OnIoctl), impl_.get());
  g_signal_connect(impl_->handler, "client-connected", G_CALLBACK(Impl::OnConnected), impl_.get());
}

// Stops and joins the returner first, so no Replug runs during teardown. Then it disconnects the
// handlers, answers any still-held requests with ENODEV, and drops the references held in the URB
// queues.
UsbBed::~UsbBed() {
  // A request a client sent just before it went may still be on its way: it must not reach a
  // bed that is gone.
  if (impl_->returner.joinable()) {
    {
      std::lock_guard lock(impl_->mu);
      impl_->stopping = true;
    }
    impl_->returns_due.notify_one();
    impl_->returner.join();
  }
  g_signal_handlers_disconnect_by_data(impl_->handler, impl_.get());
  for (Camera& c : impl_->cameras) {
    // A run still waiting for its camera hears that the camera left.
    for (UMockdevIoctlClient* client : c.held) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      g_object_unref(client);
    }
    for (auto* urbs : {&c.done, &c.held_urbs}) {
      for (PendingUrb& p : *urbs) {
        g_object_unref(p.urb);
        g_object_unref(p.client);
      }
    }
  }
  g_object_unref(impl_->testbed);
  g_object_unref(impl_->handler);
}

// Root hubs get address 1 and the sysfs path "/devices/usbN"; no ioctl handler is attached to
// them.
void UsbBed::AddRootHub(uint8_t bus) {
  const Bytes descriptors = Cat({DeviceDescriptor(0x09, 0x00, 0x01, 0x1D6B, 0x0002),
                                 Configuration(1, Cat({InterfaceDescriptor(0, 1, 0x09, 0x00),
                                                       {7, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0C}}))});
  impl_->Add(Record("/devices/usb" + std::to_string(bus), bus, 1, descriptors, ""));
}

// Gets no ioctl handler either. A class 0 device gets one interface of class 0x03; any other
// device reuses its device class for the interface.
void UsbBed::AddDevice(uint8_t bus, std::vector<uint8_t> ports, uint8_t address,
                       uint8_t device_class, uint16_t vendor, uint16_t product) {
  const Bytes descriptors = Cat(
      {DeviceDescriptor(device_class, 0, 0, vendor, product),
       Configuration(1, InterfaceDescriptor(0, 0, device_class == 0 ? 0x03 : device_class, 0))});
  impl_->Add(Record(DevicePath(bus, ports), bus, address, descriptors, ""));
}

// The id is the camera's index, and the driver starts as the spec's. Plug runs after the lock is
// released because it changes the testbed.
int UsbBed::AddCamera(const CameraSpec& spec, Responder responder) {
  int id = 0;
  {
    std::lock_guard lock(impl_->mu);
    impl_->cameras.emplace_back();
    Camera& c = impl_->cameras.back();
    c.spec = spec;
    c.responder = std::move(responder);
    c.state.driver = spec.driver;
    id = static_cast<int>(impl_->cameras.size() - 1);
  }
  impl_->Plug(id);
  return id;
}

// Returns a copy, so later requests do not change what the test holds.
CameraState UsbBed::State(int id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->cameras.at(static_cast<std::size_t>(id)).state;
}

std::string UsbBed::DeviceNode(int id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->cameras.at(static_cast<std::size_t>(id)).node;
}

std::string UsbBed::SysfsPath(int id) const {
  std::lock_guard lock(impl_->mu);
  return "/sys" + impl_->cameras.at(static_cast<std::size_t>(id)).devpath;
}

void UsbBed::SetDriver(int id, const std::string& driver) {
  std::lock_guard lock(impl_->mu);
  impl_->cameras.at(static_cast<std::size_t>(id)).state.driver = driver;
}

void UsbBed::Unplug(int id) {
  impl_->Unplug(id);
}

void UsbBed::Replug(int id, uint16_t product, uint8_t address) {
  impl_->Replug(id, product, address);
}

// Tick unplugs the camera on the first tick after it has left and replugs it absent_ticks ticks
// later.
void UsbBed::ReturnAfterLeaving(int id, uint16_t product, uint8_t address, int absent_ticks) {
  std::lock_guard lock(impl_->mu);
  Camera& c = impl_->cameras.at(static_cast<std::size_t>(id));
  c.returns = true;
  c.return_product = product;
  c.return_address = address;
  c.absent_ticks = absent_ticks;
}

// Takes the witness's release count now, so only later releases count. Starts the returner thread
// on first use. Both ids must exist, or at() throws.
void UsbBed::ReturnAfterTransfersOf(int id, uint16_t product, uint8_t address, int witness,
                                    int transfers) {
  {
    std::lock_guard lock(impl_->mu);
    Camera& c = impl_->cameras.at(static_cast<std::size_t>(id));
    c.return_product = product;
    c.return_address = address;
    c.witness = witness;
    c.witness_transfers = transfers;
    c.witness_releases = impl_->cameras.at(static_cast<std::size_t>(witness)).state.releases;
  }
  if (!impl_->returner.joinable()) impl_->returner = std::thread([this] { impl_->ReturnLoop(); });
}

void UsbBed::HoldTransfer(int id, int nth) {
  std::lock_guard lock(impl_->mu);
  impl_->cameras.at(static_cast<std::size_t>(id)).hold_at = nth;
}

// True once every listed camera has held at least one transfer, or false at the limit. An empty
// list is true at once.
bool UsbBed::WaitForHeldTransfers(const std::vector<int>& ids, std::chrono::seconds limit) {
  std::unique_lock lock(impl_->mu);
  return impl_->held_changed.wait_for(lock, limit, [&] {
    return std::all_of(ids.begin(), ids.end(), [&](int id) {
      return impl_->cameras.at(static_cast<std::size_t>(id)).state.held > 0;
    });
  });
}

void UsbBed::ReleaseHeldTransfers() {
  std::lock_guard lock(impl_->mu);
  for (Camera& c : impl_->cameras) {
    // Those of a run that has ended stay with the other URBs it left, never reaped.
    for (PendingUrb& p : c.held_urbs) c.done.push_back(std::move(p));
    c.held_urbs.clear();
    c.hold_at = 0;
  }
}

// Only cameras that are gone and set to return take a step. A camera that left by itself is
// unplugged on the first such tick, which restarts its count. It comes back when the count before
// this tick reaches absent_ticks: with 2, ticks 1 and 2 see 0 and 1, and tick 3 replugs it. With 0
// it unplugs and returns on the same tick. The steps run outside the lock.
void UsbBed::Tick() {
  struct Step {
    int id;
    bool unplug;
    bool back;
    uint16_t product;
    uint8_t address;
  };
  std::vector<Step> steps;
  {
    std::lock_guard lock(impl_->mu);
    for (std::size_t i = 0; i < impl_->cameras.size(); ++i) {
      Camera& c = impl_->cameras[i];
      if (!c.state.gone || !c.returns) continue;
      Step step{static_cast<int>(i), !c.unplugged, false, c.return_product, c.return_address};
      if (step.unplug) c.ticks_absent = 0;
      step.back = c.ticks_absent++ >= c.absent_ticks;
      steps.push_back(step);
    }
  }
  for (const Step& step : steps) {
    if (step.unplug) impl_->Unplug(step.id);
    if (step.back) Replug(step.id, step.product, step.address);
  }
}

void UsbBed::WithLock(const std::function<void()>& fn) const {
  std::lock_guard lock(impl_->mu);
  fn();
}

// Stalls any request to another unit or with a selector the controller lacks. SET_CUR passes the
// OUT bytes to the controller and stalls if it fails. It sets leave_bus when the controller's
// restart count changed during the call. GET_LEN answers the reply length as two little-endian
// bytes. GET_CUR fills a zeroed wLength buffer and cuts it to the length ReadReply reports when
// that is less.
Responder SimResponder(std::shared_ptr<camera::sim::SimController> controller, uint8_t unit) {
  return [controller, unit](const ControlRequest& req) {
    ControlReply reply;
    const uint8_t request = req.setup[1];
    const uint16_t selector = req.setup[3];
    const uint16_t length = static_cast<uint16_t>(req.setup[6] | req.setup[7] << 8);
    if (req.setup[5] != unit || !camera::sim::SimController::HasSelector(selector)) {
      reply.stall = true;
      return reply;
    }
    switch (request) {
      case 0x01: {  // SET_CUR
        const uint64_t restarts = controller->restarts();
        const camera::platform::HResult hr =
            controller->Set(selector, req.out.data(), static_cast<uint32_t>(req.out.size()), true);
        reply.stall = !camera::platform::Succeeded(hr);
        reply.leave_bus = controller->restarts() != restarts;
        break;
      }
      case 0x85: {  // GET_LEN
        const uint32_t n = controller->ReplyLength(selector);
        reply.in = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        break;
      }
      case 0x81: {  // GET_CUR
        reply.in.assign(length, 0);
        const uint32_t full = controller->ReadReply(selector, reply.in.data(), length);
        if (full < length) reply.in.resize(full);
        break;
      }
      default:
        reply.stall = true;
        break;
    }
    return reply;
  };
}

// Advances the counted time and then ticks the bed outside mu_, so Tick-driven returns follow the
// waits of the code under test.
void BedClock::WaitMicros(uint64_t us) {
  {
    std::lock_guard lock(mu_);
    now_ += us;
    ++waits_;
  }
  bed_->Tick();
}

uint64_t BedClock::NowMicros() const {
  std::lock_guard lock(mu_);
  return now_;
}

int BedClock::waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

}  // namespace usbtest
