// The simulated camera as a camera platform: it lists the camera among other video capture
// devices, binds it to a filter with an optional topology and a control interface, and answers
// property requests in the node-addressed and the tunnel wire form from a SimController.
//
// Requests may come from any thread (one at a time in practice); the accessors may be called
// from another thread, e.g. by a test after the job thread has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "camera/platform.h"
#include "camera/sim/sim_controller.h"

namespace camera::sim {

// Result code of a malformed property record (too short, unknown request type).
inline constexpr platform::HResult kInvalidParameter = static_cast<platform::HResult>(0x80070057);

// The node type the simulated topology gives every node except the extension unit.
inline constexpr platform::Guid kNodeTypeOther = platform::Guid::Make(
    0x5A1E0D01, 0x0000, 0x4000, {0x80, 0x00, 0x5A, 0x1E, 0x00, 0x00, 0x00, 0x01});

// The system text the thread's last error carries for a result code ("" for unknown codes).
const char* SystemTextFor(platform::HResult code);

class SimCamera final : public platform::Platform {
 public:
  // Opens the folder (see LoadSimFolder) and holds it, locked, while the camera lives.
  // nullptr with `error` set when it cannot be used (another run holding it included).
  static std::unique_ptr<SimCamera> OpenFolder(const std::string& dir, std::string* error);
  // A camera without a folder, from camera.ini text; memories all 0xFF unless given (padded
  // with 0xFF or cut to the sizes). nullptr with `error` set when the text is malformed.
  static std::unique_ptr<SimCamera> FromDescription(std::string_view camera_ini_text,
                                                    std::string* error = nullptr,
                                                    std::vector<uint8_t> eeprom = {},
                                                    std::vector<uint8_t> flash = {});
  // The camera of a folder as far as a listing needs it: camera.ini only, without the folder's
  // lock (another run may hold it) or its memory files. It saves nothing. nullptr with `error`
  // set when camera.ini cannot be read or is malformed.
  static std::unique_ptr<SimCamera> DescribeFolder(const std::string& dir, std::string* error);
  ~SimCamera() override;

  // Writes eeprom.bin and flash.bin back into the folder the camera came from, each only when
  // its memory changed since it was loaded or last saved (see SaveMemoryFile). 1 / 0 (a camera
  // made from a description has no folder: 0).
  int Save(std::string* error);

  platform::HResult EnumVideoInputDevices(
      std::unique_ptr<platform::DeviceEnumerator>* out) override;

  // Copies taken under the camera's lock.
  std::vector<uint8_t> Eeprom() const;
  std::vector<uint8_t> Flash() const;
  uint8_t Register(uint16_t address) const;
  // Property requests answered so far (every one counts, failed ones too).
  uint64_t RequestCount() const;
  // Restart requests the controller has had.
  uint64_t Restarts() const;

  const CameraDescription& description() const;
  // What loading the folder had to adjust (see SimFolder::notes).
  const std::vector<std::string>& notes() const;
  const std::string& folder() const;

  struct State;

 private:
  explicit SimCamera(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  // Here rather than in the state, which control interfaces keep after the camera is gone:
  // the folder is another run's once this camera has been released.
  FolderLock lock_;
  MemoryFile eeprom_file_;
  MemoryFile flash_file_;
};

}  // namespace camera::sim
