// Windows only: tables held by another Windows program, read-only files,
// non-ASCII folder names, long paths and the Spanish reasons of Win32
// errors, through whole runs of the command line.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/run.h"
#include "files/files.h"
#include "tables/tables.h"
#include "testsupport/test_support.h"

namespace brivasto {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SourceDir;
using testing::TempDir;

constexpr const char* kTables[] = {"ASIGNOMT", "PROFT", "AULAT", "GRUPOST", "ASIGT", "DIASHORAST"};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Cli(std::vector<std::string> arguments) {
  std::ostringstream out, err;
  const int status = RunFromCommandLine(arguments, out, err);
  return {status, out.str(), err.str()};
}

// The sample document copied into `folder`, exported to `zwork`.
fs::path ExportSample(const fs::path& folder, const fs::path& zwork) {
  fs::create_directories(folder);
  fs::create_directories(zwork);
  const fs::path document = folder / "saga-ejemplo.xml";
  fs::copy_file(SourceDir() / "samples" / "saga-ejemplo.xml", document);
  const Outcome run = Cli({"--zwork", files::PathText(zwork), "export", files::PathText(document)});
  EXPECT_EQ(run.status, 0) << run.err;
  return document;
}

std::vector<std::string> TableBytes(const fs::path& zwork) {
  std::vector<std::string> bytes;
  for (const char* table : kTables)
    bytes.push_back(ReadFile(zwork / (std::string(table) + ".DBF")));
  return bytes;
}

// brivasto-test-hold, started beside this test program: another Windows
// process that holds a file until it is destroyed.
class HeldByAnotherProgram {
 public:
  HeldByAnotherProgram(const wchar_t* mode, const fs::path& file) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path helper = fs::path(self).parent_path() / BRIVASTO_TEST_HOLD;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!::CreatePipe(&childIn, &input_, &inherit, 0) ||
        !::CreatePipe(&output_, &childOut, &inherit, 0)) {
      throw std::runtime_error("CreatePipe");
    }
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + helper.native() + L"\" " + mode + L" \"" + file.native() + L"\"";
    if (!::CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &process_)) {
      throw std::runtime_error("CreateProcessW");
    }
    ::CloseHandle(childIn);
    ::CloseHandle(childOut);
    char answer = 'n';
    DWORD got = 0;
    ::ReadFile(output_, &answer, 1, &got, nullptr);
    held_ = got == 1 && answer == 'y';
  }
  HeldByAnotherProgram(const HeldByAnotherProgram&) = delete;
  HeldByAnotherProgram& operator=(const HeldByAnotherProgram&) = delete;
  ~HeldByAnotherProgram() {
    ::CloseHandle(input_);  // the helper lets go and ends
    ::WaitForSingleObject(process_.hProcess, 10000);
    ::CloseHandle(process_.hProcess);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(output_);
  }
  bool Held() const { return held_; }

 private:
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool held_ = false;
};

// A table another program has open, with share mode 0 or with a LockFileEx
// over all of it, stops the export by name before any table changes; once
// it lets go, the export runs.
TEST(WindowsTables, HeldByAnotherProgramStopsTheExportWithTheTablesUnchanged) {
  TempDir dir;
  const fs::path zwork = dir / "ZWORK";
  const fs::path document = ExportSample(dir / "docs", zwork);
  const std::vector<std::string> before = TableBytes(zwork);
  for (const wchar_t* mode : {L"share0", L"lockfileex"}) {
    SCOPED_TRACE(files::PathText(mode));
    {
      const HeldByAnotherProgram talvenor(mode, zwork / "ASIGT.DBF");
      ASSERT_TRUE(talvenor.Held());
      const Outcome run =
          Cli({"--zwork", files::PathText(zwork), "export", files::PathText(document)});
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("La tabla ASIGT está en uso por otro programa"), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("No se ha cambiado ninguna tabla"), std::string::npos) << run.err;
    }
    EXPECT_EQ(TableBytes(zwork), before);
    const Outcome again =
        Cli({"--zwork", files::PathText(zwork), "export", files::PathText(document)});
    EXPECT_EQ(again.status, 0) << again.err;
  }
}

// While a run holds a table, another program cannot open it at all.
TEST(WindowsTables, AHeldTableIsClosedToOtherPrograms) {
  TempDir dir;
  testing::WriteFile(dir / "ASIGT.DBF", "old");
  {
    const TableHold hold = TableHold::Take(dir.Path(), "ASIGT");
    for (const wchar_t* mode : {L"share0", L"lockfileex"}) {
      const HeldByAnotherProgram talvenor(mode, dir / "ASIGT.DBF");
      EXPECT_FALSE(talvenor.Held()) << files::PathText(mode);
    }
  }
  const HeldByAnotherProgram talvenor(L"share0", dir / "ASIGT.DBF");
  EXPECT_TRUE(talvenor.Held());
}

// Another run holding the exchange directory's run lock stops the export.
TEST(WindowsTables, AnotherRunHoldingTheRunLockStopsTheExport) {
  TempDir dir;
  const fs::path zwork = dir / "ZWORK";
  const fs::path document = ExportSample(dir / "docs", zwork);
  const HeldByAnotherProgram other(L"lockfileex", zwork / "brivasto.lck");
  ASSERT_TRUE(other.Held());
  const Outcome run = Cli({"--zwork", files::PathText(zwork), "export", files::PathText(document)});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Otra transferencia está usando el directorio de intercambio"),
            std::string::npos)
      << run.err;
}

// A read-only table is not replaced: the reason in Spanish, naming the table.
TEST(WindowsTables, ReadOnlyTableIsRefusedInSpanish) {
  TempDir dir;
  const fs::path zwork = dir / "ZWORK";
  const fs::path document = ExportSample(dir / "docs", zwork);
  const fs::path table = zwork / "PROFT.DBF";
  ASSERT_TRUE(::SetFileAttributesW(table.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string before = ReadFile(table);
  const Outcome run = Cli({"--zwork", files::PathText(zwork), "export", files::PathText(document)});
  ::SetFileAttributesW(table.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("PROFT"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no hay permiso de acceso"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(table), before);
}

// The whole round trip where the document's folder has a non-ASCII name and
// where every path is longer than 260 characters.
TEST(WindowsPaths, RoundTripInNonAsciiAndLongFolders) {
  TempDir dir;
  const fs::path nonAscii = dir.Path() / fs::path(u8"José") / fs::path(u8"horario ñ €");
  fs::path deep = dir.Path();
  while (deep.native().size() < 300) deep /= fs::path(u8"carpeta-de-nombre-largo-ñ");
  for (const fs::path& folder : {nonAscii, deep}) {
    SCOPED_TRACE(files::PathText(folder));
    const fs::path zwork = folder / "ZWORK";
    const fs::path document = ExportSample(folder, zwork);
    for (const char* table : kTables) {
      EXPECT_TRUE(fs::exists(zwork / (std::string(table) + ".DBF"))) << table;
    }
    for (const char* table : {"DIASHORAST.DBF", "SOLUC.DBF"}) {
      fs::copy_file(SourceDir() / "samples" / "talvenor" / table, zwork / table,
                    fs::copy_options::overwrite_existing);
    }
    const Outcome run =
        Cli({"--zwork", files::PathText(zwork), "import", files::PathText(document)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadFile(document).find("<time-tables"), std::string::npos);
  }
}

// Without --zwork or BRIVASTO_ZWORK, the exchange directory is "\ZWORK" at
// the root of the current folder's drive; the variable may name any folder.
TEST(WindowsPlaces, ExchangeDirectoryIsZworkOfTheCurrentDrive) {
  const std::optional<std::string> saved = files::EnvironmentText("BRIVASTO_ZWORK");
  ::_wputenv_s(L"BRIVASTO_ZWORK", L"");
  EXPECT_EQ(ExchangeDirectory(), fs::current_path().root_path() / "ZWORK");
  ::_wputenv_s(L"BRIVASTO_ZWORK", L"C:\\Jefatura\\Año 2026");
  EXPECT_EQ(ExchangeDirectory(), fs::path(L"C:\\Jefatura\\Año 2026"));
  ::_wputenv_s(L"BRIVASTO_ZWORK", saved ? files::PathFromText(*saved).c_str() : L"");
}

// The Win32 codes have their reasons in Spanish; an unknown one its number.
TEST(WindowsErrors, ReasonsInSpanish) {
  struct Case {
    DWORD code;
    const char* reason;
  };
  const Case cases[] = {
      {ERROR_SHARING_VIOLATION, "el archivo está abierto en otro programa"},
      {ERROR_LOCK_VIOLATION, "otro programa tiene bloqueada una parte del archivo"},
      {ERROR_ACCESS_DENIED, "no hay permiso de acceso"},
      {ERROR_DISK_FULL, "el disco está lleno"},
      {ERROR_HANDLE_DISK_FULL, "el disco está lleno"},
      {ERROR_WRITE_PROTECT, "el disco está protegido contra escritura"},
      {ERROR_FILE_NOT_FOUND, "no existe el archivo"},
      {ERROR_PATH_NOT_FOUND, "no existe la carpeta"},
      {ERROR_INVALID_NAME, "el nombre del archivo o de la carpeta no es válido"},
      {ERROR_FILENAME_EXCED_RANGE, "el nombre o la ruta son demasiado largos"},
      {ERROR_NOT_READY, "la unidad no está preparada"},
      {ERROR_DIRECTORY, "no es una carpeta"},
      {12345, "error del sistema 12345"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files::ErrnoText(files::WindowsError(c.code)), c.reason) << c.code;
  }
  EXPECT_TRUE(files::IsMissing(files::WindowsError(ERROR_PATH_NOT_FOUND)));
}

// A leftover of a killed run goes; one another live process has open stays.
TEST(WindowsFiles, LeftoversGoUnlessALiveProcessHoldsThem) {
  TempDir dir;
  const fs::path target = dir / "ASIGT.DBF";
  testing::WriteFile(target, "old");
  testing::WriteFile(dir / ".ASIGT.DBF.tmp-abc123", "left");
  testing::WriteFile(dir / ".ASIGT.DBF.tmp-xyz789", "live");
  const HeldByAnotherProgram live(L"share0", dir / ".ASIGT.DBF.tmp-xyz789");
  ASSERT_TRUE(live.Held());
  const std::vector<fs::path> removed = files::RemoveLeftovers(target);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].filename(), ".ASIGT.DBF.tmp-abc123");
  EXPECT_TRUE(fs::exists(dir / ".ASIGT.DBF.tmp-xyz789"));
}

}  // namespace
}  // namespace brivasto
