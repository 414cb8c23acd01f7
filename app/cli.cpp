// The headless command line: the run frame answered by the arguments, its
// messages on the standard streams.
#include "app/cli.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/run.h"
#include "check/check.h"
#include "files/files.h"
#include "tables/tables.h"
#include "text/text.h"

#ifndef BRIVASTO_VERSION
#error "BRIVASTO_VERSION must come from the build"
#endif

namespace brivasto {
namespace {

constexpr std::string_view kUsage =
    "Uso: brivasto-cli [--zwork DIR] exportar ARCHIVO.xml\n"
    "     brivasto-cli [--zwork DIR] importar ARCHIVO.xml\n"
    "     brivasto-cli [--zwork DIR] comprobar ARCHIVO.xml\n"
    "     brivasto-cli [--zwork DIR] historial\n"
    "     brivasto-cli [--zwork DIR] restaurar NOMBRE\n"
    "     brivasto-cli [--zwork DIR] diferencias NOMBRE [NOMBRE2]\n"
    "     brivasto-cli --help | --version\n";

constexpr std::string_view kHelp =
    "Lleva los datos de planificación entre SAGA y Talvenor, sin ventana.\n"
    "\n"
    "  exportar ARCHIVO.xml   de SAGA a Talvenor: crea las tablas ASIGNOMT, PROFT,\n"
    "                         AULAT, GRUPOST, ASIGT y DIASHORAST (vacía) en el\n"
    "                         directorio de intercambio\n"
    "  importar ARCHIVO.xml   de Talvenor a SAGA: escribe el horario de Talvenor\n"
    "                         (SOLUC) en el documento y lo guarda\n"
    "  comprobar ARCHIVO.xml  comprueba, sin escribir nada, si el documento (y el\n"
    "                         horario de Talvenor, si está en el directorio de\n"
    "                         intercambio) pasarán bien, y avisa de lo que\n"
    "                         conviene revisar\n"
    "  export, import, check  lo mismo que exportar, importar y comprobar\n"
    "  historial              lista las exportaciones guardadas en la carpeta\n"
    "                         historial del directorio de intercambio (nombre,\n"
    "                         fecha, documento, registros)\n"
    "  restaurar NOMBRE       vuelve a poner las seis tablas de esa exportación\n"
    "                         (NOMBRE como lo da historial); las tablas que\n"
    "                         sustituye quedan también en el historial\n"
    "  diferencias NOMBRE [NOMBRE2]\n"
    "                         lo que cambia de las tablas de la exportación\n"
    "                         NOMBRE a las de NOMBRE2 (sin NOMBRE2, a las tablas\n"
    "                         que hay ahora), un cambio por línea\n"
    "  --zwork DIR            directorio de intercambio; si no se da, el de la\n"
    "                         variable BRIVASTO_ZWORK, y si no, /ZWORK\n"
    "  --help                 esta ayuda\n"
    "  --version              la versión\n"
    "\n"
    "Resultado: 0 si la transferencia termina, 1 si falla (el motivo sale por la\n"
    "salida de errores), 2 si la orden está mal escrita. La comprobación da 0 si\n"
    "nada impide la transferencia (aunque haya avisos) y 1 si algo la impide.\n";

// The orders that take a SAGA document: the Spanish word, as Talvenor's
// batch mode spells it, and the English one the command line took first.
enum class DocumentOrder { kExport, kImport, kCheck };
struct DocumentOrderWords {
  std::string_view spanish;
  std::string_view english;
  DocumentOrder order;
};
constexpr DocumentOrderWords kDocumentOrders[] = {
    {"exportar", "export", DocumentOrder::kExport},
    {"importar", "import", DocumentOrder::kImport},
    {"comprobar", "check", DocumentOrder::kCheck},
};

std::optional<DocumentOrder> DocumentOrderNamed(std::string_view word) {
  for (const DocumentOrderWords& words : kDocumentOrders) {
    if (word == words.spanish || word == words.english) return words.order;
  }
  return std::nullopt;
}

// Answers the file question with the argument; keeps the messages so that
// the caller can send them to the right stream.
class CliPrompter final : public Prompter {
 public:
  explicit CliPrompter(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::filesystem::path> ChooseSagaFile() override { return file_; }
  void ShowMessage(std::u16string_view text) override { messages_.push_back(ToUtf8(text)); }
  void ShowError(std::u16string_view text) override { messages_.push_back(ToUtf8(text)); }
  void SetBusy(bool) override {}

  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  std::filesystem::path file_;
  std::vector<std::string> messages_;
};

int UsageError(std::ostream& err, std::string_view problem) {
  err << "brivasto-cli: " << problem << '\n' << kUsage;
  return 2;
}

void PrintList(std::ostream& out, std::string_view heading, const std::vector<std::string>& lines) {
  out << heading << " (" << lines.size() << "):\n";
  for (const std::string& line : lines) out << "- " << line << '\n';
}

// What follows "No existe archivo: PATH" when the path names a folder: the
// run frame counts a folder as no file, and the line says why.
std::string FolderNote(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::is_directory(file, error) ? " (es una carpeta, no un archivo)" : "";
}

// `comprobar ARCHIVO.xml`: reads the document and the exchange tables,
// writes nothing.
int RunCheck(const std::filesystem::path& file, const RunContext& context, std::ostream& out,
             std::ostream& err) {
  std::error_code error;
  if (!std::filesystem::exists(file, error) || std::filesystem::is_directory(file, error)) {
    err << "No existe archivo: " << files::PathText(file) << FolderNote(file) << '\n';
    return 1;
  }
  // No export may replace the tables while the check reads them.
  const ExchangeRunLock lock =
      ExchangeRunLock::Take(context.exchangeDirectory, ExchangeRunLock::Mode::kShared);
  const bool timetable = HasTimetable(context);
  // The document as each run loads it: the same limits, the same cost.
  const CheckReport report = CheckBeforeRun(file, context);
  out << "Comprobado " << files::PathText(file) << " con el directorio de intercambio "
      << files::PathText(context.exchangeDirectory)
      << (timetable ? ", que tiene el horario de Talvenor (SOLUC).\n"
                    : ", que no tiene horario de Talvenor (SOLUC): solo la exportación.\n");
  if (!report.stops.empty()) PrintList(out, "Impide la exportación", report.stops);
  if (timetable && !report.importStops.empty()) {
    PrintList(out, "Impide la importación", report.importStops);
  }
  for (const std::string& line : report.exportChanges) out << line << '\n';
  for (const std::string& line : report.importChanges) out << line << '\n';
  if (!report.warnings.empty()) PrintList(out, "Avisos", report.warnings);
  if (report.Passes()) {
    out << (report.warnings.empty() ? "Nada impide la transferencia y no hay avisos.\n"
                                    : "Nada impide la transferencia.\n");
    return 0;
  }
  return 1;
}

// `historial`: the kept exports, newest first.
int RunHistoryList(const RunContext& context, std::ostream& out, std::ostream& err) {
  if (const auto problem = HistoryFolderProblem(context.exchangeDirectory)) {
    err << *problem << ".\n";
    return 1;
  }
  const std::vector<KeptExport> kept = KeptExports(context.exchangeDirectory);
  const std::string folder = files::PathText(context.exchangeDirectory / kHistoryFolder);
  if (kept.empty()) {
    out << "No hay exportaciones guardadas en " << folder << ".\n";
    return 0;
  }
  out << "Exportaciones guardadas en " << folder << " (" << kept.size()
      << "), la más reciente primero:\n";
  for (const KeptExport& entry : kept) {
    out << entry.name << "  " << entry.date << "  " << entry.origin
        << "\n  documento: " << entry.document << " (" << entry.documentBytes
        << " bytes)\n  registros:";
    for (const auto& [table, records] : entry.records) {
      out << (table == entry.records.front().first ? " " : ", ") << table << " " << records;
    }
    out << '\n';
  }
  return 0;
}

// `restaurar NOMBRE`: that export's tables back in place as one set.
int RunRestore(const RunContext& context, const std::string& name, std::ostream& out,
               std::ostream& err) {
  // Like an export, a restore replaces the tables: no other run at the same time.
  const ExchangeRunLock lock =
      ExchangeRunLock::Take(context.exchangeDirectory, ExchangeRunLock::Mode::kExclusive);
  const KeptExportsSetting kept = KeptExportsFromEnvironment();
  std::vector<std::string> warnings = RestoreKeptExport(context.exchangeDirectory, name, kept.keep);
  if (!kept.warning.empty()) warnings.insert(warnings.begin(), kept.warning);
  out << "Restaurada la exportación " << name << " en "
      << files::PathText(context.exchangeDirectory)
      << ": las tablas que había quedan en el historial.\n";
  for (const std::string& warning : warnings) err << "Aviso: " << warning << '\n';
  return 0;
}

// `diferencias FECHA [FECHA2]`: what changes from the tables one kept
// export wrote to those of another, or to the tables in place.
int RunDifferences(const RunContext& context, std::span<const std::string> names, std::ostream& out,
                   std::ostream& err) {
  // No export may replace the tables while they are read.
  const ExchangeRunLock lock =
      ExchangeRunLock::Take(context.exchangeDirectory, ExchangeRunLock::Mode::kShared);
  if (const auto problem = HistoryFolderProblem(context.exchangeDirectory)) {
    throw TransferError(*problem + ".");
  }
  const std::vector<KeptExport> kept = KeptExports(context.exchangeDirectory);
  const auto folderOf = [&](const std::string& name) {
    for (const KeptExport& entry : kept) {
      if (entry.name != name) continue;
      // A kept table changed since (a link Talvenor wrote through) is
      // compared as it is now, and said.
      for (const auto& [table, fingerprint] : entry.written) {
        const std::filesystem::path file = entry.writtenTables / (table + ".DBF");
        if (table != kDiashorast.name && TableFingerprint(file) != fingerprint) {
          err << "Aviso: la tabla " << table << " de la exportación " << name
              << " ya no es la que escribió (" << files::PathText(file)
              << "); se compara tal como está.\n";
        }
      }
      return entry.writtenTables;
    }
    throw TransferError(
        "El historial de " + files::PathText(context.exchangeDirectory / kHistoryFolder) +
        " no tiene la exportación \"" + name + "\" (brivasto-cli historial las lista).");
  };
  const std::filesystem::path before = folderOf(names[0]);
  const std::filesystem::path after =
      names.size() > 1 ? folderOf(names[1]) : context.exchangeDirectory;
  const std::string from = "la exportación " + names[0];
  const std::string to = names.size() > 1 ? "la exportación " + names[1]
                                          : "las tablas de intercambio de " +
                                                files::PathText(context.exchangeDirectory);
  const TableSetImage then = ReadTableSet(before, context.decimalSeparator);
  const SetChanges changes = CompareTableSets(then, ReadTableSet(after, context.decimalSeparator));
  if (changes.None()) {
    out << "Ningún cambio de " << from << " a " << to << ".\n";
    return 0;
  }
  out << "Cambios de " << from << " a " << to << " (" << changes.count << "):\n";
  for (const std::string& line : changes.lines) out << "- " << line << '\n';
  return 0;
}

// `exportar|importar ARCHIVO.xml`: the run frame answered by the argument.
int RunTransfer(Direction direction, const std::filesystem::path& document,
                const RunContext& context, std::ostream& out, std::ostream& err) {
  CliPrompter prompter(document);
  RunFrame frame(prompter, context, kInteractiveMode);
  const RunOutcome outcome = frame.Run(direction);
  if (!outcome.completed) {
    for (const std::string& message : prompter.Messages()) {
      err << message << ": " << files::PathText(frame.SagaFileName())
          << FolderNote(frame.SagaFileName()) << '\n';
    }
    return 1;
  }

  const std::string file = files::PathText(frame.SagaFileName());
  const std::string directory = files::PathText(context.exchangeDirectory);
  if (direction == Direction::kExport) {
    std::vector<std::string> written;
    for (const ExchangeTable* table : kExportedTables) written.emplace_back(table->name);
    out << "Exportado " << file << " a las tablas " << ListText(written) << " de " << directory
        << ".\n";
  } else {
    out << "Importado el horario de " << directory << " en " << file << ".\n";
  }
  for (const std::string& message : prompter.Messages()) out << message << '\n';
  out << ToUtf8(frame.Summary()) << '\n';
  return 0;
}

// The order the words name, run. What stops a run is thrown, for the one
// place that shows it (RunFromCommandLine).
int RunOrder(std::span<const std::string> words, const RunContext& context, std::ostream& out,
             std::ostream& err) {
  if (!words.empty() && words[0] == "historial") {
    if (words.size() != 1) return UsageError(err, "historial no lleva más argumentos");
    return RunHistoryList(context, out, err);
  }
  if (!words.empty() && words[0] == "restaurar") {
    if (words.size() != 2) return UsageError(err, "restaurar lleva el nombre de una exportación");
    return RunRestore(context, words[1], out, err);
  }
  if (!words.empty() && words[0] == "diferencias") {
    if (words.size() != 2 && words.size() != 3) {
      return UsageError(err, "diferencias lleva el nombre de una o dos exportaciones");
    }
    return RunDifferences(context, words.subspan(1), out, err);
  }
  if (words.size() != 2) return UsageError(err, "hacen falta una orden y un archivo");

  const std::optional<DocumentOrder> order = DocumentOrderNamed(words[0]);
  if (!order) {
    return UsageError(err, "orden desconocida: " + words[0] +
                               " (exportar, importar, comprobar, historial, restaurar o "
                               "diferencias)");
  }
  const std::filesystem::path document = files::PathFromText(words[1]);
  switch (*order) {
    case DocumentOrder::kExport:
      return RunTransfer(Direction::kExport, document, context, out, err);
    case DocumentOrder::kImport:
      return RunTransfer(Direction::kImport, document, context, out, err);
    case DocumentOrder::kCheck:
      return RunCheck(document, context, out, err);
  }
  return UsageError(err, "orden desconocida: " + words[0]);
}

}  // namespace

int RunFromCommandLine(std::span<const std::string> arguments, std::ostream& out,
                       std::ostream& err) {
  std::optional<std::filesystem::path> zwork;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      words.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      out << kUsage << '\n' << kHelp;
      return 0;
    } else if (argument == "--version") {
      out << "brivasto-cli " << BRIVASTO_VERSION << '\n';
      return 0;
    } else if (argument == "--zwork") {
      if (i + 1 == arguments.size()) return UsageError(err, "falta el directorio tras --zwork");
      zwork = files::PathFromText(arguments[++i]);
    } else if (argument.starts_with("--zwork=")) {
      zwork = files::PathFromText(argument.substr(std::string_view("--zwork=").size()));
    } else {
      return UsageError(err, "opción desconocida: " + argument);
    }
  }
  if (zwork && zwork->empty()) return UsageError(err, "el directorio de --zwork está vacío");
  RunContext context = DefaultRunContext();
  if (zwork) context.exchangeDirectory = *zwork;
  // The one place a failed run is shown: its message on `err`, exit 1.
  try {
    return RunOrder(words, context, out, err);
  } catch (const std::exception& failure) {
    err << failure.what() << '\n';
    return 1;
  }
}

}  // namespace brivasto
