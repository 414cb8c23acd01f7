// Temporary files on Linux: made by mkstemp and held by flock, given the
// target's owner, mode, ACL and extended attributes, renamed over it; and
// the leftovers that interrupted runs left.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files/files.h"
#include "files/posix.h"
#include "files/shared.h"

namespace brivasto::files {
namespace fs = std::filesystem;

namespace {

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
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

}  // namespace

TemporaryFile TemporaryFile::Beside(const fs::path& target, Wording wording, LinkRule rule) {
  TemporaryFile temp = Begin(target, std::move(wording), rule);
  const char* create = temp.wording_.create;
  const std::string pattern =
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

int HoldForLink(const fs::path& original, UniqueFd& hold, FileIdentity& identity) {
  hold = UniqueFd(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
  if (!hold.Valid()) return errno;
  TryHoldExclusively(hold.Get());
  return IdentityOf(hold.Get(), identity) ? 0 : errno;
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

std::vector<fs::path> RemoveLeftovers(const fs::path& target) {
  std::vector<fs::path> removed;
  fs::path resolved;
  if (Follow(target, resolved) != 0) return removed;
  std::error_code error;
  fs::directory_iterator entries(DirectoryOf(resolved), error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (!IsTemporaryNameOf(entries->path().filename().native(), resolved)) continue;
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

}  // namespace brivasto::files
