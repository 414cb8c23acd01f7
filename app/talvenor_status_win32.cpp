// The status file on Windows: the one Talvenor, a 32-bit program that
// Windows may redirect into the user's VirtualStore, really reads.
// clang-format off
#include "app/window_win32.h"  // <windows.h>, which the system's other headers need
// clang-format on
#include <knownfolders.h>
#include <shlobj.h>

#include <initializer_list>
#include <system_error>

namespace brivasto {
namespace {

std::filesystem::path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR found = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &found))) folder = found;
  CoTaskMemFree(found);
  return folder;
}

// Whether `path` is `folder` or inside it, letters in any case.
bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::wstring whole = path.lexically_normal().make_preferred().wstring();
  std::wstring prefix = folder.lexically_normal().make_preferred().wstring();
  if (prefix.empty()) return false;
  if (prefix.back() != L'\\') prefix += L'\\';
  const std::wstring start = (whole + L'\\').substr(0, prefix.size());
  return CompareStringOrdinal(start.c_str(), static_cast<int>(start.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

TalvenorFolders SystemTalvenorFolders() {
  TalvenorFolders folders;
  folders.localAppData = KnownFolder(FOLDERID_LocalAppData);
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
                                  &FOLDERID_Windows, &FOLDERID_ProgramData}) {
    std::filesystem::path folder = KnownFolder(*id);
    if (!folder.empty()) folders.protectedFolders.push_back(std::move(folder));
  }
  return folders;
}

std::filesystem::path VirtualStoreCopy(const std::filesystem::path& file,
                                       const std::filesystem::path& localAppData) {
  // "C:\Program Files (x86)\Talvenor\Talvenor.ini" is kept as
  // "<local app data>\VirtualStore\Program Files (x86)\Talvenor\Talvenor.ini".
  return localAppData / L"VirtualStore" / std::filesystem::absolute(file).relative_path();
}

void WriteStatusForTalvenor(const std::filesystem::path& programDirectory, std::int32_t status,
                            const TalvenorFolders& folders) {
  const std::filesystem::path besideProgram = StatusFilePath(programDirectory);
  const std::filesystem::path named = StatusFileFor(programDirectory);
  if (named != besideProgram || folders.localAppData.empty()) {
    WriteTransferStatus(named, status);
    return;
  }
  const std::filesystem::path copy = VirtualStoreCopy(besideProgram, folders.localAppData);
  if (IsFile(copy)) {
    WriteTransferStatus(copy, status);
    return;
  }
  try {
    WriteTransferStatus(besideProgram, status);
  } catch (const StatusFileError&) {
    bool isProtected = false;
    for (const auto& folder : folders.protectedFolders)
      isProtected |= Inside(besideProgram, folder);
    if (!isProtected) throw;
    std::error_code error;
    std::filesystem::create_directories(copy.parent_path(), error);
    if (!error && IsFile(besideProgram)) {
      std::filesystem::copy_file(besideProgram, copy, error);
      // The copy is the user's own, to write: not read-only as the original.
      if (!error) {
        std::filesystem::permissions(copy, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, error);
      }
    }
    if (error) throw;
    WriteTransferStatus(copy, status);
  }
}

}  // namespace brivasto
