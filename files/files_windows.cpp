// files.h on Windows. Paths are wide, and long ones (past the old limit of
// 260 characters) go to the system with the "\\?\" prefix. A new version of
// a file is written beside it, flushed (FlushFileBuffers) and put in place
// by ReplaceFileW, which keeps the target's ACL, attributes and alternate
// streams, or by MoveFileExW with write-through for a new file. A table is
// held exclusively by opening it with share mode 0: while the hold lasts no
// other program opens it, and a table another program has open cannot be
// held. Reparse points (symbolic links, junctions) count as links.
#include "files/windows.h"
// files/windows.h first: it brings windows.h, whose types the headers below need.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "files/files.h"
#include "files/reasons.h"
#include "files/shared.h"
#include "text/text.h"

namespace brivasto::files {
namespace fs = std::filesystem;

namespace {

// The path as written, without the prefix Native or the system added.
fs::path Plain(std::wstring text) {
  // "\\?\UNC\server\share" becomes "\\server\share": substr(8) drops the 8-character prefix and
  // two backslashes are put back in front. "\\?\C:\a" becomes "C:\a".
  if (text.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + text.substr(8));
  if (text.starts_with(L"\\\\?\\")) return fs::path(text.substr(4));
  return fs::path(text);
}

// Between 1601, where a FILETIME counts from, and 1970, in 100 ns.
constexpr std::int64_t kFileTimeTo1970 = 116444736000000000;

// The owner of what is at `path`, a reparse point itself rather than what
// it names, as a SID's bytes; empty when it cannot be read.
std::vector<unsigned char> OwnerOf(const fs::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, FILE_FLAG_BACKUP_SEMANTICS lets folders be
  // opened, and READ_CONTROL is the access needed to read the owner.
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
  // `owner` points into the descriptor that GetSecurityInfo allocated, so the SID is copied out
  // before LocalFree.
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
  // Both the token's user and its default owner are tried, and a match with either one makes the
  // SID ours.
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
  // The lookup fills fixed 256-character buffers. A name that does not fit, or an unknown SID,
  // falls back to the SID's string form.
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

}  // namespace

// Passes GetLastError through WindowsError, so the result can go to ErrnoText like an errno.
int LastError() { return WindowsError(::GetLastError()); }

// A relative path is made absolute and normalized. Text of 248 characters or more that is not
// already prefixed gets "\\?\", or "\\?\UNC\server\share" for a network path "\\server\share".
std::wstring Native(const fs::path& path) {
  std::error_code error;
  fs::path full = fs::absolute(path, error);
  if (error) full = path;
  std::wstring text = full.lexically_normal().make_preferred().native();
  if (text.size() < 248 || text.starts_with(L"\\\\?\\")) return text;
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int DescriptorFor(HANDLE handle, int flags) {
  // _O_BINARY keeps the C runtime from translating line ends. When _open_osfhandle fails, the
  // handle is closed here, so the caller never owns it in that case.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

int Open(const fs::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
         UniqueFd& fd) {
  const HANDLE handle =
      ::CreateFileW(Native(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  // Once the descriptor exists, closing it through UniqueFd closes the handle too. A failed wrap
  // is reported as EMFILE.
  fd = UniqueFd(DescriptorFor(handle, (access & GENERIC_WRITE) != 0 ? 0 : _O_RDONLY));
  return fd.Valid() ? 0 : EMFILE;
}

// The volume serial and the 64-bit file index stand where POSIX has a device and an inode. The
// write time is turned from 100 ns ticks since 1601 into seconds and nanoseconds since 1970.
// Example: 15 ticks past kFileTimeTo1970 give 0 seconds and 1500 ns.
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

// A path whose attributes cannot be read counts as no reparse point.
bool IsReparsePoint(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(Native(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The open is made without FILE_FLAG_OPEN_REPARSE_POINT, so the system follows the whole chain and
// GetFinalPathNameByHandleW gives its end at once. Only ERROR_CANT_RESOLVE_FILENAME is returned as
// an error. Any other failure to open leaves `resolved` equal to `path` and returns 0.
int Follow(const fs::path& path, fs::path& resolved) {
  resolved = path;
  if (!IsReparsePoint(path)) return 0;
  const HANDLE handle = ::CreateFileW(Native(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_CANT_RESOLVE_FILENAME ? WindowsError(error) : 0;
  }
  // Starts with MAX_PATH characters. A longer result makes the call return the size it needs, the
  // buffer grows once and the call is retried. A failure leaves `resolved` as `path`.
  std::wstring text(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()), 0);
    if (length == 0) break;
    // On success the returned length leaves out the terminating null, so a length below the buffer
    // size means the path fit.
    if (length < text.size()) {
      text.resize(length);
      // The result comes with the "\\?\" prefix, which Plain removes.
      resolved = Plain(text);
      break;
    }
    text.resize(length + 1);
  }
  ::CloseHandle(handle);
  return 0;
}

std::vector<std::wstring> NamesIn(const fs::path& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  // The "\*" pattern lists everything in the folder, and "." and ".." are skipped. A folder that
  // cannot be searched gives an empty list.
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
  // The first call measures the UTF-8 size and the second converts. A failed measure gives size 0
  // and an empty string.
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// --- Descriptors ----------------------------------------------------------------

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  // fd_ is set to -1 before _close, so a second Close returns 0.
  return ::_close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view bytes) noexcept {
  const HANDLE handle = HandleOf(fd);
  while (!bytes.empty()) {
    // Writes at most 1 GiB per call so the count fits in a DWORD. A write of 0 bytes is reported
    // as a full disk so the loop ends.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return LastError();
    if (written == 0) return WindowsError(ERROR_DISK_FULL);
    bytes.remove_prefix(written);
  }
  return 0;
}

int Duplicate(int fd, UniqueFd& copy) {
  copy = UniqueFd(::_dup(fd));
  return copy.Valid() ? 0 : errno;
}

bool IdentityOf(int fd, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(HandleOf(fd), &info)) return false;
  identity = IdentityFrom(info);
  return true;
}

// Backup semantics let folders be opened too. The handle is closed before returning, and
// `identity` is set only on success.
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

// --- Links ----------------------------------------------------------------------

// Follows `path`'s reparse points as Follow does, when trusted: the link
// is ours, or its owner owns what it names. Throws otherwise.
fs::path TrustedTarget(const fs::path& path) {
  const fs::path resolved = FollowLinks(path);
  // A path that is not a link comes back unchanged, without any owner check.
  if (resolved == path) return resolved;
  const std::vector<unsigned char> link = OwnerOf(path);
  if (IsOurs(link)) return resolved;
  const bool exists = ::GetFileAttributesW(Native(resolved).c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::vector<unsigned char> pointed =
      exists ? OwnerOf(resolved) : std::vector<unsigned char>();
  // The second way to be trusted: the target exists and has the link's owner. An unreadable link
  // owner is empty, so it never passes this test.
  if (exists && !link.empty() && link == pointed) return resolved;
  ThrowUntrustedLink(PathText(path), OwnerText(link), PathText(resolved),
                     exists ? OwnerText(pointed) : std::string());
}

// --- Opening and reading --------------------------------------------------------

UniqueFd OpenRegularFile(const fs::path& path, const std::string& what) {
  const auto fail = [&](const std::string& reason) {
    throw TransferError("No se puede abrir " + what + ": " + reason + ".");
  };
  // "\\.\" names devices and pipes, not places on a disk.
  if (path.native().starts_with(L"\\\\.\\")) fail(NotRegularReason(NotRegular::kSystem));
  const fs::path resolved = TrustedTarget(path);
  // A folder is refused by its attributes before opening, so it gets the directory reason rather
  // than the error from the open.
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
  // The handle's type tells disk files apart from pipes and character devices, even when the name
  // looked ordinary.
  const DWORD type = ::GetFileType(HandleOf(fd.Get()));
  if (type == FILE_TYPE_PIPE) fail(NotRegularReason(NotRegular::kPipe));
  if (type == FILE_TYPE_CHAR) fail(NotRegularReason(NotRegular::kDevice));
  if (type != FILE_TYPE_DISK) fail(NotRegularReason(NotRegular::kOther));
  return fd;
}

int OpenForReading(const fs::path& path, UniqueFd& fd) {
  // When the attributes cannot be read, the path goes on to Open, which reports the error.
  const DWORD attributes = ::GetFileAttributesW(Native(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return EISDIR;
  }
  return Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, fd);
}

int ReadSome(int fd, void* buffer, std::size_t size, std::size_t& got) {
  DWORD read = 0;
  // Reads at most 1 GiB per call. ERROR_HANDLE_EOF is treated as end of file, with `got` set to
  // the bytes read.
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

int ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  // ReadSome advances the position as it reads, so each pass continues where the last one stopped.
  // The loop ends at `size` bytes or at a read of 0 bytes.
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
  // WriteAll writes from the position that AtOffset set, and the old position is restored
  // afterwards.
  return AtOffset(fd, offset, [&](HANDLE) { return WriteAll(fd, bytes); });
}

int Rewind(int fd) {
  LARGE_INTEGER zero{};
  return ::SetFilePointerEx(HandleOf(fd), zero, nullptr, FILE_BEGIN) ? 0 : LastError();
}

// --- Names, owners and the process ----------------------------------------------

// ReplaceFileW gives the new file the old one's security descriptor.
bool ReplaceKeepsOwner(const fs::path&) { return true; }

// Each name is turned into UTF-8 text before it is compared. The result is sorted so callers
// always get the same order.
std::vector<fs::path> FindIgnoringAsciiCase(const fs::path& directory, std::string_view fileName) {
  std::vector<fs::path> found;
  for (const std::wstring& name : NamesIn(directory)) {
    if (EqualAsciiIgnoringCase(PathText(fs::path(name)), fileName))
      found.push_back(directory / name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string PathText(const fs::path& path) { return Utf8Of(path.native()); }

// The bytes of `text` are read as UTF-8 through u8string and converted to the wide path.
fs::path PathFromText(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::string> EnvironmentText(const char* name) {
  // The name goes through PathFromText to become wide text for _wgetenv, and the value comes back
  // as UTF-8.
  const std::wstring wide = PathFromText(name).native();
  const wchar_t* value = ::_wgetenv(wide.c_str());
  if (value == nullptr) return std::nullopt;
  return Utf8Of(value);
}

std::tm LocalTime(std::time_t when) {
  // The result of localtime_s is not checked; if it fails, the zeroed tm is returned.
  std::tm local{};
  ::localtime_s(&local, &when);
  return local;
}

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

}  // namespace brivasto::files
