// The check's shared texts, both sides together, and the counts of a run.
#include "check/check.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "check/check_texts.h"
#include "export/export.h"
#include "import/lookups.h"

namespace brivasto {

std::string Quoted(std::u16string_view text) { return "\"" + ToUtf8(text) + "\""; }

std::string ElementText(std::string_view element, std::size_t position,
                        const std::optional<std::u16string>& id,
                        const std::optional<std::u16string>& name) {
  std::string text = std::string(element) + " nº " + std::to_string(position);
  std::string identity;
  if (id) identity = "id=" + Quoted(*id);
  if (name && !name->empty())
    identity += (identity.empty() ? "" : ", ") + ("name=" + Quoted(*name));
  if (!identity.empty()) text += " (" + identity + ")";
  return text;
}

std::size_t TextFieldWidth(const ExchangeTable& table, std::string_view field) {
  for (const FieldDef& def : table.fields) {
    if (def.name == field) return static_cast<std::size_t>(def.width);
  }
  return 0;
}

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
  std::error_code error;
  for (std::filesystem::directory_iterator entry(context.exchangeDirectory, error), end;
       !error && entry != end; entry.increment(error)) {
    if (EqualAsciiIgnoringCase(entry->path().filename().string(),
                               std::string(kSolucName) + ".DBF")) {
      return true;
    }
  }
  return false;
}

namespace {

// CheckBeforeRun with the document as each run loads it: `forExport` as the
// export does, `forImport` as the import does; a document a run could not
// load is that run's stop (`exportFailure`, `importFailure`).
CheckReport CheckBothSides(const SagaDocument* forExport, const std::string& exportFailure,
                           const SagaDocument* forImport, const std::string& importFailure,
                           const RunContext& context) {
  CheckReport report;
  if (forExport != nullptr) {
    report = CheckExportSide(*forExport);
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
  CheckReport importSide = CheckImportSide(context);
  report.importStops = std::move(importSide.stops);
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

std::vector<std::string> ExportCounts(const RunContext& context) {
  std::vector<std::string> counts;
  for (const ExchangeTable* table :
       {&kAsignomt, &kProft, &kAulat, &kGrupost, &kAsigt, &kDiashorast}) {
    try {
      // A large ASIGT is counted without reading its records into memory.
      const std::size_t records = LiveRecordCount(context.exchangeDirectory, table->name);
      counts.push_back(std::string(table->name) + ": " + std::to_string(records) +
                       (records == 1 ? " registro" : " registros"));
    } catch (const TransferError& error) {
      counts.push_back(error.what());
    }
  }
  return counts;
}

std::vector<std::string> ImportCounts(const ImportedCounts& imported) {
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
