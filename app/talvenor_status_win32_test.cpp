// Where the window on Windows writes the status file for Talvenor: beside
// the program, or the copy Windows keeps for Talvenor in the VirtualStore.
// clang-format off
#include "app/window_win32.h"  // <windows.h>, which the system's other headers need
// clang-format on
#include <gtest/gtest.h>

#include <string>

#include "testsupport/test_support.h"

namespace brivasto {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr std::string_view kTalvenorIni = "[General]\r\nRuta=C:\\HOR\r\n";
constexpr std::string_view kWithStatus =
    "[General]\r\nRuta=C:\\HOR\r\n[Transformadores]\r\nTransformado=-1\r\n";

void MakeReadOnly(const std::filesystem::path& file) {
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
}

struct Places {
  TempDir root;
  std::filesystem::path programs = root / "Program Files (x86)";
  std::filesystem::path program = programs / "Talvenor";
  std::filesystem::path beside = program / "Talvenor.ini";
  TalvenorFolders folders{root / "Local", {programs}};
  std::filesystem::path copy = VirtualStoreCopy(beside, folders.localAppData);

  Places() {
    std::filesystem::create_directories(program);
    WriteFile(beside, kTalvenorIni);
  }
  ~Places() { SetFileAttributesW(beside.c_str(), FILE_ATTRIBUTE_NORMAL); }
};

TEST(WriteStatusForTalvenor, WritesBesideTheProgramWhenItCan) {
  Places places;
  WriteStatusForTalvenor(places.program, -1, places.folders);
  EXPECT_EQ(ReadFile(places.beside), kWithStatus);
  EXPECT_FALSE(std::filesystem::exists(places.copy));
}

TEST(WriteStatusForTalvenor, WritesTheVirtualStoreCopyTalvenorReads) {
  Places places;
  std::filesystem::create_directories(places.copy.parent_path());
  WriteFile(places.copy, kTalvenorIni);
  WriteStatusForTalvenor(places.program, -1, places.folders);
  EXPECT_EQ(ReadFile(places.copy), kWithStatus);
  EXPECT_EQ(ReadFile(places.beside), kTalvenorIni);
}

TEST(WriteStatusForTalvenor, MakesTheCopyAsWindowsWouldWhenAProtectedFolderRefuses) {
  Places places;
  MakeReadOnly(places.beside);
  WriteStatusForTalvenor(places.program, -1, places.folders);
  EXPECT_EQ(ReadFile(places.copy), kWithStatus);
  EXPECT_EQ(ReadFile(places.beside), kTalvenorIni);
}

TEST(WriteStatusForTalvenor, ReportsTheFileBesideTheProgramOutsideProtectedFolders) {
  Places places;
  places.folders.protectedFolders = {places.root / "Windows"};
  MakeReadOnly(places.beside);
  try {
    WriteStatusForTalvenor(places.program, -1, places.folders);
    FAIL() << "no error";
  } catch (const StatusFileError& error) {
    EXPECT_NE(std::string(error.what()).find("Talvenor.ini"), std::string::npos) << error.what();
    EXPECT_FALSE(error.Reason().empty());
  }
  EXPECT_EQ(ReadFile(places.beside), kTalvenorIni);
  EXPECT_FALSE(std::filesystem::exists(places.copy));
}

TEST(VirtualStoreCopy, KeepsThePathBelowTheDrive) {
  EXPECT_EQ(VirtualStoreCopy(L"C:\\Program Files (x86)\\Talvenor\\Talvenor.ini",
                             L"C:\\Users\\ana\\AppData\\Local"),
            std::filesystem::path(L"C:\\Users\\ana\\AppData\\Local\\VirtualStore\\Program Files "
                                  L"(x86)\\Talvenor\\Talvenor.ini"));
}

}  // namespace
}  // namespace brivasto
