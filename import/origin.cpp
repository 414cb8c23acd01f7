// Which export Talvenor's timetable was made from: the tables in place and
// those of every kept export, scored by how many of SOLUC's codes and
// group-subject-teacher combinations they hold, and by when SOLUC and each
// set of tables were written. Where the best of them do not all give SOLUC's
// codes the meaning they have now, the timetable is stale.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/files.h"
#include "import/import.h"
#include "import/lookups.h"

namespace brivasto {
namespace {

// The code fields of SOLUC and the catalogue each one names, in the order
// the changes are listed.
struct CodeKind {
  std::string_view solucField;
  const ExchangeTable* catalogue;
  std::string_view codeField;
};
const std::array<CodeKind, 4> kCodeKinds = {{
    {field::kCodGrupo, &kGrupost, field::kAbrev},
    {field::kProf, &kProft, field::kAbrev},
    {field::kAsig, &kAsignomt, field::kCod},
    {field::kAula, &kAulat, field::kAbrev},
}};

// A group, a subject and a teacher, by their numbers among SOLUC's codes.
using Combination = std::array<std::uint32_t, 3>;
struct CombinationHash {
  std::size_t operator()(const Combination& key) const noexcept {
    std::uint64_t hash = key[0];
    hash = hash * 0x9E3779B97F4A7C15u + key[1];
    hash = hash * 0x9E3779B97F4A7C15u + key[2];
    return static_cast<std::size_t>(hash ^ (hash >> 29));
  }
};

// What SOLUC uses: the codes of each kind numbered as first used (the empty
// one too, which earns no point), each with the rows that use it, and each
// group-subject-teacher combination with its rows.
struct SolutionUse {
  std::array<CodeNumbers, 4> codes;
  std::array<std::vector<std::size_t>, 4> codeRows;
  std::array<std::vector<std::uint32_t>, 4> firstRow;  // by kind and code number
  std::unordered_map<Combination, std::size_t, CombinationHash> combinationIndex;
  std::vector<std::size_t> combinationRows;
  std::size_t points = 0;  // what a candidate that explains every row gets

  explicit SolutionUse(const Table& soluc) {
    std::array<std::size_t, 4> fields{};
    for (std::size_t kind = 0; kind < kCodeKinds.size(); ++kind) {
      fields[kind] = soluc.FieldIndex(kCodeKinds[kind].solucField);
    }
    std::array<LastCodeMemo<std::uint32_t>, 4> memos;
    for (std::size_t record = 0; record < soluc.RecordCount(); ++record) {
      std::array<std::uint32_t, 4> numbers{};
      for (std::size_t kind = 0; kind < kCodeKinds.size(); ++kind) {
        const std::u16string code = soluc.Text(record, fields[kind]);
        numbers[kind] = memos[kind].Get(code, [&](std::u16string_view text) {
          const std::uint32_t number = codes[kind].Add(text);
          if (number == codeRows[kind].size()) {
            codeRows[kind].push_back(0);
            firstRow[kind].push_back(static_cast<std::uint32_t>(record));
          }
          return number;
        });
        if (code.empty()) continue;
        ++codeRows[kind][numbers[kind]];
        ++points;
      }
      const auto [found, added] = combinationIndex.try_emplace(
          Combination{numbers[0], numbers[2], numbers[1]}, combinationRows.size());
      if (added) combinationRows.push_back(0);
      ++combinationRows[found->second];
      ++points;
    }
  }
};

// What one candidate's tables say of SOLUC's codes and combinations.
struct Candidate {
  std::optional<KeptExport> kept;         // nullopt: the tables in place
  std::optional<std::int64_t> writtenAt;  // when its tables were written
  // By kind and code number: the IDSAGA of the first record with the code.
  std::array<std::vector<std::optional<std::u16string>>, 4> sagaIds;
  std::vector<bool> combinationHeld;
  std::size_t points = 0;
};

// Reads the candidate in `folder` and scores it; nullopt when a table
// cannot be read. Only the code fields are read, and the IDSAGA of the
// records whose codes SOLUC uses.
std::optional<Candidate> ReadCandidate(const std::filesystem::path& folder, const SolutionUse& use,
                                       char16_t separator) {
  try {
    Candidate candidate;
    for (std::size_t kind = 0; kind < kCodeKinds.size(); ++kind) {
      const Table catalogue =
          Table::OpenStreamed(folder, kCodeKinds[kind].catalogue->name, separator);
      const std::size_t codeField = catalogue.FieldIndex(kCodeKinds[kind].codeField);
      const std::size_t idField = catalogue.FieldIndex(field::kIdSaga);
      auto& ids = candidate.sagaIds[kind];
      ids.resize(use.codeRows[kind].size());
      for (std::size_t record = 0; record < catalogue.RecordCount(); ++record) {
        const std::u16string code = catalogue.Text(record, codeField);
        if (code.empty()) continue;  // an empty code earns nothing
        const std::uint32_t number = use.codes[kind].Find(code);
        if (number == CodeNumbers::kAbsent || ids[number]) continue;
        ids[number] = catalogue.Text(record, idField);
        candidate.points += use.codeRows[kind][number];
      }
    }
    const Table asigt = Table::OpenStreamed(folder, kAsigt.name, separator);
    const std::array<std::size_t, 3> fields = {asigt.FieldIndex(field::kCGrup),
                                               asigt.FieldIndex(field::kCAsig),
                                               asigt.FieldIndex(field::kCProf)};
    const std::array<std::size_t, 3> kinds = {0, 2, 1};  // group, subject, teacher
    std::array<LastCodeMemo<std::uint32_t>, 3> memos;
    candidate.combinationHeld.assign(use.combinationRows.size(), false);
    for (std::size_t record = 0; record < asigt.RecordCount(); ++record) {
      Combination key{};
      bool used = true;
      for (std::size_t part = 0; part < 3 && used; ++part) {
        key[part] = memos[part].Get(
            asigt.Text(record, fields[part]),
            [&](std::u16string_view code) { return use.codes[kinds[part]].Find(code); });
        used = key[part] != CodeNumbers::kAbsent;
      }
      if (!used) continue;
      const auto found = use.combinationIndex.find(key);
      if (found == use.combinationIndex.end() || candidate.combinationHeld[found->second]) continue;
      candidate.combinationHeld[found->second] = true;
      candidate.points += use.combinationRows[found->second];
    }
    return candidate;
  } catch (const TransferError&) {
    return std::nullopt;
  }
}

// When the newest of the catalogue tables in `folder` was written.
std::optional<std::int64_t> TablesWrittenAt(const std::filesystem::path& folder) {
  std::optional<std::int64_t> newest;
  for (const ExchangeTable* table : kFingerprintedCatalogues) {
    const auto found = files::FindIgnoringAsciiCase(folder, std::string(table->name) + ".DBF");
    const auto time = found.empty() ? std::nullopt : files::ModifiedTime(found.front());
    if (time && (!newest || *time > *newest)) newest = time;
  }
  return newest;
}

// Whether the times of the files can tell which tables came before SOLUC:
// SOLUC's time is no later than now, and the history's exports were
// written in the order of their numbers, the tables in place last (the
// clock never went back).
bool TimesAreSound(std::optional<std::int64_t> solucTime, const std::vector<KeptExport>& kept,
                   std::optional<std::int64_t> tablesInPlace) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  if (!solucTime || *solucTime > now || !tablesInPlace) return false;
  std::optional<std::int64_t> later = tablesInPlace;  // `kept` is newest first
  for (const KeptExport& entry : kept) {
    if (!entry.writtenAt) continue;
    if (later && *entry.writtenAt > *later) return false;
    later = entry.writtenAt;
  }
  return true;
}

}  // namespace

TimetableOrigin FindTimetableOrigin(const RunContext& context) {
  TimetableOrigin origin;
  const std::filesystem::path& directory = context.exchangeDirectory;
  const std::vector<KeptExport> kept = KeptExports(directory);
  if (kept.empty()) return origin;

  // A kept export that wrote the tables in place (the same bytes but for
  // the date in the header) explains SOLUC as they do: the newest of them
  // wrote the current tables. Of kept exports with the same tables, the
  // newest stands for all.
  const CatalogueFingerprints current = CatalogueFingerprintsOf(directory);
  const bool currentKnown = std::all_of(current.begin(), current.end(),
                                        [](const auto& print) { return print.has_value(); });
  // The tables of a set came into being when the first of those exports
  // wrote them (a restore writes them again later).
  std::optional<KeptExport> currentKept;
  std::optional<std::int64_t> currentWrittenAt;
  std::vector<const KeptExport*> others;
  std::vector<CatalogueFingerprints> seen;
  std::vector<std::optional<std::int64_t>> firstWritten;
  auto earliest = [](std::optional<std::int64_t>& time, const std::optional<std::int64_t>& other) {
    if (other && (!time || *other < *time)) time = other;
  };
  for (const KeptExport& entry : kept) {
    const CatalogueFingerprints written = entry.WrittenCatalogues();
    if (currentKnown && written == current) {
      if (!currentKept) currentKept = entry;
      earliest(currentWrittenAt, entry.writtenAt);
      continue;
    }
    const auto found = std::find(seen.begin(), seen.end(), written);
    if (found == seen.end()) {
      seen.push_back(written);
      others.push_back(&entry);
      firstWritten.push_back(entry.writtenAt);
    } else {
      earliest(firstWritten[static_cast<std::size_t>(found - seen.begin())], entry.writtenAt);
    }
  }
  origin.kept = currentKept;
  if (others.empty()) return origin;

  std::optional<SolutionUse> use;
  std::optional<std::int64_t> solucTime;
  try {
    const Table soluc = Table::OpenStreamed(directory, kSolucName, context.decimalSeparator);
    use.emplace(soluc);
    const auto found = files::FindIgnoringAsciiCase(directory, std::string(kSolucName) + ".DBF");
    if (!found.empty()) solucTime = files::ModifiedTime(found.front());
  } catch (const TransferError&) {
    return origin;  // the import says what is wrong with SOLUC
  }
  std::optional<Candidate> inPlace = ReadCandidate(directory, *use, context.decimalSeparator);
  if (!inPlace) return origin;
  inPlace->kept = currentKept;
  inPlace->writtenAt = currentKept ? currentWrittenAt : TablesWrittenAt(directory);

  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < others.size(); ++i) {
    std::optional<Candidate> candidate =
        ReadCandidate(others[i]->writtenTables, *use, context.decimalSeparator);
    if (!candidate) continue;
    candidate->kept = *others[i];
    candidate->writtenAt = firstWritten[i];
    candidates.push_back(std::move(*candidate));
  }

  // The candidates that explain SOLUC best; of those, the ones written
  // before SOLUC, when the times can tell.
  std::size_t best = inPlace->points;
  for (const Candidate& candidate : candidates) best = std::max(best, candidate.points);
  auto before = [&](const Candidate& candidate) {
    return !candidate.writtenAt || *candidate.writtenAt <= *solucTime;
  };
  bool currentFits = inPlace->points == best;
  std::vector<const Candidate*> fitting;
  for (const Candidate& candidate : candidates) {
    if (candidate.points == best) fitting.push_back(&candidate);
  }
  if (TimesAreSound(solucTime, kept, TablesWrittenAt(directory))) {
    const bool currentBefore = currentFits && before(*inPlace);
    std::vector<const Candidate*> earlier;
    for (const Candidate* candidate : fitting) {
      if (before(*candidate)) earlier.push_back(candidate);
    }
    if (currentBefore || !earlier.empty()) {
      currentFits = currentBefore;
      fitting = std::move(earlier);
    }
  }
  if (fitting.empty()) return origin;  // the tables in place alone explain it best
  origin.kept.reset();
  if (fitting.size() == 1 && !currentFits) origin.kept = *fitting.front()->kept;

  // In the order SOLUC first uses the codes: by row, then group, teacher,
  // subject and room; each candidate's differences from the tables in place.
  std::vector<std::tuple<std::uint32_t, std::size_t, std::uint32_t>> firstUses;
  for (std::size_t kind = 0; kind < kCodeKinds.size(); ++kind) {
    for (std::uint32_t number = 0; number < use->codes[kind].Size(); ++number) {
      firstUses.emplace_back(use->firstRow[kind][number], kind, number);
    }
  }
  std::sort(firstUses.begin(), firstUses.end());
  const bool several = fitting.size() + (currentFits ? 1 : 0) > 1;
  for (const auto& [row, kind, number] : firstUses) {
    if (use->codes[kind][number].empty()) continue;
    for (const Candidate* candidate : fitting) {
      const std::optional<std::u16string>& then = candidate->sagaIds[kind][number];
      const std::optional<std::u16string>& now = inPlace->sagaIds[kind][number];
      if (now == then) continue;
      origin.changes.push_back({kCodeKinds[kind].catalogue->name,
                                std::u16string(use->codes[kind][number]), then, now,
                                several ? candidate->kept->date : std::string()});
    }
  }
  if (origin.changes.empty()) {
    // Every candidate left gives SOLUC's codes their meaning of now.
    if (several) origin.kept.reset();
    return origin;
  }
  origin.current = false;
  origin.currentIsCandidate = currentFits;
  for (const Candidate* candidate : fitting) origin.candidates.push_back(*candidate->kept);
  return origin;
}

std::string ChangedCodeText(const ChangedCode& change) {
  auto record = [](const std::optional<std::u16string>& id) {
    return id ? "\"" + ToUtf8(*id) + "\"" : std::string("ningún registro");
  };
  return std::string(change.table) + " " + ToUtf8(change.code) +
         (change.exportDate.empty() ? "" : " (exportación del " + change.exportDate + ")") + ": " +
         record(change.then) + " → " + record(change.now);
}

std::string StaleTimetableText(const TimetableOrigin& origin, std::size_t listed) {
  const std::size_t count = origin.changes.size();
  std::string text;
  std::string restore;
  if (origin.kept) {
    text = "El horario de Talvenor (SOLUC) se hizo con la exportación del " + origin.kept->date +
           " (" + origin.kept->name + "), no con las tablas de ahora: " + std::to_string(count) +
           (count == 1 ? " código que usa nombra" : " códigos que usa nombran") +
           " ahora otro registro de SAGA";
    restore = "Restaure esa exportación (brivasto-cli restaurar " + origin.kept->name + ")";
  } else {
    text =
        "No se sabe con qué exportación se hizo el horario de Talvenor (SOLUC): lo explican "
        "igual de bien ";
    if (origin.currentIsCandidate) text += "las tablas de ahora y ";
    std::vector<std::string> exports;
    for (const KeptExport& entry : origin.candidates) {
      exports.push_back("la exportación del " + entry.date + " (" + entry.name + ")");
    }
    text += ListText(exports);
    text += ", y " + std::to_string(count) +
            (count == 1 ? " código que usa nombra" : " códigos que usa nombran") +
            " en alguna de ellas otro registro de SAGA que ahora";
    restore = "Restaure la exportación con la que se hizo (brivasto-cli restaurar";
    for (const KeptExport& entry : origin.candidates) restore += " " + entry.name;
    restore += ", una de ellas)";
  }
  if (listed == 0) {
    text += " (se listan aparte)";
  } else {
    text += " (código: entonces → ahora): ";
    for (std::size_t i = 0; i < count && i < listed; ++i) {
      text += (i == 0 ? "" : "; ") + ChangedCodeText(origin.changes[i]);
    }
    if (count > listed) text += "; y " + std::to_string(count - listed) + " más";
  }
  text += ". " + restore +
          " e importe de nuevo, o haga que Talvenor rehaga el horario con las tablas de ahora.";
  return text;
}

}  // namespace brivasto
