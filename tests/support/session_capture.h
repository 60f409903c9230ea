// The session log captured while a test runs, and read back. Lines are parsed as the JSON they
// are; the two readings below shorten them to what a test compares:
// - CameraOps: the camera operations a job performed, the same whichever wire form the camera
//   speaks (node-addressed or through the tunnel record), plus the events around them.
// - EventOps: every event with its fields in the order written; requests of the node-addressed
//   form as their selector and bytes.
#pragma once

#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tsupport {

// Opens the session log into memory when made, closes it when it goes. Safe to read while the
// code under test writes from other threads.
class SessionCapture {
 public:
  SessionCapture();
  ~SessionCapture();
  SessionCapture(const SessionCapture&) = delete;
  SessionCapture& operator=(const SessionCapture&) = delete;

  std::vector<std::string> lines() const;
  // The log so far as a mark to read on from with Since.
  std::size_t Mark() const;
  std::vector<std::string> Since(std::size_t mark) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One line as its object, fields in the order written. Throws nlohmann::json::exception for a
// line that is not one JSON object. A byte that is not UTF-8, which the log writes as \u00XX,
// comes back as that code point in UTF-8.
nlohmann::ordered_json ParseLine(const std::string& line);
// A field as text: a string as it is, a number as written; throws when the field is missing.
std::string Field(const nlohmann::ordered_json& event, const std::string& name);

// What CameraOps keeps besides the requests and the binding.
struct OpsFilter {
  bool progress = true;
  bool debug = false;
  bool caption = false;
};

// The log as operations:
//   "bind 1 <path>" / "bind 0", "release", "sleep <ms>", "progress <pos>",
//   "message <CAPTION>|<text>|<style>", "debug <text>", "caption <text>", "end <exit>", the
//   event's name for any other event, "set<selector> <payload hex>" for a control set (node
//   form: the data; tunnel form: the record's payload cut to its length), "get<selector>
//   <reply hex>" for the read of a control get (size queries and tunnel read setups are folded
//   away). A failed request ends in " fail".
std::vector<std::string> CameraOps(const std::vector<std::string>& lines, OpsFilter filter = {});

// The log as "<ev> <field> <field>..." (e.g. "progress 50", "result NG #ff0000", "bind 0 ") and
// node-addressed requests as "set<sel> <data hex>" / "get<sel> <reply hex>" (size queries
// dropped unless they fail, then "get<sel> fail"; " fail" appended to a failed request).
std::vector<std::string> EventOps(const std::vector<std::string>& lines);

}  // namespace tsupport
