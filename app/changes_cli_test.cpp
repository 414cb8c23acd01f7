// What a run changes, on the built command line: `check` before an export,
// the export's summary after it, on the sample school with a timetable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/test_support.h"
#include "history/history.h"
#include "tables/tables.h"

namespace brivasto {
namespace {

namespace fs = std::filesystem;
using testing::CliResult;
using testing::ReadFile;
using testing::SourceDir;
using testing::TempDir;
using testing::WriteFile;

CliResult Cli(const fs::path& zwork, std::vector<std::string> words) {
  return testing::RunCliIn(zwork, std::move(words));
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The lines of a report that name a change.
std::vector<std::string> ChangeLinesOf(const std::string& report) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < report.size()) {
    std::size_t end = report.find('\n', begin);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(begin, end - begin);
    for (const char* kind :
         {"- significa ahora: ", "- nuevo: ", "- desaparecido: ", "- cambia: "}) {
      if (line.starts_with(kind)) lines.push_back(line);
    }
    begin = end + 1;
  }
  return lines;
}

// The sample school exported, with Talvenor's timetable made from that
// export, and the document edited: a teacher renamed, a namesake of the
// first "JGP" inserted before it (the codes after it shift) and a room gone.
struct EditedSchool {
  TempDir temp;
  fs::path zwork = temp / "zwork";
  fs::path edited = temp / "editado.xml";
  EditedSchool() {
    fs::create_directory(zwork);
    const fs::path sample = SourceDir() / "samples/saga-ejemplo.xml";
    EXPECT_EQ(Cli(zwork, {"export", sample.string()}).code, 0);
    for (const char* table : {"DIASHORAST.DBF", "SOLUC.DBF"}) {
      fs::copy_file(SourceDir() / "samples/talvenor" / table, zwork / table,
                    fs::copy_options::overwrite_existing);
    }
    std::string xml = ReadFile(sample);
    xml =
        Replaced(xml, "<teacher id=\"300202\">",
                 "<teacher id=\"300299\">Juana Gómez Prado</teacher>\n    <teacher id=\"300202\">");
    xml = Replaced(xml, "Ana Martínez Ruiz<", "Ana Martínez Ruiz de Soto<");
    xml = Replaced(xml, "<location id=\"400302\">Aula 102</location>", "");
    WriteFile(edited, xml);
  }
};

TEST(RunChanges, CheckListsWhatTheExportWouldChangeAndTheSummaryWhatItChanged) {
  EditedSchool school;
  const std::string tablesBefore = ReadFile(school.zwork / "PROFT.DBF");
  const CliResult checked = Cli(school.zwork, {"check", school.edited.string()});
  EXPECT_EQ(checked.code, 0) << checked.err;
  EXPECT_EQ(ReadFile(school.zwork / "PROFT.DBF"), tablesBefore);  // nothing written
  const std::vector<std::string> lines = ChangeLinesOf(checked.out);
  for (
      const std::string want : {
          R"(- significa ahora: PROFT "JGP": antes "Juan García Pérez" (id "300202"), ahora "Juana Gómez Prado" (id "300299"))",
          R"(- significa ahora: PROFT "JGP1": antes "José Gómez Pardo" (id "300203"), ahora "Juan García Pérez" (id "300202"))",
          R"(- significa ahora: AULAT "A2": antes "Aula 102" (id "400302"), ahora "Aula 103" (id "400303"))",
          R"(- nuevo: PROFT "JGP" "Juana Gómez Prado" (id "300299"))",
          R"(- cambia: PROFT "JGP1" "Juan García Pérez" (id "300202"): ABREV "JGP" → "JGP1")",
          R"(- cambia: PROFT "AMRdS" "Ana Martínez Ruiz de Soto" (id "300205"): ABREV "AMR" → "AMRdS", NOMBRE "Ana Martínez Ruiz" → "Ana Martínez Ruiz de Soto")",
          R"(- desaparecido: AULAT "A2" "Aula 102" (id "400302"))",
      }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n"
                                                                        << checked.out;
  }
  EXPECT_NE(checked.out.find("Cambios que haría la exportación en las tablas de intercambio (19):"),
            std::string::npos)
      << checked.out;
  // The codes that change meaning come first.
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("- significa ahora: ")) << lines.front();
  EXPECT_NE(checked.out.find("- SOLUC, el horario de Talvenor, usa códigos que cambiarían de "
                             "significado con esta exportación: 170 de sus 399 sesiones "
                             "(PROFT \"JGP\", PROFT \"AMR\", AULAT \"A2\""),
            std::string::npos)
      << checked.out;

  const CliResult exported = Cli(school.zwork, {"export", school.edited.string()});
  EXPECT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(ChangeLinesOf(exported.out), lines) << exported.out;
  EXPECT_NE(exported.out.find("usa códigos que han cambiado de significado"), std::string::npos)
      << exported.out;

  // Exported again, the same document changes nothing, and SOLUC risks nothing more.
  const CliResult again = Cli(school.zwork, {"export", school.edited.string()});
  EXPECT_NE(again.out.find("La exportación no ha cambiado nada en las tablas de intercambio."),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.find("SOLUC, el horario"), std::string::npos) << again.out;

  // The history keeps the three exports: the two first compare as the
  // check said, the edited one with the tables in place and with itself
  // finds nothing.
  const std::vector<KeptExport> kept = KeptExports(school.zwork);
  ASSERT_EQ(kept.size(), 3u);
  const CliResult between = Cli(school.zwork, {"diferencias", kept[2].name, kept[1].name});
  EXPECT_EQ(between.code, 0) << between.err;
  EXPECT_EQ(ChangeLinesOf(between.out), lines) << between.out;
  EXPECT_TRUE(between.out.starts_with("Cambios de la exportación " + kept[2].name +
                                      " a la exportación " + kept[1].name + " (19):\n"))
      << between.out;
  EXPECT_EQ(ChangeLinesOf(Cli(school.zwork, {"diferencias", kept[2].name}).out), lines);
  for (const std::vector<std::string>& same :
       {std::vector<std::string>{"diferencias", kept[1].name, kept[1].name},
        std::vector<std::string>{"diferencias", kept[0].name}}) {
    const CliResult nothing = Cli(school.zwork, same);
    EXPECT_EQ(nothing.code, 0) << nothing.err;
    EXPECT_TRUE(nothing.out.starts_with("Ningún cambio de la exportación ")) << nothing.out;
  }
  // A kept table changed since (a program writing through its link) is
  // compared as it is, and said.
  const fs::path keptProft = kept[0].writtenTables / "PROFT.DBF";
  std::string proft = ReadFile(keptProft);
  proft[proft.size() - 2] = proft[proft.size() - 2] == 'x' ? 'y' : 'x';
  WriteFile(keptProft, proft);
  const CliResult changed = Cli(school.zwork, {"diferencias", kept[0].name});
  EXPECT_EQ(changed.code, 0) << changed.err;
  EXPECT_NE(changed.err.find("Aviso: la tabla PROFT de la exportación " + kept[0].name +
                             " ya no es la que escribió"),
            std::string::npos)
      << changed.err;

  const CliResult unknown = Cli(school.zwork, {"diferencias", "2001-01-01_00-00-00"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("no tiene la exportación \"2001-01-01_00-00-00\""), std::string::npos)
      << unknown.err;
}

// The box that ends a run in the window: what it gets.
class BoxPrompter final : public Prompter {
 public:
  explicit BoxPrompter(fs::path file) : file_(std::move(file)) {}
  std::optional<fs::path> ChooseSagaFile() override { return file_; }
  void ShowMessage(std::u16string_view) override {}
  void ShowMessageWithDetail(std::u16string_view, std::u16string_view shownNotice,
                             std::u16string_view shownDetail) override {
    notice = ToUtf8(shownNotice);
    detail = ToUtf8(shownDetail);
  }
  void ShowError(std::u16string_view) override {}
  void SetBusy(bool) override {}
  std::string notice, detail;

 private:
  fs::path file_;
};

TEST(RunChanges, TheWindowsBoxSaysFirstThatTheTimetableMustBeRedone) {
  EditedSchool school;
  BoxPrompter box(school.edited);
  RunFrame frame(box, RunContext{school.zwork, u'.'}, kInteractiveMode);
  ASSERT_TRUE(frame.RunExport().completed);
  EXPECT_TRUE(
      box.notice.starts_with("El horario de Talvenor (SOLUC) usa códigos que han cambiado "
                             "de significado: hay que rehacerlo."))
      << box.notice;
  EXPECT_NE(box.detail.find("- significa ahora: PROFT \"JGP\""), std::string::npos) << box.detail;
}

TEST(RunChanges, AFirstExportSaysSoInOneLine) {
  TempDir temp;
  const fs::path zwork = temp / "zwork";
  fs::create_directory(zwork);
  const fs::path sample = SourceDir() / "samples/saga-ejemplo.xml";
  const CliResult checked = Cli(zwork, {"check", sample.string()});
  EXPECT_NE(
      checked.out.find("No hay tablas de intercambio: la exportación escribiría las primeras."),
      std::string::npos)
      << checked.out;
  const CliResult exported = Cli(zwork, {"export", sample.string()});
  EXPECT_NE(exported.out.find("No había tablas de intercambio: la exportación ha escrito las "
                              "primeras."),
            std::string::npos)
      << exported.out;
  EXPECT_TRUE(ChangeLinesOf(exported.out).empty());
}

// Sets the numeric field `name` of the first record of a dBase file to
// `digits`, right-aligned, byte for byte.
void SetFirstRecordNumber(const fs::path& file, std::string_view name, std::string_view digits) {
  std::string bytes = ReadFile(file);
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const std::size_t headerLength = byte(8) | (byte(9) << 8);
  std::size_t offset = 1;  // the deletion flag
  for (std::size_t field = 32; byte(field) != 0x0D; field += 32) {
    const std::size_t width = byte(field + 16);
    if (std::string_view(bytes.data() + field).substr(0, 11) == name) {
      const std::string text = std::string(width - digits.size(), ' ') + std::string(digits);
      bytes.replace(headerLength + offset, width, text);
      WriteFile(file, bytes);
      return;
    }
    offset += width;
  }
  ADD_FAILURE() << "no field " << name;
}

TEST(RunChanges, ImportingAgainWithOneLessonMovedReportsOneMovedLesson) {
  TempDir temp;
  const fs::path zwork = temp / "zwork";
  fs::create_directory(zwork);
  const fs::path document = temp / "saga.xml";
  fs::copy_file(SourceDir() / "samples/saga-ejemplo.xml", document);
  ASSERT_EQ(Cli(zwork, {"export", document.string()}).code, 0);
  for (const char* table : {"DIASHORAST.DBF", "SOLUC.DBF"}) {
    fs::copy_file(SourceDir() / "samples/talvenor" / table, zwork / table,
                  fs::copy_options::overwrite_existing);
  }
  const CliResult first = Cli(zwork, {"import", document.string()});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("El documento no tenía horario: la importación ha escrito el primero."),
            std::string::npos)
      << first.out;

  // The first lesson (1ESO A, day 1, period 1) goes to period 7.
  SetFirstRecordNumber(zwork / "SOLUC.DBF", "HORA", "7");
  const std::string moved =
      R"x(- movida: grupo "1ESO A (Primero de ESO, grupo A)", asignatura "Lengua Castellana y Literatura", profesor "María José García López": día 1, intervalo i1, aula "Aula 101" → día 1, intervalo i7, aula "Aula 101")x";
  const CliResult checked = Cli(zwork, {"check", document.string()});
  EXPECT_NE(checked.out.find("Cambios que haría la importación en el horario del documento (1):\n" +
                             moved + "\n"),
            std::string::npos)
      << checked.out;
  const CliResult second = Cli(zwork, {"import", document.string()});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("Cambios de la importación en el horario del documento (1):\n" + moved +
                            "\n"),
            std::string::npos)
      << second.out;
  const CliResult third = Cli(zwork, {"import", document.string()});
  EXPECT_NE(
      third.out.find("La importación no ha cambiado ninguna sesión del horario del documento."),
      std::string::npos)
      << third.out;
}

}  // namespace
}  // namespace brivasto
