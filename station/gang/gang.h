// `eeprom-station gang`: one job on every camera at once, each in a child process that runs the
// single-camera command, so that each camera's run is exactly a single-camera run and a crash of
// one touches no other. Linux only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "station/commands.h"

namespace station::gang {

struct GangOptions {
  std::string command;  // factory, update or verify
  std::string family;   // factory, verify: "" for the settings' ChipType
  std::string image;
  std::vector<std::string> cameras;  // "usb" or "sim:DIR", as given; none: usb
  std::vector<std::string> devices;  // --device, each naming one USB camera
  int max = 0;                       // at most this many jobs at once; 0: all
  std::string session_log_dir;       // "": no session logs
  std::string results;               // --results for every child ("": the settings' choice)
  std::string settings;
  std::vector<std::string> sets;
  bool no_wait = false;
  bool quiet = false;
  bool json = false;
};

// One camera of the gang, as found before any job starts.
struct GangCamera {
  int index = 0;
  std::string choice;  // the child's --camera
  std::string device;  // the child's --device ("" for none)
  std::string bus_port;
  std::string serial;
  std::string path;
  std::string name;  // how the display names it: "1-2.1 CAM-A", "sim:cam1"
  std::string session_log;
};

// The cameras the gang would run on, in order; with `error` and kExitNoJob when the gang cannot
// run (bad arguments, no camera, the cameras could not be listed). Reads the settings and the
// camera listing; gives cameras a stranded run left without their driver back first.
int PlanGang(const GangOptions& options, std::vector<GangCamera>* cameras, std::string* error);

// The child's command line for one camera: `program` and the single-camera command.
std::vector<std::string> ChildCommand(const std::string& program, const GangOptions& options,
                                      const GangCamera& camera);

// "0-CAM-A.jsonl": the index and the camera's serial number, else its bus-port, else its name,
// with every character a file name could trip on replaced by '_'.
std::string SessionLogName(int index, const std::string& serial, const std::string& bus_port,
                           const std::string& name);

// Runs the gang: status 0 when every camera ended OK (or SUCCESS), 1 when any ended otherwise
// or could not start while others ran, 2 when no job started. Ended by a signal, it passes
// the signal to every child, reports the cameras interrupted, and ends as the signal ends a
// process.
int RunGang(const GangOptions& options);

// The child's side: the channel on descriptor 3 through which it tells the gang its progress
// and its stage ("progress 40", "stage writing", "wait TEXT"). Installs itself as the stage
// and status sinks while it lives.
class ChildChannel final : public ProgressDisplay {
 public:
  ChildChannel();
  ~ChildChannel() override;
  ChildChannel(const ChildChannel&) = delete;
  ChildChannel& operator=(const ChildChannel&) = delete;

  void Show(int pos) override;
  void Finish(bool ended_well) override;

 private:
  // Descriptor 3, where the gang's pipe waits (os::Spawn).
  static constexpr int kChannelFd = 3;
  void Send(const std::string& line);
  std::mutex mutex_;
  int last_ = -1;
};

}  // namespace station::gang
