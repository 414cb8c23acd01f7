// The check's shared texts, both sides together, and the counts of a run.
#include "check/check.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "check/check_texts.h"
#include "export/export.h"
#include "files/files.h"

namespace brivasto {

std::size_t CodePointCount(std::u16string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++count) {
    const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) ++i;
  }
  return count;
}

std::string HoursText(double hours) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), hours,
                                    std::chars_format::general, 10);
  std::string text(buffer.data(), result.ptr);
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

bool HasTimetable(const RunContext& context) {
  return !files::FindIgnoringAsciiCase(context.exchangeDirectory, std::string(kSolucName) + ".DBF")
              .empty();
}

namespace {

// How a report words the changes of one direction, before the run and
// after it.
struct ChangeWords {
  std::string_view nothingBefore[2];  // no tables, no timetable: {before, after}
  std::string_view notCompared;       // followed by the reason
  std::string_view none[2];
  std::string_view heading[2];  // followed by " (N):"
};

std::vector<std::string> ChangeLines(const SetChanges& changes, bool done,
                                     const ChangeWords& words) {
  if (!changes.compared && changes.problem.empty()) {
    return {std::string(words.nothingBefore[done])};
  }
  if (!changes.compared) return {std::string(words.notCompared) + changes.problem};
  if (changes.None()) return {std::string(words.none[done])};
  std::vector<std::string> lines = {std::string(words.heading[done]) + " (" +
                                    std::to_string(changes.count) + "):"};
  for (const std::string& line : changes.lines) lines.push_back("- " + line);
  return lines;
}

}  // namespace

std::vector<std::string> ExportChangeLines(const SetChanges& changes, bool done) {
  static constexpr ChangeWords kWords = {
      {"No hay tablas de intercambio: la exportación escribiría las primeras.",
       "No había tablas de intercambio: la exportación ha escrito las primeras."},
      "No se pueden comparar las tablas nuevas con las que había: ",
      {"La exportación no cambiaría nada en las tablas de intercambio.",
       "La exportación no ha cambiado nada en las tablas de intercambio."},
      {"Cambios que haría la exportación en las tablas de intercambio",
       "Cambios de la exportación en las tablas de intercambio"}};
  return ChangeLines(changes, done, kWords);
}

std::vector<std::string> ImportChangeLines(const SetChanges& changes, bool done) {
  static constexpr ChangeWords kWords = {
      {"El documento no tiene horario: la importación escribiría el primero.",
       "El documento no tenía horario: la importación ha escrito el primero."},
      "No se puede comparar el horario nuevo con el que tenía el documento: ",
      {"La importación no cambiaría ninguna sesión del horario del documento.",
       "La importación no ha cambiado ninguna sesión del horario del documento."},
      {"Cambios que haría la importación en el horario del documento",
       "Cambios de la importación en el horario del documento"}};
  return ChangeLines(changes, done, kWords);
}

std::string SolucRiskWarning(const RunContext& context, const SetChanges& changes, bool done) {
  try {
    const std::optional<SolucRisk> risk = FindSolucRisk(context, changes);
    return risk ? SolucRiskText(*risk, done) : std::string();
  } catch (const TransferError& error) {
    return std::string("No se puede saber si SOLUC usa códigos que cambian de significado: ") +
           error.what();
  }
}

namespace {

// What an export of `document` would change in the tables in place.
SetChanges ChangesBeforeExport(const SagaDocument& document, const RunContext& context) {
  if (!HasCatalogueTables(context.exchangeDirectory)) return NoSetBefore();
  try {
    CatalogueSections storage;
    const CatalogueSections& sections = ReadCatalogueSections(document, storage);
    const TableSetImage after = ExportedImage(sections);
    return CompareTableSets(ReadTableSet(context.exchangeDirectory, context.decimalSeparator),
                            after);
  } catch (const TransferError& error) {
    return ChangesUnknown(error.what());
  }
}

// CheckBeforeRun with the document as each run loads it: `forExport` as the
// export does, `forImport` as the import does; a document a run could not
// load is that run's stop (`exportFailure`, `importFailure`).
CheckReport CheckBothSides(const SagaDocument* forExport, const std::string& exportFailure,
                           const SagaDocument* forImport, const std::string& importFailure,
                           const RunContext& context) {
  CheckReport report;
  if (forExport != nullptr) {
    report = CheckExportSide(*forExport);
    const SetChanges changes = ChangesBeforeExport(*forExport, context);
    report.exportChanges = ExportChangeLines(changes, /*done=*/false);
    if (std::string risk = SolucRiskWarning(context, changes, /*done=*/false); !risk.empty()) {
      report.warnings.insert(report.warnings.begin(), std::move(risk));
    }
  } else {
    report.stops.push_back(exportFailure);
  }
  try {
    CheckExchangeDirectory(context);
  } catch (const TransferError& error) {
    // Another import or check reading the tables now keeps an export
    // waiting, but says nothing against this document.
    const bool otherTransfer = std::string_view(error.what()).starts_with("Otra transferencia");
    (otherTransfer ? report.warnings : report.stops).push_back(error.what());
  }
  report.timetable = HasTimetable(context);
  CheckReport importSide = CheckImportSide(context, forImport);
  report.importStops = std::move(importSide.stops);
  if (report.timetable) report.importChanges = std::move(importSide.importChanges);
  if (forImport == nullptr) {
    report.importStops.push_back(importFailure);
  } else {
    try {
      CheckImportable(*forImport, forImport->File());
    } catch (const TransferError& error) {
      report.importStops.push_back(error.what());
    }
  }
  if (report.timetable) {
    report.warnings.insert(report.warnings.end(), importSide.warnings.begin(),
                           importSide.warnings.end());
  }
  return report;
}

}  // namespace

CheckReport CheckBeforeRun(const SagaDocument& document, const RunContext& context) {
  return CheckBothSides(&document, {}, &document, {}, context);
}

CheckReport CheckBeforeRun(const std::filesystem::path& file, const RunContext& context) {
  std::optional<SagaDocument> forExport;
  std::optional<SagaDocument> forImport;
  std::string exportFailure;
  std::string importFailure;
  try {
    forExport.emplace(SagaDocument::Load(file, LoadScope::kCatalogueSections));
  } catch (const TransferError& error) {
    exportFailure = error.what();
  }
  try {
    forImport.emplace(SagaDocument::Load(file, LoadScope::kRootElement));
  } catch (const TransferError& error) {
    importFailure = error.what();
  }
  // A document neither run can read is no document to check.
  if (!forExport && !forImport) throw TransferError(exportFailure);
  return CheckBothSides(forExport ? &*forExport : nullptr, exportFailure,
                        forImport ? &*forImport : nullptr, importFailure, context);
}

std::vector<std::string> ExportCounts(const ExportOutcome& exported) {
  std::vector<std::string> counts;
  for (std::size_t i = 0; i < kExportedTables.size(); ++i) {
    const std::size_t records = exported.records[i];
    counts.push_back(std::string(kExportedTables[i]->name) + ": " + std::to_string(records) +
                     (records == 1 ? " registro" : " registros"));
  }
  return counts;
}

std::vector<std::string> ImportCounts(const ImportResult& result) {
  const ImportedCounts& imported = result.counts;
  const std::array<std::pair<std::string_view, std::size_t>, 6> lists{{
      {"días", imported.days},
      {"intervalos", imported.intervals},
      {"grupos", imported.groups},
      {"profesores", imported.members},
      {"actividades", imported.activities},
      {"sesiones", imported.inputs},
  }};
  std::vector<std::string> counts;
  for (const auto& [label, count] : lists) {
    counts.push_back(std::string(label) + ": " + std::to_string(count));
  }
  return counts;
}

}  // namespace brivasto
