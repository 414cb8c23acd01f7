// files.h on Linux: descriptors, paths and links, opening and reading files.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "files/files.h"
#include "files/posix.h"
#include "files/reasons.h"
#include "files/shared.h"
#include "text/text.h"

namespace brivasto::files {
namespace fs = std::filesystem;

namespace {

// The user `uid` by name ("ana (uid 1001)"), or by number alone.
std::string UserText(uid_t uid) {
  // getpwuid_r works in a fixed 4096-byte buffer. An entry that does not fit, or a uid with no
  // entry, falls back to "uid N".
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

// Why the file of `status` is no document or table to read; "" for a
// regular file.
std::string NotRegularReason(const struct stat& status) {
  // The tests run in order. Sockets and links, which match none of them, land in kOther.
  if (S_ISREG(status.st_mode)) return "";
  if (S_ISDIR(status.st_mode)) return NotRegularReason(NotRegular::kDirectory);
  if (S_ISFIFO(status.st_mode)) return NotRegularReason(NotRegular::kPipe);
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    return NotRegularReason(NotRegular::kDevice);
  }
  return NotRegularReason(NotRegular::kOther);
}

}  // namespace

// The identity is the device, the inode, the size and the modification time in seconds and
// nanoseconds. A file replaced by rename gets a new inode, so its identity differs even when its
// size and time match.
FileIdentity IdentityFrom(const struct stat& status) {
  return {status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec),
          static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

// Follows one link per hop, for at most kMaxLinks+1 hops. A relative target is taken from the
// link's folder. A failed check or read stops early with 0 returned and `resolved` at the last hop
// reached. ELOOP comes back only after every hop was a link, and the final target is then never
// looked at.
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

// --- Descriptors --------------------------------------------------------------

int UniqueFd::Close() {
  // std::exchange sets fd_ to -1 before close, so a failed close is not retried and a second Close
  // returns 0.
  if (fd_ < 0) return 0;
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

// A write of 0 bytes is taken as a full disk (ENOSPC), so the loop cannot spin.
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

int Duplicate(int fd, UniqueFd& copy) {
  copy = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  return copy.Valid() ? 0 : errno;
}

// Works on the open descriptor, so it names the file that was opened even if its name now points
// elsewhere.
bool IdentityOf(int fd, FileIdentity& identity) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  identity = IdentityFrom(status);
  return true;
}

int IdentityOfPath(const fs::path& path, FileIdentity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  identity = IdentityFrom(status);
  return 0;
}

// --- Links ----------------------------------------------------------------------

fs::path TrustedTarget(const fs::path& path) {
  // Checks each hop. A link is trusted when the effective user owns it, or when its target exists
  // and has the link's owner. Otherwise ThrowUntrustedLink is called, with an empty owner text for
  // a missing target. Example: seen by uid 1000, a link owned by uid 1001 that points to a file of
  // uid 1001 passes, while the same link pointing to a file of uid 0 throws.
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
  // Reached only after kMaxLinks+1 hops that were all links.
  throw TransferError("No se puede seguir el enlace " + PathText(path) + ": " + ErrnoText(ELOOP) +
                      ".");
}

// --- Opening and reading --------------------------------------------------------

UniqueFd OpenRegularFile(const fs::path& path, const std::string& what) {
  const auto fail = [&](const std::string& reason) {
    throw TransferError("No se puede abrir " + what + ": " + reason + ".");
  };
  // Every name on the way counts: /dev/stdin is a link into /proc, whose
  // links name open files rather than places on the disk. /dev/shm is the
  // one folder of ordinary files there (a memory file system).
  std::error_code error;
  // Made absolute so that the prefix test below sees the full path of a relative name as well.
  fs::path hop = fs::absolute(path, error);
  if (error) hop = path;
  // Walks the same hops as TrustedTarget, but tests each name against the /dev/ and /proc/
  // prefixes before following it. A link whose target lies under /proc is therefore refused by its
  // name alone.
  for (int hops = 0;; ++hops) {
    const std::string text = PathText(hop);
    if ((text.starts_with("/dev/") && !text.starts_with("/dev/shm/")) ||
        text.starts_with("/proc/")) {
      fail(NotRegularReason(NotRegular::kSystem));
    }
    struct stat link {};
    if (::lstat(hop.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    // A link still found at hop kMaxLinks fails with ELOOP.
    if (hops == kMaxLinks) fail(ErrnoText(ELOOP));
    const fs::path next = fs::read_symlink(hop, error);
    if (error) break;
    hop = next.is_absolute() ? next : hop.parent_path() / next;
  }
  // The ownership of the links is checked separately, starting again from the path as given.
  const fs::path resolved = TrustedTarget(path);
  // O_NONBLOCK: opening a pipe would wait for a writer.
  UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) fail(ErrnoText(errno));
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) fail(ErrnoText(errno));
  // The type is read from the open descriptor, so it is the type of what was actually opened.
  if (const std::string reason = NotRegularReason(status); !reason.empty()) fail(reason);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  // Blocking mode is restored once the file is known to be regular, so later reads wait as usual.
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail(ErrnoText(errno));
  return fd;
}

// A directory can be opened read-only, so it is refused only after fstat, and its descriptor is
// closed.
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

// Stops early only at end of file, shown by pread returning 0, and EINTR is retried. The position
// of `fd` is left unchanged.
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

// Each pwrite continues at the advanced offset. A write of 0 bytes is reported as EIO so the loop
// ends.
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

int Rewind(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno; }

// --- Names, owners and the process ----------------------------------------------

bool ReplaceKeepsOwner(const fs::path& path) {
  // Returns true when the file is missing, when the effective user is root, or when the effective
  // user owns the file and its group is the effective group or one of the supplementary groups.
  // Example: a file of uid 1000 and gid 50, with euid 1000, egid 1000 and groups {50}, gives true.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return true;  // a new file: nothing to keep
  if (::geteuid() == 0) return true;
  if (status.st_uid != ::geteuid()) return false;
  if (status.st_gid == ::getegid()) return true;
  // getgroups(0) only returns the count. The second call may return fewer, so only the first `got`
  // entries are searched.
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 &&
         std::find(groups.begin(), groups.begin() + got, status.st_gid) != groups.begin() + got;
}

// A folder that cannot be listed, or an error partway through, gives the names found so far. The
// result is sorted so callers always get the same order.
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

// On POSIX the path's bytes are passed through unchanged.
std::string PathText(const fs::path& path) { return path.string(); }

fs::path PathFromText(std::string_view text) { return fs::path(std::string(text)); }

std::optional<std::string> EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

long ProcessId() { return static_cast<long>(::getpid()); }

}  // namespace brivasto::files
