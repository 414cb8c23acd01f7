// The export history through the command line: every export kept, a
// timetable made from an older export stopped before it is imported, and
// restoring that export so that the timetable imports as it was made.
#include "history/history.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/test_support.h"
#include "bench/bench.h"
#include "import/import.h"
#include "tables/tables.h"

namespace brivasto {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SourceDir;
using testing::TempDir;
using testing::WriteFile;

using testing::CliResult;

CliResult Cli(const fs::path& zwork, std::vector<std::string> words) {
  std::vector<std::string> arguments = {"--zwork", zwork.string()};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return testing::RunCli(arguments);
}

// The document with a new teacher, named as the first one, listed before
// every other: the namesakes after it get other codes.
std::string WithNamesakeFirst(std::string xml) {
  const std::size_t first = xml.find("<teacher id=\"");
  const std::size_t nameStart = xml.find('>', first) + 1;
  const std::size_t nameEnd = xml.find("</teacher>", nameStart);
  const std::string name = xml.substr(nameStart, nameEnd - nameStart);
  xml.insert(first, "<teacher id=\"homonimo-nuevo\">" + name + "</teacher>\n    ");
  return xml;
}

// The document with the name of its first room of several words changed
// in its second letter: the room keeps its code.
std::string WithRoomRenamed(std::string xml) {
  std::size_t at = xml.find("<location id=\"");
  for (;;) {
    const std::size_t nameStart = xml.find('>', at) + 1;
    const std::size_t nameEnd = xml.find("</location>", nameStart);
    if (xml.substr(nameStart, nameEnd - nameStart).find(' ') != std::string::npos) {
      xml[nameStart + 1] = xml[nameStart + 1] == 'x' ? 'y' : 'x';
      return xml;
    }
    at = xml.find("<location id=\"", nameEnd);
  }
}

// A generated school whose exchange directory holds the export of its
// document (kept in the history) and Talvenor's frame and solution for it.
struct School {
  TempDir temp;
  fs::path zwork = temp / "zwork";
  fs::path document = temp / "saga.xml";

  explicit School(double scale) {
    bench::GenerateSchool(temp.Path(), scale, 7);
    Export(document);
    bench::WriteDayHourFrame(zwork);  // Talvenor fills the frame again
  }

  void Export(const fs::path& file) const {
    const CliResult exported = Cli(zwork, {"export", file.string()});
    ASSERT_EQ(exported.code, 0) << exported.err;
  }
  // Exports a copy of the document changed by `edit`.
  void ExportEdited(std::string (*edit)(std::string), const std::string& name) const {
    WriteFile(temp / name, edit(ReadFile(document)));
    Export(temp / name);
  }
  // Imports into a fresh copy of the document; the copy's path.
  fs::path Import(const std::string& name, CliResult& result) const {
    fs::copy_file(document, temp / name);
    result = Cli(zwork, {"import", (temp / name).string()});
    return temp / name;
  }
};

TEST(ExportHistory, TimetableOfAnOlderExportStopsUntilThatExportIsRestored) {
  School school(0.2);
  CliResult undisturbed;
  const fs::path undisturbedFile = school.Import("undisturbed.xml", undisturbed);
  ASSERT_EQ(undisturbed.code, 0) << undisturbed.err;
  const KeptExport first = KeptExports(school.zwork).front();

  school.ExportEdited(WithNamesakeFirst, "edited.xml");
  CliResult stale;
  const fs::path staleFile = school.Import("stale.xml", stale);
  EXPECT_EQ(stale.code, 1);
  EXPECT_EQ(ReadFile(staleFile), ReadFile(school.document)) << "the document changed";
  EXPECT_FALSE(fs::exists(staleFile.string() + ".bak"));
  EXPECT_NE(stale.err.find("se hizo con la exportación del " + first.date), std::string::npos)
      << stale.err;
  EXPECT_NE(stale.err.find("PROFT "), std::string::npos) << stale.err;
  EXPECT_NE(stale.err.find("restaurar " + first.name), std::string::npos) << stale.err;

  // The check stops on the same changes and lists every one.
  const TimetableOrigin origin = FindTimetableOrigin({.exchangeDirectory = school.zwork});
  ASSERT_TRUE(origin.Stale());
  ASSERT_TRUE(origin.kept);
  EXPECT_EQ(origin.kept->name, first.name);
  const std::size_t changed = origin.changes.size();
  EXPECT_NE(stale.err.find(std::to_string(changed) + (changed == 1 ? " código " : " códigos ")),
            std::string::npos)
      << stale.err;
  EXPECT_NE(stale.err.find(ChangedCodeText(origin.changes.front())), std::string::npos);
  const CliResult check = Cli(school.zwork, {"check", school.document.string()});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("se hizo con la exportación del " + first.date), std::string::npos);
  for (const ChangedCode& change : origin.changes) {
    EXPECT_NE(check.out.find("Código que cambió de significado: " + ChangedCodeText(change)),
              std::string::npos)
        << ChangedCodeText(change);
  }

  // Back to the first export's tables, with the frame Talvenor had filled.
  const CliResult restored = Cli(school.zwork, {"restaurar", first.name});
  ASSERT_EQ(restored.code, 0) << restored.err;
  EXPECT_EQ(KeptExports(school.zwork).front().origin, "restauración de " + first.name);
  CliResult again;
  const fs::path againFile = school.Import("again.xml", again);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(ReadFile(againFile), ReadFile(undisturbedFile));
}

// SOLUC as Talvenor writes it.
constexpr FieldDef kSolucFields[] = {
    {"NUMERO", FieldKind::kInteger, 0},     {field::kCodGrupo, FieldKind::kText, 10},
    {field::kAsig, FieldKind::kText, 10},   {field::kProf, FieldKind::kText, 10},
    {field::kAula, FieldKind::kText, 10},   {field::kDia, FieldKind::kInteger, 0},
    {field::kHora, FieldKind::kInteger, 0}, {field::kSesiones, FieldKind::kReal, 0}};
constexpr ExchangeTable kSoluc{kSolucName, kSolucFields};

// Rewrites SOLUC with each row's teacher taken from the next row: lessons
// that no assignment of ASIGT holds, so that only the codes can tell the
// exports apart.
void MoveTeachersOffAsigt(const fs::path& zwork) {
  std::vector<std::vector<std::u16string>> rows;
  {
    const Table soluc = Table::Open(zwork, kSolucName, u'.');
    for (std::size_t record = 0; record < soluc.RecordCount(); ++record) {
      rows.emplace_back();
      for (const FieldDef& def : kSolucFields) {
        rows.back().push_back(soluc.Text(record, soluc.FieldIndex(def.name)));
      }
    }
  }
  TableWriter table(zwork, kSoluc);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    table.Append();
    for (std::size_t i = 0; i < std::size(kSolucFields); ++i) {
      const FieldDef& def = kSolucFields[i];
      const std::u16string& text =
          def.name == field::kProf ? rows[(row + 1) % rows.size()][i] : rows[row][i];
      if (def.kind == FieldKind::kText) {
        table.SetText(def.name, text);
      } else if (def.kind == FieldKind::kInteger) {
        table.SetInteger(def.name, std::stoi(ToUtf8(text)));
      } else {
        table.SetReal(def.name, std::stod(ToUtf8(text)));
      }
    }
    table.Post();
  }
  table.Commit();
}

// A namesake teacher inserted before the others in a school of 1,250
// teachers whose SOLUC does not follow ASIGT: every export holds every code,
// and the timetable stops all the same.
TEST(ExportHistory, ANamesakeTeacherStopsATimetableThatDoesNotFollowAsigt) {
  School school(5.0);
  MoveTeachersOffAsigt(school.zwork);
  const KeptExport first = KeptExports(school.zwork).front();
  school.ExportEdited(WithNamesakeFirst, "edited.xml");
  bench::WriteDayHourFrame(school.zwork);
  CliResult stale;
  const fs::path staleFile = school.Import("stale.xml", stale);
  EXPECT_EQ(stale.code, 1) << stale.out;
  EXPECT_EQ(ReadFile(staleFile), ReadFile(school.document)) << "the document changed";
  EXPECT_NE(stale.err.find("PROFT "), std::string::npos) << stale.err;
  EXPECT_NE(stale.err.find("restaurar " + first.name), std::string::npos) << stale.err;
}

TEST(ExportHistory, AnEditThatKeepsEveryCodeImportsNormally) {
  School school(0.2);
  CliResult undisturbed;
  const fs::path undisturbedFile = school.Import("undisturbed.xml", undisturbed);
  ASSERT_EQ(undisturbed.code, 0) << undisturbed.err;

  school.ExportEdited(WithRoomRenamed, "renamed.xml");
  bench::WriteDayHourFrame(school.zwork);
  CliResult imported;
  const fs::path importedFile = school.Import("imported.xml", imported);
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_EQ(ReadFile(importedFile), ReadFile(undisturbedFile));
  EXPECT_EQ(Cli(school.zwork, {"check", school.document.string()}).code, 0);
}

// Older exports of other documents in the history never make a timetable
// of the current export stale: generated schools and the sample school.
TEST(ExportHistory, TimetableOfTheCurrentExportNeverStops) {
  for (const double scale : {0.01, 0.2, 1.0}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    School school(scale);
    school.ExportEdited(WithNamesakeFirst, "edited.xml");
    school.ExportEdited(WithRoomRenamed, "renamed.xml");
    school.Export(school.document);
    // The solution is Talvenor's for the document just exported.
    bench::WriteDayHourFrame(school.zwork);
    EXPECT_FALSE(FindTimetableOrigin({.exchangeDirectory = school.zwork}).Stale());
    CliResult imported;
    school.Import("imported.xml", imported);
    EXPECT_EQ(imported.code, 0) << imported.err;
  }

  TempDir temp;
  const fs::path zwork = temp / "zwork";
  fs::create_directory(zwork);
  const fs::path sample = SourceDir() / "samples/saga-ejemplo.xml";
  WriteFile(temp / "edited.xml", WithNamesakeFirst(ReadFile(sample)));
  ASSERT_EQ(Cli(zwork, {"export", (temp / "edited.xml").string()}).code, 0);
  ASSERT_EQ(Cli(zwork, {"export", sample.string()}).code, 0);
  for (const char* table : {"DIASHORAST.DBF", "SOLUC.DBF"}) {
    fs::copy_file(SourceDir() / "samples/talvenor" / table, zwork / table,
                  fs::copy_options::overwrite_existing);
  }
  fs::copy_file(sample, temp / "saga.xml");
  const CliResult imported = Cli(zwork, {"import", (temp / "saga.xml").string()});
  EXPECT_EQ(imported.code, 0) << imported.err;
}

TEST(ExportHistory, KeepsTheConfiguredNumberOfExportsWithTheTablesTheyWroteAndReplaced) {
  TempDir temp;
  const fs::path zwork = temp / "zwork";
  fs::create_directory(zwork);
  const fs::path document = SourceDir() / "saga/testdata/example.xml";
  ::setenv(std::string(kKeptExportsVariable).c_str(), "3", 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Cli(zwork, {"export", document.string()}).code, 0);
  ::unsetenv(std::string(kKeptExportsVariable).c_str());

  const std::vector<KeptExport> kept = KeptExports(zwork);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_GT(kept[0].name, kept[1].name);  // newest first, also within one second
  EXPECT_EQ(std::distance(fs::directory_iterator(zwork / kHistoryFolder), fs::directory_iterator()),
            3);
  // Nothing else in the exchange directory but the tables and the folder.
  for (const auto& entry : fs::directory_iterator(zwork)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == kHistoryFolder || entry.path().extension() == ".DBF") << name;
  }
  for (const ExchangeTable* table : kExportedTables) {
    const std::string file = std::string(table->name) + ".DBF";
    EXPECT_EQ(ReadFile(kept[0].writtenTables / file), ReadFile(zwork / file)) << file;
    EXPECT_TRUE(fs::exists(kept[0].replacedTables / file)) << file;
  }
  EXPECT_EQ(kept[0].origin, "exportación");
  EXPECT_EQ(kept[0].document, document.string());
  EXPECT_EQ(kept[0].documentBytes, fs::file_size(document));
  ASSERT_EQ(kept[0].records.size(), 6u);
  EXPECT_EQ(kept[0].records[5].first, "DIASHORAST");
  EXPECT_EQ(kept[0].records[5].second, 0u);

  const CliResult listed = Cli(zwork, {"historial"});
  EXPECT_EQ(listed.code, 0);
  for (const KeptExport& entry : kept) {
    EXPECT_NE(listed.out.find(entry.name + "  " + entry.date), std::string::npos) << listed.out;
  }
  const CliResult unknown = Cli(zwork, {"restaurar", "2001-01-01_00-00-00"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("no tiene la exportación \"2001-01-01_00-00-00\""), std::string::npos)
      << unknown.err;
}

// The sample document with `text` inserted before the first `marker`.
std::string InsertedBefore(std::string xml, const std::string& marker, const std::string& text) {
  const std::size_t at = xml.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  xml.insert(at, text);
  return xml;
}
std::string WithRoomBeforeOthers(std::string xml) {
  return InsertedBefore(std::move(xml), "<location id=\"400301\">",
                        "<location id=\"400300\">Aula 100</location>\n    ");
}
std::string WithHoursChanged(std::string xml) {
  const std::string from =
      "<subject id=\"200101\" name=\"Lengua Castellana y Literatura\" hours=\"4\"";
  const std::size_t at = xml.find(from);
  EXPECT_NE(at, std::string::npos);
  xml.replace(at + from.size() - 2, 1, "5");
  return xml;
}
std::string WithTeacherAppended(std::string xml) {
  return InsertedBefore(std::move(xml), "</teachers>",
                        "  <teacher id=\"300299\">Teresa Nueva Apellido</teacher>\n  ");
}

// The sample school exported, and Talvenor's frame and timetable for that
// export beside its tables.
struct SampleSchool {
  TempDir temp;
  fs::path zwork = temp / "zwork";
  fs::path document = temp / "saga.xml";

  SampleSchool() {
    fs::create_directory(zwork);
    fs::copy_file(SourceDir() / "samples/saga-ejemplo.xml", document);
    Export(document);
    Talvenor({"DIASHORAST.DBF", "SOLUC.DBF"});
  }
  void Talvenor(std::initializer_list<const char*> tables) const {
    for (const char* table : tables) {
      fs::copy_file(SourceDir() / "samples/talvenor" / table, zwork / table,
                    fs::copy_options::overwrite_existing);
    }
  }
  void Export(const fs::path& file) const {
    // Apart from the files written before, whatever the file system's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const CliResult exported = Cli(zwork, {"export", file.string()});
    ASSERT_EQ(exported.code, 0) << exported.err;
  }
  void ExportEdited(std::string (*edit)(std::string)) const {
    WriteFile(temp / "edited.xml", edit(ReadFile(document)));
    Export(temp / "edited.xml");
    Talvenor({"DIASHORAST.DBF"});
  }
  fs::path Import(const std::string& name, CliResult& result) const {
    fs::copy_file(document, temp / name);
    result = Cli(zwork, {"import", (temp / name).string()});
    return temp / name;
  }
  // The five catalogue tables in place, their header dates left out.
  std::vector<std::optional<std::uint64_t>> Catalogues() const {
    const CatalogueFingerprints prints = CatalogueFingerprintsOf(zwork);
    return {prints.begin(), prints.end()};
  }
};

// A room inserted before the others gives every room code the next room,
// and room codes never appear in ASIGT: only when SOLUC was written tells
// the exports apart. The timetable stops either way, naming what it can.
TEST(ExportHistory, ARoomInsertedBeforeTheOthersStopsTheTimetableOfTheEarlierExport) {
  for (const bool solucBetween : {true, false}) {
    SCOPED_TRACE(solucBetween ? "SOLUC written between the exports" : "SOLUC written after both");
    SampleSchool school;
    CliResult undisturbed;
    const fs::path undisturbedFile = school.Import("undisturbed.xml", undisturbed);
    ASSERT_EQ(undisturbed.code, 0) << undisturbed.err;
    const KeptExport first = KeptExports(school.zwork).front();

    school.ExportEdited(WithRoomBeforeOthers);
    if (!solucBetween) school.Talvenor({"SOLUC.DBF"});
    CliResult stale;
    const fs::path staleFile = school.Import("stale.xml", stale);
    EXPECT_EQ(stale.code, 1) << stale.out;
    EXPECT_EQ(ReadFile(staleFile), ReadFile(school.document)) << "the document changed";
    EXPECT_NE(stale.err.find("AULAT A1"), std::string::npos) << stale.err;
    EXPECT_NE(stale.err.find("restaurar " + first.name), std::string::npos) << stale.err;
    const std::string certain = "se hizo con la exportación del " + first.date;
    EXPECT_EQ(stale.err.find(certain) != std::string::npos, solucBetween) << stale.err;
    EXPECT_EQ(stale.err.find("igual de bien las tablas de ahora y la exportación del " +
                             first.date) != std::string::npos,
              !solucBetween)
        << stale.err;
    const CliResult check = Cli(school.zwork, {"check", school.document.string()});
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.out.find("Código que cambió de significado: AULAT A1"), std::string::npos)
        << check.out;

    if (solucBetween) {
      ASSERT_EQ(Cli(school.zwork, {"restaurar", first.name}).code, 0);
      CliResult again;
      const fs::path againFile = school.Import("again.xml", again);
      ASSERT_EQ(again.code, 0) << again.err;
      EXPECT_EQ(ReadFile(againFile), ReadFile(undisturbedFile));
    }
  }
}

// Re-exports that leave every code SOLUC uses naming what it named import
// as if nothing had happened, and say which export the timetable came from.
TEST(ExportHistory, HarmlessReExportsImportAsTheUndisturbedImport) {
  const std::pair<const char*, std::string (*)(std::string)> edits[] = {
      {"hours changed", WithHoursChanged},
      {"a room renamed", WithRoomRenamed},
      {"a teacher appended", WithTeacherAppended},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    SampleSchool school;
    CliResult undisturbed;
    const fs::path undisturbedFile = school.Import("undisturbed.xml", undisturbed);
    ASSERT_EQ(undisturbed.code, 0) << undisturbed.err;
    const KeptExport first = KeptExports(school.zwork).front();
    school.ExportEdited(edit);
    CliResult imported;
    const fs::path importedFile = school.Import("imported.xml", imported);
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(ReadFile(importedFile), ReadFile(undisturbedFile));
    EXPECT_NE(imported.out.find("El horario se hizo con la exportación del " + first.date),
              std::string::npos)
        << imported.out;
  }
}

// A restore puts back exactly the tables the export wrote, or refuses by
// name with the tables in place untouched.
TEST(ExportHistory, ARestorePutsBackThatExportsTablesOrRefuses) {
  struct Case {
    const char* what;
    // Between the export to restore (the first) and the restore.
    std::function<void(SampleSchool&, const KeptExport& first)> meanwhile;
    const char* refusedNaming;  // nullptr: restored
  };
  const auto exportEdited = [](SampleSchool& school) { school.ExportEdited(WithRoomBeforeOthers); };
  const Case cases[] = {
      {"an export the history did not record in between",
       [&](SampleSchool& school, const KeptExport&) {
         ::setenv(std::string(kKeptExportsVariable).c_str(), "0", 1);
         exportEdited(school);
         ::unsetenv(std::string(kKeptExportsVariable).c_str());
         school.ExportEdited(WithTeacherAppended);
       },
       nullptr},
      {"the clock set back before the next export",
       [&](SampleSchool& school, const KeptExport&) {
         exportEdited(school);
         const KeptExport next = KeptExports(school.zwork).front();
         const std::string earlier = next.name.substr(0, 5) + "2001-01-01_00-00-00";
         fs::rename(school.zwork / kHistoryFolder / next.name,
                    school.zwork / kHistoryFolder / earlier);
         ASSERT_EQ(KeptExports(school.zwork).front().name, earlier);
       },
       nullptr},
      {"a kept table truncated",
       [&](SampleSchool& school, const KeptExport& first) {
         exportEdited(school);
         fs::resize_file(first.writtenTables / "ASIGT.DBF", 100);
       },
       "ASIGT"},
      {"a kept table replaced by a text file",
       [&](SampleSchool& school, const KeptExport& first) {
         exportEdited(school);
         const KeptExport next = KeptExports(school.zwork).front();
         for (const fs::path& folder : {first.writtenTables, next.replacedTables}) {
           fs::remove(folder / "PROFT.DBF");
           WriteFile(folder / "PROFT.DBF", "no es una tabla\n");
         }
       },
       "PROFT"},
      {"a kept table replaced by a link to another export's",
       [&](SampleSchool& school, const KeptExport& first) {
         exportEdited(school);
         const KeptExport next = KeptExports(school.zwork).front();
         for (const fs::path& folder : {first.writtenTables, next.replacedTables}) {
           fs::remove(folder / "AULAT.DBF");
           fs::create_symlink(next.writtenTables / "AULAT.DBF", folder / "AULAT.DBF");
         }
       },
       "AULAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleSchool school;
    const auto firstTables = school.Catalogues();
    const KeptExport first = KeptExports(school.zwork).front();
    c.meanwhile(school, first);
    const auto before = school.Catalogues();
    ASSERT_NE(before, firstTables);
    const CliResult restored = Cli(school.zwork, {"restaurar", first.name});
    if (c.refusedNaming == nullptr) {
      EXPECT_EQ(restored.code, 0) << restored.err;
      EXPECT_EQ(school.Catalogues(), firstTables);
    } else {
      EXPECT_EQ(restored.code, 1);
      EXPECT_NE(restored.err.find(std::string("La tabla ") + c.refusedNaming), std::string::npos)
          << restored.err;
      EXPECT_EQ(school.Catalogues(), before);
    }
  }
}

// Exchange tables that are symbolic links are kept as the files they name:
// the history holds no link, and a restore gives back that export's tables.
TEST(ExportHistory, TablesThatAreLinksAreKeptAsTheirContent) {
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative links" : "absolute links");
    SampleSchool school;
    const fs::path real = school.temp / "real";
    fs::create_directory(real);
    for (const ExchangeTable* table : kExportedTables) {
      const std::string file = std::string(table->name) + ".DBF";
      fs::rename(school.zwork / file, real / file);
      fs::create_symlink(relative ? fs::path("../real") / file : real / file, school.zwork / file);
    }
    school.Export(school.document);
    const auto firstTables = school.Catalogues();
    const KeptExport first = KeptExports(school.zwork).front();
    school.ExportEdited(WithRoomBeforeOthers);
    ASSERT_NE(school.Catalogues(), firstTables);
    for (const auto& entry : fs::recursive_directory_iterator(school.zwork / kHistoryFolder)) {
      EXPECT_FALSE(entry.is_symlink()) << entry.path();
    }
    const CliResult restored = Cli(school.zwork, {"restaurar", first.name});
    EXPECT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(school.Catalogues(), firstTables);
  }
}

// Every file below `folder`, with its content, by path.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
  }
  return files;
}

TEST(ExportHistory, WorksOnlyInItsOwnFolderAndLeavesNothingOfAFailedRun) {
  const fs::path sample = SourceDir() / "samples/saga-ejemplo.xml";
  {
    SCOPED_TRACE("historial a link to another folder");
    TempDir temp;
    const fs::path zwork = temp / "zwork";
    const fs::path backups = temp / "copias";
    fs::create_directory(zwork);
    for (const char* name : {"2020-01-01_00-00-00", "0001_2020-01-01_00-00-00", ".pendiente-1"}) {
      fs::create_directories(backups / name);
      WriteFile(backups / name / "exportacion.txt", "fecha=2020-01-01 00:00:00\n");
    }
    fs::create_directory_symlink(backups, zwork / kHistoryFolder);
    const auto kept = FilesBelow(backups);
    ::setenv(std::string(kKeptExportsVariable).c_str(), "1", 1);
    for (int i = 0; i < 2; ++i) {
      const CliResult exported = Cli(zwork, {"export", sample.string()});
      EXPECT_EQ(exported.code, 0) << exported.err;
      EXPECT_NE(exported.out.find("es un enlace simbólico"), std::string::npos) << exported.out;
    }
    ::unsetenv(std::string(kKeptExportsVariable).c_str());
    EXPECT_EQ(FilesBelow(backups), kept);
    EXPECT_EQ(Cli(zwork, {"historial"}).code, 1);
    EXPECT_EQ(Cli(zwork, {"restaurar", "0001_2020-01-01_00-00-00"}).code, 1);
    EXPECT_EQ(FilesBelow(backups), kept);
  }
  {
    SCOPED_TRACE("a failed export, a pending folder left, a limit that is no number");
    TempDir temp;
    const fs::path zwork = temp / "zwork";
    fs::create_directory(zwork);
    WriteFile(temp / "mal.xml",
              "<document><subjects><subject name=\"Lengua\"/></subjects></document>");
    const CliResult failed = Cli(zwork, {"export", (temp / "mal.xml").string()});
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(fs::is_empty(zwork)) << "the failed export left something";

    ASSERT_EQ(Cli(zwork, {"export", sample.string()}).code, 0);
    fs::create_directories(zwork / kHistoryFolder / ".pendiente-7" / kReplacedTablesFolder);
    ::setenv(std::string(kKeptExportsVariable).c_str(), "veinte", 1);
    const CliResult exported = Cli(zwork, {"export", sample.string()});
    ::unsetenv(std::string(kKeptExportsVariable).c_str());
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_NE(exported.out.find("BRIVASTO_HISTORIAL vale \"veinte\""), std::string::npos)
        << exported.out;
    EXPECT_NE(exported.out.find("Borrada la copia a medias"), std::string::npos) << exported.out;
    EXPECT_FALSE(fs::exists(zwork / kHistoryFolder / ".pendiente-7"));
    EXPECT_EQ(KeptExports(zwork).size(), 2u);
  }
}

}  // namespace
}  // namespace brivasto
