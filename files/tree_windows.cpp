// Folders and whole files on Windows, for the export history and the
// tables' folder.
#include "files/windows.h"
// files/windows.h first: it brings windows.h, whose types the headers below need.
#include <cerrno>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/shared.h"

namespace brivasto::files {
namespace fs = std::filesystem;

int KindOf(const fs::path& path, FileKind& kind) {
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder. Access 0 with kShareAll only
  // queries, so it clashes with no other open handle. A path that IsMissing accepts gives kMissing
  // and 0.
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
  // GetFileType is read before the handle closes. Only FILE_TYPE_DISK is kRegular; devices and
  // pipes fall to kOther.
  const DWORD type = ::GetFileType(handle);
  ::CloseHandle(handle);
  if (!read) return error;
  kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory
         : type == FILE_TYPE_DISK                                ? FileKind::kRegular
                                                                 : FileKind::kOther;
  return 0;
}

// Any reparse point is kLink, tested before the folder bit because a linked folder carries both.
// Whatever is neither is kFile, so this overload never gives kOther. Any failure gives kMissing.
EntryKind KindOf(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(Native(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  return EntryKind::kFile;
}

// A folder's read-only attribute does not keep files out of it; its ACL
// decides, and creating the file tells.
int CheckWritableFolder(const fs::path& directory) {
  FileKind kind = FileKind::kMissing;
  if (const int error = KindOf(directory, kind); error != 0) return error;
  // A missing folder gives the Windows path-not-found code through WindowsError, not ENOENT.
  if (kind == FileKind::kMissing) return WindowsError(ERROR_PATH_NOT_FOUND);
  return kind == FileKind::kDirectory ? 0 : ENOTDIR;
}

// MoveFileExW and ReplaceFileW write the folder's entries through.
int SyncDirectory(const fs::path&) { return 0; }

int MakeDirectory(const fs::path& path) {
  if (::CreateDirectoryW(Native(path).c_str(), nullptr)) return 0;
  const DWORD error = ::GetLastError();
  // Both "already exists" codes fold into EEXIST, the value the Linux version gives.
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : WindowsError(error);
}

// MOVEFILE_REPLACE_EXISTING overwrites an existing `to`. MOVEFILE_WRITE_THROUGH returns only once
// the move is flushed to disk.
int RenameEntry(const fs::path& from, const fs::path& to) {
  return ::MoveFileExW(Native(from).c_str(), Native(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastError();
}

int RemoveFile(const fs::path& path) {
  return ::DeleteFileW(Native(path).c_str()) ? 0 : LastError();
}

int MakeHardLink(const fs::path& from, const fs::path& to) {
  // CreateHardLinkW takes the new name first and the existing file second, the reverse of this
  // function's parameters.
  if (::CreateHardLinkW(Native(to).c_str(), Native(from).c_str(), nullptr)) return 0;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : WindowsError(error);
}

int ListDirectory(const fs::path& directory, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAW found{};
  // The pattern "\*" matches every entry, "." and ".." among them, which are skipped. Names are
  // turned into UTF-8 to match the Linux list.
  const HANDLE search = ::FindFirstFileW((Native(directory) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8Of(name));
  } while (::FindNextFileW(search, &found));
  // GetLastError is read before FindClose can change it. ERROR_NO_MORE_FILES is the normal end;
  // any other code is a failure.
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : WindowsError(error);
}

int RemoveTree(const fs::path& path) {
  const std::wstring native = Native(path);
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  // A path that is already gone counts as removed, here and after the removal below.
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
  // The folder bit alone picks the call, so a linked folder goes through RemoveDirectoryW too.
  const bool removed = folder ? ::RemoveDirectoryW(native.c_str()) : ::DeleteFileW(native.c_str());
  if (removed) return 0;
  const int error = LastError();
  return IsMissing(error) ? 0 : error;
}

int ReadInBlocks(const fs::path& file, const std::function<int(std::string_view)>& take) {
  UniqueFd source;
  if (const int error = OpenForReading(file, source); error != 0) return error;
  // Follows the same 64 KiB loop as on Linux; ReadSome reports end of file as 0 bytes read.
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

int WriteNewFile(const fs::path& path, std::string_view content) {
  UniqueFd file;
  // CREATE_NEW refuses an existing path. FILE_SHARE_READ lets readers in while writing but keeps
  // other writers out. A failure after creation deletes the partial file.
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

int CopyToNewFile(const fs::path& from, const fs::path& to) {
  UniqueFd target;
  if (const int error =
          Open(to, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, target);
      error != 0) {
    return error;
  }
  // Follows the same steps as WriteNewFile, with the content copied from `from`.
  int error = CopyFileTo(from, target.Get());
  if (error == 0 && !::FlushFileBuffers(HandleOf(target.Get()))) error = LastError();
  if (const int closeError = target.Close(); error == 0) error = closeError;
  if (error != 0) ::DeleteFileW(Native(to).c_str());
  return error;
}

std::optional<std::int64_t> ModifiedTime(const fs::path& file) {
  FileIdentity identity;
  if (IdentityOfPath(file, identity) != 0) return std::nullopt;
  // Gives the same nanosecond scale as on Linux: 3 seconds and 7 nanoseconds give 3000000007.
  // Returns nullopt when the identity cannot be read.
  return identity.modifiedSeconds * 1'000'000'000 + identity.modifiedNanoseconds;
}

}  // namespace brivasto::files
