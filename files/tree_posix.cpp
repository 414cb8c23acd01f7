// Folders and whole files on Linux, for the export history and the sync of
// a folder after renames.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/shared.h"

namespace brivasto::files {
namespace fs = std::filesystem;

namespace {

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

}  // namespace

// Uses stat, so links are followed and a link to a folder counts as kDirectory. A missing path,
// including a link whose target is gone, is not an error: `kind` becomes kMissing and 0 is
// returned. Any other stat failure returns its errno and leaves `kind` as it was.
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

// Unlike the overload above, lstat looks at the entry itself, so a symbolic link is kLink whatever
// it names. Every failure, not only ENOENT, gives kMissing.
EntryKind KindOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return EntryKind::kMissing;
  if (S_ISLNK(status.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(status.st_mode)) return EntryKind::kDirectory;
  if (S_ISREG(status.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

// The checks run in order: a stat error first, then ENOENT for a missing path, then ENOTDIR for
// anything else that is not a folder. Last comes access(W_OK), which checks against the real user
// and group IDs.
int CheckWritableFolder(const fs::path& directory) {
  FileKind kind = FileKind::kMissing;
  if (const int error = KindOf(directory, kind); error != 0) return error;
  if (kind == FileKind::kMissing) return ENOENT;
  if (kind != FileKind::kDirectory) return ENOTDIR;
  return ::access(directory.c_str(), W_OK) == 0 ? 0 : errno;
}

int SyncDirectory(const fs::path& directory) {
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return errno;
  // EINVAL and EROFS are taken as success, so a file system that cannot sync a folder, or is
  // read-only, does not fail the caller. The close error then decides the result.
  if (::fsync(dir.Get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return dir.Close();
}

// The umask narrows mode 0777. An existing path gives EEXIST.
int MakeDirectory(const fs::path& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int RenameEntry(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

// EEXIST when `to` exists; EXDEV when the two paths are on different file systems.
int MakeHardLink(const fs::path& from, const fs::path& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int ListDirectory(const fs::path& directory, std::vector<std::string>& names) {
  names.clear();
  const DirPtr dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return errno;
  // readdir returns null both at the end and on failure. Clearing errno before each call tells the
  // two apart: a clean end leaves 0.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  return errno;
}

// lstat keeps links from being followed, so a link to a folder is unlinked, not emptied. ENOENT at
// any step counts as done, so an entry removed meanwhile is not an error.
int RemoveTree(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(status.st_mode)) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  }
  // The names are gathered and the stream closed before recursing. Only one folder stream is open
  // at a time, and no folder is read while its entries are removed.
  std::vector<fs::path> entries;
  {
    const DirPtr dir(::opendir(path.c_str()), ::closedir);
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

int ReadInBlocks(const fs::path& file, const std::function<int(std::string_view)>& take) {
  UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.Valid()) return errno;
  // One 64 KiB block is reused for every read. Each view passed to `take` is valid only until the
  // next read. End of file returns 0; the first nonzero error from read or `take` stops the loop.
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
  // O_EXCL refuses an existing file with EEXIST instead of overwriting it. Once the file exists,
  // any later failure unlinks the partial file. The close error counts only when nothing failed
  // before it.
  UniqueFd target(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!target.Valid()) return errno;
  int error = WriteAll(target.Get(), content);
  if (error == 0 && ::fsync(target.Get()) != 0) error = errno;
  if (const int closeError = target.Close(); error == 0) error = closeError;
  if (error != 0) ::unlink(file.c_str());
  return error;
}

int CopyToNewFile(const fs::path& from, const fs::path& to) {
  // Follows the same steps as WriteNewFile, with the content streamed from `from` through
  // CopyFileTo.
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
  // Nanoseconds, from the seconds and nanoseconds of the modification time: tv_sec 2 and tv_nsec
  // 500 give 2000000500. Links are followed, and nullopt comes back when stat fails.
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

}  // namespace brivasto::files
