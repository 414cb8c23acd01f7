// import/lookups.h: the import's own texts and lookups, private to import/:
// the steps write the section with them, and ReviewSolution runs the same
// pass for the check. Each lookup gives exactly the result of a scan from
// the first record in record order with the first match winning; the
// indexes only make it linear.
#pragma once

#include <algorithm>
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
#include "import/import.h"
#include "saga/saga.h"
#include "tables/tables.h"
#include "text/text.h"

namespace brivasto {

// The days of a week and the hours of a day that the frame and the lessons
// may name.
constexpr int kDaysInWeek = 7;
constexpr int kHoursInDay = 40;

// ---------------------------------------------------------------------------
// Texts written into the section.

// Throws TransferError when the import could not save `sagaFile`: its
// folder is not writable (the new file and the backup are made there).
void CheckCanSave(const std::filesystem::path& sagaFile);

// The end time to write: "0" put in front of a text of 1 to 4 characters that
// does not start with "0" ("9:30" -> "09:30"); any other text as it is.
std::u16string PadEndTime(std::u16string_view endTime);

// The hour part of an input's `interval`: the hour, or twice the hour minus
// one when `sessions` is exactly 0.5, in the shortest general form with at
// most 15 significant digits ("3", "5"); a fractional number uses
// `decimalSeparator` ("2,5").
std::u16string IntervalHourText(double hour, double sessions, char16_t decimalSeparator);

// The number a text names when it is exactly the plain numeral of 1 to `max`
// ("1", "40"); nullopt for anything else ("01", "41", "0", "1.0", " 1", "").
std::optional<int> PlainNumeral(std::u16string_view text, int max);

// ---------------------------------------------------------------------------
// Lookups over the tables.

// The hashes of the index, with every bit mixed into the low ones that pick
// a slot: codes that differ only in a few characters ("G0001", "G0002")
// otherwise land in runs of neighbouring slots.
std::uint64_t IndexHash(std::u16string_view text);
std::uint64_t IndexHash(std::uint64_t key);

// How the index keeps its keys, by number: texts one after another in one
// text, so that a short code costs no allocation of its own; numbers in a
// list.
template <typename Key>
class NumberedKeys;

template <>
class NumberedKeys<std::u16string_view> {
 public:
  void Push(std::u16string_view key) {
    texts_ += key;
    ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
  }
  std::u16string_view operator[](std::uint32_t number) const {
    const std::size_t begin = number == 0 ? 0 : ends_[number - 1];
    return std::u16string_view(texts_).substr(begin, ends_[number] - begin);
  }
  std::size_t Size() const { return ends_.size(); }

 private:
  std::u16string texts_;
  std::vector<std::uint32_t> ends_;  // where each key ends in texts_
};

template <>
class NumberedKeys<std::uint64_t> {
 public:
  void Push(std::uint64_t key) { keys_.push_back(key); }
  std::uint64_t operator[](std::uint32_t number) const { return keys_[number]; }
  std::size_t Size() const { return keys_.size(); }

 private:
  std::vector<std::uint64_t> keys_;
};

// Keys numbered 0, 1, 2 ... in the order they are first added: the one
// index of the import, open addressing over the keys themselves. `Key` is
// std::u16string_view or std::uint64_t.
template <typename Key>
class Numbering {
 public:
  // The key's number; a new key is added with the next number.
  std::uint32_t Add(Key key) {
    if (2 * (keys_.Size() + 1) > slots_.size())
      Rehash(std::max<std::size_t>(16, 2 * slots_.size()));
    const std::size_t at = SlotOf(key);
    if (slots_[at] == 0) {
      keys_.Push(key);
      slots_[at] = static_cast<std::uint32_t>(keys_.Size());
    }
    return slots_[at] - 1;
  }
  // The key's number, or kAbsent when it was never added.
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
  std::uint32_t Find(Key key) const {
    if (slots_.empty()) return kAbsent;
    const std::uint32_t slot = slots_[SlotOf(key)];
    return slot == 0 ? kAbsent : slot - 1;
  }
  Key operator[](std::uint32_t number) const { return keys_[number]; }
  std::size_t Size() const { return keys_.Size(); }

 private:
  // The slot that holds `key`, or the free slot where it would go.
  std::size_t SlotOf(Key key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = IndexHash(key) & mask;
    while (slots_[at] != 0 && keys_[slots_[at] - 1] != key) at = (at + 1) & mask;
    return at;
  }
  void Rehash(std::size_t slots) {
    slots_.assign(slots, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t number = 0; number < keys_.Size(); ++number) {
      std::size_t at = IndexHash(keys_[number]) & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = number + 1;
    }
  }
  std::vector<std::uint32_t> slots_;  // 1 + a key's number; 0 is a free slot
  NumberedKeys<Key> keys_;
};

// Codes by number, in the order first added.
using CodeNumbers = Numbering<std::u16string_view>;

// The codes that SOLUC's rows hold in CODGRUPO, PROF, ASIG and AULA, every
// row counted, the unscheduled ones (day 0) too, and each row's code of each
// kind by its number. Throws when CODGRUPO, PROF or ASIG is missing (AULA
// only counts when SOLUC has it).
class SolutionCodes {
 public:
  explicit SolutionCodes(const Table& soluc);
  // True when some SOLUC row holds exactly `code` (case-sensitive) in
  // `field`, one of field::kCodGrupo, field::kProf, field::kAsig.
  bool IsReferencedBySolution(std::string_view field, std::u16string_view code) const;
  // The codes of one kind, numbered in the order the rows first hold them.
  const CodeNumbers& Codes(SolucCode kind) const { return codes_[kind]; }
  // The number of live record `record`'s code of `kind`.
  std::uint32_t CodeOfRow(std::size_t record, SolucCode kind) const {
    return rows_[kSolucCodes * record + kind];
  }
  // Hands the codes over once the rows are read.
  std::array<std::vector<std::u16string>, kSolucCodes> TakeCodes() &&;

 private:
  std::array<CodeNumbers, kSolucCodes> codes_;
  std::vector<std::uint32_t> rows_;  // kSolucCodes numbers per row
};

// A catalogue table's codes (`codeField`) with the IDSAGA of the first
// record that holds each code. Throws when a field is missing.
class CatalogueLookup {
 public:
  CatalogueLookup(const Table& catalogue, std::string_view codeField);
  // The IDSAGA of the first record whose code equals `code` exactly;
  // nullptr when no record has it.
  const std::u16string* Find(std::u16string_view code) const;

 private:
  CodeNumbers codes_;                    // the codes, numbered as first held
  std::vector<std::u16string> sagaIds_;  // the IDSAGA for each code
};

// The result of a lookup by code, kept for the code asked last: SOLUC's rows
// come in runs that share their codes, so most lookups repeat the one before.
template <typename Result>
class LastCodeMemo {
 public:
  template <typename LookUp>
  const Result& Get(std::u16string_view code, LookUp&& lookUp) {
    if (!known_ || code != code_) {
      result_ = lookUp(code);
      code_.assign(code);
      known_ = true;
    }
    return result_;
  }

 private:
  bool known_ = false;
  std::u16string code_;
  Result result_{};
};

// The IDSAGA of the first catalogue record whose code equals `code` exactly
// (case-sensitive); the code itself when no record has it.
std::u16string LookUpSagaId(std::u16string_view code, const CatalogueLookup& catalogue);

// The activities written so far: position i of `activityIds` and
// `activitySubjects` describe the same activity (its `id` and its subject's
// SAGA identifier). Duplicates stay; nothing is sorted.
class ActivityList {
 public:
  void Add(std::u16string id, std::u16string subject, std::size_t record);
  // The id of the first activity whose subject equals `subject` ignoring
  // letter case (Unicode case folding); nullptr when none has it.
  const std::u16string* IdForSubject(std::u16string_view subject) const;

  const std::vector<std::u16string>& ActivityIds() const { return activityIds_; }
  const std::vector<std::u16string>& ActivitySubjects() const { return activitySubjects_; }
  // The ASIGNOMT record (counted from 0) of each activity.
  const std::vector<std::size_t>& Records() const { return records_; }

 private:
  std::vector<std::u16string> activityIds_;
  std::vector<std::u16string> activitySubjects_;
  std::vector<std::size_t> records_;
  CodeNumbers foldedSubjects_;                // the subjects case-folded, each once
  std::vector<std::size_t> firstActivities_;  // by folded subject: its first activity
};

// The activities an import writes: one for each ASIGNOMT record whose COD
// some SOLUC row holds, in record order, numbered "a1", "a2", ...; the
// subject is the record's IDSAGA. Throws when a field is missing.
ActivityList NumberActivities(const Table& asignomt, const SolutionCodes& solution);

// The activity of a lesson whose subject code is `code`: the code turned
// into its IDSAGA by ASIGNOMT (or kept), then the first activity of that
// subject, ignoring letter case; nullptr when there is none (the import
// stops there).
const std::u16string* ActivityOfSubjectCode(std::u16string_view code,
                                            const CatalogueLookup& subjects,
                                            const ActivityList& activities);

// ---------------------------------------------------------------------------
// The pass over SOLUC's rows: the import writes its inputs from it, and the
// check reviews the same rows through it.

// Sums by key in the order the keys first come: a group and a subject by
// their code numbers (group in the high half).
class OrderedSums {
 public:
  double& operator[](std::uint64_t key) {
    const std::uint32_t number = keys_.Add(key);
    if (number == sums_.size()) sums_.push_back(0);
    return sums_[number];
  }
  std::size_t Size() const { return sums_.size(); }
  // The key and the sum numbered `number`, in the order the keys first came.
  std::uint64_t Key(std::uint32_t number) const { return keys_[number]; }
  double Sum(std::uint32_t number) const { return sums_[number]; }
  // The number of `key`, or Numbering's kAbsent.
  std::uint32_t Find(std::uint64_t key) const { return keys_.Find(key); }

 private:
  Numbering<std::uint64_t> keys_;
  std::vector<double> sums_;  // by key number
};

// Texts by number, one after another in one text; a number may have none.
class NumberedTexts {
 public:
  // The next number's text; nullptr: none.
  void Add(const std::u16string* text);
  bool Has(std::uint32_t number) const { return has_[number]; }
  std::u16string_view Text(std::uint32_t number) const;

 private:
  std::u16string texts_;
  std::vector<std::uint32_t> ends_;
  std::vector<bool> has_;
};

// A lesson of SOLUC (a row whose day is not 0) as the import writes it.
struct SolutionInput {
  std::size_t record = 0;  // the live record, from 0
  std::u16string day;
  std::u16string interval;  // "i3"
  // Its activity's id; empty when its subject has none (then the lesson
  // went to the problems first).
  std::u16string_view activity;
  // The IDSAGA of its group, teacher and room (the code itself when the
  // catalogue lacks it).
  std::u16string_view group;
  std::u16string_view teacher;
  std::u16string_view room;
};

// The day/hour frame: [day][hour] true when DIASHORAST has a record whose
// DIA and HORA are the plain numerals of that day (1 to 7) and hour (1 to
// 40). Throws when a field is missing.
using DayHourFrame = std::array<std::array<bool, 41>, 8>;
DayHourFrame FrameOfDays(const Table& diashorast);

// SOLUC read against the catalogues, the frame and the activities: every
// code looked up once, not once per row.
class SolutionPass {
 public:
  // Keeps what it needs of the lookups and the activities, which may go
  // before Run. Throws when a field is missing.
  SolutionPass(const Table& soluc, const DayHourFrame& frame, const SolutionCodes& codes,
               const CatalogueLookup& subjects, const CatalogueLookup& groups,
               const CatalogueLookup& teachers, const CatalogueLookup& rooms,
               const ActivityList& activities, char16_t decimalSeparator);

  // Reads the rows in order into `findings` (all but its codes and code page
  // notices); calls `input` for every lesson.
  // A row whose DIA, HORA or SESIONES holds no number goes to `problem` and
  // is left out; a lesson whose subject has no activity goes to `problem`,
  // then on. `problem` may throw, which ends the pass.
  void Run(SolutionFindings& findings, const std::function<void(const SolutionInput&)>& input,
           const std::function<void(const TransferError&)>& problem) const;

 private:
  const Table& soluc_;
  const SolutionCodes& codes_;
  char16_t decimalSeparator_;
  std::size_t dayField_, hourField_, sessionsField_, roomField_;
  // By code number: the catalogue's IDSAGA (none when it lacks the code).
  std::array<NumberedTexts, kSolucCodes> sagaIds_;
  NumberedTexts activities_;  // by subject code number
  const DayHourFrame& frame_;
};

// The pass with the lookups it needs made from `tables`; they go once the
// pass has taken what it needs of them.
SolutionPass MakeSolutionPass(const ImportTables& tables, const DayHourFrame& frame,
                              const SolutionCodes& solution, const ActivityList& activities);

// ---------------------------------------------------------------------------
// What an import changes in the timetable the document holds.

class TimetableChangesOfImport {
 public:
  // Reads the lessons of the document's `time-tables` section; a document
  // without one, or whose section cannot be read, gets no comparison (see
  // Finish).
  explicit TimetableChangesOfImport(const SagaDocument& document);
  // Whether there is a timetable to compare with.
  bool Comparing() const { return comparison_.has_value(); }
  // Before the pass: the subjects of the activities the lessons name.
  void TakeActivities(const ActivityList& activities);
  // Each lesson of the pass, in order.
  void Add(const SolutionInput& lesson);
  // The changes, the lessons listed by the names of their group (DESCRIP),
  // subject, teacher and room (NOMBRE) as the catalogues give them; without
  // a timetable before, NoSetBefore or ChangesUnknown. The catalogues are
  // read from their first record (only when there is something to list).
  SetChanges Finish(const Table& grupost, const Table& proft, const Table& asignomt,
                    const Table& aulat);

 private:
  std::optional<TimetableComparison> comparison_;
  std::string problem_;
  std::vector<std::u16string> activitySubjects_;  // by activity number - 1
};

}  // namespace brivasto
