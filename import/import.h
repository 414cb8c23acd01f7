// import/import.h: Talvenor to SAGA. Reads Talvenor's timetable (SOLUC), the
// day/hour frame (DIASHORAST) and the four catalogue tables, and saves the
// SAGA document over its file with them as one `time-tables` section, the
// root's last child, in place of any earlier one; the rest of the file stays
// byte for byte. The tables are only read: all six are opened and held
// exclusively before any is read, so the import reads one set, and closed
// before the new file replaces the old one. The file on disk changes only in
// that step, which is atomic and keeps the previous version as NAME.bak.
// Failures throw TransferError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changes/changes.h"
#include "history/history.h"
#include "saga/saga.h"
#include "tables/tables.h"

namespace brivasto {

// What an import wrote: the entries of each list of the section.
struct ImportedCounts {
  std::size_t days = 0;
  std::size_t intervals = 0;
  std::size_t groups = 0;
  std::size_t members = 0;
  std::size_t activities = 0;
  std::size_t inputs = 0;
};

// The code fields of SOLUC, in the order the check names them.
enum SolucCode : std::size_t { kGroupCode, kTeacherCode, kSubjectCode, kRoomCode, kSolucCodes };

// What the pass over SOLUC found that the check reports, kept as numbers and
// codes (the check words them). The import hands it to the summary, so that
// the summary does not read the tables again.
struct SolutionFindings {
  // The code page notices of SOLUC, DIASHORAST, GRUPOST, PROFT, ASIGNOMT and
  // AULAT, in that order, as far as they have one.
  std::vector<std::string> codePageNotices;
  // SOLUC's codes of each kind, numbered as the rows first hold them: each
  // code once.
  std::array<std::vector<std::u16string>, kSolucCodes> codes;
  // A code a row holds that its catalogue lacks, in row and field order.
  struct UnknownCode {
    std::uint32_t recordNumber;
    SolucCode kind;
    std::uint32_t code;
  };
  std::vector<UnknownCode> unknownCodes;
  std::vector<std::size_t> unplaced;  // record numbers of the rows on day 0
  // A lesson on a day or hour the frame lacks, in row order.
  struct OutsideFrame {
    std::size_t recordNumber;
    std::u16string day;
    std::u16string interval;
    std::uint32_t group;
    std::uint32_t subject;
  };
  std::vector<OutsideFrame> outsideFrame;
  // The sessions placed per group and subject (their code numbers), in the
  // order the rows first name each pair.
  struct Placed {
    std::uint32_t group;
    std::uint32_t subject;
    double sessions;
  };
  std::vector<Placed> placed;
};

// What an import did, for the summary and its check.
struct ImportResult {
  ImportedCounts counts;
  // What its pass over SOLUC found (see CheckImportSide).
  SolutionFindings findings;
  // The date of the kept export the timetable was made from ("" when the
  // history does not know it).
  std::string timetableExport;
  // The document was written over its own file rather than replaced, to
  // keep the owner and group this user could not give a new file.
  bool writtenInPlace = false;
  // What the new section changes in the one the document held (NoSetBefore
  // when it held none); nullopt when the import did not say.
  std::optional<SetChanges> timetableChanges;
};

// The six tables the import reads, opened and held together before any step
// reads one, so that the import reads one set: while they are held, an
// export can replace none of them. Closed in the order SOLUC, GRUPOST,
// PROFT, AULAT, ASIGNOMT, DIASHORAST.
struct ImportTables {
  std::optional<Table> diashorast;
  std::optional<Table> soluc;
  std::optional<Table> grupost;
  std::optional<Table> proft;
  std::optional<Table> asignomt;
  std::optional<Table> aulat;
  char16_t decimalSeparator = u'.';

  ImportTables() = default;
  ImportTables(ImportTables&&) noexcept = default;
  ImportTables& operator=(ImportTables&&) noexcept = default;
  ~ImportTables();
};

// Opens DIASHORAST, GRUPOST, SOLUC, PROFT, ASIGNOMT and AULAT of `context`'s
// exchange directory, in that order; throws TransferError for a table that
// is missing, held by another program or corrupt.
ImportTables OpenImportTables(const RunContext& context);

// Throws TransferError unless the import may write into `document`: it is
// SAGA's (its root is <document>) and the folder of `sagaFile` is writable
// (the new file and the backup are made there).
void CheckImportable(const SagaDocument& document, const std::filesystem::path& sagaFile);

// The whole import: CheckImportable, the timetable's origin (a stale one
// stops it), OpenImportTables, then ImportTimetableWith.
ImportResult ImportTimetable(const SagaDocument& document, const std::filesystem::path& sagaFile,
                             const RunContext& context);

// Writes the section from `tables` into `document`'s content and saves that
// to `sagaFile`; the tables are closed before the save. `document` must hold
// its file's bytes (loaded with LoadScope::kRootElement or kWholeTree) and
// have passed CheckImportable; its tree is not changed. On any failure the
// file is left as it was.
ImportResult ImportTimetableWith(const SagaDocument& document,
                                 const std::filesystem::path& sagaFile, ImportTables tables);

// The import's pass over SOLUC with nothing written: what an import of
// `tables` (all six open) would find, but the code page notices, which the
// caller has from the tables. A problem that would stop the import goes to
// `problem` and the pass goes on; a missing field throws TransferError. With
// `document`, `changes` says what the lessons would change in the timetable
// it holds.
struct SolutionReview {
  SolutionFindings findings;
  std::optional<SetChanges> changes;
};
SolutionReview ReviewSolution(const ImportTables& tables, const SagaDocument* document,
                              const std::function<void(const TransferError&)>& problem);

// The hours ASIGT (`asigt`) sent for each group and subject beside the
// sessions SOLUC placed (`findings`), given to `pair` by their codes: first
// each pair ASIGT holds, in the order it first holds it, then each pair only
// SOLUC holds, in the order the rows first name it. Reads ASIGT once from
// start to end; throws TransferError when a field is missing or HORAS holds
// no number.
void CompareHoursSent(
    const Table& asigt, const SolutionFindings& findings,
    const std::function<void(std::u16string_view group, std::u16string_view subject, double sent,
                             double placed)>& pair);

// Where the import keeps the previous version of `file`: its name followed
// by ".bak".
std::filesystem::path BackupPath(const std::filesystem::path& file);

// ---------------------------------------------------------------------------
// Which export a timetable was made from.
//
// Talvenor's codes mean what the catalogues of one export say. The candidates
// are the tables in place now and the tables each kept export wrote (those
// with the same tables counted once). Each SOLUC row gives a candidate one
// point for each of its codes (CODGRUPO, PROF, ASIG, AULA; empty ones left
// out) that the candidate's catalogue holds, and one more when the
// candidate's ASIGT holds the row's group, subject and teacher together. The
// candidates with most points explain the timetable best; of those, the ones
// whose tables were written after SOLUC was last written cannot be its origin
// and are left out (unless that leaves none, or the history's times show
// that the clock went back). When every one left gives each code SOLUC uses
// the record (IDSAGA) the tables in place give it, the timetable imports
// with the tables in place; else it is stale: the import stops.

// A code SOLUC uses that names another record in a candidate than in the
// tables in place.
struct ChangedCode {
  std::string_view table;  // "PROFT"
  std::u16string code;
  std::optional<std::u16string> then;  // the IDSAGA in that export; nullopt: no record has the code
  std::optional<std::u16string> now;   // the IDSAGA now; nullopt: no record has the code
  std::string exportDate;              // the date of that export, when several candidates remain
};

struct TimetableOrigin {
  // The kept export whose tables the timetable was made from, when one
  // candidate alone explains it best and the history knows it (for the
  // current tables, the kept export that wrote them). Never a tie.
  std::optional<KeptExport> kept;
  bool current = true;  // false: made from (or maybe from) an earlier set of tables
  // For a stale timetable: the kept exports that explain it best, newest
  // first, and whether the tables in place explain it as well.
  std::vector<KeptExport> candidates;
  bool currentIsCandidate = false;
  std::vector<ChangedCode> changes;  // in the order SOLUC first uses them
  // A stale timetable: (maybe) made from another export, with codes that
  // changed meaning.
  bool Stale() const { return !current && !changes.empty(); }
};

// Reads SOLUC, the catalogues and ASIGT in place and of every kept export,
// a window at a time; call it before the import holds the tables (kept
// exports may be the same files). Tables that cannot be read leave that
// candidate out; without SOLUC or the current tables the answer is
// "current" (the import then says what is missing).
TimetableOrigin FindTimetableOrigin(const RunContext& context);

// One change as the messages give it: PROFT JG1: "t12" → "t99"; with the
// export's date when several candidates remain.
std::string ChangedCodeText(const ChangedCode& change);
// Why a stale timetable cannot be imported and what to do, naming the
// candidates, the number of changed codes and the first `listed` of them
// (0: none, the caller lists them).
std::string StaleTimetableText(const TimetableOrigin& origin, std::size_t listed);

}  // namespace brivasto
