// The import's lookups: the index, SOLUC's codes, the catalogues, the
// activities, the sums per group and subject and the day/hour frame.
#include "import/lookups.h"

#include <utility>

namespace brivasto {

std::uint64_t IndexHash(std::u16string_view text) {
  return IndexHash(static_cast<std::uint64_t>(TextHash{}(text)));
}

std::uint64_t IndexHash(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdu;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53u;
  key ^= key >> 33;
  return key;
}

SolutionCodes::SolutionCodes(const Table& soluc) {
  std::array<std::size_t, kSolucCodes> fields{};
  fields[kGroupCode] = soluc.FieldIndex(field::kCodGrupo);
  fields[kTeacherCode] = soluc.FieldIndex(field::kProf);
  fields[kSubjectCode] = soluc.FieldIndex(field::kAsig);
  const bool withRooms = soluc.HasField(field::kAula);
  if (withRooms) fields[kRoomCode] = soluc.FieldIndex(field::kAula);
  // Rows come in runs that share their codes: a code like the row before's
  // is already there.
  std::array<LastCodeMemo<std::uint32_t>, kSolucCodes> last;
  std::u16string code;
  rows_.resize(kSolucCodes * soluc.RecordCount());
  for (std::size_t record = 0; record < soluc.RecordCount(); ++record) {
    for (std::size_t kind = 0; kind < kSolucCodes; ++kind) {
      if (kind == kRoomCode && !withRooms) continue;
      soluc.ReadText(record, fields[kind], code);
      CodeNumbers& codes = codes_[kind];
      rows_[kSolucCodes * record + kind] =
          last[kind].Get(code, [&codes](std::u16string_view text) { return codes.Add(text); });
    }
  }
}

std::array<std::vector<std::u16string>, kSolucCodes> SolutionCodes::TakeCodes() && {
  rows_ = {};
  std::array<std::vector<std::u16string>, kSolucCodes> codes;
  for (std::size_t kind = 0; kind < kSolucCodes; ++kind) {
    codes[kind].reserve(codes_[kind].Size());
    for (std::uint32_t number = 0; number < codes_[kind].Size(); ++number) {
      codes[kind].emplace_back(codes_[kind][number]);
    }
    codes_[kind] = {};
  }
  return codes;
}

bool SolutionCodes::IsReferencedBySolution(std::string_view field, std::u16string_view code) const {
  const CodeNumbers* codes = nullptr;
  if (field == field::kCodGrupo) {
    codes = &codes_[kGroupCode];
  } else if (field == field::kProf) {
    codes = &codes_[kTeacherCode];
  } else if (field == field::kAsig) {
    codes = &codes_[kSubjectCode];
  } else {
    throw TransferError("La tabla SOLUC no tiene el campo de códigos " + std::string(field) + ".");
  }
  return codes->Find(code) != CodeNumbers::kAbsent;
}

CatalogueLookup::CatalogueLookup(const Table& catalogue, std::string_view codeField) {
  const std::size_t code = catalogue.FieldIndex(codeField);
  const std::size_t sagaId = catalogue.FieldIndex(field::kIdSaga);
  std::u16string text;
  for (std::size_t record = 0; record < catalogue.RecordCount(); ++record) {
    catalogue.ReadText(record, code, text);
    // The first record that holds a code gives its IDSAGA.
    if (codes_.Add(text) == sagaIds_.size()) sagaIds_.push_back(catalogue.Text(record, sagaId));
  }
}

const std::u16string* CatalogueLookup::Find(std::u16string_view code) const {
  const std::uint32_t number = codes_.Find(code);
  return number == CodeNumbers::kAbsent ? nullptr : &sagaIds_[number];
}

std::u16string LookUpSagaId(std::u16string_view code, const CatalogueLookup& catalogue) {
  const std::u16string* sagaId = catalogue.Find(code);
  return sagaId != nullptr ? *sagaId : std::u16string(code);
}

void ActivityList::Add(std::u16string id, std::u16string subject, std::size_t record) {
  if (foldedSubjects_.Add(CaseFolded(subject)) == firstActivities_.size()) {
    firstActivities_.push_back(activityIds_.size());
  }
  activityIds_.push_back(std::move(id));
  activitySubjects_.push_back(std::move(subject));
  records_.push_back(record);
}

const std::u16string* ActivityList::IdForSubject(std::u16string_view subject) const {
  const std::uint32_t folded = foldedSubjects_.Find(CaseFolded(subject));
  return folded == CodeNumbers::kAbsent ? nullptr : &activityIds_[firstActivities_[folded]];
}

ActivityList NumberActivities(const Table& asignomt, const SolutionCodes& solution) {
  ActivityList activities;
  const std::size_t code = asignomt.FieldIndex(field::kCod);
  const std::size_t sagaId = asignomt.FieldIndex(field::kIdSaga);
  std::int64_t activityNumber = 1;
  for (std::size_t record = 0; record < asignomt.RecordCount(); ++record) {
    if (!solution.IsReferencedBySolution(field::kAsig, asignomt.Text(record, code))) continue;
    activities.Add(u"a" + DecimalText(activityNumber), asignomt.Text(record, sagaId), record);
    ++activityNumber;
  }
  return activities;
}

const std::u16string* ActivityOfSubjectCode(std::u16string_view code,
                                            const CatalogueLookup& subjects,
                                            const ActivityList& activities) {
  return activities.IdForSubject(LookUpSagaId(code, subjects));
}

void NumberedTexts::Add(const std::u16string* text) {
  if (text != nullptr) texts_ += *text;
  ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
  has_.push_back(text != nullptr);
}

std::u16string_view NumberedTexts::Text(std::uint32_t number) const {
  const std::size_t begin = number == 0 ? 0 : ends_[number - 1];
  return std::u16string_view(texts_).substr(begin, ends_[number] - begin);
}

DayHourFrame FrameOfDays(const Table& diashorast) {
  DayHourFrame frame{};
  const std::size_t dayField = diashorast.FieldIndex(field::kDia);
  const std::size_t hourField = diashorast.FieldIndex(field::kHora);
  for (std::size_t record = 0; record < diashorast.RecordCount(); ++record) {
    const std::optional<int> day = PlainNumeral(diashorast.Text(record, dayField), kDaysInWeek);
    if (!day) continue;
    const std::optional<int> hour = PlainNumeral(diashorast.Text(record, hourField), kHoursInDay);
    if (hour) frame[static_cast<std::size_t>(*day)][static_cast<std::size_t>(*hour)] = true;
  }
  return frame;
}

}  // namespace brivasto
