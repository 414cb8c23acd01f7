// export/export.h: SAGA to Talvenor. Turns the catalogue sections of a SAGA
// document into the six exchange tables ASIGNOMT, PROFT, AULAT, GRUPOST,
// ASIGT and DIASHORAST, each record of the four catalogues carrying its short
// code beside SAGA's identifier. The document is only read. The document is
// checked first, so a document the steps cannot carry stops the run before
// any table changes. The run then holds the six old tables against other
// programs, writes the six new ones beside them, and only when all six are
// complete puts them in place as one set: a failure before that leaves the
// six old tables byte for byte as they were. Failures throw TransferError.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "changes/changes.h"
#include "saga/saga.h"
#include "tables/tables.h"

namespace brivasto {

// Throws TransferError when the exchange directory cannot take the six
// tables: it is missing, not a directory or not writable, or another
// program holds one of the tables.
void CheckExchangeDirectory(const RunContext& context);

// Every element the export cannot carry (a missing id or one IDSAGA would
// not store as it is, a missing or blank subject name, a teacher or
// location without content, hours too large for a session count), one line
// each ("- section, element: problem") naming its section, position and what
// identifies it, in document order; empty when the document can be
// exported. Missing hours, regim or group content are no problem: their
// values are empty. The export refuses such a document with these lines.
std::vector<std::string> ExportProblems(const SagaDocument& document);

// The code an entry of a catalogue gets: the code its name gives, and the
// code stored after de-duplication within its table (the same unless an
// earlier entry took it). One per entry, in document order, exactly as the
// steps below write them.
struct GivenCode {
  std::u16string name;     // the name as read (empty when missing)
  std::u16string derived;  // the code the name gives
  std::u16string code;     // the code the table stores
};
std::vector<GivenCode> SubjectCodes(std::span<const SagaSubject> subjects);    // ASIGNOMT.COD
std::vector<GivenCode> TeacherCodes(std::span<const SagaNamedItem> teachers);  // PROFT.ABREV
std::vector<GivenCode> RoomCodes(std::span<const SagaNamedItem> rooms);        // AULAT.ABREV
std::vector<GivenCode> GroupCodes(std::span<const SagaGroup> groups);          // GRUPOST.ABREV

// The codes of the four catalogues' entries, as the export stores them.
struct CatalogueCodes {
  std::vector<GivenCode> subjects, teachers, rooms, groups;
};

// The values the export gives one record of a catalogue table, each before
// its field cuts it (StoredText): the one rule the writer, the comparison
// with the tables in place and the checks follow. `code` is the code given
// (GivenCode::code).
struct SubjectRecord {  // ASIGNOMT; CODLARGO takes the name too
  std::u16string cod, nombre, idSaga;
  std::u16string horas;  // the hours text; "4" when missing or empty
};
SubjectRecord SubjectRecordOf(const SagaSubject& subject, std::u16string_view code);
struct NamedItemRecord {  // PROFT, AULAT
  std::u16string abrev, nombre, idSaga;
};
NamedItemRecord NamedItemRecordOf(const SagaNamedItem& item, std::u16string_view code);
struct GroupRecord {  // GRUPOST; MARCO is always "0"
  std::u16string abrev;
  std::u16string turno;                // the last character of regim
  std::u16string nivel, curso, grupo;  // the name's parts (see GroupCodes)
  std::u16string descrip;              // "name (description)"
  std::u16string idSaga;
};
GroupRecord GroupRecordOf(const SagaGroup& group, std::u16string_view code);

// What ASIGT stores for a subject whose ASIGNOMT.HORAS holds `hoursKept`:
// HORAS, the number it spells ('.' or ',' as separator; any other text
// counts as 1) with 4 decimals, none for an empty text; SESIONES, one "1" a
// session up to 13, beyond that the count less 13 then thirteen "1". nullopt
// when the sessions do not fit a 32-bit count.
struct AssignedHours {
  std::optional<double> horas;
  std::u16string sesiones;
};
std::optional<AssignedHours> AssignedHoursOf(std::u16string_view hoursKept);

// Whether a subject's hours text reads as a number ('.' or ',' as decimal
// separator, blanks around ignored); the export counts any other text as 1.
bool HoursAreNumber(std::u16string_view text);

// The tables an export of `sections` writes, as the comparison takes
// them, without writing anything.
TableSetImage ExportedImage(const CatalogueSections& sections);

// What an export gives the summary and the check: the codes the catalogues
// got, the records written to each table, and what it changed in the tables.
struct ExportOutcome {
  ExportOutcome() = default;
  // Steps that give only their codes say nothing of the records or changes.
  ExportOutcome(CatalogueCodes given)  // NOLINT(google-explicit-constructor)
      : codes(std::move(given)) {}
  CatalogueCodes codes;
  std::array<std::size_t, 6> records{};  // in the order of kExportedTables
  std::optional<SetChanges> changes;
};

// The export up to its commit: the document checked (ExportProblems), the
// six old tables held (TableSet) once the directory is known to take them,
// then the six tables written in their fixed order to temporary files
// beside the old ones and synced. Every table is still the old one. A
// failure removes the new files and throws with kNoTableChanged at the end.
// `outcome` receives the codes, the records written, and what the new set
// changes against the tables in place (CompareTableSets; nothing read when
// each new table is byte for byte the old one but for its date).
TableSet StageExport(const SagaDocument& document, const RunContext& context,
                     ExportOutcome& outcome);

// Puts a staged set of the six exchange tables in place (TableSet::Commit):
// the one way the exchange directory gets a new set, for an export and for
// anything else that puts six tables back. A set missing one of them throws
// before anything changes.
void CommitExchangeSet(TableSet& set);

// The export: StageExport, then CommitExchangeSet.
ExportOutcome RunExportSteps(const SagaDocument& document, const RunContext& context);

}  // namespace brivasto
