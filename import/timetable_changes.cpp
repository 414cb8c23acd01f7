// What an import's lessons change in the timetable the document holds: the
// document's section read first, the lessons of the pass over SOLUC compared
// as they are written.
#include <array>
#include <charconv>
#include <unordered_map>

#include "import/lookups.h"

namespace brivasto {

TimetableChangesOfImport::TimetableChangesOfImport(const SagaDocument& document) {
  try {
    // The comparison exists while lessons are read so that AddBefore can fill it. Resetting it
    // makes every later TakeActivities and Add do nothing.
    comparison_.emplace();
    const bool held = ReadTimetableLessons(document, [&](const SagaLesson& lesson) {
      comparison_->AddBefore(
          {lesson.group, lesson.subject, lesson.teacher, lesson.day, lesson.interval, lesson.room});
    });
    if (!held) comparison_.reset();
  } catch (const TransferError& error) {
    comparison_.reset();
    // The message is kept so that Finish reports the changes as unknown, rather than as having no
    // earlier set.
    problem_ = error.what();
  }
}

void TimetableChangesOfImport::TakeActivities(const ActivityList& activities) {
  if (comparison_) activitySubjects_ = activities.ActivitySubjects();
}

void TimetableChangesOfImport::Add(const SolutionInput& lesson) {
  if (!comparison_) return;
  // The activity's id is "a" and its number.
  std::size_t number = 0;
  const std::u16string_view id = lesson.activity;
  // An id such as "a12" yields 12. A non-digit ends the loop, and because `numbered` is then
  // false, the bad digit's value is never used.
  bool numbered = id.size() > 1 && id[0] == u'a';
  for (std::size_t i = 1; numbered && i < id.size(); ++i) {
    numbered = id[i] >= u'0' && id[i] <= u'9';
    number = number * 10 + static_cast<std::size_t>(id[i] - u'0');
  }
  // Activities are numbered from 1, so "aN" picks subject N - 1. With three subjects, "a4" or "x1"
  // gets an empty subject.
  const std::u16string_view subject = numbered && number >= 1 && number <= activitySubjects_.size()
                                          ? std::u16string_view(activitySubjects_[number - 1])
                                          : std::u16string_view();
  comparison_->AddAfter(
      {lesson.group, subject, lesson.teacher, lesson.day, lesson.interval, lesson.room});
}

SetChanges TimetableChangesOfImport::Finish(const Table& grupost, const Table& proft,
                                            const Table& asignomt, const Table& aulat) {
  // No comparison means either the document held no timetable (problem_ empty) or reading it
  // failed.
  if (!comparison_) return problem_.empty() ? NoSetBefore() : ChangesUnknown(problem_);
  using Part = TimetableComparison::Part;
  // The names of the ids the lines list, from the first record with each.
  std::array<std::unordered_map<std::u16string, std::u16string>, 4> names;
  for (auto& [part, id] : comparison_->IdsListed()) {
    // Part values index `names` directly. Empty ids get no name lookup.
    if (!id.empty()) names[part].emplace(std::move(id), std::u16string());
  }
  // A table's position here is the part index used for `names`, so this order must match Part's.
  const std::array<std::pair<const Table*, std::string_view>, 4> tables = {{
      {&grupost, field::kDescrip},
      {&asignomt, field::kNombre},
      {&proft, field::kNombre},
      {&aulat, field::kNombre},
  }};
  for (std::size_t part = 0; part < tables.size(); ++part) {
    if (names[part].empty()) continue;
    const auto& [table, nameField] = tables[part];
    const std::size_t idField = table->FieldIndex(field::kIdSaga);
    const std::size_t name = table->FieldIndex(nameField);
    std::u16string id;
    for (std::size_t record = 0; record < table->RecordCount(); ++record) {
      table->ReadText(record, idField, id);
      const auto found = names[part].find(id);
      // Only a name still empty is set. A later record with the same IDSAGA fills it only when
      // every earlier one had an empty name.
      if (found != names[part].end() && found->second.empty()) {
        found->second = table->Text(record, name);
      }
    }
  }
  return comparison_->Finish([&](Part part, std::u16string_view id) {
    const auto found = names[part].find(std::u16string(id));
    // An id with no record gets an empty name.
    return found == names[part].end() ? std::u16string() : found->second;
  });
}

}  // namespace brivasto
