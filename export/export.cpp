// The export. It reads the catalogue sections of the SAGA document once,
// derives each record's values with the pure functions of codes.h and
// hours.h, writes each table whole through a TableWriter, stages the six new
// tables beside the old ones and puts them in place as one set.
#include "export/export.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "export/codes.h"
#include "export/hours.h"
#include "export/sections.h"

namespace brivasto {
namespace {

// The first record holding each IDSAGA of a catalogue table, so that a
// lookup gives what a scan from the first record would: the first match in
// record order. Identifiers are compared with the text the table holds, so
// one longer than IDSAGA (stored cut) never matches.
class IdIndex {
 public:
  explicit IdIndex(const std::vector<std::u16string>& ids) : first_(ids) {}
  std::optional<std::size_t> Find(const std::optional<std::u16string>& id) const {
    if (!id) return std::nullopt;
    return first_.Find(*id);
  }

 private:
  FirstPositions first_;
};

// The codes of a catalogue of named items (teachers, rooms): the rule that
// derives the code from the name, and the counter's base for a code.
std::vector<GivenCode> NamedItemCodes(std::span<const SagaNamedItem> items,
                                      std::u16string (*abbreviation)(std::u16string_view name),
                                      std::u16string (*base)(std::u16string_view abbreviation)) {
  std::vector<GivenCode> given;
  codes::CodesGiven codesGiven(codes::LetterCase::kIgnored);
  for (const SagaNamedItem& item : items) {
    std::u16string name = item.name.value_or(u"");
    std::u16string derived = abbreviation(name);
    std::u16string code = codesGiven.Give(derived, base(derived));
    given.push_back({std::move(name), std::move(derived), std::move(code)});
  }
  return given;
}

std::u16string Itself(std::u16string_view abbreviation) { return std::u16string(abbreviation); }

// The records of each table go to a Writer: a TableWriter, or an
// ImageWriter for the image the comparison with the tables in place takes.
template <typename Writer>
void PutNamedItems(const std::vector<SagaNamedItem>& items, const std::vector<GivenCode>& given,
                   Writer& table) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const NamedItemRecord record = NamedItemRecordOf(items[i], given[i].code);
    table.Append();
    table.SetText(field::kAbrev, record.abrev);
    table.SetText(field::kNombre, record.nombre);
    table.SetText(field::kIdSaga, record.idSaga);
    table.Post();
  }
}

TableWriter WriteNamedItems(const std::vector<SagaNamedItem>& items,
                            const std::vector<GivenCode>& given, const ExchangeTable& catalogue,
                            const std::filesystem::path& directory) {
  TableWriter table(directory, catalogue);
  PutNamedItems(items, given, table);
  return table;
}

// What ASIGT copies from a group's GRUPOST record.
struct GroupValues {
  std::u16string cgrup, turno, nivel, curso, grupo;
};

// The catalogue tables the assignments take their codes from, each field
// they read as the table holds it, record by record, known from what the
// run has just written.
struct AssignmentSources {
  std::vector<std::u16string> subjectIds, subjectCodes, subjectHours;  // ASIGNOMT
  std::vector<std::u16string> teacherIds, teacherCodes;                // PROFT
  std::vector<std::u16string> groupIds;                                // GRUPOST
  std::vector<GroupValues> groupValues;
  // For a message: the subject's record number, name and id.
  struct SubjectRecord {
    std::size_t number;
    std::u16string name, id;
  };
  std::function<SubjectRecord(std::size_t record)> subjectRecord;
};

// `text` as a text field of `table` holds it and gives it back.
std::u16string Kept(std::u16string_view text, const ExchangeTable& table, std::string_view name) {
  return StoredText(text, FieldWidth(table, name));
}

[[noreturn]] void HoursOutOfRange(const AssignmentSources& sources, std::size_t record,
                                  const std::u16string& hoursText) {
  const AssignmentSources::SubjectRecord subject = sources.subjectRecord(record);
  throw TransferError("Tabla " + std::string(kAsignomt.name) + ", registro " +
                      std::to_string(subject.number) + ": las horas \"" + ToUtf8(hoursText) +
                      "\" de la asignatura \"" + ToUtf8(subject.name) + "\" (id \"" +
                      ToUtf8(subject.id) +
                      "\") dan más sesiones de las que caben en un entero de 32 bits.");
}

// The writers below hold their table's records, complete and not yet in place.

template <typename Writer>
void PutSubjects(const std::vector<SagaSubject>& subjects, const std::vector<GivenCode>& given,
                 Writer& table) {
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    const SubjectRecord record = SubjectRecordOf(subjects[i], given[i].code);
    table.Append();
    table.SetText(field::kCod, record.cod);
    table.SetText(field::kCodLargo, record.nombre);  // the field keeps the first 10 characters
    table.SetText(field::kNombre, record.nombre);
    table.SetText(field::kIdSaga, record.idSaga);
    table.SetText(field::kHoras, record.horas);
    table.Post();
  }
}

TableWriter WriteSubjects(const std::vector<SagaSubject>& subjects,
                          const std::vector<GivenCode>& given,
                          const std::filesystem::path& directory) {
  TableWriter table(directory, kAsignomt);
  PutSubjects(subjects, given, table);
  return table;
}

template <typename Writer>
void PutGroups(const std::vector<SagaGroup>& groups, const std::vector<GivenCode>& given,
               Writer& table) {
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const GroupRecord record = GroupRecordOf(groups[i], given[i].code);
    table.Append();
    table.SetText(field::kAbrev, record.abrev);
    table.SetText(field::kTurno, record.turno);
    table.SetText(field::kNivel, record.nivel);
    table.SetText(field::kCurso, record.curso);
    table.SetText(field::kGrupo, record.grupo);
    table.SetText(field::kDescrip, record.descrip);
    table.SetText(field::kMarco, u"0");
    table.SetText(field::kIdSaga, record.idSaga);
    table.Post();
  }
}

TableWriter WriteGroups(const std::vector<SagaGroup>& groups, const std::vector<GivenCode>& given,
                        const std::filesystem::path& directory) {
  TableWriter table(directory, kGrupost);
  PutGroups(groups, given, table);
  return table;
}

// The catalogue tables the run has just written, as the assignments read
// them back: every value as its field keeps it.
AssignmentSources SourcesWritten(const CatalogueSections& sections,
                                 const std::vector<GivenCode>& subjectCodes,
                                 const std::vector<GivenCode>& teacherCodes,
                                 const std::vector<GivenCode>& groupCodes) {
  AssignmentSources sources;
  for (std::size_t i = 0; i < sections.subjects.size(); ++i) {
    const SubjectRecord record = SubjectRecordOf(sections.subjects[i], subjectCodes[i].code);
    sources.subjectIds.push_back(Kept(record.idSaga, kAsignomt, field::kIdSaga));
    sources.subjectCodes.push_back(Kept(record.cod, kAsignomt, field::kCod));
    sources.subjectHours.push_back(Kept(record.horas, kAsignomt, field::kHoras));
  }
  for (std::size_t i = 0; i < sections.teachers.size(); ++i) {
    const NamedItemRecord record = NamedItemRecordOf(sections.teachers[i], teacherCodes[i].code);
    sources.teacherIds.push_back(Kept(record.idSaga, kProft, field::kIdSaga));
    sources.teacherCodes.push_back(Kept(record.abrev, kProft, field::kAbrev));
  }
  for (std::size_t i = 0; i < sections.groups.size(); ++i) {
    const GroupRecord record = GroupRecordOf(sections.groups[i], groupCodes[i].code);
    sources.groupIds.push_back(Kept(record.idSaga, kGrupost, field::kIdSaga));
    sources.groupValues.push_back(
        {Kept(record.abrev, kGrupost, field::kAbrev), Kept(record.turno, kGrupost, field::kTurno),
         Kept(record.nivel, kGrupost, field::kNivel), Kept(record.curso, kGrupost, field::kCurso),
         Kept(record.grupo, kGrupost, field::kGrupo)});
  }
  sources.subjectRecord = [&sections](std::size_t record) {
    const SubjectRecord values = SubjectRecordOf(sections.subjects[record], {});
    return AssignmentSources::SubjectRecord{record + 1,
                                            Kept(values.nombre, kAsignomt, field::kNombre),
                                            Kept(values.idSaga, kAsignomt, field::kIdSaga)};
  };
  return sources;
}

// What ASIGT stores for a subject's hours, worked out once per subject.
struct SessionValues {
  bool known = false;  // worked out
  AssignedHours values;
};

// A writer of nothing: the rows of ASIGT for the comparison alone.
struct NoWriter {
  struct FieldId {};
  FieldId Field(std::string_view) const { return {}; }
  void Append() {}
  void SetText(FieldId, std::u16string_view) {}
  void SetReal(FieldId, double) {}
  void Post() {}
};

// `rows`, when there, receives each row by the catalogue records it names.
template <typename Writer>
void PutAssignments(const std::vector<SagaGroup>& groups, const AssignmentSources& sources,
                    Writer& table, std::vector<AssignmentRow>* rows) {
  // 300,000 records in a large school: each field is found once.
  const auto casigField = table.Field(field::kCAsig);
  const auto cprofField = table.Field(field::kCProf);
  const auto cgrupField = table.Field(field::kCGrup);
  const auto caulaField = table.Field(field::kCAula);
  const auto turnoField = table.Field(field::kTurno);
  const auto nivelField = table.Field(field::kNivel);
  const auto cursoField = table.Field(field::kCurso);
  const auto grupoField = table.Field(field::kGrupo);
  const auto horasField = table.Field(field::kHoras);
  const auto sesionesField = table.Field(field::kSesiones);
  const IdIndex groupIndex(sources.groupIds);
  const IdIndex teacherIndex(sources.teacherIds);
  const IdIndex subjectIndex(sources.subjectIds);
  std::vector<SessionValues> sessions(sources.subjectIds.size());
  const SessionValues noSubject{true, {std::nullopt, hours::SessionsPattern(0)}};
  const GroupValues noGroup;

  for (const SagaGroup& group : groups) {
    const std::optional<std::size_t> groupRecord = groupIndex.Find(group.id);
    const GroupValues& groupValues = groupRecord ? sources.groupValues[*groupRecord] : noGroup;
    for (const SagaAssignedSubject& assigned : group.subjects) {
      const std::optional<std::size_t> subject = subjectIndex.Find(assigned.id);
      const std::u16string_view casig =
          subject ? std::u16string_view(sources.subjectCodes[*subject]) : std::u16string_view();
      // A subject not found sets no hours.
      const SessionValues* values = &noSubject;
      if (subject) {
        SessionValues& known = sessions[*subject];
        if (!known.known) {
          const std::u16string& hoursText = sources.subjectHours[*subject];
          std::optional<AssignedHours> subjectHours = AssignedHoursOf(hoursText);
          if (!subjectHours) HoursOutOfRange(sources, *subject, hoursText);
          known = {true, std::move(*subjectHours)};
        }
        values = &known;
      }
      // Only the last listed teacher decides; a subject without teachers
      // gets none.
      std::u16string_view cprof;
      std::optional<std::size_t> teacherRecord;
      for (const SagaAssignedTeacher& teacher : assigned.teachers) {
        teacherRecord = teacherIndex.Find(teacher.id);
        cprof = teacherRecord ? std::u16string_view(sources.teacherCodes[*teacherRecord])
                              : std::u16string_view();
      }
      if (rows != nullptr) {
        const auto number = [](const std::optional<std::size_t>& record) {
          return record ? static_cast<std::uint32_t>(*record) : kNoRecord;
        };
        rows->push_back({number(groupRecord), number(subject), number(teacherRecord),
                         values->values.horas.value_or(0.0)});
      }

      table.Append();
      table.SetText(casigField, casig);
      table.SetText(cprofField, cprof);
      table.SetText(cgrupField, groupValues.cgrup);
      table.SetText(caulaField, u"");
      table.SetText(turnoField, groupValues.turno);
      table.SetText(nivelField, groupValues.nivel);
      table.SetText(cursoField, groupValues.curso);
      table.SetText(grupoField, groupValues.grupo);
      if (values->values.horas) table.SetReal(horasField, *values->values.horas);
      table.SetText(sesionesField, values->values.sesiones);
      table.Post();
    }
  }
}

TableWriter WriteAssignments(const std::vector<SagaGroup>& groups,
                             const std::filesystem::path& directory,
                             const AssignmentSources& sources) {
  TableWriter table(directory, kAsigt);
  PutAssignments(groups, sources, table, nullptr);
  return table;
}

CatalogueCodes GiveCatalogueCodes(const CatalogueSections& sections) {
  return {SubjectCodes(sections.subjects), TeacherCodes(sections.teachers),
          RoomCodes(sections.locations), GroupCodes(sections.groups)};
}

// The tables an export of `sections` with `codes` writes, as the comparison
// takes them.
TableSetImage ImageOf(const CatalogueSections& sections, const CatalogueCodes& codes) {
  TableSetImage image;
  ImageWriter subjects(image.subjects);
  PutSubjects(sections.subjects, codes.subjects, subjects);
  ImageWriter teachers(image.teachers);
  PutNamedItems(sections.teachers, codes.teachers, teachers);
  ImageWriter rooms(image.rooms);
  PutNamedItems(sections.locations, codes.rooms, rooms);
  ImageWriter groups(image.groups);
  PutGroups(sections.groups, codes.groups, groups);
  NoWriter assignments;
  PutAssignments(sections.groups,
                 SourcesWritten(sections, codes.subjects, codes.teachers, codes.groups),
                 assignments, &image.assignments);
  return image;
}

// The six exchange tables of `context`'s directory held as a set about to be
// replaced, once the directory is known to take them.
TableSet HoldExchangeSet(const RunContext& context) {
  CheckDirectoryWritable(context.exchangeDirectory);
  return TableSet(context.exchangeDirectory, ExportedTableNames());
}

// What the staged set changes against the tables it replaces, which the
// set holds: nothing when every table is the same file but for its date,
// else the tables in place read against the export's own values.
SetChanges ChangesAgainstOld(const TableSet& set, const CatalogueSections& sections,
                             const CatalogueCodes& codes, char16_t decimalSeparator) {
  bool anyOld = false;
  bool allSame = true;
  // The day/hour frame, written empty, is not compared.
  for (const ExchangeTable* table : kExportedTables) {
    if (table == &kDiashorast) continue;
    const TableSet::AgainstOld against = set.CompareWithOld(table->name);
    anyOld = anyOld || against != TableSet::AgainstOld::kNoOld;
    allSame = allSame && against == TableSet::AgainstOld::kSame;
  }
  if (!anyOld) return NoSetBefore();
  if (allSame) return SetChanges{};
  try {
    const TableSetImage before =
        ReadTableSet([&](std::string_view name) { return set.OpenOld(name, decimalSeparator); });
    return CompareTableSets(before, ImageOf(sections, codes));
  } catch (const TransferError& error) {
    return ChangesUnknown(error.what());
  }
}

}  // namespace

SubjectRecord SubjectRecordOf(const SagaSubject& subject, std::u16string_view code) {
  std::u16string hours = subject.hours.value_or(u"");
  if (hours.empty()) hours = hours::kDefaultHours;
  return {std::u16string(code), subject.name.value_or(u""), subject.id.value_or(u""),
          std::move(hours)};
}

NamedItemRecord NamedItemRecordOf(const SagaNamedItem& item, std::u16string_view code) {
  return {std::u16string(code), item.name.value_or(u""), item.id.value_or(u"")};
}

std::optional<AssignedHours> AssignedHoursOf(std::u16string_view hoursKept) {
  if (hoursKept.empty()) return AssignedHours{std::nullopt, hours::SessionsPattern(0)};
  const double value = hours::HoursValue(hoursKept);
  const std::optional<std::int32_t> count = hours::SessionCount(value);
  if (!count) return std::nullopt;
  return AssignedHours{hours::StoredHours(value), hours::SessionsPattern(*count)};
}

GroupRecord GroupRecordOf(const SagaGroup& group, std::u16string_view code) {
  const std::u16string name = group.name.value_or(u"");
  codes::GroupParts parts = codes::GroupPartsOf(name);
  return {std::u16string(code),   RightmostChars(group.regim.value_or(u""), 1),
          std::move(parts.nivel), std::move(parts.curso),
          std::move(parts.grupo), name + u" (" + group.description.value_or(u"") + u")",
          group.id.value_or(u"")};
}

std::vector<GivenCode> SubjectCodes(std::span<const SagaSubject> subjects) {
  std::vector<GivenCode> given;
  codes::CodesGiven codesGiven(codes::LetterCase::kRespected);
  for (const SagaSubject& subject : subjects) {
    std::u16string name = subject.name.value_or(u"");
    std::u16string derived = codes::SubjectCode(name);
    std::u16string code = codesGiven.Give(derived, codes::SubjectBase(derived));
    given.push_back({std::move(name), std::move(derived), std::move(code)});
  }
  return given;
}

std::vector<GivenCode> TeacherCodes(std::span<const SagaNamedItem> teachers) {
  return NamedItemCodes(teachers, codes::TeacherAbbreviation, Itself);
}

std::vector<GivenCode> RoomCodes(std::span<const SagaNamedItem> rooms) {
  return NamedItemCodes(rooms, codes::RoomAbbreviation, codes::RoomBase);
}

std::vector<GivenCode> GroupCodes(std::span<const SagaGroup> groups) {
  std::vector<GivenCode> given;
  codes::CodesGiven codesGiven(codes::LetterCase::kIgnored);
  for (const SagaGroup& group : groups) {
    std::u16string name = group.name.value_or(u"");
    std::u16string derived = codes::GroupPartsOf(name).base;
    std::u16string code = codesGiven.Give(derived, derived);
    given.push_back({std::move(name), std::move(derived), std::move(code)});
  }
  return given;
}

void CheckExchangeDirectory(const RunContext& context) {
  CheckDirectoryWritable(context.exchangeDirectory);
  // Each hold is given back at once: this only finds a held table early.
  for (const std::string_view table : ExportedTableNames()) {
    TableHold::Take(context.exchangeDirectory, table);
  }
}

TableSetImage ExportedImage(const CatalogueSections& sections) {
  return ImageOf(sections, GiveCatalogueCodes(sections));
}

TableSet StageExport(const SagaDocument& document, const RunContext& context,
                     ExportOutcome& outcome) {
  // The sections are read once for the whole run. Nothing is written before
  // the whole document is known to be exportable,
  CatalogueSections storage;
  const CatalogueSections& sections = ReadCatalogueSections(document, storage);
  CheckSections(document, sections);
  // nor while the tables cannot be replaced: the directory must take them,
  // and the old tables are held until the new ones have taken their place.
  std::optional<TableSet> set;
  const std::filesystem::path& directory = context.exchangeDirectory;
  try {
    set.emplace(HoldExchangeSet(context));
    CatalogueCodes codes = GiveCatalogueCodes(sections);
    // Each table in the order of kExportedTables, its records counted.
    std::size_t staged = 0;
    const auto stage = [&](TableWriter table) {
      outcome.records.at(staged++) = table.RecordCount();
      set->Add(table.Finish());
    };
    stage(WriteSubjects(sections.subjects, codes.subjects, directory));
    stage(WriteNamedItems(sections.teachers, codes.teachers, kProft, directory));
    stage(WriteNamedItems(sections.locations, codes.rooms, kAulat, directory));
    stage(WriteGroups(sections.groups, codes.groups, directory));
    // The assignments take their codes from the new catalogues, as written.
    stage(WriteAssignments(sections.groups, directory,
                           SourcesWritten(sections, codes.subjects, codes.teachers, codes.groups)));
    stage(TableWriter(directory, kDiashorast));
    outcome.changes = ChangesAgainstOld(*set, sections, codes, context.decimalSeparator);
    outcome.codes = std::move(codes);
  } catch (const TransferError& error) {
    // The new tables written so far go with the set; the old ones are whole.
    throw TransferError(WithNoTableChanged(error.what()));
  }
  return std::move(*set);
}

void CommitExchangeSet(TableSet& set) { set.Commit(); }

ExportOutcome RunExportSteps(const SagaDocument& document, const RunContext& context) {
  ExportOutcome outcome;
  TableSet set = StageExport(document, context, outcome);
  CommitExchangeSet(set);
  return outcome;
}

}  // namespace brivasto
