// Opening the session log's file without harm to the run's inputs: the file is only truncated
// once it is known not to be the settings, the image, the result log or a file of the
// simulated camera folder, and nothing is opened in a way that could wait.
#pragma once

#include <string>
#include <vector>

namespace station {

// A file the session log must never replace, with the words that name it in a refusal.
struct GuardedFile {
  std::string what;  // "the settings file", "the image", ...
  std::string path;
};

// Whether `a` and `b` name one file: the same device and inode where both exist, else the same
// folder (by device and inode) and the same name; symbolic links are followed.
bool SameFile(const std::string& a, const std::string& b);

// Whether `path` lies in folder `dir` (links followed, existing or not).
bool InFolder(const std::string& path, const std::string& dir);

// Opens `path` for the session log: refused (-1 with `error` set, nothing written) when it names
// one of `guarded`, lies in `sim_folder` (when not empty), or exists and is neither a regular
// file nor a terminal. A regular file is truncated; the descriptor is left blocking.
int OpenSessionLogFile(const std::string& path, const std::vector<GuardedFile>& guarded,
                       const std::string& sim_folder, std::string* error);

}  // namespace station
