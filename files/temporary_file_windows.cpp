// Temporary files on Windows: made beside the target with share modes that
// keep a run clearing leftovers away, flushed, and put in place by
// ReplaceFileW or MoveFileExW; and the leftovers that interrupted runs left.
#include "files/windows.h"
// files/windows.h first: it brings windows.h, whose types the headers below need.
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "files/files.h"
#include "files/shared.h"

namespace brivasto::files {
namespace fs = std::filesystem;

TemporaryFile TemporaryFile::Beside(const fs::path& target, Wording wording, LinkRule rule) {
  TemporaryFile temp = Begin(target, std::move(wording), rule);
  const char* create = temp.wording_.create;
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

int HoldForLink(const fs::path& original, UniqueFd& hold, FileIdentity& identity) {
  if (const int error =
          Open(original, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, hold);
      error != 0) {
    return error;
  }
  return IdentityOf(hold.Get(), identity) ? 0 : LastError();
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

namespace {

// Gives the new file `from` the access list and the attributes of `to`, the
// file it replaces: what ReplaceFileW would keep (but alternate streams).
bool TakeAccessAndAttributes(const std::wstring& to, std::wstring from) {
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(to.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD set = ::SetNamedSecurityInfoW(from.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, access, nullptr);
  ::LocalFree(descriptor);
  if (set != ERROR_SUCCESS) return false;
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  return ::SetFileAttributesW(from.c_str(), (attributes & kKept) | FILE_ATTRIBUTE_NORMAL) != 0;
}

}  // namespace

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
    // Wine's ReplaceFileW copies the target's path into a buffer of MAX_PATH
    // characters and, past it, answers "not found" for a file that is there.
    // The new file then takes the target's access list and attributes itself
    // and is moved in its place; when it cannot take them, nothing moves.
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    if (!done && to.size() >= MAX_PATH &&
        (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
      done = TakeAccessAndAttributes(to, from) &&
             ::MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      if (!done) ::SetLastError(error);
    }
  } else {
    done =
        ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!done) Fail(wording_.replace, LastError());
  path_.clear();
}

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

std::vector<fs::path> RemoveLeftovers(const fs::path& target) {
  std::vector<fs::path> removed;
  fs::path resolved;
  if (Follow(target, resolved) != 0) return removed;
  const fs::path directory = DirectoryOf(resolved);
  for (const std::wstring& name : NamesIn(directory)) {
    if (!IsTemporaryNameOf(name, resolved)) continue;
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

}  // namespace brivasto::files
