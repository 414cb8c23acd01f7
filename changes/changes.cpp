// The comparison of two sets of exchange tables. Every step is one pass
// over the records with hash lookups: records are matched through IDSAGA,
// codes through the first record that holds them (as the import and
// Talvenor's timetable name records), assignments through the IDSAGA of the
// records their codes name.
#include "changes/changes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "files/files.h"
#include "text/text.h"

namespace brivasto {
namespace {

// Searches the definition's own field list, not an opened table, so the index it returns addresses
// values in a CatalogueImage or an ImageWriter record. An unknown name throws TransferError
// instead of returning a sentinel.
std::size_t FieldOf(const ExchangeTable& table, std::string_view name) {
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    if (table.fields[i].name == name) return i;
  }
  throw TransferError("La tabla " + std::string(table.name) + " no tiene el campo " +
                      std::string(name) + ".");
}

// The fields that name a catalogue record for the user.
struct Naming {
  // Indexes into the ExchangeTable's field list.
  std::size_t code, name, id;
};
// Compares by address, so only the global kAsignomt and kGrupost definitions are recognised.
// Subjects take their code from COD, every other table from ABREV. Groups take their name from
// DESCRIP, the others from NOMBRE. Any field missing from the definition throws through FieldOf.
Naming NamingOf(const ExchangeTable& table) {
  const bool subjects = &table == &kAsignomt;
  const bool groups = &table == &kGrupost;
  return {FieldOf(table, subjects ? field::kCod : field::kAbrev),
          FieldOf(table, groups ? field::kDescrip : field::kNombre),
          FieldOf(table, field::kIdSaga)};
}

// PROFT "JG" "Juan García" (id "t12")
std::string RecordText(const CatalogueImage& image, std::size_t record) {
  const Naming naming = NamingOf(image.Definition());
  return std::string(image.Definition().name) + " " + Quoted(image.Value(record, naming.code)) +
         " " + Quoted(image.Value(record, naming.name)) + " (id " +
         Quoted(image.Value(record, naming.id)) + ")";
}

// A number of hours as the user reads it: "3", "2,5".
std::string HoursText(double hours) {
  // Ten significant digits in general format, with the dot turned into the user's comma. For
  // example, 2.5 becomes "2.5" and then "2,5", and 3.0 becomes "3". The 64-byte buffer holds any
  // double in this format.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), hours,
                                    std::chars_format::general, 10);
  std::string text(buffer.data(), result.ptr);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// The lines of one kind of change: the first kChangesListedPerKind, then a count.
class KindOfChange {
 public:
  // Holds a reference to the SetChanges, which must outlive this object. Each kind gets its own
  // object, so its listed lines and its closing count stay together.
  KindOfChange(SetChanges& changes, std::string kind, std::string what)
      : changes_(changes), kind_(std::move(kind)), what_(std::move(what)) {}
  // Every change adds to changes.count, but the text lambda runs only for the first
  // kChangesListedPerKind. Texts beyond the limit are never built, which keeps long comparisons
  // cheap.
  template <typename MakeText>
  void Add(MakeText&& text) {
    ++changes_.count;
    if (listed_ < kChangesListedPerKind) {
      changes_.lines.push_back(kind_ + ": " + text());
      ++listed_;
    } else {
      ++unlisted_;
    }
  }
  // The summary line is written when the object dies. Callers wrap each kind in braces so that the
  // "... y N más" line follows that kind's own lines and comes before the next kind's.
  ~KindOfChange() {
    if (unlisted_ > 0) {
      changes_.lines.push_back("... y " + std::to_string(unlisted_) + " más: " + what_);
    }
  }
  // A copy would count the same changes again and write the summary line twice.
  KindOfChange(const KindOfChange&) = delete;
  KindOfChange& operator=(const KindOfChange&) = delete;

 private:
  SetChanges& changes_;
  std::string kind_;
  std::string what_;
  std::size_t listed_ = 0;
  std::size_t unlisted_ = 0;
};

using TextIndex = std::unordered_map<std::u16string_view, std::uint32_t, TextHash, std::equal_to<>>;

// The first record holding each value of `field`; empty values left out.
TextIndex FirstRecords(const CatalogueImage& image, std::size_t field) {
  // try_emplace keeps the first record for each value. For example, codes "A", "B", "A" map A to 0
  // and B to 1. The keys are views into the image's text, so the index is valid only while that
  // image lives unchanged.
  TextIndex first;
  first.reserve(image.Records());
  for (std::size_t record = 0; record < image.Records(); ++record) {
    const std::u16string_view value = image.Value(record, field);
    if (!value.empty()) first.try_emplace(value, static_cast<std::uint32_t>(record));
  }
  return first;
}

// A code "changes meaning" when the first record holding it before and the first record holding it
// after carry different IDSAGA values. Later duplicates of a code are skipped, because lookups by
// code always resolve to the first record. An id that goes from empty to non-empty also counts as
// a change.
void CompareMeanings(const CatalogueImage& before, const CatalogueImage& after,
                     std::vector<MeaningChange>& meanings) {
  const Naming naming = NamingOf(after.Definition());
  const TextIndex codesBefore = FirstRecords(before, naming.code);
  const TextIndex codesAfter = FirstRecords(after, naming.code);
  for (std::size_t record = 0; record < after.Records(); ++record) {
    const std::u16string_view code = after.Value(record, naming.code);
    // at() cannot throw here: every non-empty code of `after` was put into codesAfter. The second
    // test keeps only the first record with each code.
    if (code.empty() || codesAfter.at(code) != record) continue;
    const auto then = codesBefore.find(code);
    if (then == codesBefore.end()) continue;
    const std::u16string_view idBefore = before.Value(then->second, naming.id);
    const std::u16string_view idAfter = after.Value(record, naming.id);
    if (idBefore == idAfter) continue;
    meanings.push_back({after.Definition().name, std::u16string(code),
                        std::u16string(before.Value(then->second, naming.name)),
                        std::u16string(idBefore), std::u16string(after.Value(record, naming.name)),
                        std::u16string(idAfter)});
  }
}

// Records matched through IDSAGA: the k-th record with an id after against
// the k-th record with it before.
void CompareRecords(const CatalogueImage& before, const CatalogueImage& after,
                    SetChanges& changes) {
  const ExchangeTable& table = after.Definition();
  const std::size_t idField = FieldOf(table, field::kIdSaga);
  // The records before with each id, chained in record order.
  TextIndex next;
  next.reserve(before.Records());
  std::vector<std::uint32_t> chain(before.Records(), kNoRecord);
  // The walk goes backwards, so each repeat pushes the earlier record onto the head. For example,
  // ids X, Y, X at records 0, 1, 2 leave next[X]=0 and chain[0]=2. chain[2] stays kNoRecord, which
  // ends the chain.
  for (std::size_t record = before.Records(); record-- > 0;) {
    const auto [slot, added] =
        next.try_emplace(before.Value(record, idField), static_cast<std::uint32_t>(record));
    if (!added) {
      chain[record] = slot->second;
      slot->second = static_cast<std::uint32_t>(record);
    }
  }
  // The record before that each record after pairs with.
  std::vector<std::uint32_t> pair(after.Records(), kNoRecord);
  std::vector<bool> matched(before.Records(), false);
  // Each record after takes the current head of its id's chain and advances it. With before X, X
  // and after X, X, X, the third X finds kNoRecord and is reported as new. Records with empty ids
  // pair up in order like any other id.
  for (std::size_t record = 0; record < after.Records(); ++record) {
    const auto found = next.find(after.Value(record, idField));
    if (found == next.end() || found->second == kNoRecord) continue;
    pair[record] = found->second;
    matched[found->second] = true;
    found->second = chain[found->second];
  }
  const std::string name(table.name);
  {
    KindOfChange added(changes, "nuevo", name + ", registros nuevos");
    for (std::size_t record = 0; record < after.Records(); ++record) {
      if (pair[record] == kNoRecord) added.Add([&] { return RecordText(after, record); });
    }
  }
  {
    KindOfChange removed(changes, "desaparecido", name + ", registros desaparecidos");
    for (std::size_t record = 0; record < before.Records(); ++record) {
      if (!matched[record]) removed.Add([&] { return RecordText(before, record); });
    }
  }
  // This kind is not wrapped in braces, so its summary line is written when the function returns,
  // after the other two kinds.
  KindOfChange changed(changes, "cambia", name + ", registros que cambian");
  for (std::size_t record = 0; record < after.Records(); ++record) {
    const std::size_t then = pair[record];
    if (then == kNoRecord) continue;
    // Paired records have equal IDSAGA by construction, so that field is skipped. Every other
    // field is compared as stored text, and each difference is listed as old value → new value.
    std::string fields;
    for (std::size_t f = 0; f < table.fields.size(); ++f) {
      if (f == idField || before.Value(then, f) == after.Value(record, f)) continue;
      fields += (fields.empty() ? "" : ", ") + std::string(table.fields[f].name) + " " +
                Quoted(before.Value(then, f)) + " → " + Quoted(after.Value(record, f));
    }
    if (!fields.empty()) changed.Add([&] { return RecordText(after, record) + ": " + fields; });
  }
}

// The assignments by the ids of the records they name.
class AssignmentKeys {
 public:
  // Numbers the ids of a catalogue's records in both sets.
  struct Ids {
    // `numbers` gives each IDSAGA text one dense number shared by both sets. A record before and a
    // record after with the same id therefore get the same number, whatever their positions or
    // codes. All records with an empty id share a single number.
    TextIndex numbers;
    std::vector<std::uint32_t> before, after;  // by record
  };
  static Ids Number(const CatalogueImage& before, const CatalogueImage& after) {
    Ids ids;
    const std::size_t idField = FieldOf(after.Definition(), field::kIdSaga);
    ids.numbers.reserve(before.Records() + after.Records());
    // The new number is the map's size before insertion. Because try_emplace inserts only new ids,
    // numbers run 0, 1, 2, … without gaps.
    auto number = [&](const CatalogueImage& image, std::vector<std::uint32_t>& out) {
      out.reserve(image.Records());
      for (std::size_t record = 0; record < image.Records(); ++record) {
        const auto [slot, added] = ids.numbers.try_emplace(
            image.Value(record, idField), static_cast<std::uint32_t>(ids.numbers.size()));
        out.push_back(slot->second);
      }
    };
    number(before, ids.before);
    number(after, ids.after);
    return ids;
  }
};

struct AssignmentKey {
  std::uint32_t group, subject, teacher;
  bool operator==(const AssignmentKey&) const = default;
};
struct AssignmentKeyHash {
  // Combines the three numbers by multiplying by a fixed 64-bit constant and xoring in the next
  // field. The final shift folds high bits into the low bits that the bucket index uses.
  std::size_t operator()(const AssignmentKey& key) const noexcept {
    std::uint64_t h = key.group;
    h = h * 0x9E3779B97F4A7C15ull ^ key.subject;
    h = h * 0x9E3779B97F4A7C15ull ^ key.teacher;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Totals for one key across all rows that share it. The row fields only choose which row's codes
// and names the message shows.
struct AssignmentSums {
  std::size_t countBefore = 0, countAfter = 0;
  double hoursBefore = 0, hoursAfter = 0;
  std::size_t rowBefore = 0, rowAfter = 0;  // the first row with the key
};

// A kNoRecord part means the row's code matched no catalogue record, and it is shown as "sin
// grupo" and the like.
std::string AssignmentText(const TableSetImage& set, const AssignmentRow& row) {
  const auto part = [](std::string_view what, const CatalogueImage& image, std::uint32_t record) {
    if (record == kNoRecord) return "sin " + std::string(what);
    const Naming naming = NamingOf(image.Definition());
    return std::string(what) + " " + Quoted(image.Value(record, naming.code)) + " (" +
           Quoted(image.Value(record, naming.name)) + ")";
  };
  return "ASIGT " + part("grupo", set.groups, row.group) + ", " +
         part("asignatura", set.subjects, row.subject) + ", " +
         part("profesor", set.teachers, row.teacher);
}

// Assignments are keyed by the ids of the records their codes resolve to. A record whose code
// changed but whose IDSAGA stayed the same therefore still matches its old assignments. A code
// with no record gives kNoRecord in that slot of the key.
void CompareAssignments(const TableSetImage& before, const TableSetImage& after,
                        SetChanges& changes) {
  const AssignmentKeys::Ids groups = AssignmentKeys::Number(before.groups, after.groups);
  const AssignmentKeys::Ids subjects = AssignmentKeys::Number(before.subjects, after.subjects);
  const AssignmentKeys::Ids teachers = AssignmentKeys::Number(before.teachers, after.teachers);
  const auto key = [&](const AssignmentRow& row, bool isAfter) {
    const auto id = [&](const AssignmentKeys::Ids& ids, std::uint32_t record) {
      if (record == kNoRecord) return kNoRecord;
      return (isAfter ? ids.after : ids.before)[record];
    };
    return AssignmentKey{id(groups, row.group), id(subjects, row.subject),
                         id(teachers, row.teacher)};
  };
  std::unordered_map<AssignmentKey, std::size_t, AssignmentKeyHash> position;
  position.reserve(after.assignments.size() + before.assignments.size() / 8);
  std::vector<AssignmentSums> sums;
  // A new key starts with both rows set to the current row. The count checks below overwrite the
  // row on the first hit from each side. Without them, a key created by an after row would keep
  // that after index as its rowBefore.
  const auto sumsOf = [&](const AssignmentKey& k, std::size_t row) -> AssignmentSums& {
    const auto [slot, added] = position.try_emplace(k, sums.size());
    if (added) sums.push_back({.rowBefore = row, .rowAfter = row});
    return sums[slot->second];
  };
  // The after rows go first, so the key order in `sums`, and thus the listing order, follows ASIGT
  // after. Keys found only before come at the end.
  for (std::size_t row = 0; row < after.assignments.size(); ++row) {
    AssignmentSums& s = sumsOf(key(after.assignments[row], true), row);
    if (s.countAfter++ == 0) s.rowAfter = row;
    s.hoursAfter += after.assignments[row].hours;
  }
  for (std::size_t row = 0; row < before.assignments.size(); ++row) {
    AssignmentSums& s = sumsOf(key(before.assignments[row], false), row);
    if (s.countBefore++ == 0) s.rowBefore = row;
    s.hoursBefore += before.assignments[row].hours;
  }
  // For example, two after rows of 2 h and 1.5 h against one before row of 3.5 h have equal hours
  // but different counts. That key is still listed, as "3,5 h → 3,5 h en 2 asignaciones".
  const auto hours = [](std::size_t count, double sum) {
    return HoursText(sum) + " h" +
           (count > 1 ? " en " + std::to_string(count) + " asignaciones" : "");
  };
  {
    KindOfChange added(changes, "nuevo", "ASIGT, asignaciones nuevas");
    for (const AssignmentSums& s : sums) {
      if (s.countBefore > 0) continue;
      added.Add([&] {
        return AssignmentText(after, after.assignments[s.rowAfter]) + ", " +
               hours(s.countAfter, s.hoursAfter);
      });
    }
  }
  {
    KindOfChange removed(changes, "desaparecido", "ASIGT, asignaciones desaparecidas");
    for (const AssignmentSums& s : sums) {
      if (s.countAfter > 0) continue;
      removed.Add([&] {
        return AssignmentText(before, before.assignments[s.rowBefore]) + ", " +
               hours(s.countBefore, s.hoursBefore);
      });
    }
  }
  // Sums of doubles in a different order can differ in the last bits, so equal hours are compared
  // within this tolerance.
  constexpr double kTolerance = 1e-6;
  KindOfChange changed(changes, "cambia", "ASIGT, asignaciones que cambian de horas");
  for (const AssignmentSums& s : sums) {
    if (s.countBefore == 0 || s.countAfter == 0) continue;
    if (s.countBefore == s.countAfter && std::fabs(s.hoursBefore - s.hoursAfter) <= kTolerance) {
      continue;
    }
    changed.Add([&] {
      return AssignmentText(after, after.assignments[s.rowAfter]) + ": horas " +
             hours(s.countBefore, s.hoursBefore) + " → " + hours(s.countAfter, s.hoursAfter);
    });
  }
}

std::string MeaningText(const MeaningChange& change) {
  return std::string(change.table) + " " + Quoted(change.code) + ": antes " +
         Quoted(change.nameBefore) + " (id " + Quoted(change.idBefore) + "), ahora " +
         Quoted(change.nameAfter) + " (id " + Quoted(change.idAfter) + ")";
}

// A field the DBF lacks is read as an empty value, so older tables still fit the definition. The
// `values` buffers are reused for every record, and Add copies them into the image.
CatalogueImage ReadCatalogue(const Table& table, const ExchangeTable& definition) {
  CatalogueImage image(definition);
  std::vector<std::optional<std::size_t>> fields;
  for (const FieldDef& def : definition.fields) {
    fields.push_back(table.HasField(def.name) ? std::optional(table.FieldIndex(def.name))
                                              : std::nullopt);
  }
  std::vector<std::u16string> values(fields.size());
  for (std::size_t record = 0; record < table.RecordCount(); ++record) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f]) {
        table.ReadText(record, *fields[f], values[f]);
      } else {
        values[f].clear();
      }
    }
    image.Add(values);
  }
  return image;
}

}  // namespace

// ends_ holds one end offset per field per record, so dividing by the field count gives the number
// of records. A definition with no fields yields 0 instead of dividing by zero.
std::size_t CatalogueImage::Records() const {
  return table_->fields.empty() ? 0 : ends_.size() / table_->fields.size();
}

// Values are laid end to end in text_. For example, with 3 fields, record 1 field 2 is i=5,
// spanning from ends_[4] to ends_[5]. The very first value starts at 0.
std::u16string_view CatalogueImage::Value(std::size_t record, std::size_t field) const {
  const std::size_t i = record * table_->fields.size() + field;
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::u16string_view(text_).substr(begin, ends_[i] - begin);
}

// Fields beyond `values` repeat the previous end offset, so they read as empty and every record
// keeps the same number of offsets.
void CatalogueImage::Add(std::span<const std::u16string> values) {
  for (std::size_t f = 0; f < table_->fields.size(); ++f) {
    if (f < values.size()) text_ += values[f];
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
}

ImageWriter::ImageWriter(CatalogueImage& image)
    : image_(image), record_(image.Definition().fields.size()) {}

// A record still open is posted first, so calling Append twice without Post loses nothing. Fields
// not set afterwards read as empty.
void ImageWriter::Append() {
  if (open_) Post();
  for (std::u16string& value : record_) value.clear();
  open_ = true;
}

// The value passes through StoredText with the field's declared width, so the image holds what a
// table writer would store. An unknown field name throws through FieldOf.
void ImageWriter::SetText(std::string_view field, std::u16string_view value) {
  const ExchangeTable& table = image_.Definition();
  const std::size_t index = FieldOf(table, field);
  record_[index] = StoredText(value, static_cast<std::size_t>(table.fields[index].width));
}

// Does nothing when no record is open, so a second Post adds no empty record.
void ImageWriter::Post() {
  if (!open_) return;
  image_.Add(record_);
  open_ = false;
}

// The opener is called once for each of the four catalogue definitions and then for ASIGT. The
// opener decides where the tables come from.
TableSetImage ReadTableSet(const std::function<Table(std::string_view name)>& open) {
  TableSetImage set;
  for (CatalogueImage* image : {&set.subjects, &set.teachers, &set.rooms, &set.groups}) {
    *image = ReadCatalogue(open(image->Definition().name), image->Definition());
  }
  // ASIGT codes resolve to the first catalogue record that holds them, matching CompareMeanings,
  // or to kNoRecord when none does. Rooms are not indexed because assignment rows name no room.
  const TextIndex subjects = FirstRecords(set.subjects, NamingOf(kAsignomt).code);
  const TextIndex teachers = FirstRecords(set.teachers, NamingOf(kProft).code);
  const TextIndex groups = FirstRecords(set.groups, NamingOf(kGrupost).code);
  const Table asigt = open(kAsigt.name);
  const std::size_t casig = asigt.FieldIndex(field::kCAsig);
  const std::size_t cprof = asigt.FieldIndex(field::kCProf);
  const std::size_t cgrup = asigt.FieldIndex(field::kCGrup);
  const std::size_t horas = asigt.FieldIndex(field::kHoras);
  const auto find = [](const TextIndex& index, std::u16string_view code) {
    const auto found = index.find(code);
    return found == index.end() ? kNoRecord : found->second;
  };
  // One buffer is reused for every text read.
  std::u16string code;
  // The rows come group by group: a group's code is looked up once a run.
  std::u16string lastGroup;
  std::uint32_t lastGroupRecord = kNoRecord;
  bool groupKnown = false;
  set.assignments.reserve(asigt.RecordCount());
  for (std::size_t record = 0; record < asigt.RecordCount(); ++record) {
    AssignmentRow row;
    asigt.ReadText(record, cgrup, code);
    // groupKnown is needed because lastGroup starts empty, and a first row with an empty group
    // code would otherwise skip its lookup and keep kNoRecord by accident.
    if (!groupKnown || code != lastGroup) {
      lastGroupRecord = find(groups, code);
      lastGroup = code;
      groupKnown = true;
    }
    row.group = lastGroupRecord;
    asigt.ReadText(record, casig, code);
    row.subject = find(subjects, code);
    asigt.ReadText(record, cprof, code);
    row.teacher = find(teachers, code);
    row.hours = asigt.Real(record, horas);
    set.assignments.push_back(row);
  }
  return set;
}

TableSetImage ReadTableSet(const std::filesystem::path& folder, char16_t decimalSeparator) {
  return ReadTableSet(
      [&](std::string_view name) { return Table::OpenStreamed(folder, name, decimalSeparator); });
}

// Returns true as soon as any one of the five tables exists under a name that matches in ASCII
// case. A partial set therefore also counts.
bool HasCatalogueTables(const std::filesystem::path& folder) {
  for (const ExchangeTable* table : {&kAsignomt, &kProft, &kAulat, &kGrupost, &kAsigt}) {
    if (!files::FindIgnoringAsciiCase(folder, std::string(table->name) + ".DBF").empty()) {
      return true;
    }
  }
  return false;
}

// Meaning changes from all four catalogues are gathered first and listed as one kind, ahead of the
// record changes per catalogue and then the assignment changes. The order of `lines` follows this
// sequence.
SetChanges CompareTableSets(const TableSetImage& before, const TableSetImage& after) {
  SetChanges changes;
  const std::array<std::pair<const CatalogueImage*, const CatalogueImage*>, 4> catalogues = {{
      {&before.subjects, &after.subjects},
      {&before.teachers, &after.teachers},
      {&before.rooms, &after.rooms},
      {&before.groups, &after.groups},
  }};
  for (const auto& [then, now] : catalogues) CompareMeanings(*then, *now, changes.meanings);
  {
    KindOfChange meanings(changes, "significa ahora", "códigos que cambian de significado");
    for (const MeaningChange& change : changes.meanings) {
      meanings.Add([&] { return MeaningText(change); });
    }
  }
  for (const auto& [then, now] : catalogues) CompareRecords(*then, *now, changes);
  CompareAssignments(before, after, changes);
  return changes;
}

// compared=false with no problem marks a first export, when no earlier set of tables existed.
SetChanges NoSetBefore() {
  SetChanges changes;
  changes.compared = false;
  return changes;
}

SetChanges ChangesUnknown(std::string problem) {
  SetChanges changes;
  changes.compared = false;
  changes.problem = std::move(problem);
  return changes;
}

// Returns nothing when no code changes meaning, when no SOLUC file exists, or when no SOLUC row
// uses a changed code. The bool beside each code records whether it has been listed yet.
std::optional<SolucRisk> FindSolucRisk(const RunContext& context, const SetChanges& changes) {
  if (changes.meanings.empty()) return std::nullopt;
  const std::string fileName = std::string(kSolucName) + ".DBF";
  if (files::FindIgnoringAsciiCase(context.exchangeDirectory, fileName).empty()) {
    return std::nullopt;
  }
  // The codes that change meaning, by the SOLUC field that names their table.
  struct Field {
    std::string_view table, soluc;
    // The keys are views into the strings of changes.meanings, which must outlive this call.
    std::unordered_map<std::u16string_view, bool, TextHash, std::equal_to<>> codes;
    std::optional<std::size_t> index;
  };
  std::array<Field, 4> fields = {{{kGrupost.name, field::kCodGrupo, {}, {}},
                                  {kProft.name, field::kProf, {}, {}},
                                  {kAsignomt.name, field::kAsig, {}, {}},
                                  {kAulat.name, field::kAula, {}, {}}}};
  for (const MeaningChange& change : changes.meanings) {
    for (Field& f : fields) {
      // A code is looked up only in the SOLUC field tied to its own table. For example, a PROFT
      // code is looked up only in PROF.
      if (f.table == change.table) f.codes.emplace(change.code, false);
    }
  }
  const Table soluc =
      Table::OpenStreamed(context.exchangeDirectory, kSolucName, context.decimalSeparator);
  for (Field& f : fields) {
    // Tables with no changed code, and fields SOLUC lacks, keep an empty index and are skipped in
    // the scan.
    if (!f.codes.empty() && soluc.HasField(f.soluc)) f.index = soluc.FieldIndex(f.soluc);
  }
  SolucRisk risk;
  risk.rows = soluc.RecordCount();
  std::u16string code;
  for (std::size_t record = 0; record < soluc.RecordCount(); ++record) {
    bool uses = false;
    for (Field& f : fields) {
      if (!f.index) continue;
      soluc.ReadText(record, *f.index, code);
      const auto found = f.codes.find(code);
      if (found == f.codes.end()) continue;
      uses = true;
      if (!found->second) {
        found->second = true;
        if (risk.codes.size() < kListedRiskCodes) {
          risk.codes.push_back(std::string(f.table) + " " + Quoted(code));
        }
      }
    }
    // A row counts once, even when several of its fields use changed codes.
    if (uses) ++risk.lessons;
  }
  if (risk.lessons == 0) return std::nullopt;
  return risk;
}

// `done` selects past wording, for after the export, or conditional wording, for before it.
// Exactly one row gives the singular "sesión".
std::string SolucRiskText(const SolucRisk& risk, bool done) {
  std::string codes;
  for (const std::string& code : risk.codes) codes += (codes.empty() ? "" : ", ") + code;
  const std::string lessons = std::to_string(risk.lessons) + " de sus " +
                              std::to_string(risk.rows) +
                              (risk.rows == 1 ? " sesión" : " sesiones");
  const std::string use = "SOLUC, el horario de Talvenor, usa códigos que " +
                          std::string(done ? "han cambiado" : "cambiarían") +
                          " de significado con esta exportación: " + lessons + " (" + codes +
                          (risk.codes.size() == kListedRiskCodes ? ", ..." : "") + "). ";
  return use + (done ? "Esas sesiones nombran ahora otros grupos, profesores, asignaturas o "
                       "aulas: rehaga el horario en Talvenor antes de importarlo, o vuelva a "
                       "poner las tablas anteriores con restaurar."
                     : "Esas sesiones nombrarían otros grupos, profesores, asignaturas o aulas: "
                       "si exporta, habrá que rehacer el horario en Talvenor; si no, no haga "
                       "la exportación.");
}

}  // namespace brivasto

// ---------------------------------------------------------------------------
// Timetables.

namespace brivasto {
namespace {

// A lesson by the numbers of its texts: group, subject, teacher, day,
// interval, room.
using Lesson = std::array<std::uint32_t, 6>;
// Group, subject and teacher: what stays when a lesson moves.
std::uint64_t WhoKey(const Lesson& lesson, std::uint32_t texts) {
  // Mixed radix with base `texts`, the number of distinct texts. With 10 texts, group 3, subject
  // 4, teacher 5 give 345. Keys stay distinct while texts³ fits in 64 bits.
  return (static_cast<std::uint64_t>(lesson[0]) * texts + lesson[1]) * texts + lesson[2];
}

// Lessons in blocks of a fixed size: a timetable of hundreds of thousands
// of lessons grows without a vector's spare half or its copy when it grows.
class LessonBlocks {
 public:
  // A new block is opened whenever the size reaches a multiple of kBlock, with its full capacity
  // reserved up front, so an inner vector never reallocates.
  void push_back(const Lesson& lesson) {
    if (size_ % kBlock == 0) blocks_.emplace_back().reserve(kBlock);
    blocks_.back().push_back(lesson);
    ++size_;
  }
  std::size_t size() const { return size_; }
  const Lesson& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  // Assigning {} releases the blocks' memory, unlike clearing each vector.
  void clear() {
    blocks_ = {};
    size_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 8192;
  std::vector<std::vector<Lesson>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace

// Every text of all six parts shares one numbering, so lessons compare as arrays of numbers. The
// order is arbitrary but the same for before and after.
struct TimetableComparison::Impl {
  std::unordered_map<std::u16string, std::uint32_t, TextHash, std::equal_to<>> numbers;
  // These pointers address the map's keys, which stay in place when the map rehashes.
  std::vector<const std::u16string*> texts;  // by number
  LessonBlocks before;
  // Made when the first lesson after comes: the positions in `before`
  // sorted by lesson (equal lessons by position), and, at the first of each
  // run of equal lessons, how many of the run lessons after have matched.
  // Two numbers a lesson: the old timetable of a large school is held
  // beside the document itself.
  std::vector<std::uint32_t> sorted;
  std::vector<std::uint32_t> used;
  bool sortedMade = false;
  std::vector<Lesson> added;  // after, not before
  bool matched = false;
  std::vector<Lesson> removed;
  std::vector<std::pair<Lesson, Lesson>> moved;

  std::uint32_t Number(std::u16string_view text) {
    auto found = numbers.find(text);
    if (found == numbers.end()) {
      found = numbers.emplace(std::u16string(text), static_cast<std::uint32_t>(texts.size())).first;
      texts.push_back(&found->first);
    }
    return found->second;
  }
  Lesson Of(const LessonIds& lesson) {
    return {Number(lesson.group), Number(lesson.subject),  Number(lesson.teacher),
            Number(lesson.day),   Number(lesson.interval), Number(lesson.room)};
  }
  std::u16string_view Text(std::uint32_t number) const { return *texts[number]; }

  // Built only once, at the first AddAfter, so every AddBefore must come before it. Ties sort by
  // position, so each run of equal lessons keeps the old timetable's order.
  void Sort() {
    if (sortedMade) return;
    sortedMade = true;
    sorted.resize(before.size());
    std::iota(sorted.begin(), sorted.end(), std::uint32_t{0});
    std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
      return before[a] != before[b] ? before[a] < before[b] : a < b;
    });
    used.assign(sorted.size(), 0);
  }
  // Whether `lesson` is one before not yet matched; if so, it now is.
  bool MatchOneBefore(const Lesson& lesson) {
    Sort();
    const auto first = std::lower_bound(
        sorted.begin(), sorted.end(), lesson,
        [&](std::uint32_t position, const Lesson& l) { return before[position] < l; });
    if (first == sorted.end() || before[*first] != lesson) return false;
    const auto last = std::upper_bound(
        first, sorted.end(), lesson,
        [&](const Lesson& l, std::uint32_t position) { return l < before[position]; });
    std::uint32_t& matchedInRun = used[static_cast<std::size_t>(first - sorted.begin())];
    if (matchedInRun == static_cast<std::size_t>(last - first)) return false;
    ++matchedInRun;
    return true;
  }

  // Idempotent through `matched`. It frees `sorted`, `used` and `before`, so no lesson may be
  // added once it has run.
  void Match() {
    if (matched) return;
    matched = true;
    // Of each run of equal lessons before, those left unmatched are the
    // first in the old timetable's order.
    Sort();
    std::vector<bool> unmatched(before.size(), false);
    for (std::size_t run = 0; run < sorted.size();) {
      std::size_t end = run + 1;
      while (end < sorted.size() && before[sorted[end]] == before[sorted[run]]) ++end;
      // A run of 3 with 1 matched leaves its first 2, by old position, unmatched.
      const std::size_t left = end - run - used[run];
      for (std::size_t k = run; k < run + left; ++k) unmatched[sorted[k]] = true;
      run = end;
    }
    sorted = {};
    used = {};
    std::vector<Lesson> left;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (unmatched[i]) left.push_back(before[i]);
    }
    // The lessons left before, by group, subject and teacher, in order.
    const auto count = static_cast<std::uint32_t>(texts.size());
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byWho;
    // Pushing from the last index down leaves the earliest lesson at each vector's back. Added
    // lessons with the same group, subject and teacher therefore pair with the leftover old
    // lessons in old timetable order.
    for (std::size_t i = left.size(); i-- > 0;) byWho[WhoKey(left[i], count)].push_back(i);
    std::vector<bool> taken(left.size(), false);
    std::vector<Lesson> stillAdded;
    for (const Lesson& lesson : added) {
      const auto found = byWho.find(WhoKey(lesson, count));
      // An added lesson with no leftover lesson of the same group, subject and teacher stays
      // added. Otherwise it is reported as moved from that old lesson.
      if (found == byWho.end() || found->second.empty()) {
        stillAdded.push_back(lesson);
        continue;
      }
      const std::size_t then = found->second.back();
      found->second.pop_back();
      taken[then] = true;
      moved.emplace_back(left[then], lesson);
    }
    added = std::move(stillAdded);
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (!taken[i]) removed.push_back(left[i]);
    }
    before.clear();
  }
};

TimetableComparison::TimetableComparison() : impl_(std::make_unique<Impl>()) {}
TimetableComparison::~TimetableComparison() = default;

void TimetableComparison::AddBefore(const LessonIds& lesson) {
  impl_->before.push_back(impl_->Of(lesson));
}

void TimetableComparison::AddAfter(const LessonIds& lesson) {
  const Lesson numbers = impl_->Of(lesson);
  // An exact match with an unmatched old lesson records nothing. Other lessons wait as added until
  // Match pairs some of them into moves.
  if (!impl_->MatchOneBefore(numbers)) impl_->added.push_back(numbers);
}

// Gives the ids of only those lessons that Finish will list, so the caller can look up just those
// names. Day and interval are left out because Finish prints them as they stand.
std::vector<std::pair<TimetableComparison::Part, std::u16string>> TimetableComparison::IdsListed() {
  impl_->Match();
  std::vector<std::pair<Part, std::u16string>> ids;
  const auto add = [&](const Lesson& lesson) {
    for (const Part part : {kGroup, kSubject, kTeacher}) {
      ids.emplace_back(part, impl_->Text(lesson[part]));
    }
    ids.emplace_back(kRoom, impl_->Text(lesson[5]));
  };
  for (const auto* list : {&impl_->added, &impl_->removed}) {
    for (std::size_t i = 0; i < list->size() && i < kChangesListedPerKind; ++i) add((*list)[i]);
  }
  for (std::size_t i = 0; i < impl_->moved.size() && i < kChangesListedPerKind; ++i) {
    add(impl_->moved[i].first);
    add(impl_->moved[i].second);
  }
  return ids;
}

// `name` turns a part and id into a display name. An empty result falls back to the quoted id, and
// an empty id reads as "sin grupo" and the like.
SetChanges TimetableComparison::Finish(
    const std::function<std::u16string(Part, std::u16string_view id)>& name) {
  impl_->Match();
  const Impl& impl = *impl_;
  const auto named = [&](std::string_view what, Part part, std::uint32_t number) {
    const std::u16string_view id = impl.Text(number);
    if (id.empty()) return "sin " + std::string(what);
    const std::u16string text = name(part, id);
    return std::string(what) + " " + (text.empty() ? "id " + Quoted(id) : Quoted(text));
  };
  const auto who = [&](const Lesson& lesson) {
    return named("grupo", kGroup, lesson[0]) + ", " + named("asignatura", kSubject, lesson[1]) +
           ", " + named("profesor", kTeacher, lesson[2]);
  };
  const auto where = [&](const Lesson& lesson) {
    return "día " + ToUtf8(impl.Text(lesson[3])) + ", intervalo " + ToUtf8(impl.Text(lesson[4])) +
           ", " + named("aula", kRoom, lesson[5]);
  };
  SetChanges changes;
  {
    KindOfChange added(changes, "nueva", "sesiones nuevas");
    for (const Lesson& lesson : impl.added) {
      added.Add([&] { return who(lesson) + ": " + where(lesson); });
    }
  }
  {
    KindOfChange removed(changes, "desaparecida", "sesiones desaparecidas");
    for (const Lesson& lesson : impl.removed) {
      removed.Add([&] { return who(lesson) + ": " + where(lesson); });
    }
  }
  // A moved lesson shares group, subject and teacher with its old one, so `who` of the new lesson
  // serves both sides. Only day, interval and room are shown as old → new.
  KindOfChange moved(changes, "movida", "sesiones movidas");
  for (const auto& lessons : impl.moved) {
    moved.Add([&] {
      return who(lessons.second) + ": " + where(lessons.first) + " → " + where(lessons.second);
    });
  }
  return changes;
}

}  // namespace brivasto
