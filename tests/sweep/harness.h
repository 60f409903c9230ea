// Runs one job in-process against a fresh simulated camera with one fault set, in virtual
// time and a scratch current directory, and records everything the job showed and did: its
// result, the page's controls or its message boxes, the result log, every property request it
// made, and whether the camera's memory holds the image afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "diag/outcome.h"
#include "support/message_boxes.h"
#include "support/scratch_dir.h"

namespace sweep {

enum class Face { kFactory, kUser };
enum class Family { kArn = 0, kBex = 1, kCyl = 2 };

const char* FaceName(Face face);
const char* FamilyName(Family family);
inline bool IsEepromFamily(Family family) {
  return family != Family::kCyl;
}

// What the job is asked to do: the settings its parameter record carries and the camera it
// finds. `run` is the worker procedure; it reads the process-wide record the harness filled.
struct JobCase {
  std::string name;
  Face face = Face::kFactory;
  Family family = Family::kArn;
  std::vector<uint8_t> image;       // the file's bytes
  std::vector<uint8_t> old_eeprom;  // the memories before the job (a camera programmed before)
  std::vector<uint8_t> old_flash;
  std::string camera_keys;  // extra lines of section [Camera] (Topology, B007, ...)
  // Faults the camera always has in this case, one "Key=value" a line; a run's own fault of
  // the same key is added to the list (e.g. a byte that reads wrong twice, forcing a rewrite).
  std::string base_faults;
  int32_t need_write = 1;
  int32_t need_compare = 1;
  int32_t compare_times = 1;
  int32_t recover = 0;  // factory EEPROM jobs only
  int32_t erase = 0;
  config::CommandList cmd;
  config::CommandList postcmd;
  std::function<int()> run;
  // Whether the job succeeds on the camera as described; a verify-only job against a camera
  // whose memory differs from the image must fail, fault or no fault.
  bool clean_succeeds = true;
};

// The worker procedure of a face and family, as the faces start it.
std::function<int()> StandardJob(Face face, Family family);

// The extra fault of one run, as lines of section [Faults] of camera.ini ("" for none).
struct Fault {
  std::string label;  // e.g. "FailCalls=17"
  std::string faults_ini;
  // A byte that reads wrong every time: the job must not end in success when the byte is part
  // of the image.
  bool always_wrong_image_byte = false;
};

// One property request as the job sent it.
struct Request {
  enum Kind : uint8_t { kSet, kReadSetup, kSizeQuery, kGet, kOther };
  Kind kind = kOther;
  uint16_t selector = 0;
  uint32_t length = 0;            // bytes a set carried
  std::array<uint8_t, 4> head{};  // the first bytes a set carried (its command)
  int32_t hr = 0;
  bool failed() const { return hr < 0 && hr != static_cast<int32_t>(0x800700EA); }
};
std::string Describe(const Request& request);

// A view call of the factory page, in order.
struct ViewCall {
  enum Kind : uint8_t { kProgress, kButton, kResult };
  Kind kind;
  int value = 0;       // position, or 1/0 for the button
  std::string text;    // result text
  uint32_t color = 0;  // ResultColor when the text was set
};

using Box = tsupport::ShownBox;

struct RunRecord {
  int result = -1;
  std::vector<ViewCall> view;  // factory face
  std::vector<int> progress;   // user face: positions set on the dialog's bar
  std::vector<Box> boxes;
  std::string result_log;    // the whole of Result.log after the run ("" when none)
  uint32_t final_color = 0;  // ResultColor after the run
  bool camera_held = false;  // BoundCamera holds a filter after the run
  std::vector<Request> requests;
  uint64_t virtual_us = 0;
  bool over_bound = false;  // the request or time bound was reached
  // The memory afterwards, against the image.
  bool holds_image = false;
  std::string memory;                    // a short account of what the memory held
  std::array<uint8_t, 2> eeprom_head{};  // EEPROM bytes 0 and 1
  diag::outcome::Note reason;            // the last reason the job noted
};

// How far a run may go before it counts as hung. Beyond the bounds every request fails, so a
// job that ends on failures still ends; twice the bounds end the whole program.
struct Bounds {
  uint64_t requests = 100000;
  uint64_t virtual_us = 600ull * 1000 * 1000;
};

// Joins two [Faults] bodies ("Key=value" lines): values of a key in both become one list.
std::string MergeFaults(const std::string& a, const std::string& b);

// The record fixed for the result log's time stamp, and the record it gives.
inline constexpr char kLogStamp[] = "2024-05-06 07:08:09 : ";

// Owns the scratch directory (made current for its lifetime) and the process-wide sinks.
class Harness {
 public:
  Harness();
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  RunRecord Run(const JobCase& job, const Fault& fault, const Bounds& bounds,
                const std::string& label);

 private:
  std::optional<tsupport::ScratchDir> scratch_;
  std::filesystem::path dir_;
};

// The EEPROM memory rule: bytes 0 and 1 hold 0xAA 0x55 and bytes 2 .. L-1 the image's.
bool EepromHoldsImage(const std::vector<uint8_t>& memory, const std::vector<uint8_t>& image,
                      std::string* account);
// The flash rule: bytes 0 .. L-1 hold the image.
bool FlashHoldsImage(const std::vector<uint8_t>& memory, const std::vector<uint8_t>& image,
                     std::string* account);

// On a crash, names the run in progress on standard error before the usual report.
void InstallCrashReport();

}  // namespace sweep
