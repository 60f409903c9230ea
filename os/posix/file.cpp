#include "os/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace os {

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    append_ = other.append_;
    fd_ = other.Release();
  }
  return *this;
}

int File::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int File::Close() {
  if (fd_ < 0) return 0;
  const int code = ::close(Release()) == 0 ? 0 : errno;
  return code == EINTR ? 0 : code;  // Linux closes the descriptor even then
}

namespace {

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = Kind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = Kind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = Kind::kLink;
  } else if (S_ISCHR(st.st_mode)) {
    info.kind = Kind::kCharacterDevice;
  }
  info.size = static_cast<uint64_t>(st.st_size);
  info.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  info.mode = st.st_mode & 07777;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  return info;
}

}  // namespace

int Open(const std::string& path, const OpenOptions& options, File* out) {
  // O_NONBLOCK: a FIFO without a partner fails or returns at once instead of waiting for one;
  // on a regular file it changes nothing. O_NOCTTY: a terminal opened here never becomes the
  // process's controlling terminal.
  int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  flags |= options.write ? O_WRONLY : O_RDONLY;
  if (options.create) flags |= O_CREAT;
  if (options.append) flags |= O_APPEND;
  if (!options.follow_links) flags |= O_NOFOLLOW;
  // Files are created for everyone, as the shell would; the umask takes away what it should.
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return errno;
  *out = File(fd, options.append);
  return 0;
}

int Describe(const File& file, FileInfo* out) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return errno;
  *out = InfoOf(st);
  return 0;
}

int DescribePath(const std::string& path, bool follow_links, FileInfo* out) {
  struct stat st {};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
  *out = InfoOf(st);
  return 0;
}

int ReadSome(const File& file, void* data, std::size_t n, std::size_t* got) {
  for (;;) {
    const ssize_t r = ::read(file.fd(), data, n);
    if (r >= 0) {
      *got = static_cast<std::size_t>(r);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int WriteAll(int fd, const void* data, std::size_t n, std::size_t* done) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t written = 0;
  int code = 0;
  while (written < n) {
    const ssize_t w = ::write(fd, bytes + written, n - written);
    if (w < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (w == 0) {
      code = ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(w);
  }
  if (done != nullptr) *done = written;
  return code;
}

// O_APPEND makes every write(2) an atomic append.
int WriteAll(const File& file, const void* data, std::size_t n, std::size_t* done) {
  return WriteAll(file.fd(), data, n, done);
}

int Sync(const File& file) {
  return ::fsync(file.fd()) == 0 ? 0 : errno;
}

int Truncate(const File& file, uint64_t size) {
  return ::ftruncate(file.fd(), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int MakeBlocking(const File& file) {
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

int Lock(const File& file, bool wait) {
  while (::flock(file.fd(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  return 0;
}

int MakeTemporary(const std::string& prefix, File* out, std::string* path) {
  std::string name = prefix + "XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  *out = File(fd);
  *path = std::move(name);
  return 0;
}

int SetDefaultMode(const File& file) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return ::fchmod(file.fd(), 0666 & ~mask) == 0 ? 0 : errno;
}

int TakeOwnerAndMode(const File& file, const FileInfo& old) {
  if (::fchown(file.fd(), old.uid, old.gid) != 0) {
    // Only a privileged process may give a file away; the file is then this user's.
  }
  return ::fchmod(file.fd(), old.mode & 07777) == 0 ? 0 : errno;
}

int RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// AT_EACCESS: the check the writes themselves will meet (effective and file-system ids, not the
// real ones).
int CheckFolderWritable(const std::string& dir) {
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int CheckFileWritable(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string PathOf(const File& file) {
  return file ? "/proc/self/fd/" + std::to_string(file.fd()) : std::string();
}

int64_t SeekEndAndTell(std::FILE* stream) {
  if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
  return std::ftell(stream);
}

std::string ErrorText(int code) {
  char buffer[256] = {};
  // The GNU form may return a static text instead of filling the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace os
