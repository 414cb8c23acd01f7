// files.h on Windows. Paths are wide, and long ones (past the old limit of
// 260 characters) go to the system with the "\\?\" prefix. A new version of
// a file is written beside it, flushed (FlushFileBuffers) and put in place
// by ReplaceFileW, which keeps the target's ACL, attributes and alternate
// streams, or by MoveFileExW with write-through for a new file. A table is
// held exclusively by opening it with share mode 0: while the hold lasts no
// other program opens it, and a table another program has open cannot be
// held. Reparse points (symbolic links, junctions) count as links.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the headers below need its types.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <utility>

#include "files/files.h"
#include "files/reasons.h"
#include "text/text.h"

namespace brivasto::files {
namespace fs = std::filesystem;

namespace {

constexpr std::wstring_view kTemporaryMark = L".tmp-";
constexpr std::size_t kTemporarySuffix = 6;
// The file of the run lock, in the folder it locks.
constexpr wchar_t kLockFileName[] = L"brivasto.lck";

int LastError() { return WindowsError(::GetLastError()); }

// The path as the system wants it: absolute, with backslashes, and past
// 247 characters (the longest folder name the old calls take) with the
// "\\?\" prefix, which lifts the limit of 260.
std::wstring Native(const fs::path& path) {
  std::error_code error;
  fs::path full = fs::absolute(path, error);
  if (error) full = path;
  std::wstring text = full.lexically_normal().make_preferred().native();
  if (text.size() < 248 || text.starts_with(L"\\\\?\\")) return text;
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

// The path as written, without the prefix Native or the system added.
fs::path Plain(std::wstring text) {
  if (text.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + text.substr(8));
  if (text.starts_with(L"\\\\?\\")) return fs::path(text.substr(4));
  return fs::path(text);
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A C runtime descriptor for `handle`, which it then owns; closes the
// handle and gives -1 when the runtime has no descriptor left.
int DescriptorFor(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

// Opens `path`; 0 or the error number. `fd` owns the handle.
int Open(const fs::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
         UniqueFd& fd) {
  const HANDLE handle =
      ::CreateFileW(Native(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  fd = UniqueFd(DescriptorFor(handle, (access & GENERIC_WRITE) != 0 ? 0 : _O_RDONLY));
  return fd.Valid() ? 0 : EMFILE;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Between 1601, where a FILETIME counts from, and 1970, in 100 ns.
constexpr std::int64_t kFileTimeTo1970 = 116444736000000000;

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  const std::int64_t written =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime) -
      kFileTimeTo1970;
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
          static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow),
          written / 10000000, (written % 10000000) * 100};
}

bool IsReparsePoint(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(Native(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Follows `path`'s reparse points to the file they name; 0, or an error
// number for a chain that does not end. A link whose target is missing
// stays as it is.
int Follow(const fs::path& path, fs::path& resolved) {
  resolved = path;
  if (!IsReparsePoint(path)) return 0;
  const HANDLE handle = ::CreateFileW(Native(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_CANT_RESOLVE_FILENAME ? WindowsError(error) : 0;
  }
  std::wstring text(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()), 0);
    if (length == 0) break;
    if (length < text.size()) {
      text.resize(length);
      resolved = Plain(text);
      break;
    }
    text.resize(length + 1);
  }
  ::CloseHandle(handle);
  return 0;
}

fs::path DirectoryOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

std::wstring TemporaryPrefix(const fs::path& target) {
  return L"." + target.filename().native() + std::wstring(kTemporaryMark);
}

// A name ".NAME.tmp-XXXXXX" beside `target`.
fs::path FreshTemporaryName(const fs::path& target) {
  static constexpr wchar_t kLetters[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kLetters) - 2);
  std::wstring name = TemporaryPrefix(target);
  for (std::size_t i = 0; i < kTemporarySuffix; ++i) name += kLetters[pick(generator)];
  return DirectoryOf(target) / name;
}

bool IsAsciiLetterOrDigit(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
}

// The names in `directory` ("." and ".." left out); empty when it cannot
// be listed.
std::vector<std::wstring> NamesIn(const fs::path& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((Native(directory) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

std::string Utf8Of(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// The owner of what is at `path`, a reparse point itself rather than what
// it names, as a SID's bytes; empty when it cannot be read.
std::vector<unsigned char> OwnerOf(const fs::path& path) {
  std::vector<unsigned char> sid;
  const HANDLE handle =
      ::CreateFileW(Native(path).c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return sid;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
      owner != nullptr && ::IsValidSid(owner)) {
    const auto* bytes = static_cast<const unsigned char*>(owner);
    sid.assign(bytes, bytes + ::GetLengthSid(owner));
  }
  if (descriptor != nullptr) ::LocalFree(descriptor);
  ::CloseHandle(handle);
  return sid;
}

// Whether the SID is this process's user or the owner it gives new files
// (the Administrators group for an elevated program).
bool IsOurs(const std::vector<unsigned char>& sid) {
  if (sid.empty()) return false;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  bool ours = false;
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
    PSID mine = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                  : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (::EqualSid(mine, const_cast<unsigned char*>(sid.data()))) ours = true;
  }
  ::CloseHandle(token);
  return ours;
}

// "DOMINIO\usuario", or the SID's text when it names nobody known.
std::string OwnerText(const std::vector<unsigned char>& sid) {
  if (sid.empty()) return "un propietario desconocido";
  PSID id = const_cast<unsigned char*>(sid.data());
  wchar_t name[256] = {}, domain[256] = {};
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use{};
  if (::LookupAccountSidW(nullptr, id, name, &nameSize, domain, &domainSize, &use)) {
    return Utf8Of(std::wstring(domain) + L"\\" + name);
  }
  wchar_t* text = nullptr;
  std::string out = "SID desconocido";
  if (::ConvertSidToStringSidW(id, &text)) {
    out = Utf8Of(text);
    ::LocalFree(text);
  }
  return out;
}

// Follows `path`'s reparse points as Follow does, when trusted: the link
// is ours, or its owner owns what it names. Throws otherwise.
fs::path FollowTrusted(const fs::path& path) {
  fs::path resolved;
  if (const int error = Follow(path, resolved); error != 0) {
    throw TransferError("No se puede seguir el enlace " + PathText(path) + ": " + ErrnoText(error) +
                        ".");
  }
  if (resolved == path) return resolved;
  const std::vector<unsigned char> link = OwnerOf(path);
  if (IsOurs(link)) return resolved;
  const bool exists = ::GetFileAttributesW(Native(resolved).c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::vector<unsigned char> pointed =
      exists ? OwnerOf(resolved) : std::vector<unsigned char>();
  if (exists && !link.empty() && link == pointed) return resolved;
  ThrowUntrustedLink(PathText(path), OwnerText(link), PathText(resolved),
                     exists ? OwnerText(pointed) : std::string());
}

}  // namespace

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  return ::_close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view bytes) noexcept {
  const HANDLE handle = HandleOf(fd);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return LastError();
    if (written == 0) return WindowsError(ERROR_DISK_FULL);
    bytes.remove_prefix(written);
  }
  return 0;
}

bool IdentityOf(int fd, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(HandleOf(fd), &info)) return false;
  identity = IdentityFrom(info);
  return true;
}

int IdentityOfPath(const fs::path& path, FileIdentity& identity) {
  const HANDLE handle = ::CreateFileW(Native(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = ::GetFileInformationByHandle(handle, &info);
  const int error = read ? 0 : LastError();
  ::CloseHandle(handle);
  if (read) identity = IdentityFrom(info);
  return error;
}

fs::path FollowLinks(const fs::path& path) {
  fs::path resolved;
  if (const int error = Follow(path, resolved); error != 0) {
    throw TransferError("No se puede seguir el enlace " + PathText(path) + ": " + ErrnoText(error) +
                        ".");
  }
  return resolved;
}

// --- TemporaryFile -----------------------------------------------------------

TemporaryFile TemporaryFile::Beside(const fs::path& target, Wording wording, LinkRule rule) {
  TemporaryFile temp;
  temp.wording_ = std::move(wording);
  temp.rule_ = rule;
  const char* create = temp.wording_.create;
  temp.target_ = rule == LinkRule::kReplaceName ? target : FollowTrusted(target);
  for (int attempt = 0;; ++attempt) {
    const fs::path name = FreshTemporaryName(temp.target_);
    // Shared for reading and deleting only: a run that clears leftovers
    // opens it with share mode 0, which fails while this handle lives.
    const int error = Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, temp.file_);
    if (error == 0) {
      temp.path_ = name;
      break;
    }
    if ((error != WindowsError(ERROR_FILE_EXISTS) && error != WindowsError(ERROR_ALREADY_EXISTS)) ||
        attempt == 100) {
      temp.Fail(create, error);
    }
  }
  // The hold outlives the writing descriptor, which Finish closes.
  HANDLE hold = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), HandleOf(temp.file_.Get()), ::GetCurrentProcess(),
                         &hold, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    temp.Fail(create, LastError());
  }
  temp.hold_ = UniqueFd(DescriptorFor(hold, 0));
  if (!temp.hold_.Valid()) temp.Fail(create, EMFILE);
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
  if (const int error =
          Open(original, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, temp.hold_);
      error != 0) {
    temp.Fail(create, error);
  }
  if (!IdentityOf(temp.hold_.Get(), temp.identity_)) temp.Fail(create, LastError());
  for (int attempt = 0;; ++attempt) {
    const fs::path name = FreshTemporaryName(temp.target_);
    if (::CreateHardLinkW(Native(name).c_str(), Native(original).c_str(), nullptr)) {
      temp.path_ = name;
      return temp;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || attempt == 100) {
      temp.Fail(create, WindowsError(error));
    }
  }
}

void TemporaryFile::Discard() noexcept {
  file_.Close();
  // The handles share deletion: the file goes once the last one closes.
  if (!path_.empty()) ::DeleteFileW(Native(path_).c_str());
  path_.clear();
  hold_.Close();
}

void TemporaryFile::Finish() {
  if (!file_.Valid()) return;
  if (!::FlushFileBuffers(HandleOf(file_.Get()))) Fail(LastError());
  if (!IdentityOf(file_.Get(), identity_)) Fail(LastError());
  if (const int error = file_.Close(); error != 0) Fail(error);
}

// The copy of another file takes the ACL and attributes a new file gets in
// the target's folder: moved in place, not replaced (ReplaceFileW would give
// it the target's).
void TemporaryFile::TakeMetadataOf(const fs::path&) { metadataTaken_ = true; }

void TemporaryFile::Replace(const FileIdentity* expected) {
  Finish();
  if (expected != nullptr) CheckTargetIs(*expected);
  // A name replaced as it is (a backup) keeps nothing of what a link there
  // points to: the link itself goes.
  const bool nameItself = rule_ == LinkRule::kReplaceName && IsReparsePoint(target_);
  FileIdentity current;
  const bool targetExists = !nameItself && IdentityOfPath(target_, current) == 0;
  if (targetExists && current.device == identity_.device && current.inode == identity_.inode) {
    // The target is already this very file (a hard link of the source).
    Discard();
    return;
  }
  // Windows renames no file that is open, our own handles included.
  hold_.Close();
  const std::wstring from = Native(path_);
  const std::wstring to = Native(target_);
  bool done = false;
  if (targetExists && !linked_ && !metadataTaken_ && !nameItself) {
    done = ::ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                          REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                          nullptr);
  } else {
    done =
        ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!done) Fail(wording_.replace, LastError());
  path_.clear();
}

// --- Leftovers and the directory -------------------------------------------------

std::vector<fs::path> RemoveLeftovers(const fs::path& target) {
  std::vector<fs::path> removed;
  fs::path resolved;
  if (Follow(target, resolved) != 0) return removed;
  const std::wstring prefix = TemporaryPrefix(resolved);
  const fs::path directory = DirectoryOf(resolved);
  for (const std::wstring& name : NamesIn(directory)) {
    if (name.size() != prefix.size() + kTemporarySuffix || !name.starts_with(prefix) ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     IsAsciiLetterOrDigit)) {
      continue;
    }
    const fs::path path = directory / name;
    // Share mode 0 succeeds only when no live process has the file open.
    const HANDLE handle = ::CreateFileW(Native(path).c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_DISPOSITION_INFO dispose{TRUE};
    const bool plain =
        ::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (plain &&
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) {
      removed.push_back(path);
    }
    ::CloseHandle(handle);
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

std::vector<fs::path> FindIgnoringAsciiCase(const fs::path& directory, std::string_view fileName) {
  std::vector<fs::path> found;
  for (const std::wstring& name : NamesIn(directory)) {
    if (EqualAsciiIgnoringCase(PathText(fs::path(name)), fileName))
      found.push_back(directory / name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A table is held by the share mode it was opened with (OpenHeld); that
// hold does not wane.
bool TryHoldExclusively(int) { return true; }

// MoveFileExW and ReplaceFileW write the folder's entries through.
int SyncDirectory(const fs::path&) { return 0; }

int CopyFileTo(const fs::path& from, int to) {
  return ReadInBlocks(from, [to](std::string_view block) { return WriteAll(to, block); });
}

int LinkOrCopy(const fs::path& from, const fs::path& to) {
  if (::CreateHardLinkW(Native(to).c_str(), Native(from).c_str(), nullptr)) return 0;
  const DWORD linkError = ::GetLastError();
  // Only a file system that cannot link this pair falls back to a copy.
  if (linkError != ERROR_NOT_SAME_DEVICE && linkError != ERROR_INVALID_FUNCTION &&
      linkError != ERROR_NOT_SUPPORTED && linkError != ERROR_TOO_MANY_LINKS) {
    return WindowsError(linkError);
  }
  return CopyToNewFile(from, to);
}

int RemoveTree(const fs::path& path) {
  const std::wstring native = Native(path);
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const int error = LastError();
    return IsMissing(error) ? 0 : error;
  }
  // A read-only file is removed too, as on Linux.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(native.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A linked folder goes as the link, without what it names.
  if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    for (const std::wstring& name : NamesIn(path)) {
      if (const int error = RemoveTree(path / name); error != 0) return error;
    }
  }
  const bool removed = folder ? ::RemoveDirectoryW(native.c_str()) : ::DeleteFileW(native.c_str());
  if (removed) return 0;
  const int error = LastError();
  return IsMissing(error) ? 0 : error;
}

std::string PathText(const fs::path& path) { return Utf8Of(path.native()); }

// --- Reading, names and the run lock ----------------------------------------

int OpenForReading(const fs::path& path, UniqueFd& fd) {
  const DWORD attributes = ::GetFileAttributesW(Native(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return EISDIR;
  }
  return Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, fd);
}

int OpenHeld(const fs::path& path, UniqueFd& fd, bool& inUse) {
  inUse = false;
  const int error = Open(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, fd);
  if (error == WindowsError(ERROR_SHARING_VIOLATION) ||
      error == WindowsError(ERROR_LOCK_VIOLATION)) {
    inUse = true;
    // Opening it as a reader that shares reading succeeds only when every
    // other handle is such a reader: another transfer, not another program.
    UniqueFd reader;
    if (Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, reader) ==
        0) {
      fd = std::move(reader);
    }
    return 0;
  }
  return error;
}

int ReadSome(int fd, void* buffer, std::size_t size, std::size_t& got) {
  DWORD read = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(HandleOf(fd), buffer, chunk, &read, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_HANDLE_EOF) return WindowsError(error);
  }
  got = read;
  return 0;
}

// ReadAt and WriteAt leave the file's position where it was, as pread and
// pwrite do.
namespace {

template <typename Step>
int AtOffset(int fd, std::uint64_t offset, Step step) {
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return LastError();
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  int error = ::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ? step(handle) : LastError();
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && error == 0) {
    error = LastError();
  }
  return error;
}

}  // namespace

int Duplicate(int fd, UniqueFd& copy) {
  copy = UniqueFd(::_dup(fd));
  return copy.Valid() ? 0 : errno;
}

int ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  return AtOffset(fd, offset, [&](HANDLE) {
    while (got < size) {
      std::size_t n = 0;
      if (const int error = ReadSome(fd, static_cast<char*>(buffer) + got, size - got, n);
          error != 0) {
        return error;
      }
      if (n == 0) break;
      got += n;
    }
    return 0;
  });
}

int WriteAt(int fd, std::string_view bytes, std::uint64_t offset) {
  return AtOffset(fd, offset, [&](HANDLE) { return WriteAll(fd, bytes); });
}

int Rewind(int fd) {
  LARGE_INTEGER zero{};
  return ::SetFilePointerEx(HandleOf(fd), zero, nullptr, FILE_BEGIN) ? 0 : LastError();
}

int KindOf(const fs::path& path, FileKind& kind) {
  const HANDLE handle = ::CreateFileW(Native(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = LastError();
    if (!IsMissing(error)) return error;
    kind = FileKind::kMissing;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = ::GetFileInformationByHandle(handle, &info);
  const int error = read ? 0 : LastError();
  const DWORD type = ::GetFileType(handle);
  ::CloseHandle(handle);
  if (!read) return error;
  kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory
         : type == FILE_TYPE_DISK                                ? FileKind::kRegular
                                                                 : FileKind::kOther;
  return 0;
}

// A folder's read-only attribute does not keep files out of it; its ACL
// decides, and creating the file tells.
int CheckWritableFolder(const fs::path& directory) {
  FileKind kind = FileKind::kMissing;
  if (const int error = KindOf(directory, kind); error != 0) return error;
  if (kind == FileKind::kMissing) return WindowsError(ERROR_PATH_NOT_FOUND);
  return kind == FileKind::kDirectory ? 0 : ENOTDIR;
}

int RenameEntry(const fs::path& from, const fs::path& to) {
  return ::MoveFileExW(Native(from).c_str(), Native(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastError();
}

int RemoveFile(const fs::path& path) {
  return ::DeleteFileW(Native(path).c_str()) ? 0 : LastError();
}

int WriteNewFile(const fs::path& path, std::string_view content) {
  UniqueFd file;
  if (const int error =
          Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, file);
      error != 0) {
    return error;
  }
  int error = WriteAll(file.Get(), content);
  if (error == 0 && !::FlushFileBuffers(HandleOf(file.Get()))) error = LastError();
  if (const int closeError = file.Close(); error == 0) error = closeError;
  if (error != 0) ::DeleteFileW(Native(path).c_str());
  return error;
}

int MakeDirectory(const fs::path& path) {
  if (::CreateDirectoryW(Native(path).c_str(), nullptr)) return 0;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : WindowsError(error);
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  ::localtime_s(&local, &when);
  return local;
}

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

FolderLock FolderLock::Take(const fs::path& directory, Mode mode, bool& busy) {
  busy = false;
  FolderLock lock;
  UniqueFd file;
  if (Open(directory / kLockFileName, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS,
           FILE_ATTRIBUTE_NORMAL, file) != 0) {
    return lock;  // a folder we cannot write: no run changes it either
  }
  OVERLAPPED at{};
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (mode == Mode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!::LockFileEx(HandleOf(file.Get()), flags, 0, 1, 0, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      busy = true;
      return lock;
    }
    return lock;
  }
  lock.fd_ = std::move(file);
  return lock;
}

fs::path PathFromText(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::string> EnvironmentText(const char* name) {
  const std::wstring wide = PathFromText(name).native();
  const wchar_t* value = ::_wgetenv(wide.c_str());
  if (value == nullptr) return std::nullopt;
  return Utf8Of(value);
}

fs::path TrustedTarget(const fs::path& path) { return FollowTrusted(path); }

UniqueFd OpenRegularFile(const fs::path& path, const std::string& what) {
  const auto fail = [&](const std::string& reason) {
    throw TransferError("No se puede abrir " + what + ": " + reason + ".");
  };
  // "\\.\" names devices and pipes, not places on a disk.
  if (path.native().starts_with(L"\\\\.\\")) fail(NotRegularReason(NotRegular::kSystem));
  const fs::path resolved = FollowTrusted(path);
  const DWORD attributes = ::GetFileAttributesW(Native(resolved).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    fail(NotRegularReason(NotRegular::kDirectory));
  }
  UniqueFd fd;
  if (const int error =
          Open(resolved, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, fd);
      error != 0) {
    fail(ErrnoText(error));
  }
  const DWORD type = ::GetFileType(HandleOf(fd.Get()));
  if (type == FILE_TYPE_PIPE) fail(NotRegularReason(NotRegular::kPipe));
  if (type == FILE_TYPE_CHAR) fail(NotRegularReason(NotRegular::kDevice));
  if (type != FILE_TYPE_DISK) fail(NotRegularReason(NotRegular::kOther));
  return fd;
}

// ReplaceFileW gives the new file the old one's security descriptor.
bool ReplaceKeepsOwner(const fs::path&) { return true; }

void TemporaryFile::ReplaceInPlace(const FileIdentity* expected) {
  Finish();
  if (expected != nullptr) CheckTargetIs(*expected);
  UniqueFd target;
  if (const int error = Open(target_, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, target);
      error != 0) {
    Fail(wording_.replace, error);
  }
  int error = CopyFileTo(path_, target.Get());
  if (error == 0 && !::SetEndOfFile(HandleOf(target.Get()))) error = LastError();
  if (error == 0 && !::FlushFileBuffers(HandleOf(target.Get()))) error = LastError();
  if (error == 0 && !IdentityOf(target.Get(), identity_)) error = LastError();
  if (const int closed = target.Close(); error == 0) error = closed;
  if (error != 0) Fail(wording_.replace, error);
  Discard();
}

// A reader's hold: the file opened again sharing reading only, so that no
// program opens it to write while we read, and other readers may.
bool TryHoldShared(int fd) {
  std::wstring name(MAX_PATH, L'\0');
  DWORD length =
      ::GetFinalPathNameByHandleW(HandleOf(fd), name.data(), static_cast<DWORD>(name.size()), 0);
  if (length >= name.size()) {
    name.resize(length + 1);
    length =
        ::GetFinalPathNameByHandleW(HandleOf(fd), name.data(), static_cast<DWORD>(name.size()), 0);
  }
  if (length == 0 || length >= name.size()) return true;
  name.resize(length);
  const HANDLE shared = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (shared == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION;
  }
  const int held = DescriptorFor(shared, _O_RDONLY);
  if (held < 0) return true;
  // `fd` now stands for the held handle; the shared one it had is closed.
  // When the runtime cannot swap them, the hold is lost, not the file.
  static_cast<void>(::_dup2(held, fd));
  ::_close(held);
  return true;
}

// OpenHeld leaves a reader's handle in `fd` when only readers hold the file.
bool HeldOnlyByReaders(int fd) { return fd >= 0; }

// --- Folders and whole files ---------------------------------------------------

EntryKind KindOf(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(Native(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  return EntryKind::kFile;
}

int ListDirectory(const fs::path& directory, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((Native(directory) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8Of(name));
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : WindowsError(error);
}

int ReadInBlocks(const fs::path& file, const std::function<int(std::string_view)>& take) {
  UniqueFd source;
  if (const int error = OpenForReading(file, source); error != 0) return error;
  std::vector<char> block(1 << 16);
  for (;;) {
    std::size_t got = 0;
    if (const int error = ReadSome(source.Get(), block.data(), block.size(), got); error != 0) {
      return error;
    }
    if (got == 0) return 0;
    if (const int error = take(std::string_view(block.data(), got)); error != 0) return error;
  }
}

int CopyToNewFile(const fs::path& from, const fs::path& to) {
  UniqueFd target;
  if (const int error =
          Open(to, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, target);
      error != 0) {
    return error;
  }
  int error = CopyFileTo(from, target.Get());
  if (error == 0 && !::FlushFileBuffers(HandleOf(target.Get()))) error = LastError();
  if (const int closeError = target.Close(); error == 0) error = closeError;
  if (error != 0) ::DeleteFileW(Native(to).c_str());
  return error;
}

std::optional<std::int64_t> ModifiedTime(const fs::path& file) {
  FileIdentity identity;
  if (IdentityOfPath(file, identity) != 0) return std::nullopt;
  return identity.modifiedSeconds * 1'000'000'000 + identity.modifiedNanoseconds;
}

}  // namespace brivasto::files
