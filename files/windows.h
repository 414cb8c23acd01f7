// files/windows.h (private to files/): what the Windows files code shares
// between its files (files_windows.cpp, temporary_file_windows.cpp,
// locks_windows.cpp, tree_windows.cpp).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace brivasto::files {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// GetLastError as an error number (WindowsError).
int LastError();

// The path as the system wants it: absolute, with backslashes, and past
// 247 characters (the longest folder name the old calls take) with the
// "\\?\" prefix, which lifts the limit of 260.
std::wstring Native(const std::filesystem::path& path);

// The Win32 handle behind the C runtime descriptor `fd`.
HANDLE HandleOf(int fd);
// A C runtime descriptor for `handle`, which it then owns; closes the
// handle and gives -1 when the runtime has no descriptor left.
int DescriptorFor(HANDLE handle, int flags);
// Opens `path` (CreateFileW); 0 or the error number. `fd` owns the handle.
int Open(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
         DWORD flags, UniqueFd& fd);

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info);

bool IsReparsePoint(const std::filesystem::path& path);

// The names in `directory` ("." and ".." left out); empty when it cannot
// be listed.
std::vector<std::wstring> NamesIn(const std::filesystem::path& directory);

std::string Utf8Of(std::wstring_view text);

}  // namespace brivasto::files
