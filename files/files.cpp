#include "files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "files/reasons.h"
#include "text/text.h"

namespace brivasto::files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporarySuffix = 6;  // the XXXXXX of mkstemp
// Links followed before a chain counts as endless (the kernel's own limit).
constexpr int kMaxLinks = 40;

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

FileIdentity IdentityFrom(const struct stat& status) {
  return {status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec),
          static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

// Follows `path`'s links; 0, or ELOOP for a chain that does not end.
int Follow(const fs::path& path, fs::path& resolved) {
  resolved = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(resolved, error)) return 0;
    const fs::path next = fs::read_symlink(resolved, error);
    if (error) return 0;
    resolved = next.is_absolute() ? next : resolved.parent_path() / next;
  }
  return ELOOP;
}

// The user `uid` by name ("ana (uid 1001)"), or by number alone.
std::string UserText(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

// Follows `path`'s trusted links as Follow does; throws for a link that is
// not trusted.
fs::path FollowTrusted(const fs::path& path) {
  fs::path resolved = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat link {};
    if (::lstat(resolved.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return resolved;
    std::error_code error;
    const fs::path next = fs::read_symlink(resolved, error);
    if (error) return resolved;
    const fs::path target = next.is_absolute() ? next : resolved.parent_path() / next;
    struct stat pointed {};
    const bool exists = ::lstat(target.c_str(), &pointed) == 0;
    if (link.st_uid != ::geteuid() && (!exists || pointed.st_uid != link.st_uid)) {
      ThrowUntrustedLink(PathText(resolved), UserText(link.st_uid), PathText(target),
                         exists ? UserText(pointed.st_uid) : std::string());
    }
    resolved = target;
  }
  throw TransferError("No se puede seguir el enlace " + PathText(path) + ": " + ErrnoText(ELOOP) +
                      ".");
}

// Why the file of `status` is no document or table to read; "" for a
// regular file.
std::string NotRegularReason(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return "";
  if (S_ISDIR(status.st_mode)) return NotRegularReason(NotRegular::kDirectory);
  if (S_ISFIFO(status.st_mode)) return NotRegularReason(NotRegular::kPipe);
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    return NotRegularReason(NotRegular::kDevice);
  }
  return NotRegularReason(NotRegular::kOther);
}

fs::path DirectoryOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

std::string TemporaryPrefix(const fs::path& target) {
  return "." + target.filename().string() + std::string(kTemporaryMark);
}

// Copies the extended attributes of `source` (the POSIX ACL among them,
// as "system.posix_acl_access") onto the open file `fd`. Returns 0 or the
// errno of a failure. Attributes that only the system may set (security,
// trusted) are copied where allowed and otherwise left to the system.
int CopyAttributes(const fs::path& source, int fd) {
  ssize_t size = ::listxattr(source.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? 0 : errno;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = ::listxattr(source.c_str(), names.data(), names.size());
  if (size < 0) return errno;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    const ssize_t length = ::getxattr(source.c_str(), name.c_str(), nullptr, 0);
    if (length < 0 && errno == ENODATA) continue;  // removed since it was listed
    if (length < 0) return errno;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t got = ::getxattr(source.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ENODATA) continue;
    if (got < 0) return errno;
    if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0) {
      const bool systemOnly = name.starts_with("security.") || name.starts_with("trusted.");
      if (systemOnly && (errno == EPERM || errno == ENOTSUP)) continue;
      return errno;
    }
  }
  return 0;
}

// A name ".NAME.tmp-XXXXXX" beside `target` that is not taken yet, for a
// hard link (mkstemp would create the file itself).
fs::path FreshTemporaryName(const fs::path& target) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string name = TemporaryPrefix(target);
  for (std::size_t i = 0; i < kTemporarySuffix; ++i) name += kLetters[pick(generator)];
  return DirectoryOf(target) / name;
}

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

bool IdentityOf(int fd, FileIdentity& identity) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  identity = IdentityFrom(status);
  return true;
}

fs::path FollowLinks(const fs::path& path) {
  fs::path resolved;
  if (const int error = Follow(path, resolved); error != 0) {
    throw TransferError("No se puede seguir el enlace " + PathText(path) + ": " + ErrnoText(error) +
                        ".");
  }
  return resolved;
}

fs::path TrustedTarget(const fs::path& path) { return FollowTrusted(path); }

UniqueFd OpenRegularFile(const fs::path& path, const std::string& what) {
  const auto fail = [&](const std::string& reason) {
    throw TransferError("No se puede abrir " + what + ": " + reason + ".");
  };
  // Every name on the way counts: /dev/stdin is a link into /proc, whose
  // links name open files rather than places on the disk. /dev/shm is the
  // one folder of ordinary files there (a memory file system).
  std::error_code error;
  fs::path hop = fs::absolute(path, error);
  if (error) hop = path;
  for (int hops = 0;; ++hops) {
    const std::string text = PathText(hop);
    if ((text.starts_with("/dev/") && !text.starts_with("/dev/shm/")) ||
        text.starts_with("/proc/")) {
      fail(NotRegularReason(NotRegular::kSystem));
    }
    struct stat link {};
    if (::lstat(hop.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (hops == kMaxLinks) fail(ErrnoText(ELOOP));
    const fs::path next = fs::read_symlink(hop, error);
    if (error) break;
    hop = next.is_absolute() ? next : hop.parent_path() / next;
  }
  const fs::path resolved = FollowTrusted(path);
  // O_NONBLOCK: opening a pipe would wait for a writer.
  UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) fail(ErrnoText(errno));
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) fail(ErrnoText(errno));
  if (const std::string reason = NotRegularReason(status); !reason.empty()) fail(reason);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail(ErrnoText(errno));
  return fd;
}

bool ReplaceKeepsOwner(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return true;  // a new file: nothing to keep
  if (::geteuid() == 0) return true;
  if (status.st_uid != ::geteuid()) return false;
  if (status.st_gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 &&
         std::find(groups.begin(), groups.begin() + got, status.st_gid) != groups.begin() + got;
}

// --- TemporaryFile -----------------------------------------------------------

TemporaryFile TemporaryFile::Beside(const fs::path& target, Wording wording, LinkRule rule) {
  TemporaryFile temp;
  temp.wording_ = std::move(wording);
  temp.rule_ = rule;
  const char* create = temp.wording_.create;
  temp.target_ = rule == LinkRule::kReplaceName ? target : FollowTrusted(target);
  std::string pattern =
      PathText(DirectoryOf(temp.target_) / (TemporaryPrefix(temp.target_) + "XXXXXX"));
  for (int attempt = 0;; ++attempt) {
    std::string name = pattern;
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.Valid()) temp.Fail(create, errno);
    temp.path_ = name;
    temp.file_ = std::move(fd);
    // Held from the start: a run that clears leftovers leaves it alone.
    while (::flock(temp.file_.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat status {};
    if (attempt < 10 && ::fstat(temp.file_.Get(), &status) == 0 && status.st_nlink == 0) {
      // Taken for a leftover and removed before the hold: another name.
      temp.file_.Close();
      temp.path_.clear();
      continue;
    }
    break;
  }
  // The hold outlives the writing descriptor, which Finish closes.
  temp.hold_ = UniqueFd(::fcntl(temp.file_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!temp.hold_.Valid()) temp.Fail(create, errno);
  // mkstemp makes the file private to its owner; a new file is as readable
  // as any other the user makes.
  if (::fchmod(temp.file_.Get(), NewFileMode()) != 0) temp.Fail(create, errno);
  return temp;
}

TemporaryFile TemporaryFile::LinkBeside(const fs::path& source, const fs::path& target,
                                        Wording wording, LinkRule rule) {
  TemporaryFile temp;
  temp.wording_ = std::move(wording);
  temp.linked_ = true;
  temp.rule_ = rule;
  const char* create = temp.wording_.create;
  temp.target_ = rule == LinkRule::kReplaceName ? target : FollowTrusted(target);
  const fs::path original = FollowTrusted(source);
  // The hold is on the file itself: the link shares it.
  temp.hold_ = UniqueFd(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
  if (!temp.hold_.Valid()) temp.Fail(create, errno);
  TryHoldExclusively(temp.hold_.Get());
  if (!IdentityOf(temp.hold_.Get(), temp.identity_)) temp.Fail(create, errno);
  for (int attempt = 0;; ++attempt) {
    const fs::path name = FreshTemporaryName(temp.target_);
    if (::link(original.c_str(), name.c_str()) == 0) {
      temp.path_ = name;
      return temp;
    }
    if (errno != EEXIST || attempt == 100) temp.Fail(create, errno);
  }
}

void TemporaryFile::Discard() noexcept {
  file_.Close();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  hold_.Close();
}

void TemporaryFile::Finish() {
  if (!file_.Valid()) return;
  if (::fsync(file_.Get()) != 0) Fail(errno);
  if (!IdentityOf(file_.Get(), identity_)) Fail(errno);
  if (const int error = file_.Close(); error != 0) Fail(error);
}

void TemporaryFile::TakeMetadataOf(const fs::path& source) {
  metadataTaken_ = true;
  struct stat status {};
  if (::stat(source.c_str(), &status) != 0) {
    if (errno == ENOENT) return;  // a new file: the mode of a new file
    Fail(errno);
  }
  const int fd = hold_.Get();
  // The owner first: changing it clears the set-user and set-group bits.
  // Keeping another user's ownership needs privileges; without them the
  // group is kept where the user belongs to it, and the file becomes ours.
  if (::fchown(fd, status.st_uid, status.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), status.st_gid);
  }
  if (::fchmod(fd, status.st_mode & 07777) != 0) Fail(errno);
  if (const int error = CopyAttributes(source, fd); error != 0) Fail(error);
}

void TemporaryFile::Replace(const FileIdentity* expected) {
  Finish();
  if (expected != nullptr) CheckTargetIs(*expected);
  struct stat status {};
  // A name replaced as it is keeps nothing of what a link there points to.
  const bool targetExists =
      (rule_ == LinkRule::kReplaceName ? ::lstat(target_.c_str(), &status)
                                       : ::stat(target_.c_str(), &status)) == 0;
  if (!linked_ && !metadataTaken_ && (!targetExists || S_ISREG(status.st_mode))) {
    TakeMetadataOf(target_);
  }
  if (targetExists && status.st_dev == identity_.device && status.st_ino == identity_.inode) {
    // The target is already this very file (a hard link of the source):
    // a rename would do nothing and leave the temporary name behind.
    Discard();
    return;
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) Fail(wording_.replace, errno);
  path_.clear();
  hold_.Close();
}

void TemporaryFile::ReplaceInPlace(const FileIdentity* expected) {
  Finish();
  if (expected != nullptr) CheckTargetIs(*expected);
  UniqueFd target(::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!target.Valid()) Fail(wording_.replace, errno);
  struct stat status {};
  if (::fstat(target.Get(), &status) != 0) Fail(wording_.replace, errno);
  if (!S_ISREG(status.st_mode)) Fail(wording_.replace, EINVAL);
  if (expected != nullptr && IdentityFrom(status) != *expected) CheckTargetIs(*expected);
  int error = CopyFileTo(path_, target.Get());
  if (error == 0 && ::ftruncate(target.Get(), static_cast<off_t>(identity_.size)) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(target.Get()) != 0) error = errno;
  if (error == 0 && !IdentityOf(target.Get(), identity_)) error = errno;
  if (const int closed = target.Close(); error == 0) error = closed;
  if (error != 0) Fail(wording_.replace, error);
  Discard();
}

// --- Leftovers and the directory -------------------------------------------------

std::vector<fs::path> RemoveLeftovers(const fs::path& target) {
  std::vector<fs::path> removed;
  fs::path resolved;
  if (Follow(target, resolved) != 0) return removed;
  const std::string prefix = TemporaryPrefix(resolved);
  std::error_code error;
  fs::directory_iterator entries(DirectoryOf(resolved), error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.size() != prefix.size() + kTemporarySuffix || !name.starts_with(prefix) ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     IsAsciiLetterOrDigit)) {
      continue;
    }
    const UniqueFd file(
        ::open(entries->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.Valid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    // Only a hold we get tells that no live process writes it; a file
    // system without locks tells nothing, and the file stays.
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlink(entries->path().c_str()) == 0) removed.push_back(entries->path());
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

std::vector<fs::path> FindIgnoringAsciiCase(const fs::path& directory, std::string_view fileName) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path& path = entries->path();
    if (EqualAsciiIgnoringCase(path.filename().string(), fileName)) found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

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

int SyncDirectory(const fs::path& directory) {
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return errno;
  if (::fsync(dir.Get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return dir.Close();
}

int CopyFileTo(const fs::path& from, int to) {
  return ReadInBlocks(from, [to](std::string_view block) { return WriteAll(to, block); });
}

int LinkOrCopy(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return 0;
  const int linkError = errno;
  // Only a file system that cannot link this pair falls back to a copy;
  // any other failure (a full disk, no permission) is the answer.
  if (linkError != EXDEV && linkError != EPERM && linkError != EMLINK && linkError != EOPNOTSUPP &&
      linkError != ENOSYS) {
    return linkError;
  }
  return CopyToNewFile(from, to);
}

int RemoveTree(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(status.st_mode)) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  }
  std::vector<fs::path> entries;
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return errno;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back(path / name);
    }
  }
  for (const auto& entry : entries) {
    if (const int error = RemoveTree(entry); error != 0) return error;
  }
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

std::string PathText(const fs::path& path) { return path.string(); }

EntryKind KindOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return EntryKind::kMissing;
  if (S_ISLNK(status.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(status.st_mode)) return EntryKind::kDirectory;
  if (S_ISREG(status.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

int MakeDirectory(const fs::path& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int RenameEntry(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int ListDirectory(const fs::path& directory, std::vector<std::string>& names) {
  names.clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return errno;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  return errno;
}

int ReadInBlocks(const fs::path& file, const std::function<int(std::string_view)>& take) {
  UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.Valid()) return errno;
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = ::read(source.Get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    if (const int error = take(std::string_view(block.data(), static_cast<std::size_t>(got)));
        error != 0) {
      return error;
    }
  }
}

int WriteNewFile(const fs::path& file, std::string_view content) {
  UniqueFd target(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!target.Valid()) return errno;
  int error = WriteAll(target.Get(), content);
  if (error == 0 && ::fsync(target.Get()) != 0) error = errno;
  if (const int closeError = target.Close(); error == 0) error = closeError;
  if (error != 0) ::unlink(file.c_str());
  return error;
}

int CopyToNewFile(const fs::path& from, const fs::path& to) {
  UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!target.Valid()) return errno;
  int error = CopyFileTo(from, target.Get());
  if (error == 0 && ::fsync(target.Get()) != 0) error = errno;
  if (const int closeError = target.Close(); error == 0) error = closeError;
  if (error != 0) ::unlink(to.c_str());
  return error;
}

std::optional<std::int64_t> ModifiedTime(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

}  // namespace brivasto::files
