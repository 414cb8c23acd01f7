// Holds on Linux: a flock with a record read lock beside it on a table,
// and a flock on the folder for the run lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/files.h"

namespace brivasto::files {
namespace fs = std::filesystem;

namespace {

// Takes the flock `operation` (LOCK_SH or LOCK_EX) on `fd` without waiting,
// then a read lock of our own over the whole file: it coexists with other
// readers' and keeps programs that lock records (fcntl, as Wine does for a
// Windows program's locked file) from write-locking the file while we hold
// it. False when either is refused; `recordLocks` false on a file system
// without record locks.
bool TakeHold(int fd, int operation, bool& recordLocks) {
  recordLocks = true;
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    break;  // no flock here; record locks may still be
  }
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    recordLocks = false;
    break;
  }
  return true;
}

// The first record lock of others that a write lock over `fd`'s whole file
// would meet: read locks included, our own lock on this open file never.
// l_type is F_UNLCK for none (also when the system cannot tell); l_pid is
// -1 for an open file description lock.
struct flock LockInTheWay(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) lock.l_type = F_UNLCK;
  return lock;
}

}  // namespace

bool TryHoldShared(int fd) {
  bool recordLocks = true;
  if (!TakeHold(fd, LOCK_SH, recordLocks)) return false;
  if (!recordLocks) return true;
  // Another program's record lock, even a read lock, says it works on the
  // file; the open file description locks of other readers like us (their
  // owner shows as -1) do not.
  const struct flock lock = LockInTheWay(fd);
  return lock.l_type == F_UNLCK || lock.l_pid == -1;
}

bool HeldOnlyByReaders(int fd) {
  while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;  // an exclusive flock
    break;
  }
  const struct flock lock = LockInTheWay(fd);
  return lock.l_type == F_UNLCK || (lock.l_type == F_RDLCK && lock.l_pid == -1);
}

bool TryHoldExclusively(int fd) {
  bool recordLocks = true;
  if (!TakeHold(fd, LOCK_EX, recordLocks)) return false;
  // Asking for a write lock finds any lock of others, read locks included;
  // so asking again later is a fresh check.
  return !recordLocks || LockInTheWay(fd).l_type == F_UNLCK;
}

int OpenHeld(const fs::path& path, UniqueFd& fd, bool& inUse) {
  fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  inUse = !TryHoldExclusively(fd.Get());
  return 0;
}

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

}  // namespace brivasto::files
