#include "station/session_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "diag/notes.h"

namespace station {

namespace {

// Device and inode of what `path` names, links followed. False when it does not exist.
bool Identity(const std::string& path, dev_t* dev, ino_t* ino) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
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
  dev_t dev_a, dev_b;
  ino_t ino_a, ino_b;
  return name_a == name_b && Identity(folder_a, &dev_a, &ino_a) &&
         Identity(folder_b, &dev_b, &ino_b) && dev_a == dev_b && ino_a == ino_b;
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
  dev_t dev_a, dev_b;
  ino_t ino_a, ino_b;
  const bool a_exists = Identity(a, &dev_a, &ino_a);
  const bool b_exists = Identity(b, &dev_b, &ino_b);
  if (a_exists && b_exists) return dev_a == dev_b && ino_a == ino_b;
  if (a_exists != b_exists) return false;
  return SameFolderEntry(a, b);
}

bool InFolder(const std::string& path, const std::string& dir) {
  std::error_code ec;
  // The file's real place: a link into the folder counts as the folder's file.
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  const std::string parent = real.parent_path().string();
  dev_t dev_a, dev_b;
  ino_t ino_a, ino_b;
  return Identity(parent.empty() ? "." : parent, &dev_a, &ino_a) && Identity(dir, &dev_b, &ino_b) &&
         dev_a == dev_b && ino_a == ino_b;
}

int OpenSessionLogFile(const std::string& path, const std::vector<GuardedFile>& guarded,
                       const std::string& sim_folder, std::string* error) {
  if (IsGuarded(path, path, guarded, sim_folder, error)) return -1;
  // Opening would create the link's target, wherever it points: perhaps into the camera folder.
  struct stat link {
  }, target{};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      ::stat(path.c_str(), &target) != 0) {
    *error = "the session log " + path + " is a symbolic link to a file that does not exist";
    return -1;
  }
  // Not truncated yet: the file is looked at first, through the descriptor, so that a file
  // swapped in after the check above is still caught. O_NONBLOCK: a FIFO without a reader
  // refuses at once instead of waiting for one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "can not write the session log " + path + ": " + diag::SystemErrorText(errno);
    return -1;
  }
  auto refuse = [&](std::string text) {
    ::close(fd);
    *error = std::move(text);
    return -1;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return refuse("can not write the session log " + path + ": " + diag::SystemErrorText(errno));
  }
  const bool regular = S_ISREG(st.st_mode);
  if (!regular && !::isatty(fd)) {
    return refuse("the session log " + path + " is neither a regular file nor a terminal");
  }
  if (regular) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string why;
    if (IsGuarded(self, path, guarded, sim_folder, &why)) return refuse(why);
    if (::ftruncate(fd, 0) != 0) {
      return refuse("can not write the session log " + path + ": " + diag::SystemErrorText(errno));
    }
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return refuse("can not write the session log " + path + ": " + diag::SystemErrorText(errno));
  }
  return fd;
}

}  // namespace station
