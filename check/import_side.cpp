// The import side of the check: Talvenor's timetable (SOLUC) read against
// the day/hour frame, the catalogue tables and the assignments the export
// sent, with the lookups the import itself uses.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/check_texts.h"

namespace brivasto {
namespace {

constexpr std::size_t kListedRecords = 10;

// "registros 4, 9 y 12" (at most kListedRecords spelled out).
std::string RecordList(const std::vector<std::size_t>& records) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < records.size() && i < kListedRecords; ++i) {
    items.push_back(std::to_string(records[i]));
  }
  if (records.size() > kListedRecords) {
    items.push_back(std::to_string(records.size() - kListedRecords) + " más");
  }
  return (records.size() == 1 ? "registro " : "registros ") + ListText(items);
}

// The hours ASIGT sent per group and subject against the sessions placed,
// compared as the import's own lookups pair them.
void CompareRoundTrip(const Table& asigt, const SolutionFindings& findings, CheckReport& report) {
  constexpr double kTolerance = 1e-6;
  WarningsOfOneKind differences(
      report.warnings, "grupos y asignaturas con horas colocadas distintas de las enviadas");
  CompareHoursSent(
      asigt, findings,
      [&](std::u16string_view group, std::u16string_view subject, double out, double back) {
        if (std::fabs(out - back) <= kTolerance) return;
        differences.Add([&] {
          const std::string line = "grupo " + Quoted(group) + ", asignatura " + Quoted(subject) +
                                   ": enviadas " + HoursText(out) + " h, colocadas " +
                                   HoursText(back) + " h; ";
          return line + (out > back ? "faltan " + HoursText(out - back) + " h"
                                    : "sobran " + HoursText(back - out) + " h");
        });
      });
  differences.Finish();
}

// The table each code field of SOLUC names its records in.
constexpr std::array<std::string_view, kSolucCodes> kCodeFields = {field::kCodGrupo, field::kProf,
                                                                   field::kAsig, field::kAula};
const std::array<const ExchangeTable*, kSolucCodes> kCodeTables = {&kGrupost, &kProft, &kAsignomt,
                                                                   &kAulat};

// The warnings of what the pass over SOLUC found.
void ReportFindings(const SolutionFindings& findings, CheckReport& report) {
  WarningsOfOneKind outsideFrame(report.warnings,
                                 "sesiones fuera del marco de días y horas (DIASHORAST)");
  for (const SolutionFindings::OutsideFrame& lesson : findings.outsideFrame) {
    outsideFrame.Add([&] {
      return "SOLUC, registro " + std::to_string(lesson.recordNumber) + ": la sesión del día " +
             ToUtf8(lesson.day) + ", intervalo " + ToUtf8(lesson.interval) + " (grupo " +
             Quoted(findings.codes[kGroupCode][lesson.group]) + ", asignatura " +
             Quoted(findings.codes[kSubjectCode][lesson.subject]) +
             ") no está en el marco de días y horas (DIASHORAST)";
    });
  }
  outsideFrame.Finish();

  // Each unknown code with the records that hold it, in the order the rows
  // first hold them.
  struct Unknown {
    SolucCode kind;
    std::uint32_t code;
    std::vector<std::size_t> records;
  };
  std::vector<Unknown> unknown;
  std::array<std::unordered_map<std::uint32_t, std::size_t>, kSolucCodes> position;
  for (const SolutionFindings::UnknownCode& use : findings.unknownCodes) {
    const auto [found, added] = position[use.kind].try_emplace(use.code, unknown.size());
    if (added) unknown.push_back({use.kind, use.code, {}});
    unknown[found->second].records.push_back(use.recordNumber);
  }
  WarningsOfOneKind unknownCodes(report.warnings, "códigos de SOLUC que no están en sus tablas");
  for (const Unknown& code : unknown) {
    unknownCodes.Add([&] {
      return "SOLUC, campo " + std::string(kCodeFields[code.kind]) + ": el código " +
             Quoted(findings.codes[code.kind][code.code]) + " no está en " +
             std::string(kCodeTables[code.kind]->name) + " (" + RecordList(code.records) +
             "); ¿horario hecho con otra exportación?";
    });
  }
  unknownCodes.Finish();
  const std::vector<std::size_t>& unplaced = findings.unplaced;
  if (!unplaced.empty()) {
    const bool one = unplaced.size() == 1;
    report.warnings.push_back("SOLUC: " + std::to_string(unplaced.size()) +
                              (one ? " sesión sin colocar (día 0), que no se importa ("
                                   : " sesiones sin colocar (día 0), que no se importan (") +
                              RecordList(unplaced) + ")");
  }
}

// The round trip, against what the export sent.
void ReportRoundTrip(const RunContext& context, const SolutionFindings& findings,
                     CheckReport& report) {
  try {
    const Table asigt =
        Table::OpenStreamed(context.exchangeDirectory, kAsigt.name, context.decimalSeparator);
    if (!asigt.CodePageNotice().empty()) report.warnings.push_back(asigt.CodePageNotice());
    CompareRoundTrip(asigt, findings, report);
  } catch (const TransferError& error) {
    report.warnings.push_back(std::string("No se pueden comparar las horas enviadas con las "
                                          "colocadas: ") +
                              error.what());
  }
}

}  // namespace

CheckReport CheckImportSide(const RunContext& context, const SagaDocument* document) {
  CheckReport report;
  // Before the tables are held below: the history's tables may be the same files.
  const TimetableOrigin origin = FindTimetableOrigin(context);
  if (origin.Stale()) {
    report.stops.push_back(StaleTimetableText(origin, 0));
    for (const ChangedCode& change : origin.changes) {
      report.stops.push_back("Código que cambió de significado: " + ChangedCodeText(change));
    }
  }
  // Every table is read in record order, a window at a time.
  auto open = [&](std::string_view name) -> std::optional<Table> {
    try {
      Table table = Table::OpenStreamed(context.exchangeDirectory, name, context.decimalSeparator);
      if (!table.CodePageNotice().empty()) report.warnings.push_back(table.CodePageNotice());
      return table;
    } catch (const TransferError& error) {
      report.stops.push_back(error.what());
      return std::nullopt;
    }
  };
  ImportTables tables;
  tables.decimalSeparator = context.decimalSeparator;
  tables.soluc = open(kSolucName);
  tables.diashorast = open(kDiashorast.name);
  tables.grupost = open(kGrupost.name);
  tables.proft = open(kProft.name);
  tables.asignomt = open(kAsignomt.name);
  tables.aulat = open(kAulat.name);
  if (!tables.soluc || !tables.diashorast || !tables.grupost || !tables.proft || !tables.asignomt ||
      !tables.aulat) {
    return report;
  }

  // The import's own pass over SOLUC, with each problem a stop.
  SolutionReview review;
  try {
    review = ReviewSolution(tables, document, [&](const TransferError& error) {
      report.stops.push_back(error.what());
    });
  } catch (const TransferError& error) {
    report.stops.push_back(error.what());
    return report;
  }
  if (review.changes) report.importChanges = ImportChangeLines(*review.changes, /*done=*/false);
  const SolutionFindings& findings = review.findings;
  ReportFindings(findings, report);
  tables.soluc.reset();
  ReportRoundTrip(context, findings, report);
  return report;
}

CheckReport CheckImportSide(const RunContext& context, const SolutionFindings& findings) {
  CheckReport report;
  report.warnings = findings.codePageNotices;
  ReportFindings(findings, report);
  ReportRoundTrip(context, findings, report);
  return report;
}

}  // namespace brivasto
