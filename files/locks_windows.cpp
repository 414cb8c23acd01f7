// Holds on Windows: a table held by the share mode it is opened with, a
// reader's hold by reopening it sharing reading only, and the run lock by
// LockFileEx on the program's own file in the folder.
#include "files/windows.h"
// files/windows.h first: it brings windows.h, whose types the headers below need.
#include <fcntl.h>
#include <io.h>

#include <string>
#include <utility>

#include "files/files.h"

namespace brivasto::files {
namespace fs = std::filesystem;

namespace {

// The file of the run lock, in the folder it locks.
constexpr wchar_t kLockFileName[] = L"brivasto.lck";

}  // namespace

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

// A table is held by the share mode it was opened with (OpenHeld); that
// hold does not wane.
bool TryHoldExclusively(int) { return true; }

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

}  // namespace brivasto::files
