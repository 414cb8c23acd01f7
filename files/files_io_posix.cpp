// The reading, naming and locking calls of files.h on Linux.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/files.h"

namespace brivasto::files {
namespace fs = std::filesystem;

// Fills `identity` from stat on the path, so links are followed and the identity is that of the
// file they name. On failure errno is returned and `identity` is left unchanged.
int IdentityOfPath(const fs::path& path, FileIdentity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  identity = {status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size),
              static_cast<std::int64_t>(status.st_mtim.tv_sec),
              static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
  return 0;
}

// A path that opens but is a directory comes back as EISDIR with `fd` closed. When fstat fails,
// the open descriptor stays in `fd` and the errno is returned.
int OpenForReading(const fs::path& path, UniqueFd& fd) {
  fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) {
    fd.Close();
    return EISDIR;
  }
  return 0;
}

// Only the open itself is reported as a failure. `inUse` is true when TryHoldExclusively on the
// new descriptor returns false.
int OpenHeld(const fs::path& path, UniqueFd& fd, bool& inUse) {
  fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  inUse = !TryHoldExclusively(fd.Get());
  return 0;
}

// Retries only on EINTR. A return of 0 with `got` 0 means end of file, and a short count is
// returned as it is, without another read.
int ReadSome(int fd, void* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int Duplicate(int fd, UniqueFd& copy) {
  copy = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  return copy.Valid() ? 0 : errno;
}

// Loops until `size` bytes are read or pread returns 0, so a `got` below `size` with 0 returned
// means end of file. For example, 100 bytes asked at offset 950 of a 1000-byte file give got 50.
// pread leaves the descriptor's position unchanged.
int ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n =
        ::pread(fd, static_cast<char*>(buffer) + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// A pwrite that returns 0 would make the loop spin forever, so it is reported as EIO.
int WriteAt(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

// lseek returns the new offset, so 0 is the only success.
int Rewind(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno; }

// Only a missing path is not an error: it gives kMissing and returns 0. stat follows links, so a
// link to a directory is kDirectory.
int KindOf(const fs::path& path, FileKind& kind) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return errno;
    kind = FileKind::kMissing;
    return 0;
  }
  kind = S_ISREG(status.st_mode)   ? FileKind::kRegular
         : S_ISDIR(status.st_mode) ? FileKind::kDirectory
                                   : FileKind::kOther;
  return 0;
}

// access checks write permission for the real user of the process.
int CheckWritableFolder(const fs::path& directory) {
  FileKind kind = FileKind::kMissing;
  if (const int error = KindOf(directory, kind); error != 0) return error;
  if (kind == FileKind::kMissing) return ENOENT;
  if (kind != FileKind::kDirectory) return ENOTDIR;
  return ::access(directory.c_str(), W_OK) == 0 ? 0 : errno;
}

int RemoveFile(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

// The result of localtime_r is not checked; if it fails, the zeroed tm is returned.
std::tm LocalTime(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

long ProcessId() { return static_cast<long>(::getpid()); }

// On EWOULDBLOCK `busy` is set and the returned lock holds no descriptor, as when the directory
// cannot be opened. LOCK_NB keeps flock from waiting. Any other flock error leaves the lock
// holding the directory's descriptor without a flock on it.
FolderLock FolderLock::Take(const fs::path& directory, Mode mode, bool& busy) {
  busy = false;
  FolderLock lock;
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return lock;
  const int operation = (mode == Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (::flock(dir.Get(), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      busy = true;
      return lock;
    }
    break;  // a file system without locks: nobody can hold it
  }
  lock.fd_ = std::move(dir);
  return lock;
}

fs::path PathFromText(std::string_view text) { return fs::path(std::string(text)); }

std::optional<std::string> EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace brivasto::files
