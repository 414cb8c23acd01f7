// files/files.h: the one way the program writes files. A new version of a
// file is written into a temporary file beside it, held (flock) while it is
// written, flushed to disk, and then renamed over the file in one step that
// keeps what the file was: its mode, owner, group, POSIX ACL and extended
// attributes; a symbolic link is followed and the file it names replaced
// only when the link is trusted (TrustedTarget), and a backup's name is
// never followed (LinkRule::kReplaceName).
// Until that rename the old file is untouched. A temporary file is always
// named ".NAME.tmp-XXXXXX" beside NAME; one that no live process holds is
// a leftover of an interrupted run, and RemoveLeftovers clears it.
// Every failure throws TransferError naming the file, with the system's
// reason in Spanish (ErrnoText); no English system text reaches the user.
//
// The same header serves Linux (the *_posix.cpp files) and Windows (the
// *_windows.cpp files), each split alike by job: descriptors, links and
// reading (files_*), temporary files (temporary_file_*), holds and the run
// lock (locks_*), folders and whole files (tree_*). A descriptor is the C
// runtime's on both: on Windows it stands for a Win32 handle opened with
// CreateFileW. An error number is an errno value, or on Windows a Win32
// error code as WindowsError gives it.
//
// Steps of one replace, which may be apart in time (a set of files is
// staged first, then renamed one after another):
//   TemporaryFile temp = TemporaryFile::Beside(target, {"el archivo X"});
//   temp.Write(bytes) ...;  temp.Finish();   // complete and on disk
//   temp.Replace();                         // in place of the target
//   SyncDirectory(temp.Directory()) ...     // the renames made durable
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivasto::files {

// What went wrong, in Spanish, for an error number: an errno value ("el
// disco está lleno") or a Win32 error code marked by WindowsError ("el
// archivo está abierto en otro programa"); a number without words of its
// own is "error del sistema N".
std::string ErrnoText(int error);

// A Win32 error code (GetLastError) as an error number, apart from every
// errno value.
constexpr int kWindowsErrorMark = 0x20000000;
constexpr int WindowsError(unsigned long code) {
  return kWindowsErrorMark | static_cast<int>(code & 0xFFFFFFF);
}
// Whether an error number says that the file or a folder on its way does
// not exist (ENOENT, or ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND).
bool IsMissing(int error);

// Owns a file descriptor; closes it quietly when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  // Closes the descriptor; returns the errno of a failed close, else 0.
  int Close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, through short writes and interruptions.
// Returns 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes) noexcept;

// Which file a name stood for when it was read: a file saved again by
// another program since then is another file (other inode, size or time).
struct FileIdentity {
  std::uint64_t device = 0;  // the volume's serial number on Windows
  std::uint64_t inode = 0;   // the file index on Windows
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of the open file `fd`; false when it cannot be read.
bool IdentityOf(int fd, FileIdentity& identity);
// The identity of the file `path` names (links followed). Returns 0 or the
// error number.
int IdentityOfPath(const std::filesystem::path& path, FileIdentity& identity);

// The file a path names once symbolic links are followed (the path itself
// when it is no link); the link's target need not exist. Throws for a
// chain of links that does not end (ELOOP).
std::filesystem::path FollowLinks(const std::filesystem::path& path);

// FollowLinks for a file the program reads or replaces, following only
// trusted links: a link is trusted when it belongs to the user running the
// program, or to the owner of what it points to (the rule the system applies
// to links in shared folders). Another user's link to a file that is not
// his, or to nothing, could make us read or overwrite that file: it throws
// TransferError naming the link, its owner and where it points.
std::filesystem::path TrustedTarget(const std::filesystem::path& path);

// Opens the file `path` names for reading, through trusted links only.
// `what` names it in messages ("el archivo /x/saga.xml", "la tabla SOLUC
// (/x/SOLUC.DBF)"). Throws TransferError "No se puede abrir WHAT: REASON."
// when it cannot be opened, and when it is no regular file: a folder, a
// pipe, a device, a socket, or a file of the system under /dev or /proc
// (the standard input among them). A pipe is never waited on.
UniqueFd OpenRegularFile(const std::filesystem::path& path, const std::string& what);

// Whether a new file written by this user can be given the owner and group
// of the file `path` names (links followed): the user may give files away,
// or owns it and belongs to its group. Where not, a replace would change
// them, and the file must be written in place (TemporaryFile::ReplaceInPlace).
bool ReplaceKeepsOwner(const std::filesystem::path& path);

// How a temporary file's target treats a symbolic link at its name.
enum class LinkRule {
  kFollowTrusted,  // the file a trusted link names is replaced (TrustedTarget)
  kReplaceName,    // whatever is at the name is replaced, a link itself (a backup)
};

// How the failures of one temporary file are worded: "No se puede <verb>
// <object>: <reason>.", the verb after the step that failed.
struct Wording {
  std::string object;              // "la tabla ASIGT (/zwork/ASIGT.DBF)", "el archivo /x/saga.xml"
  const char* create = "crear";    // making the temporary file
  const char* write = "escribir";  // writing, flushing, giving it metadata
  const char* replace = "reemplazar";  // putting it in place of the target
};

// The new version of `Target()`, being written beside it. Move-only; the
// destructor removes the file unless it has replaced the target.
class TemporaryFile {
 public:
  // Creates ".NAME.tmp-XXXXXX" beside the file `target` names (trusted
  // links followed, or the name itself for kReplaceName) with the mode of a
  // new file, and holds it. `wording` names the file in failure messages.
  static TemporaryFile Beside(const std::filesystem::path& target, Wording wording,
                              LinkRule rule = LinkRule::kFollowTrusted);
  // A temporary name beside `target` for the file `source` (links followed)
  // as it is: a second hard link, so that `source` may be replaced and the
  // old content stays under `target` after Replace. std::nullopt when the
  // file system cannot link the two (no hard links there, another volume,
  // too many links; on Windows also a refused link): then the caller copies
  // into Beside(target) instead. Any other failure (a full disk, a missing
  // folder) throws as Beside does.
  static std::optional<TemporaryFile> TryLinkBeside(const std::filesystem::path& source,
                                                    const std::filesystem::path& target,
                                                    Wording wording,
                                                    LinkRule rule = LinkRule::kFollowTrusted);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  ~TemporaryFile();

  // The descriptor to write to (-1 for a linked one or once finished).
  int Descriptor() const { return file_.Get(); }
  void Write(std::string_view bytes);
  // Flushes the content to disk and closes the writing descriptor; the
  // hold stays until Replace or destruction.
  void Finish();
  // Gives the new file `source`'s owner, group, mode, ACL and extended
  // attributes instead of the target's (a copy of another file).
  void TakeMetadataOf(const std::filesystem::path& source);
  // Throws "El archivo X ha cambiado ..." unless the target is still the
  // file `expected` (not replaced, moved or rewritten by another program).
  void CheckTargetIs(const FileIdentity& expected) const;
  // Renames the finished file over the target, with the target's metadata
  // (or that of TakeMetadataOf) unless it is a link of its source. When
  // `expected` is given, the target must still be that file: else it
  // throws "El archivo X ha cambiado ..." and the target keeps the other
  // program's version (see CheckTargetIs). The directory is not synced
  // (SyncDirectory).
  void Replace(const FileIdentity* expected = nullptr);
  // Instead of Replace, for a target whose owner or group a new file cannot
  // take (ReplaceKeepsOwner): the finished content is written over the
  // target's own file, which keeps its owner, group, mode, ACL and extended
  // attributes, then flushed to disk. Not atomic: the caller keeps a
  // complete backup first. `expected` as for Replace.
  void ReplaceInPlace(const FileIdentity* expected = nullptr);

  const std::filesystem::path& Path() const { return path_; }
  const std::filesystem::path& Target() const { return target_; }
  // The folder the target and the temporary file are in ("." for a bare name).
  std::filesystem::path Directory() const {
    return target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
  }
  // The identity the target has once replaced (valid after Finish).
  const FileIdentity& Identity() const { return identity_; }

  // Throws TransferError "No se puede <write verb> <object>: <reason>.".
  [[noreturn]] void Fail(int error) const;

 private:
  TemporaryFile() = default;
  // A temporary file of `target` (trusted links followed, or the name itself
  // for kReplaceName) that has no file yet: what Beside and TryLinkBeside
  // begin with.
  static TemporaryFile Begin(const std::filesystem::path& target, Wording wording, LinkRule rule);
  void Discard() noexcept;
  [[noreturn]] void Fail(const char* verb, int error) const;

  std::filesystem::path target_;
  std::filesystem::path path_;  // empty once renamed or removed
  Wording wording_;
  UniqueFd file_;  // open for writing until Finish
  UniqueFd hold_;  // the flock that tells the file is in use
  FileIdentity identity_;
  bool linked_ = false;
  bool metadataTaken_ = false;
  LinkRule rule_ = LinkRule::kFollowTrusted;
};

// Removes the temporary files of `target` (".NAME.tmp-XXXXXX" beside the
// file it names) that no live process holds: leftovers of a run that was
// cut short. Returns the paths removed; a file that cannot be removed is
// left and not reported.
std::vector<std::filesystem::path> RemoveLeftovers(const std::filesystem::path& target);

// The entries of `directory` whose names equal `fileName` ignoring the
// letter case of ASCII letters only, sorted by name (table names are
// ASCII: "ſ" is no "s"). Empty when there are none or the directory
// cannot be listed.
std::vector<std::filesystem::path> FindIgnoringAsciiCase(const std::filesystem::path& directory,
                                                         std::string_view fileName);

// Takes a shared hold on the open file `fd` without waiting, for a reader:
// a shared flock and a record read lock. Other readers may hold it too; false
// when a writer holds it (an exclusive flock or a write record lock), true
// when the hold is taken and on a file system without locks.
bool TryHoldShared(int fd);

// After TryHoldExclusively failed on `fd`: whether every hold in the way
// is a reader's hold as TryHoldShared takes it (a shared flock, open file
// description read locks), that is another transfer reading the file
// rather than another program working on it.
bool HeldOnlyByReaders(int fd);

// Takes an exclusive hold on the open file `fd` without waiting: a flock,
// and a record lock that keeps others from write-locking it. False when
// another open file holds it, by flock or by any POSIX record lock (fcntl or
// open file description lock: another program, or another handle of ours);
// true when the hold is taken, and on a file system without locks, where
// nobody can hold a file. Called again on a file it holds, it checks afresh
// for record locks that others took meanwhile (read locks can still come).
bool TryHoldExclusively(int fd);

// Flushes the directory entry changes of `directory` to disk. Returns the
// errno of a failure, else 0 (file systems that cannot sync directories are
// no failure).
int SyncDirectory(const std::filesystem::path& directory);

// Copies the bytes of the file `from` to the open file `to` (at its end);
// flushing them to disk is the caller's (a temporary file's Finish does it).
// Returns the errno of a failure, else 0.
int CopyFileTo(const std::filesystem::path& from, int to);

// Makes `to` (which must not exist) the same file as `from`: a hard link,
// or a copy where the file system cannot link the two. Returns the errno of
// a failure, else 0; a failed copy leaves no `to` behind.
int LinkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` and, for a folder, everything in it. Returns the errno of
// the first failure, else 0; a missing path is no failure.
int RemoveTree(const std::filesystem::path& path);

// The path as UTF-8 text for messages.
std::string PathText(const std::filesystem::path& path);
// The path that the UTF-8 text names (on Windows, std::filesystem would
// read a narrow string in the ANSI code page).
std::filesystem::path PathFromText(std::string_view text);
// The environment variable `name` as UTF-8; nullopt when it is not set.
std::optional<std::string> EnvironmentText(const char* name);

// --- Reading, names and the run lock ----------------------------------------

// Opens `path` for reading, sharing it with other readers and writers. A
// folder is EISDIR. Returns 0 or the error number.
int OpenForReading(const std::filesystem::path& path, UniqueFd& fd);

// Opens the table `path` for reading and holds it exclusively: on Linux
// TryHoldExclusively; on Windows the file is opened with share mode 0, so
// that no other program opens it while the hold lasts. `inUse` tells that
// another program holds or has the file open; then `fd` is what
// HeldOnlyByReaders asks (on Windows, open only when every other handle
// only reads and shares reading). Returns 0 or the error number of a
// failed open.
int OpenHeld(const std::filesystem::path& path, UniqueFd& fd, bool& inUse);

// A second descriptor of the open file `fd` in `copy`, for reading a file
// that this process holds: opening it again would meet our own hold (on
// Windows a file held with share mode 0 opens for nobody). Returns 0 or the
// error number.
int Duplicate(int fd, UniqueFd& copy);

// Reads up to `size` bytes at the file's position into `buffer`; `got` is
// 0 at the end. Returns 0 or the error number.
int ReadSome(int fd, void* buffer, std::size_t size, std::size_t& got);
// Reads up to `size` bytes at `offset`, as many as there are. Returns 0 or
// the error number.
int ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::size_t& got);
// Writes `bytes` at `offset`. Returns 0 or the error number.
int WriteAt(int fd, std::string_view bytes, std::uint64_t offset);
// Moves the file's position back to its start. Returns 0 or the error number.
int Rewind(int fd);

enum class FileKind { kMissing, kRegular, kDirectory, kOther };
// What `path` names, links followed. Returns 0 (kMissing for nothing
// there) or the error number of a failed look.
int KindOf(const std::filesystem::path& path, FileKind& kind);
// 0 when the program may create files in the folder `directory`, else the
// error number (ENOTDIR for something that is no folder).
int CheckWritableFolder(const std::filesystem::path& directory);

// Removes the file `path`. Returns 0 or the error number (IsMissing for a
// file that is not there).
int RemoveFile(const std::filesystem::path& path);

// The broken-down local time of `when`, with the system's time zone.
std::tm LocalTime(std::time_t when);
// This process's number, for names that another live run must not take.
long ProcessId();

// The run lock of a folder: held by one run that changes what is in it, or
// shared by runs that only read it. Another Brivasto run, on any system,
// sees it. On Linux it is a flock on the folder itself; on Windows a
// LockFileEx on the file "brivasto.lck" in the folder, which is the
// program's own and never taken for a table.
class FolderLock {
 public:
  enum class Mode { kShared, kExclusive };
  // Takes the lock without waiting. `busy` tells that another run holds
  // it. A folder where no lock can be taken (it cannot be opened, or its
  // file system has no locks) gives a lock that holds nothing.
  static FolderLock Take(const std::filesystem::path& directory, Mode mode, bool& busy);
  FolderLock() = default;

 private:
  UniqueFd fd_;
};

// ---------------------------------------------------------------------------
// Folders and whole files, for the export history. Each returns the errno
// of a failure, else 0.

// What a path names, a symbolic link not followed; kMissing also for a
// path that cannot be looked at.
enum class EntryKind { kMissing, kFile, kDirectory, kLink, kOther };
EntryKind KindOf(const std::filesystem::path& path);

// Makes the folder `path` in an existing folder (EEXIST when anything has
// that name).
int MakeDirectory(const std::filesystem::path& path);

// Gives `from` the name `to` in one step.
int RenameEntry(const std::filesystem::path& from, const std::filesystem::path& to);

// The names in `directory` ("." and ".." left out), in no order.
int ListDirectory(const std::filesystem::path& directory, std::vector<std::string>& names);

// Passes the bytes of the file (links followed) to `take`, a block at a
// time, until `take` returns an errno (then returned) instead of 0.
int ReadInBlocks(const std::filesystem::path& file,
                 const std::function<int(std::string_view)>& take);

// Creates `file`, which must not exist, with `content`, flushed to disk; a
// failure leaves no file.
int WriteNewFile(const std::filesystem::path& file, std::string_view content);

// Copies the file `from` (links followed) into `to`, which must not exist,
// flushed to disk; a failure leaves no `to`.
int CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to);

// When the file (links followed) was last written, in nanoseconds since
// 1970 by the file system's clock; std::nullopt when it cannot be read.
std::optional<std::int64_t> ModifiedTime(const std::filesystem::path& file);

}  // namespace brivasto::files
