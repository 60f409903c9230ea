#include "station/session_log_file.h"

#include <cerrno>
#include <filesystem>

#include "diag/notes.h"
#include "os/console.h"
#include "os/file.h"

namespace station {

namespace {

// The identity of what `path` names, links followed. False when it does not exist.
bool Identity(const std::string& path, os::FileId* id) {
  os::FileInfo info;
  if (os::DescribePath(path, true, &info) != 0) return false;
  *id = info.id;
  return true;
}

// The folder `path` would be created in, and the name it would take there.
void FolderAndName(const std::string& path, std::string* folder, std::string* name) {
  const std::filesystem::path p(path);
  *name = p.filename().string();
  const std::filesystem::path parent = p.parent_path();
  *folder = parent.empty() ? std::string(".") : parent.string();
}

bool SameFolderEntry(const std::string& a, const std::string& b) {
  std::string folder_a, name_a, folder_b, name_b;
  FolderAndName(a, &folder_a, &name_a);
  FolderAndName(b, &folder_b, &name_b);
  os::FileId id_a, id_b;
  return name_a == name_b && Identity(folder_a, &id_a) && Identity(folder_b, &id_b) && id_a == id_b;
}

// `path` is looked at; `shown` names it in the refusal.
bool IsGuarded(const std::string& path, const std::string& shown,
               const std::vector<GuardedFile>& guarded, const std::string& sim_folder,
               std::string* error) {
  for (const GuardedFile& g : guarded) {
    if (!g.path.empty() && SameFile(path, g.path)) {
      *error = "the session log " + shown + " would replace " + g.what + " (" + g.path + ")";
      return true;
    }
  }
  if (!sim_folder.empty() && InFolder(path, sim_folder)) {
    *error = "the session log " + shown + " would be written into the simulated camera folder " +
             sim_folder;
    return true;
  }
  return false;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  os::FileId id_a, id_b;
  const bool a_exists = Identity(a, &id_a);
  const bool b_exists = Identity(b, &id_b);
  if (a_exists && b_exists) return id_a == id_b;
  if (a_exists != b_exists) return false;
  return SameFolderEntry(a, b);
}

bool InFolder(const std::string& path, const std::string& dir) {
  std::error_code ec;
  // The file's real place: a link into the folder counts as the folder's file.
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  const std::string parent = real.parent_path().string();
  os::FileId id_a, id_b;
  return Identity(parent.empty() ? "." : parent, &id_a) && Identity(dir, &id_b) && id_a == id_b;
}

int OpenSessionLogFile(const std::string& path, const std::vector<GuardedFile>& guarded,
                       const std::string& sim_folder, std::string* error) {
  if (IsGuarded(path, path, guarded, sim_folder, error)) return -1;
  // Opening would create the link's target, wherever it points: perhaps into the camera folder.
  os::FileInfo link, target;
  if (os::DescribePath(path, false, &link) == 0 && link.kind == os::Kind::kLink &&
      os::DescribePath(path, true, &target) != 0) {
    *error = "the session log " + path + " is a symbolic link to a file that does not exist";
    return -1;
  }
  // Not truncated yet: the file is looked at first, through the descriptor, so that a file
  // swapped in after the check above is still caught. Opened without waiting: a FIFO without a
  // reader refuses at once instead of waiting for one.
  os::OpenOptions options;
  options.write = options.create = true;
  os::File file;
  if (const int code = os::Open(path, options, &file); code != 0) {
    *error = "can not write the session log " + path + ": " + diag::SystemErrorText(code);
    return -1;
  }
  auto refuse = [&](std::string text) {
    *error = std::move(text);
    return -1;
  };
  os::FileInfo st;
  if (const int code = os::Describe(file, &st); code != 0) {
    return refuse("can not write the session log " + path + ": " + diag::SystemErrorText(code));
  }
  const bool regular = st.kind == os::Kind::kRegular;
  if (!regular && !os::IsTerminal(file.fd())) {
    return refuse("the session log " + path + " is neither a regular file nor a terminal");
  }
  if (regular) {
    const std::string self = os::PathOf(file);
    std::string why;
    if (!self.empty() && IsGuarded(self, path, guarded, sim_folder, &why)) return refuse(why);
    if (const int code = os::Truncate(file, 0); code != 0) {
      return refuse("can not write the session log " + path + ": " + diag::SystemErrorText(code));
    }
  }
  if (const int code = os::MakeBlocking(file); code != 0) {
    return refuse("can not write the session log " + path + ": " + diag::SystemErrorText(code));
  }
  return file.Release();
}
}  // namespace station
