// The steps that build the `time-tables` section from the exchange tables.
#include "import/steps.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace brivasto {
namespace {

// The list of the catalogue records that the solution uses: `list` holding
// one `entry` with `id` = IDSAGA (present even when empty) per used record.
// Returns the number of entries.
std::size_t ImportUsedRecords(XmlSectionWriter& out, const Table& catalogue,
                              std::string_view codeField, std::string_view solutionField,
                              const SolutionCodes& solution, std::string_view list,
                              std::string_view entry) {
  // The list element is opened before any record is checked, and it is closed only after the last
  // record, so each entry is written as its child.
  out.Open(list);
  const std::size_t code = catalogue.FieldIndex(codeField);
  const std::size_t sagaId = catalogue.FieldIndex(field::kIdSaga);
  std::size_t entries = 0;
  for (std::size_t record = 0; record < catalogue.RecordCount(); ++record) {
    // Records are tested in table order, so entries follow the catalogue's order and not the
    // solution's. Two records with the same referenced code are both written.
    if (!solution.IsReferencedBySolution(solutionField, catalogue.Text(record, code))) continue;
    out.Open(entry);
    // The IDSAGA text is written as it stands; an empty one still gives an `id` attribute here,
    // unlike in WriteReference.
    out.Attribute("id", catalogue.Text(record, sagaId));
    out.Close();
    ++entries;
  }
  out.Close();
  return entries;
}

// One reference of an input: `container` holding one `entry`, whose `id` is
// the SAGA identifier found for its code, absent when that is empty.
void WriteReference(XmlSectionWriter& out, std::string_view container, std::string_view entry,
                    std::u16string_view sagaId) {
  out.Open(container);
  out.Open(entry);
  // Leaving out the attribute keeps the container and its entry, so every input still has all
  // three references.
  if (!sagaId.empty()) out.Attribute("id", sagaId);
  out.Close();
  out.Close();
}

}  // namespace

void WriteTimetableHeader(XmlSectionWriter& out) {
  constexpr int kTimetableNumber = 1;  // the run writes exactly one time-table
  out.Open("time-table");
  // DecimalText(1) appended to "tt" gives "tt1".
  out.Attribute("id", u"tt" + DecimalText(kTimetableNumber));
  // The element stays open on purpose: the later steps write their sections inside it, and the run
  // closes it afterwards.
  out.Attribute("name", u"Talvenor");
}

void ImportDaysAndIntervals(XmlSectionWriter& out, const Table& diashorast,
                            ImportedCounts& counts) {
  out.Open("days");
  const std::size_t dayField = diashorast.FieldIndex(field::kDia);
  const std::size_t dayNameField = diashorast.FieldIndex(field::kTextoDia);
  const std::size_t hourField = diashorast.FieldIndex(field::kHora);
  const std::size_t beginField = diashorast.FieldIndex(field::kHoraDesde);
  const std::size_t endField = diashorast.FieldIndex(field::kHoraHasta);

  // One pass gathers, per day number, the first record naming the day and
  // the records of each hour number in record order.
  struct DayRecords {
    std::optional<std::size_t> firstRecord;
    // Hour numbers index the array directly, so it needs kHoursInDay + 1 slots.
    std::array<std::vector<std::size_t>, kHoursInDay + 1> recordsByHour;  // [0] unused
  };
  std::array<DayRecords, kDaysInWeek + 1> week;  // [0] unused
  for (std::size_t record = 0; record < diashorast.RecordCount(); ++record) {
    // PlainNumeral accepts only plain numerals from 1 to the maximum. "0", "01", " 1", "+1" and
    // "8" against 7 are all refused. A refused DIA makes the record count for nothing.
    const std::optional<int> day = PlainNumeral(diashorast.Text(record, dayField), kDaysInWeek);
    if (!day) continue;
    DayRecords& dayRecords = week[static_cast<std::size_t>(*day)];
    // Only the first record of a day names it; a later record with another TEXTODIA changes
    // nothing.
    if (!dayRecords.firstRecord) dayRecords.firstRecord = record;
    const std::optional<int> hour = PlainNumeral(diashorast.Text(record, hourField), kHoursInDay);
    // A record whose day is valid but whose HORA is not still makes its day exist, so a day can be
    // written with no intervals.
    if (hour) dayRecords.recordsByHour[static_cast<std::size_t>(*hour)].push_back(record);
  }

  for (int dayNumber = 1; dayNumber <= kDaysInWeek; ++dayNumber) {
    const DayRecords& dayRecords = week[static_cast<std::size_t>(dayNumber)];
    // Records on days 1, 2 and 5 give day ids 1, 2 and 5.
    if (!dayRecords.firstRecord) continue;  // ids are not renumbered
    out.Open("day");
    out.Attribute("id", DecimalText(dayNumber));
    out.Attribute("name", diashorast.Text(*dayRecords.firstRecord, dayNameField));
    ++counts.days;
    // Walking the hour numbers in order sorts intervals by hour, while records of one hour keep
    // table order. Two records with the same hour each write an interval with the same id.
    for (int hourNumber = 1; hourNumber <= kHoursInDay; ++hourNumber) {
      for (const std::size_t record :
           dayRecords.recordsByHour[static_cast<std::size_t>(hourNumber)]) {
        out.Open("interval");
        // The id comes from the hour number, not from the interval's position: hour 3 gives "i3"
        // even when it is the day's first interval.
        out.Attribute("id", u"i" + DecimalText(hourNumber));
        out.Attribute("begin", diashorast.Text(record, beginField));
        // Only the end time is padded ("9:30" becomes "09:30", "8" becomes "08"); the begin time
        // is written as stored.
        out.Attribute("end", PadEndTime(diashorast.Text(record, endField)));
        out.Close();
        ++counts.intervals;
      }
    }
    out.Close();
  }
  out.Close();
}

std::size_t ImportGroups(XmlSectionWriter& out, const Table& grupost,
                         const SolutionCodes& solution) {
  return ImportUsedRecords(out, grupost, field::kAbrev, field::kCodGrupo, solution, "groups",
                           "group");
}

std::size_t ImportMembers(XmlSectionWriter& out, const Table& proft,
                          const SolutionCodes& solution) {
  return ImportUsedRecords(out, proft, field::kAbrev, field::kProf, solution, "members", "member");
}

void ImportActivities(XmlSectionWriter& out, const Table& asignomt, const SolutionCodes& solution,
                      ActivityList& activities) {
  // The caller's list is replaced by the new numbering. It is then read by position: the ids, the
  // records and the subjects at the same index describe one activity.
  activities = NumberActivities(asignomt, solution);
  out.Open("activities");
  const std::size_t name = asignomt.FieldIndex(field::kNombre);
  for (std::size_t i = 0; i < activities.ActivityIds().size(); ++i) {
    out.Open("activity");
    out.Attribute("id", activities.ActivityIds()[i]);
    out.Attribute("name", asignomt.Text(activities.Records()[i], name));
    out.Attribute("subject", activities.ActivitySubjects()[i]);
    out.Close();
  }
  out.Close();
}

std::size_t ImportInputs(XmlSectionWriter& out, const SolutionPass& pass,
                         SolutionFindings& findings, TimetableChangesOfImport* changes) {
  out.Open("inputs");
  // The counter starts at 1 and rises once per lesson, so the return subtracts 1, and no lessons
  // gives 0.
  std::int64_t inputNumber = 1;
  std::u16string id = u"input";
  pass.Run(
      findings,
      [&](const SolutionInput& lesson) {
        // Trimming back to the five characters of "input" drops the previous number before the
        // next one is appended. The second lesson gets "input2".
        id.resize(5);
        id += DecimalText(inputNumber);
        ++inputNumber;
        out.Open("input");
        out.Attribute("id", id);
        out.Attribute("day", lesson.day);
        out.Attribute("interval", lesson.interval);
        out.Attribute("activity", lesson.activity);
        WriteReference(out, "groups", "group", lesson.group);
        WriteReference(out, "members", "member", lesson.teacher);
        WriteReference(out, "locations", "location", lesson.room);
        out.Close();
        // The lesson goes to `changes` only after its element is complete.
        if (changes != nullptr) changes->Add(lesson);
      },
      [](const TransferError& error) { throw error; });
  out.Close();
  return static_cast<std::size_t>(inputNumber - 1);
}

}  // namespace brivasto
