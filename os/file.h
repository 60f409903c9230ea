// Files as the core uses them, the same on every operating system: opened in binary mode,
// never inherited by child processes, without waiting on a FIFO or device; replaced durably;
// locked; told apart by identity. Results are 0 or an errno-style code (ENOENT, EACCES, ...),
// also on Windows, so that callers word every failure one way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace os {

// An open file; closed when it goes.
class File {
 public:
  File() = default;
  explicit File(int fd, bool append = false) : fd_(fd), append_(append) {}
  ~File();
  File(File&& other) noexcept : append_(other.append_) { fd_ = other.Release(); }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The C runtime's descriptor: read, write and fdopen take it on both systems.
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Opened for appending: every write goes to the end of the file, whole.
  bool append() const { return append_; }
  // Hands the descriptor over; the File no longer closes it.
  int Release();
  // 0, or the error a late write failure (a full network share, say) reported on closing.
  int Close();

 private:
  int fd_ = -1;
  bool append_ = false;
};

enum class Kind { kRegular, kDirectory, kLink, kCharacterDevice, kOther };

// What tells one file from another: device and inode, or volume serial and file index.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  Kind kind = Kind::kOther;
  uint64_t size = 0;
  int64_t modified_ns = 0;  // since 1970-01-01 UTC
  FileId id;
  // POSIX owner and permission bits; 0 where the system keeps none (Windows).
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

struct OpenOptions {
  bool write = false;
  bool create = false;  // made when absent; never truncated here
  bool append = false;  // every write lands at the end, whole, also with other writers
  bool follow_links = true;
};

int Open(const std::string& path, const OpenOptions& options, File* out);
inline int OpenForReading(const std::string& path, File* out) {
  return Open(path, OpenOptions{}, out);
}

// The file open on `file`; `DescribePath` follows links only when asked.
int Describe(const File& file, FileInfo* out);
int DescribePath(const std::string& path, bool follow_links, FileInfo* out);

// Reads up to `n` bytes; `*got` 0 at the end of the file.
int ReadSome(const File& file, void* data, std::size_t n, std::size_t* got);
// Writes all `n` bytes, or reports why not (ENOSPC for a write that took nothing). `done`, when
// given, receives how many went in.
int WriteAll(int fd, const void* data, std::size_t n, std::size_t* done = nullptr);
// As above; a file opened for appending takes each write at its end in one piece, also with
// other processes and handles appending at the same time.
int WriteAll(const File& file, const void* data, std::size_t n, std::size_t* done = nullptr);
// Flushes the file's data to the disk.
int Sync(const File& file);
int Truncate(const File& file, uint64_t size);
// Opened without waiting, a FIFO or terminal is switched back to waiting writes.
int MakeBlocking(const File& file);

// An exclusive lock held until the file is closed; EWOULDBLOCK when another holder has it and
// `wait` is false. On Windows the lock covers a byte far past any data, so that it keeps other
// lockers out without keeping anyone from reading or writing the file.
int Lock(const File& file, bool wait);

// Creates a new file `prefix` + six letters or digits, for reading and writing, exclusively.
int MakeTemporary(const std::string& prefix, File* out, std::string* path);
// The permission bits a file made by the shell would get (POSIX: 0666 less the umask).
int SetDefaultMode(const File& file);
// The new file of a replacement takes the old one's owner (where this process may give it)
// and permission bits.
int TakeOwnerAndMode(const File& file, const FileInfo& old);
// Renames `from` over `to`, which may exist, and makes the rename itself durable.
int RenameOver(const std::string& from, const std::string& to);
// Makes the entries of `dir` durable (a rename into it, say). Windows does this within
// RenameOver.
void SyncFolder(const std::string& dir);
int RemoveFile(const std::string& path);
// 0 when this process may create files in `dir` / write `path` (ENOENT when it does not exist).
int CheckFolderWritable(const std::string& dir);
int CheckFileWritable(const std::string& path);
// A name under which the file open on `file` is reached: through /proc on Linux, its final
// path on Windows. "" when there is none.
std::string PathOf(const File& file);

// `dir` and `name` joined with "/", a separator on both systems, so that the names messages
// and logs quote read the same on Linux and Windows ("Sim/eeprom.bin", never "Sim\eeprom.bin").
// An empty `dir` gives `name`; a `dir` ending in a separator gets no second one.
std::string JoinPath(const std::string& dir, const std::string& name);

// Seeks `stream` to its end and tells the position there, as fseek and ftell do but as a 64-bit
// count also where `long` has 32 bits (Windows). -1 with errno set when either fails.
int64_t SeekEndAndTell(std::FILE* stream);

// The system's text for an errno-style code.
std::string ErrorText(int code);

}  // namespace os
