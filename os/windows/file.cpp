#include "os/file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "os/windows/win_text.h"

namespace os {

namespace win {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

std::string Utf8(const wchar_t* wide, int length) {
  if (wide == nullptr || length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), n, nullptr, nullptr);
  if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

int ErrnoFrom(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

}  // namespace win

namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int64_t NsSinceEpoch(const FILETIME& ft) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - 116444736000000000LL) * 100;
}

int InfoOf(HANDLE h, bool link_allowed, FileInfo* out) {
  FileInfo info;
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_CHAR) {
    info.kind = Kind::kCharacterDevice;
    *out = info;
    return 0;
  }
  if (type != FILE_TYPE_DISK) {
    info.kind = Kind::kOther;  // a pipe
    *out = info;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION by{};
  if (!GetFileInformationByHandle(h, &by)) return win::LastErrno();
  if (link_allowed && (by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.kind = Kind::kLink;
  } else if ((by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = Kind::kDirectory;
  } else {
    info.kind = Kind::kRegular;
  }
  info.size = (static_cast<uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
  info.modified_ns = NsSinceEpoch(by.ftLastWriteTime);
  info.id = {by.dwVolumeSerialNumber,
             (static_cast<uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow};
  *out = info;
  return 0;
}

// Every file is shared for reading, writing and deleting, as a POSIX file is: a memory file
// being read must not keep a save from renaming over it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int Adopt(HANDLE h, int crt_flags, File* out, bool append = false) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return EMFILE;
  }
  *out = File(fd, append);
  return 0;
}

}  // namespace

File::~File() {
  if (fd_ >= 0) _close(fd_);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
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
  return _close(Release()) == 0 ? 0 : errno;
}

int Open(const std::string& path, const OpenOptions& options, File* out) {
  if (path.empty()) return ENOENT;
  // Appending alone (no general write access) makes the system put every write at the end of
  // the file in one piece, as O_APPEND does, also with other processes appending.
  DWORD access = GENERIC_READ;
  if (options.write) {
    // Read access as well: the append lock below needs it.
    access = options.append
                 ? (FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE)
                 : (GENERIC_WRITE | FILE_READ_ATTRIBUTES);
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;  // a folder opens, as on POSIX
  if (!options.follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  const HANDLE h = CreateFileW(win::Wide(path).c_str(), access, kShareAll, &inherit,
                               options.create ? OPEN_ALWAYS : OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::LastErrno();
  if (!options.follow_links) {
    BY_HANDLE_FILE_INFORMATION by{};
    if (GetFileInformationByHandle(h, &by) &&
        (by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(h);
      return ELOOP;  // what O_NOFOLLOW answers for a link
    }
  }
  // Not the C runtime's _O_APPEND: it seeks to the end and then writes, and another writer
  // can come between the two (WriteAll appends in one call instead).
  return Adopt(h, options.write ? _O_WRONLY : _O_RDONLY, out, options.append);
}

int Describe(const File& file, FileInfo* out) {
  const HANDLE h = HandleOf(file.fd());
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  return InfoOf(h, false, out);
}

int DescribePath(const std::string& path, bool follow_links, FileInfo* out) {
  if (path.empty()) return ENOENT;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE h = CreateFileW(win::Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::LastErrno();
  const int code = InfoOf(h, !follow_links, out);
  CloseHandle(h);
  return code;
}

int ReadSome(const File& file, void* data, std::size_t n, std::size_t* got) {
  const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
  const int r = _read(file.fd(), data, chunk);
  if (r < 0) return errno;
  *got = static_cast<std::size_t>(r);
  return 0;
}

int WriteAll(int fd, const void* data, std::size_t n, std::size_t* done) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t written = 0;
  int code = 0;
  while (written < n) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n - written, 1u << 30));
    const int w = _write(fd, bytes + written, chunk);
    if (w < 0) {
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

int WriteAll(const File& file, const void* data, std::size_t n, std::size_t* done) {
  if (!file.append()) return WriteAll(file.fd(), data, n, done);
  const HANDLE h = HandleOf(file.fd());
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  // Writers that append take turns through a lock on a byte of their own far past any data
  // (not the one Lock() takes): where the system's end-of-file write is not one step (wine
  // finds the end, then writes there), two writers could otherwise land on the same end.
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFDu;
  turn.OffsetHigh = 0x7FFFFFFFu;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) return win::LastErrno();
  const auto* bytes = static_cast<const char*>(data);
  std::size_t written = 0;
  int code = 0;
  while (written < n) {
    // Both offsets all ones: the system writes at the end of the file as it is at that moment,
    // the whole write in one piece.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFFu;
    at_end.OffsetHigh = 0xFFFFFFFFu;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - written, 1u << 30));
    DWORD w = 0;
    if (!WriteFile(h, bytes + written, chunk, &w, &at_end)) {
      code = win::LastErrno();
      break;
    }
    if (w == 0) {
      code = ENOSPC;
      break;
    }
    written += w;
  }
  UnlockFileEx(h, 0, 1, 0, &turn);
  if (done != nullptr) *done = written;
  return code;
}

int Sync(const File& file) {
  return _commit(file.fd()) == 0 ? 0 : errno;
}

int Truncate(const File& file, uint64_t size) {
  return _chsize_s(file.fd(), static_cast<long long>(size));
}

int MakeBlocking(const File&) {
  return 0;  // nothing was opened without waiting
}

int Lock(const File& file, bool wait) {
  const HANDLE h = HandleOf(file.fd());
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(h, flags, 0, 1, 0, &at)) return 0;
  return win::LastErrno();
}

int MakeTemporary(const std::string& prefix, File* out, std::string* path) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[letter(pick)];
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    const HANDLE h = CreateFileW(win::Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                 &inherit, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return win::ErrnoFrom(error);
    }
    *path = std::move(name);
    return Adopt(h, _O_RDWR, out);
  }
  return EEXIST;
}

// A new file takes the access rules its folder hands down, the rules the file it replaces
// had unless someone changed them; there are no permission bits to carry over.
int SetDefaultMode(const File&) {
  return 0;
}

int TakeOwnerAndMode(const File&, const FileInfo&) {
  return 0;
}

int RenameOver(const std::string& from, const std::string& to) {
  // rename() refuses an existing target on Windows; write-through returns only once the
  // rename is on the disk, which POSIX gets from flushing the folder.
  if (MoveFileExW(win::Wide(from).c_str(), win::Wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return win::LastErrno();
}

void SyncFolder(const std::string&) {}

int RemoveFile(const std::string& path) {
  return DeleteFileW(win::Wide(path).c_str()) ? 0 : win::LastErrno();
}

// Windows grants writes through access lists a process can only fully test by writing; what
// is checked here is what can be known without side effects: the folder exists, and the
// file is not marked read-only. A save that is refused all the same is reported by the save.
int CheckFolderWritable(const std::string& dir) {
  const DWORD attributes = GetFileAttributesW(win::Wide(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win::LastErrno();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

int CheckFileWritable(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win::Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win::LastErrno();
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES : 0;
}

std::string PathOf(const File& file) {
  const HANDLE h = HandleOf(file.fd());
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return {};
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      // "\\?\C:\..." is the long form of "C:\...".
      if (buffer.rfind(L"\\\\?\\", 0) == 0) buffer.erase(0, 4);
      return win::Utf8(buffer.c_str(), static_cast<int>(buffer.size()));
    }
    buffer.resize(n);
  }
  return {};
}

int64_t SeekEndAndTell(std::FILE* stream) {
  if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
  return _ftelli64(stream);
}

std::string ErrorText(int code) {
  char buffer[256] = {};
  if (strerror_s(buffer, sizeof buffer, code) != 0) return "Unknown error";
  return buffer;
}

}  // namespace os
