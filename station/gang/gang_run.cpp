// Runs a gang: the children, what they tell, the display, the signals and the ending.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "config/profile.h"
#include "config/settings.h"
#include "config/switches.h"
#include "diag/notes.h"
#include "diag/stage.h"
#include "family/family.h"
#include "os/console.h"
#include "os/file.h"
#include "os/process.h"
#include "station/gang/gang.h"
#include "station/gang/gang_display.h"

namespace station::gang {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock since `start`, so a change of the wall clock during a gang
// cannot bend a row's or the gang's duration.
int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The family the children's jobs take, for the live lines; the child's summary has the last
// word.
std::string FamilyWord(const GangOptions& options) {
  // Only one of the two settings sections is read: the user update settings for update, the
  // factory settings for factory and verify.
  int32_t chip_type = options.command == "update"
                          ? config::ReadUserUpdateSettings(family::SettingsWords()).ChipType
                          : config::ReadFactorySettings(family::SettingsWords()).ChipType;
  // A --family given for factory or verify wins over the settings' chip type; update never looks
  // at it.
  if (options.command != "update" && !options.family.empty()) {
    chip_type = FamilyChipType(options.family);
  }
  const std::string word = FamilyName(chip_type);
  // A chip type without a name shows as "-", so the live line's family column is never empty.
  return word.empty() ? "-" : word;
}

// One child and what it has said so far.
struct Child {
  // Holds the three pipes Read drains: standard output, standard error and the status channel.
  os::ChildProcess process;
  // Standard output is only gathered here; Finish takes its last non-empty line as the child's
  // summary.
  std::string out;
  std::string err;
  // Unsplit text of the status channel; whole lines go to StatusLine, a partial one waits for the
  // next read.
  std::string status;
  bool out_eof = false;
  bool err_eof = false;
  bool status_eof = false;
  // Set by StartChild and cleared by Finish; Run polls, signals and reaps only children with this
  // set.
  bool running = false;
  Clock::time_point start;
  // A child is reaped only once all three streams have reached end of file, so no line it wrote is
  // lost.
  bool Ended() const { return out_eof && err_eof && status_eof; }
};

// Cuts the whole lines off `buffer`; with `all`, also a last line without its end.
std::vector<std::string> TakeLines(std::string* buffer, bool all) {
  std::vector<std::string> lines;
  size_t from = 0;
  // Example: "a\nb\nc" gives "a" and "b" and leaves "c" in the buffer; with `all` it also gives
  // "c" and the buffer ends empty.
  for (size_t at = buffer->find('\n'); at != std::string::npos; at = buffer->find('\n', from)) {
    lines.push_back(buffer->substr(from, at - from));
    from = at + 1;
  }
  buffer->erase(0, from);
  if (all && !buffer->empty()) {
    lines.push_back(*buffer);
    buffer->clear();
  }
  return lines;
}

// rows_[i] and children_[i] are the same camera. Run starts children up to the limit, waits on
// every open pipe plus the signal descriptor, feeds lines to the rows and the board, and reaps
// children as they end. It then prints the table or the JSON object.
class Gang {
 public:
  // `options` is kept by reference, so it must outlive the Gang; children_ is sized here so each
  // row has its Child slot from the start.
  Gang(const GangOptions& options, std::vector<GangCamera> cameras)
      : options_(options),
        board_(stderr, os::IsTerminal(stderr), options.quiet),
        children_(cameras.size()) {
    // Worked out once for every row; Finish replaces a row's family with the one its child's
    // summary names.
    const std::string family = FamilyWord(options);
    for (GangCamera& camera : cameras) {
      CameraRow row;
      row.camera = std::move(camera);
      row.family = family;
      rows_.push_back(std::move(row));
    }
  }

  int Run() {
    const Clock::time_point start = Clock::now();
    program_ = os::SelfExecutable();
    os::EndSignals signals;
    // Example: --max 2 with five cameras keeps at most two children running; with no --max all
    // five start at once.
    const size_t limit = options_.max > 0 ? static_cast<size_t>(options_.max) : rows_.size();
    size_t next = 0;
    size_t running = 0;
    // On a terminal the block of waiting cameras; elsewhere nothing until the first event.
    board_.Changed(rows_, 0, "");
    for (;;) {
      // Once a signal is caught no more children start. A camera whose spawn fails still advances
      // `next` but never counts as running.
      while (signals.Caught() == 0 && next < rows_.size() && running < limit) {
        if (StartChild(next)) ++running;
        ++next;
      }
      // Ends when nothing runs: all cameras started and were reaped, every spawn failed, or a
      // signal stopped the starting and the last child ended.
      if (running == 0) break;
      std::vector<int> fds = {signals.fd()};
      // Parallel to `fds`, as (row, stream) with stream 0 out, 1 err, 2 status. Entry 0 is the
      // signal descriptor, given the row index rows_.size(), which names no camera.
      std::vector<std::pair<size_t, int>> owners = {{rows_.size(), 0}};
      for (size_t i = 0; i < children_.size(); ++i) {
        Child& c = children_[i];
        if (!c.running) continue;
        if (!c.out_eof) fds.push_back(c.process.out.fd()), owners.push_back({i, 0});
        if (!c.err_eof) fds.push_back(c.process.err.fd()), owners.push_back({i, 1});
        if (!c.status_eof) fds.push_back(c.process.status.fd()), owners.push_back({i, 2});
      }
      std::vector<bool> ready;
      if (os::WaitReadable(fds, -1, &ready) < 0) {
        std::fprintf(stderr, "eeprom-station: gang: waiting for the cameras' runs failed: %s\n",
                     diag::SystemErrorText(errno).c_str());
        ready.assign(fds.size(), true);  // read what there is; ends show as end of file
      }
      // Forwarding happens the first time a signal is seen, and again only when the signal
      // descriptor turns readable after being drained. forwarded_ also makes Finish count children
      // ended by a signal as interrupted rather than failed.
      if (signals.Caught() != 0 && (ready[0] || !forwarded_)) {
        signals.Drain();
        // Every child still running gets the signal; one the gang gets again goes again.
        for (Child& c : children_) {
          if (c.running) os::SignalChild(c.process.pid, signals.Caught());
        }
        forwarded_ = true;
      }
      // Starts at 1 to skip the signal descriptor, which is never read as a child's stream.
      for (size_t k = 1; k < fds.size(); ++k) {
        if (ready[k]) Read(owners[k].first, owners[k].second);
      }
      // Reaping comes after this round's reads, so the last lines a child wrote reach its row
      // before Finish.
      for (size_t i = 0; i < children_.size(); ++i) {
        if (children_[i].running && children_[i].Ended()) {
          Finish(i);
          --running;
        }
      }
    }
    const int signal = signals.Caught();
    // Only after a signal is `next` short of the row count; without one every camera was started,
    // and this loop does nothing.
    for (size_t i = next; i < rows_.size(); ++i) {
      rows_[i].ending = Ending::kNeverStarted;
      rows_[i].detail = "the gang was interrupted";
    }
    board_.Close(rows_);
    const int64_t duration = MillisSince(start);
    int status = Status();
    if (options_.json) {
      std::cout << Json(options_.command, rows_, duration, status, signal) << '\n' << std::flush;
    } else {
      std::cout << Table(rows_, duration) << std::flush;
    }
    // A failed write turns only a success into kExitJobFailed; a failure status already set stays.
    if (!std::cout && status == kExitOk) {
      std::fprintf(stderr, "eeprom-station: gang: the results could not be written\n");
      status = kExitJobFailed;
    }
    if (signal != 0) {
      std::string which;
      for (const CameraRow& row : rows_) {
        if (row.ending != Ending::kInterrupted && row.ending != Ending::kNeverStarted) continue;
        // Example: "2 cam-b, 3 cam-c (not started)" for one camera interrupted mid-run and one
        // never started.
        which += (which.empty() ? "" : ", ") + std::to_string(row.camera.index) + " " +
                 row.camera.name + (row.ending == Ending::kNeverStarted ? " (not started)" : "");
      }
      std::fprintf(stderr, "eeprom-station: gang interrupted by %s; cameras interrupted: %s\n",
                   os::SignalName(signal).c_str(), which.empty() ? "none" : which.c_str());
      // The line is flushed before EndAsSignal, so it is out before the process ends by the same
      // signal.
      std::fflush(stderr);
      os::EndAsSignal(signal);
    }
    return status;
  }

 private:
  // An unknown path to this program is reported as ENOENT without spawning. It returns false, so
  // Run does not count the camera as running.
  bool StartChild(size_t i) {
    CameraRow& row = rows_[i];
    Child& c = children_[i];
    c.start = Clock::now();
    const int code = program_.empty()
                         ? ENOENT
                         : os::Spawn(ChildCommand(program_, options_, row.camera), &c.process);
    if (code != 0) {
      row.ending = Ending::kNotStarted;
      row.detail = "its run could not be started: " + diag::SystemErrorText(code);
      board_.Changed(rows_, i, EndingText(row));
      return false;
    }
    c.running = true;
    row.state = "binding";
    board_.Changed(rows_, i, row.state);
    return true;
  }

  void Read(size_t i, int which) {
    Child& c = children_[i];
    // `which` picks the stream: 0 standard output, 1 standard error, 2 the status channel.
    std::string* buffer = which == 0 ? &c.out : which == 1 ? &c.err : &c.status;
    bool* eof = which == 0 ? &c.out_eof : which == 1 ? &c.err_eof : &c.status_eof;
    const int fd = which == 0   ? c.process.out.fd()
                   : which == 1 ? c.process.err.fd()
                                : c.process.status.fd();
    // Whatever is there now; the rest wakes the next wait.
    while (os::ReadAvailable(fd, buffer, eof) > 0) {
    }
    // Standard output stays buffered whole for Finish; only standard error and status lines are
    // split here.
    if (which == 0) return;
    // At end of file a last line without its newline is taken too, since no more text will
    // complete it.
    for (const std::string& line : TakeLines(buffer, *eof)) {
      if (which == 1) {
        // The end line of the table says why; a run's own "reason:" line would say it twice.
        if (line.rfind("reason: ", 0) != 0) board_.Line(rows_, i, line);
      } else {
        StatusLine(i, line);
      }
    }
  }

  void StatusLine(size_t i, const std::string& line) {
    CameraRow& row = rows_[i];
    // The first word picks the kind, e.g. "progress 40" sets the bar to 40. Unknown words and an
    // unparsable number are ignored.
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "progress") {
      int pos = 0;
      try {
        pos = std::stoi(rest);
      } catch (const std::exception&) {
        return;
      }
      // The jobs put the bar back to 0 at their end, which would read as nothing done; a new
      // pass shows from its first step on.
      if (pos == 0) return;
      row.progress = pos;
      board_.Changed(rows_, i, "");
    } else if (word == "stage") {
      row.state = rest;
      row.note.clear();
      board_.Changed(rows_, i, rest);
    } else if (word == "wait") {
      row.note = rest;
      board_.Changed(rows_, i, rest);
    }
  }

  // Reaps the child, reads its summary and chooses the row's ending. If WaitChild fails, a
  // default-constructed end is used.
  void Finish(size_t i) {
    Child& c = children_[i];
    CameraRow& row = rows_[i];
    c.running = false;
    os::ChildEnd end;
    if (os::WaitChild(c.process.pid, &end) != 0) end = os::ChildEnd{};
    row.duration_ms = MillisSince(c.start);
    row.exit = end.exited ? end.status : -1;
    row.signal = end.signal;
    std::string last;
    for (const std::string& line : TakeLines(&c.out, true)) {
      if (!line.empty()) last = line;
    }
    row.summary = last;
    // Parsed without exceptions. Text that is not JSON gives a discarded value, so is_object is
    // false and the row keeps the fields it had.
    const nlohmann::json summary = nlohmann::json::parse(last, nullptr, false);
    if (summary.is_object()) {
      row.result = summary.value("result", "none");
      row.reason = summary.value("reason", "");
      row.detail = summary.value("detail", "");
      if (summary.contains("family") && summary["family"].is_string()) {
        row.family = summary["family"].get<std::string>();
      }
    }
    // A signal counts as interrupted only if the gang forwarded one. Otherwise the run failed, and
    // the signal is named in place of the summary's detail.
    if (end.signal != 0) {
      row.ending = forwarded_ ? Ending::kInterrupted : Ending::kFailed;
      if (!forwarded_) row.detail = "its run ended by " + os::SignalName(end.signal);
    } else if (!end.exited) {
      row.ending = Ending::kFailed;
      row.detail = "its run ended in an unknown way";
    } else if (end.status == kExitOk) {
      row.ending = Ending::kOk;
    } else if (end.status == kExitNoJob) {
      row.ending = Ending::kNotStarted;
    } else {
      row.ending = Ending::kFailed;
      if (!summary.is_object()) {
        row.detail = "its run ended with status " + std::to_string(end.status);
      }
    }
    // A success shows the full bar even though StatusLine dropped the job's final 0.
    if (row.ending == Ending::kOk) row.progress = 100;
    board_.Changed(rows_, i, EndingText(row));
  }

  // Only OK, failed and interrupted rows count as having run. Example: three OK and one never
  // started gives kExitJobFailed; all not started gives kExitNoJob.
  int Status() const {
    bool any_ran = false;
    bool all_ok = true;
    for (const CameraRow& row : rows_) {
      if (row.ending == Ending::kOk || row.ending == Ending::kFailed ||
          row.ending == Ending::kInterrupted) {
        any_ran = true;
      }
      if (row.ending != Ending::kOk) all_ok = false;
    }
    if (!any_ran) return kExitNoJob;
    return all_ok ? kExitOk : kExitJobFailed;
  }

  const GangOptions& options_;
  Board board_;
  std::vector<CameraRow> rows_;
  std::vector<Child> children_;
  std::string program_;
  // Set once a signal has gone to the children; read by Finish to tell an interrupt from a crash.
  bool forwarded_ = false;
};

}  // namespace

int RunGang(const GangOptions& options) {
  // The order matters: settings first, then the readable check, then the start switches and the
  // plan. No child is spawned until all of them pass.
  UseRunSettings(options.settings, options.sets);
  std::string error;
  // Each child would refuse it too; refused once, before any camera is touched.
  if (!config::CheckProfileReadable(config::SettingsFile(), &error)) {
    std::fprintf(stderr, "eeprom-station: %s: %s\n",
                 config::NativePath(config::SettingsFile()).c_str(), error.c_str());
    return kExitNoJob;
  }
  config::ReadStartSwitches();
  std::vector<GangCamera> cameras;
  if (const int status = PlanGang(options, &cameras, &error); status != kExitOk) {
    std::fprintf(stderr, "eeprom-station: gang: %s\n", error.c_str());
    return status;
  }
  if (!options.session_log_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.session_log_dir, ec);
    // Also refuses a path that exists but is not a folder; the text comes from the error code when
    // there is one.
    if (ec || !std::filesystem::is_directory(options.session_log_dir, ec)) {
      std::fprintf(stderr, "eeprom-station: gang: the session log folder %s cannot be used: %s\n",
                   options.session_log_dir.c_str(),
                   ec ? ec.message().c_str() : "it is not a folder");
      return kExitNoJob;
    }
  }
  Gang gang(options, std::move(cameras));
  return gang.Run();
}

// Runs in a gang child. Its stage and status sinks write "stage WORD" and "wait TEXT" lines, the
// words StatusLine parses in the gang.
ChildChannel::ChildChannel() {
  diag::stage::SetSink(
      [this](diag::stage::Stage stage) { Send(std::string("stage ") + diag::stage::Word(stage)); });
  diag::SetStatusSink([this](const std::string& text) { Send("wait " + text); });
}

// Clears both sinks, so later stages or status lines no longer call into a destroyed channel.
ChildChannel::~ChildChannel() {
  diag::stage::SetSink({});
  diag::SetStatusSink({});
}

// A repeated position sends nothing. Example: Show(40) twice writes one "progress 40" line. The
// lock guards only last_, and Send runs outside it.
void ChildChannel::Show(int pos) {
  {
    std::lock_guard lock(mutex_);
    if (pos == last_) return;
    last_ = pos;
  }
  Send("progress " + std::to_string(pos));
}

void ChildChannel::Finish(bool ended_well) {
  // Only a good end sends 100, and not if 100 was already the last position sent.
  if (ended_well) Show(100);
}

void ChildChannel::Send(const std::string& line) {
  // The newline ends the line for the gang's TakeLines; the whole line goes out in one WriteAll
  // call.
  const std::string text = line + "\n";
  // A gang that went away reads nothing more; the run goes on and its records tell.
  os::WriteAll(kChannelFd, text.data(), text.size());
}

}  // namespace station::gang
