// The pass over SOLUC's rows: the import writes its inputs from it, and
// ReviewSolution runs it for the check.
#include <array>
#include <cstdint>
#include <utility>

#include "import/lookups.h"

namespace brivasto {

// Each code number is resolved once here, to its SAGA id and, for subjects, its activity, so that
// Run looks codes up by number instead of by text.
SolutionPass::SolutionPass(const Table& soluc, const DayHourFrame& frame,
                           const SolutionCodes& codes, const CatalogueLookup& subjects,
                           const CatalogueLookup& groups, const CatalogueLookup& teachers,
                           const CatalogueLookup& rooms, const ActivityList& activities,
                           char16_t decimalSeparator)
    : soluc_(soluc),
      codes_(codes),
      decimalSeparator_(decimalSeparator),
      dayField_(soluc.FieldIndex(field::kDia)),
      hourField_(soluc.FieldIndex(field::kHora)),
      sessionsField_(soluc.FieldIndex(field::kSesiones)),
      roomField_(soluc.FieldIndex(field::kAula)),
      frame_(frame) {
  // catalogues[kind] is picked by the kind's number, so this order has to follow SolucCode's
  // numbering.
  const std::array<const CatalogueLookup*, kSolucCodes> catalogues = {&groups, &teachers, &subjects,
                                                                      &rooms};
  for (std::size_t kind = 0; kind < kSolucCodes; ++kind) {
    const CodeNumbers& kindCodes = codes.Codes(static_cast<SolucCode>(kind));
    for (std::uint32_t number = 0; number < kindCodes.Size(); ++number) {
      // One Add per code number, in number order, which Run's lookups by code number depend on.
      sagaIds_[kind].Add(catalogues[kind]->Find(kindCodes[number]));
    }
  }
  const CodeNumbers& subjectCodes = codes.Codes(kSubjectCode);
  for (std::uint32_t number = 0; number < subjectCodes.Size(); ++number) {
    activities_.Add(ActivityOfSubjectCode(subjectCodes[number], subjects, activities));
  }
}

// For each SOLUC row: reports unknown codes, sets aside unplaced rows and rows that cannot be
// read, then records frame problems and placed sessions and hands the lesson to input.
void SolutionPass::Run(SolutionFindings& findings,
                       const std::function<void(const SolutionInput&)>& input,
                       const std::function<void(const TransferError&)>& problem) const {
  // One SolutionInput serves every row so its strings keep their buffers; each field input sees is
  // set again before the call, so nothing carries over from an earlier row.
  SolutionInput lesson;
  // The pairs of group and subject, numbered as findings.placed lists them.
  // They grow as pairs come, not reserved by the rows: a timetable has many
  // rows per pair, and room for every row cost 24 bytes a row.
  Numbering<std::uint64_t> pairs;
  for (std::size_t record = 0; record < soluc_.RecordCount(); ++record) {
    // record indexes the table; number is the record number that findings and messages report.
    const std::size_t number = soluc_.RecordNumber(record);
    std::array<std::uint32_t, kSolucCodes> code{};
    for (std::size_t kind = 0; kind < kSolucCodes; ++kind) {
      code[kind] = codes_.CodeOfRow(record, static_cast<SolucCode>(kind));
      // An empty code leaves a reference without id, but a lesson needs
      // its subject.
      const bool known =
          sagaIds_[kind].Has(code[kind]) ||
          (kind != kSubjectCode && codes_.Codes(static_cast<SolucCode>(kind))[code[kind]].empty());
      if (!known) {
        // Only reported: the row goes on and may still be sent, with the SOLUC code in place of an
        // id.
        findings.unknownCodes.push_back(
            {static_cast<std::uint32_t>(number), static_cast<SolucCode>(kind), code[kind]});
      }
    }
    // Declared outside the try so the value read there can be added to the pair's sessions below.
    double sessions = 0;
    try {
      // Day 0 marks a lesson Talvenor did not place.
      if (soluc_.Integer(record, dayField_) == 0) {
        findings.unplaced.push_back(number);
        continue;
      }
      const double hour = soluc_.Real(record, hourField_);
      sessions = soluc_.Real(record, sessionsField_);
      lesson.interval = u"i" + IntervalHourText(hour, sessions, decimalSeparator_);
    } catch (const TransferError& error) {
      // A row whose day, hour or sessions cannot be read is reported and skipped, so it adds no
      // sessions and sends no lesson.
      problem(error);
      continue;
    }
    lesson.record = record;
    const bool withActivity = activities_.Has(code[kSubjectCode]);
    // A subject without an activity is reported, yet the lesson is still sent with an empty
    // activity.
    lesson.activity = withActivity ? activities_.Text(code[kSubjectCode]) : std::u16string_view();
    if (!withActivity) {
      problem(TransferError("La tabla SOLUC, registro " + std::to_string(number) + ", campo " +
                            std::string(field::kAsig) + ": la asignatura " +
                            Quoted(codes_.Codes(kSubjectCode)[code[kSubjectCode]]) +
                            " no tiene actividad."));
    }
    soluc_.ReadText(record, dayField_, lesson.day);
    const std::optional<int> day = PlainNumeral(lesson.day, kDaysInWeek);
    // The interval text starts with the "i" added above, so the hour numeral is read from the
    // second character on.
    const std::optional<int> hour =
        PlainNumeral(std::u16string_view(lesson.interval).substr(1), kHoursInDay);
    // Rows outside the frame are listed but still counted and sent.
    if (!day || !hour || !frame_[static_cast<std::size_t>(*day)][static_cast<std::size_t>(*hour)]) {
      findings.outsideFrame.push_back(
          {number, lesson.day, lesson.interval, code[kGroupCode], code[kSubjectCode]});
    }
    // Group number in the high 32 bits, subject number in the low ones: group 3 with subject 7
    // gives 3 × 2^32 + 7 = 12884901895.
    const std::uint32_t pair =
        pairs.Add((std::uint64_t{code[kGroupCode]} << 32) | code[kSubjectCode]);
    // A new pair's number equals placed.size(), since placed grows only here, in step with pairs.
    if (pair == findings.placed.size()) {
      findings.placed.push_back({code[kGroupCode], code[kSubjectCode], 0});
    }
    findings.placed[pair].sessions += sessions;
    // Falls back to SOLUC's own code when the catalogue has no id for it, as for empty codes.
    const auto sagaId = [&](SolucCode kind) {
      return sagaIds_[kind].Has(code[kind]) ? sagaIds_[kind].Text(code[kind])
                                            : codes_.Codes(kind)[code[kind]];
    };
    lesson.group = sagaId(kGroupCode);
    lesson.teacher = sagaId(kTeacherCode);
    lesson.room = sagaId(kRoomCode);
    input(lesson);
  }
}

// The four lookups serve only the constructor, which keeps what it finds for each code number.
SolutionPass MakeSolutionPass(const ImportTables& tables, const DayHourFrame& frame,
                              const SolutionCodes& solution, const ActivityList& activities) {
  const CatalogueLookup subjects(*tables.asignomt, field::kCod);
  const CatalogueLookup groups(*tables.grupost, field::kAbrev);
  const CatalogueLookup teachers(*tables.proft, field::kAbrev);
  const CatalogueLookup rooms(*tables.aulat, field::kAbrev);
  return SolutionPass(*tables.soluc, frame, solution, subjects, groups, teachers, rooms, activities,
                      tables.decimalSeparator);
}

SolutionReview ReviewSolution(const ImportTables& tables, const SagaDocument* document,
                              const std::function<void(const TransferError&)>& problem) {
  SolutionReview review;
  std::optional<TimetableChangesOfImport> changes;
  if (document != nullptr) changes.emplace(*document);
  const DayHourFrame frame = FrameOfDays(*tables.diashorast);
  SolutionCodes solution(*tables.soluc);
  const ActivityList activities = NumberActivities(*tables.asignomt, solution);
  // The changes receive the activity list before the pass sends them any lesson.
  if (changes) changes->TakeActivities(activities);
  const SolutionPass pass = MakeSolutionPass(tables, frame, solution, activities);
  pass.Run(
      review.findings,
      [&](const SolutionInput& lesson) {
        if (changes) changes->Add(lesson);
      },
      problem);
  // Taken only after Run, which reads the codes through the pass.
  review.findings.codes = std::move(solution).TakeCodes();
  if (changes) {
    review.changes =
        changes->Finish(*tables.grupost, *tables.proft, *tables.asignomt, *tables.aulat);
  }
  return review;
}

namespace {

// The group and subject codes of the round trip: SOLUC's, numbered as the
// import numbered them, and those only ASIGT holds, numbered after them with
// the high bit set.
class GroupAndSubjectCodes {
 public:
  // Adding in the findings' order gives each code the number that findings.placed uses.
  explicit GroupAndSubjectCodes(const SolutionFindings& findings) {
    for (const SolucCode kind : {kGroupCode, kSubjectCode}) {
      for (const std::u16string& code : findings.codes[kind]) Side(kind).solution.Add(code);
    }
  }

  std::uint64_t Key(std::u16string_view group, std::u16string_view subject) {
    return (std::uint64_t{Number(kGroupCode, group)} << 32) | Number(kSubjectCode, subject);
  }
  std::u16string_view Group(std::uint64_t key) const {
    return Code(kGroupCode, static_cast<std::uint32_t>(key >> 32));
  }
  std::u16string_view Subject(std::uint64_t key) const {
    return Code(kSubjectCode, static_cast<std::uint32_t>(key));
  }

 private:
  // Marks codes that only ASIGT holds: the first such group is 0x80000000, and Code clears the bit
  // to find it at 0 in onlySent.
  static constexpr std::uint32_t kOnlySent = 0x80000000u;
  struct Codes {
    CodeNumbers solution;  // numbered as in the findings
    CodeNumbers onlySent;
  };
  Codes& Side(SolucCode kind) { return kind == kGroupCode ? groups_ : subjects_; }
  const Codes& Side(SolucCode kind) const { return kind == kGroupCode ? groups_ : subjects_; }
  // A code SOLUC uses keeps its number; any other gets an only-sent number, the same one each time
  // it comes back.
  std::uint32_t Number(SolucCode kind, std::u16string_view code) {
    Codes& codes = Side(kind);
    const std::uint32_t number = codes.solution.Find(code);
    if (number != CodeNumbers::kAbsent) return number;
    return kOnlySent | codes.onlySent.Add(code);
  }
  std::u16string_view Code(SolucCode kind, std::uint32_t number) const {
    const Codes& codes = Side(kind);
    if ((number & kOnlySent) == 0) return codes.solution[number];
    return codes.onlySent[number & ~kOnlySent];
  }

  Codes groups_;
  Codes subjects_;
};

// The hours ASIGT sent per group and subject, in record order; ASIGT is
// read once from start to end.
OrderedSums HoursSent(const Table& asigt, GroupAndSubjectCodes& codes) {
  OrderedSums sent;
  const std::size_t group = asigt.FieldIndex(field::kCGrup);
  const std::size_t subject = asigt.FieldIndex(field::kCAsig);
  const std::size_t hours = asigt.FieldIndex(field::kHoras);
  std::u16string groupCode;
  std::u16string subjectCode;
  std::u16string lastGroup;
  std::u16string lastSubject;
  std::uint64_t key = 0;
  bool known = false;
  // The key is worked out again only when the group or subject changes; sums are kept per key in
  // order of first appearance.
  for (std::size_t record = 0; record < asigt.RecordCount(); ++record) {
    asigt.ReadText(record, group, groupCode);
    asigt.ReadText(record, subject, subjectCode);
    // Rows come in runs of one group and subject.
    if (!known || groupCode != lastGroup || subjectCode != lastSubject) {
      key = codes.Key(groupCode, subjectCode);
      lastGroup = groupCode;
      lastSubject = subjectCode;
      known = true;
    }
    sent[key] += asigt.Real(record, hours);
  }
  return sent;
}

// The same layout as Key, so a placed pair matches the sums of the same codes sent from ASIGT.
std::uint64_t PlacedKey(const SolutionFindings::Placed& placed) {
  return (std::uint64_t{placed.group} << 32) | placed.subject;
}

}  // namespace

// Reports each pair ASIGT sent, in its order, with hours sent and sessions placed; then each
// placed pair ASIGT never sent, with 0 hours sent.
void CompareHoursSent(
    const Table& asigt, const SolutionFindings& findings,
    const std::function<void(std::u16string_view group, std::u16string_view subject, double sent,
                             double placed)>& pair) {
  GroupAndSubjectCodes codes(findings);
  const OrderedSums sent = HoursSent(asigt, codes);
  // The sessions placed for each pair sent, by the pair's number.
  std::vector<double> placed(sent.Size(), 0.0);
  for (const SolutionFindings::Placed& sessions : findings.placed) {
    const std::uint32_t number = sent.Find(PlacedKey(sessions));
    if (number != Numbering<std::uint64_t>::kAbsent) placed[number] = sessions.sessions;
  }
  for (std::uint32_t number = 0; number < sent.Size(); ++number) {
    const std::uint64_t key = sent.Key(number);
    pair(codes.Group(key), codes.Subject(key), sent.Sum(number), placed[number]);
  }
  for (const SolutionFindings::Placed& sessions : findings.placed) {
    const std::uint64_t key = PlacedKey(sessions);
    // A placed pair missing from ASIGT is reported only here, after all the pairs sent.
    if (sent.Find(key) == Numbering<std::uint64_t>::kAbsent) {
      pair(codes.Group(key), codes.Subject(key), 0.0, sessions.sessions);
    }
  }
}

}  // namespace brivasto
