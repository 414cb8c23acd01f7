// changes/changes.h: what one set of exchange tables changes against
// another, record by record through IDSAGA (the link between SAGA and the
// codes): for each catalogue the records added, removed and changed, field
// by field; for ASIGT the assignments added and removed and the hours that
// change; and, first and apart, the codes that change meaning (a code that
// named one record and names another now), since Talvenor's work on those
// codes would then point elsewhere. A set comes from the tables as read or
// from the values an export is about to write; the comparison does not care
// which. Also: what SOLUC, Talvenor's timetable, risks from such codes.
// Every text is Spanish, UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/tables.h"

namespace brivasto {

// One catalogue table of a set, record by record, every field of its
// definition as the table gives it back as text.
class CatalogueImage {
 public:
  explicit CatalogueImage(const ExchangeTable& table) : table_(&table) {}
  const ExchangeTable& Definition() const { return *table_; }
  std::size_t Records() const;
  std::u16string_view Value(std::size_t record, std::size_t field) const;
  // Adds a record: one value per field of the definition, in its order.
  void Add(std::span<const std::u16string> values);

 private:
  const ExchangeTable* table_;
  std::u16string text_;              // every value, one after another
  std::vector<std::uint32_t> ends_;  // where each value ends in text_
};

// Fills a CatalogueImage through the calls a TableWriter takes, each text
// kept as the table stores it (StoredText), so that the code that writes a
// table also gives its image.
class ImageWriter {
 public:
  explicit ImageWriter(CatalogueImage& image);
  void Append();
  void SetText(std::string_view field, std::u16string_view value);
  void Post();

 private:
  CatalogueImage& image_;
  std::vector<std::u16string> record_;
  bool open_ = false;
};

// A row of ASIGT by the catalogue records its codes name in the same set
// (the first record with the code), kNoRecord for a code no record has.
inline constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;
struct AssignmentRow {
  std::uint32_t group = kNoRecord;    // GRUPOST, by CGRUP
  std::uint32_t subject = kNoRecord;  // ASIGNOMT, by CASIG
  std::uint32_t teacher = kNoRecord;  // PROFT, by CPROF
  double hours = 0;                   // HORAS
};

// The tables of a set that the comparison reads.
struct TableSetImage {
  CatalogueImage subjects{kAsignomt};
  CatalogueImage teachers{kProft};
  CatalogueImage rooms{kAulat};
  CatalogueImage groups{kGrupost};
  std::vector<AssignmentRow> assignments;
};

// Reads ASIGNOMT, PROFT, AULAT, GRUPOST and ASIGT through `open`, which
// opens a table to be read from its first record to its last. A field the
// table lacks reads as empty. Throws TransferError.
TableSetImage ReadTableSet(const std::function<Table(std::string_view name)>& open);
// The same from the tables of `folder` (Table::OpenStreamed).
TableSetImage ReadTableSet(const std::filesystem::path& folder, char16_t decimalSeparator);

// Whether `folder` holds any of ASIGNOMT, PROFT, AULAT, GRUPOST and ASIGT.
bool HasCatalogueTables(const std::filesystem::path& folder);

// A code that names another record after than before.
struct MeaningChange {
  std::string_view table;  // "PROFT"
  std::u16string code;
  std::u16string nameBefore, idBefore;
  std::u16string nameAfter, idAfter;
};

// What a set of tables (or a timetable) changes against the one before it.
struct SetChanges {
  // The comparison was made; false when there was no set before (then
  // `problem` is empty) or it could not be read (`problem` says why).
  bool compared = true;
  std::string problem;
  std::vector<MeaningChange> meanings;  // in the order of the new set's records
  // One line per change, its kind first ("significa ahora: ", "nuevo: ",
  // "desaparecido: ", "cambia: "): of each kind and table the first
  // kChangesListedPerKind, then "... y N más: ..." for the rest.
  std::vector<std::string> lines;
  std::size_t count = 0;  // every change, listed or not
  bool None() const { return compared && count == 0; }
};
inline constexpr std::size_t kChangesListedPerKind = 100;

SetChanges CompareTableSets(const TableSetImage& before, const TableSetImage& after);
// No set before: everything would be new, and nothing is listed.
SetChanges NoSetBefore();
// The comparison could not be made: `problem` says why.
SetChanges ChangesUnknown(std::string problem);

// ---------------------------------------------------------------------------
// Timetables: what a new `time-tables` section changes in the one a SAGA
// document holds, lesson by lesson.

// A lesson by the SAGA ids it names, and when and where it is.
struct LessonIds {
  std::u16string_view group, subject, teacher;
  std::u16string_view day, interval, room;
};

// The lessons of the timetable before go in first, then those of the new
// one stream past them: lessons that are in both are left out as they come,
// so that the memory goes to the old timetable and to what changed. Then
// Finish pairs what is left: a lesson before and one after with the same
// group, subject and teacher are a lesson moved (to another day, interval
// or room); the others were added or removed.
class TimetableComparison {
 public:
  TimetableComparison();
  ~TimetableComparison();
  TimetableComparison(const TimetableComparison&) = delete;
  TimetableComparison& operator=(const TimetableComparison&) = delete;

  void AddBefore(const LessonIds& lesson);
  void AddAfter(const LessonIds& lesson);

  enum Part { kGroup, kSubject, kTeacher, kRoom };
  // The ids of each part that the listed lessons name, for the names the
  // lines give them (an id without a name is given as the id).
  std::vector<std::pair<Part, std::u16string>> IdsListed();
  // The changes: "nueva: ", "desaparecida: " and "movida: " lines, the
  // first kChangesListedPerKind of each kind, with the names `name` gives.
  SetChanges Finish(const std::function<std::u16string(Part, std::u16string_view id)>& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What SOLUC risks from codes that change meaning: how many of its rows
// (lessons) use one in the field that names that table, and the first
// codes ("PROFT \"JG\"").
struct SolucRisk {
  std::size_t lessons = 0;
  std::size_t rows = 0;
  std::vector<std::string> codes;
};
inline constexpr std::size_t kListedRiskCodes = 10;
// nullopt when the directory has no SOLUC, no code changes meaning, or no
// row of SOLUC uses one. A SOLUC that cannot be read throws TransferError.
std::optional<SolucRisk> FindSolucRisk(const RunContext& context, const SetChanges& changes);
// The warning: before the export (`done` false) or after it.
std::string SolucRiskText(const SolucRisk& risk, bool done);

}  // namespace brivasto
