// The export history in the folder "historial" of the exchange directory:
// one subfolder per export, written after the new tables are in place, with
// its own copies (or hard links) of the tables it wrote and of those it
// replaced, and a fingerprint of each.
#include "history/history.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "files/files.h"

namespace brivasto {
namespace {

// Pending folders are named with this prefix and a random number. Record removes any folder of the
// history whose name starts with it, so an entry's name must never begin this way.
constexpr std::string_view kPendingPrefix = ".pendiente-";
// "2026-12-10_14-05-33": the part of an entry's name after its number.
constexpr std::size_t kStampLength = 19;

std::filesystem::path HistoryDirectory(const std::filesystem::path& exchangeDirectory) {
  return exchangeDirectory / kHistoryFolder;
}

// Lookups in the exchange directory find this name in any letter case. Paths inside the history
// use it exactly as written here.
std::string TableFileName(const ExchangeTable& table) { return std::string(table.name) + ".DBF"; }

// Empty text does not count as all digits, so an empty value or a name that starts with '_' is
// rejected.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of an entry named "0007_2026-12-10_14-05-33"; std::nullopt for
// any other name.
std::optional<std::uint64_t> NumberOf(std::string_view name) {
  // The first underscore splits the number from the stamp; the stamp has its own underscore at
  // position 10. "0007_2026-12-10_14-05-33" is 4 digits, '_' and 19 stamp characters, 24 in all.
  const std::size_t underscore = name.find('_');
  if (underscore == std::string_view::npos || name.size() != underscore + 1 + kStampLength) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(0, underscore);
  const std::string_view stamp = name.substr(underscore + 1);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const char c = stamp[i];
    // Positions 4 and 7 are the date's dashes, 10 the underscore, and 13 and 16 the time's dashes;
    // every other position must be a digit. Only the shape is checked, not whether the date is
    // real.
    const bool separator = i == 4 || i == 7 || i == 13 || i == 16;
    const bool ok = separator ? c == '-' : i == 10 ? c == '_' : c >= '0' && c <= '9';
    if (!ok) return std::nullopt;
  }
  std::uint64_t number = 0;
  // At most 18 digits keeps the number below 10^18, so the parse fits and number + 1 in Record
  // stays in range. Leading zeros are fine: "0007" gives 7.
  if (!AllDigits(digits) || digits.size() > 18 ||
      std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc()) {
    return std::nullopt;
  }
  return number;
}

// Every warning ends by saying the exchange tables are fine; the message is about the history copy
// only.
std::string Warning(std::string_view what, const std::filesystem::path& path, int error) {
  return "No se pudo " + std::string(what) + " en el historial de exportaciones (" +
         files::PathText(path) + "): " + files::ErrnoText(error) +
         ". Las tablas de intercambio están bien; solo falta esa copia en el historial.";
}

// Keeps the six exchange tables of `from` that exist in the new folder `to`:
// a hard link of each file (or a copy), the file a symbolic link names
// copied, so that the history never holds a link.
int KeepTables(const std::filesystem::path& from, const std::filesystem::path& to,
               std::filesystem::path& failed) {
  // `failed` names the folder until a table is being handled, so the caller's warning points at
  // the step that failed.
  failed = to;
  if (const int error = files::MakeDirectory(to); error != 0) return error;
  for (const ExchangeTable* table : kExportedTables) {
    const std::string fileName = TableFileName(*table);
    // Only the first match is used when several names differ only in letter case.
    const std::vector<std::filesystem::path> found = files::FindIgnoringAsciiCase(from, fileName);
    // A table absent from the exchange directory is skipped, so a folder may hold fewer than six.
    // Its fingerprint and record count are then left out of the description.
    if (found.empty()) continue;
    failed = to / fileName;
    const files::EntryKind kind = files::KindOf(found.front());
    int error = 0;
    // A symbolic link has the file it names copied, never linked. Entries that are neither file
    // nor link are skipped with error 0.
    if (kind == files::EntryKind::kLink) {
      error = files::CopyToNewFile(found.front(), to / fileName);
    } else if (kind == files::EntryKind::kFile) {
      error = files::LinkOrCopy(found.front(), to / fileName);
    }
    if (error != 0) return error;
  }
  return 0;
}

// forName gives the stamp NumberOf accepts in an entry's name, with '_' and '-' in place of a
// space and colons. Otherwise it gives the readable "fecha" form.
std::string LocalStamp(std::time_t when, bool forName) {
  const std::tm local = files::LocalTime(when);
  char text[32];
  std::strftime(text, sizeof text, forName ? "%Y-%m-%d_%H-%M-%S" : "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string Hex(std::uint64_t value) {
  char hex[17];
  // The output is lower-case hex without leading zeros, e.g. 255 gives "ff". Seventeen bytes hold
  // the 16 digits of any 64-bit value.
  const auto written = std::to_chars(hex, hex + sizeof hex, value, 16);
  return std::string(hex, written.ptr);
}

// The fingerprints of the six tables in `folder`, as "PREFIX.TABLE=hex" lines.
std::string FingerprintLines(const std::filesystem::path& folder, std::string_view prefix) {
  // Tables missing or unreadable in `folder` give no line, so a description may list fewer than
  // six fingerprints.
  std::string lines;
  for (const ExchangeTable* table : kExportedTables) {
    if (const auto fingerprint = TableFingerprint(folder / TableFileName(*table))) {
      lines += std::string(prefix) + std::string(table->name) + "=" + Hex(*fingerprint) + "\n";
    }
  }
  return lines;
}

std::optional<std::uint64_t> FindFingerprint(
    const std::vector<std::pair<std::string, std::uint64_t>>& fingerprints,
    std::string_view table) {
  // Names are compared exactly, case included, and the first match wins.
  for (const auto& [name, fingerprint] : fingerprints) {
    if (name == table) return fingerprint;
  }
  return std::nullopt;
}

std::optional<KeptExport> ReadDescription(const std::filesystem::path& folder) {
  std::string content;
  // A description that cannot be read makes the folder not count as an entry.
  if (files::ReadInBlocks(folder / kHistoryDescriptionFile, [&](std::string_view block) {
        content += block;
        return 0;
      }) != 0) {
    return std::nullopt;
  }
  KeptExport kept;
  kept.name = folder.filename().string();
  kept.writtenTables = folder / kWrittenTablesFolder;
  kept.replacedTables = folder / kReplacedTablesFolder;
  // Lines are split on '\n'. A last line without one still counts, and a '\r' stays part of the
  // value.
  for (std::size_t start = 0; start < content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + start, end - start);
    // When `end` is content.size(), this puts `start` past the end and ends the loop.
    start = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    std::uintmax_t number = 0;
    // Only plain decimal digits pass. A value too large for uintmax_t fails from_chars and is not
    // a number.
    const bool isNumber =
        AllDigits(value) &&
        std::from_chars(value.data(), value.data() + value.size(), number).ec == std::errc();
    std::uint64_t hex = 0;
    // The whole value must be read as hex: "ff" gives 255, "ffz" is rejected. Decimal text like
    // "12" also passes, so the key decides which reading is used.
    const auto hexRead = std::from_chars(value.data(), value.data() + value.size(), hex, 16);
    const bool isHex =
        !value.empty() && hexRead.ec == std::errc() && hexRead.ptr == value.data() + value.size();
    // Unknown keys are ignored. "numero" falls to the last branch and matches no table; the number
    // comes from the folder's name instead.
    if (key == "fecha") {
      kept.date = value;
    } else if (key == "origen") {
      kept.origin = value;
    } else if (key == "documento") {
      kept.document = value;
    } else if (key == "bytes" && isNumber) {
      kept.documentBytes = number;
    } else if (key == "escritas_en" && isNumber) {
      kept.writtenAt = static_cast<std::int64_t>(number);
    } else if (key.starts_with("escrita.") && isHex) {
      // 8 is the length of "escrita.", leaving the table name as the key.
      kept.written.emplace_back(key.substr(8), hex);
    } else if (key.starts_with("sustituida.") && isHex) {
      // 11 is the length of "sustituida.".
      kept.replaced.emplace_back(key.substr(11), hex);
    } else if (isNumber) {
      for (const ExchangeTable* table : kExportedTables) {
        if (key == table->name) kept.records.emplace_back(key, static_cast<std::size_t>(number));
      }
    }
  }
  // A folder whose description has no "fecha" line does not count as an entry.
  if (kept.date.empty()) return std::nullopt;
  return kept;
}

// The names of the history's entries (whatever their description says),
// unsorted; empty when the history is no real folder.
std::vector<std::string> EntryNames(const std::filesystem::path& exchangeDirectory) {
  std::vector<std::string> names;
  // A history that is a link or a file gives no names, so nothing is read through it or removed
  // from it.
  if (HistoryFolderProblem(exchangeDirectory)) return names;
  files::ListDirectory(HistoryDirectory(exchangeDirectory), names);
  // Any kind of entry with an entry's name is kept. Record's numbering counts them all, so a new
  // entry never reuses such a number.
  std::erase_if(names, [](const std::string& name) { return !NumberOf(name); });
  return names;
}

// Why the kept table `file` cannot be put back, or "" when it can:
// `fingerprint` is what it must be; without one, any readable table will do.
std::string KeptTableProblem(const std::filesystem::path& file,
                             std::optional<std::uint64_t> fingerprint) {
  // The checks run in order: kind, then fingerprint, then whether the file reads as a table.
  switch (files::KindOf(file)) {
    case files::EntryKind::kMissing:
      return "falta";
    case files::EntryKind::kLink:
      return "es un enlace simbólico, no la tabla que se guardó";
    case files::EntryKind::kFile:
      break;
    default:
      return "no es un archivo";
  }
  if (fingerprint) {
    // An unreadable file gives std::nullopt, which never equals a present fingerprint.
    return TableFingerprint(file) == fingerprint
               ? ""
               : "no es la tabla que se guardó (está dañada o ha cambiado)";
  }
  try {
    // The count is discarded; the table passes when reading it does not throw.
    LiveRecordCount(file.parent_path(), file.stem().string());
    return "";
  } catch (const TransferError&) {
    return "no se puede leer como tabla";
  }
}

}  // namespace

std::optional<std::uint64_t> TableFingerprint(const std::filesystem::path& file) {
  // Each 8-byte word, in the machine's byte order, is XORed in, multiplied and shifted.
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t hash = 0;
  std::uint64_t length = 0;  // the bytes read so far
  std::string bytes;         // read but not yet folded in: fewer than eight at a block's end
  // fold(end) hashes bytes[0, end) word by word, zero-padding a short last word, then drops what
  // it hashed.
  auto fold = [&](std::size_t end) {
    for (std::size_t i = 0; i < end; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + i, std::min<std::size_t>(8, bytes.size() - i));
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    bytes.erase(0, std::min(end, bytes.size()));
  };
  const int error = files::ReadInBlocks(file, [&](std::string_view block) {
    // After a first block of 10 bytes, 8 are folded and 2 kept, so the next block gets first = 10
    // - 2 = 8.
    const std::uint64_t first = length - bytes.size();  // the file offset of bytes[0]
    bytes += block;
    length += block.size();
    // The date of last update (bytes 1 to 3 of the header) is left out.
    for (std::uint64_t offset = 1; offset <= 3; ++offset) {
      // Nothing is folded before 8 bytes are held, so offsets 1 to 3 are still in `bytes` however
      // small the blocks are.
      if (offset >= first && offset < length) bytes[offset - first] = 0;
    }
    // Only whole words are folded; the remaining 0 to 7 bytes wait for the next block.
    fold(bytes.size() / 8 * 8);
    return 0;
  });
  // A read failure gives no fingerprint, even if some blocks were already hashed.
  if (error != 0) return std::nullopt;
  fold(bytes.size());
  // Mixing in the length keeps files that differ only by trailing zero bytes apart: "AB" and
  // "AB\0" pad to the same word.
  hash = (hash ^ length) * kMultiplier;
  return hash;
}

CatalogueFingerprints CatalogueFingerprintsOf(const std::filesystem::path& folder) {
  CatalogueFingerprints fingerprints;
  for (std::size_t i = 0; i < kFingerprintedCatalogues.size(); ++i) {
    const auto found =
        files::FindIgnoringAsciiCase(folder, TableFileName(*kFingerprintedCatalogues[i]));
    // A catalogue that is absent, or present but unreadable, leaves its slot empty.
    if (!found.empty()) fingerprints[i] = TableFingerprint(found.front());
  }
  return fingerprints;
}

CatalogueFingerprints KeptExport::WrittenCatalogues() const {
  CatalogueFingerprints fingerprints;
  for (std::size_t i = 0; i < kFingerprintedCatalogues.size(); ++i) {
    // A catalogue with no "escrita." fingerprint in the description leaves its slot empty.
    fingerprints[i] = FindFingerprint(written, kFingerprintedCatalogues[i]->name);
  }
  return fingerprints;
}

std::optional<std::string> HistoryFolderProblem(const std::filesystem::path& exchangeDirectory) {
  const std::filesystem::path history = HistoryDirectory(exchangeDirectory);
  switch (files::KindOf(history)) {
    // A missing folder is no problem: the recorder makes it when it first keeps an export.
    case files::EntryKind::kMissing:
    case files::EntryKind::kDirectory:
      return std::nullopt;
    case files::EntryKind::kLink:
      return "La carpeta del historial de exportaciones (" + files::PathText(history) +
             ") es un enlace simbólico, no una carpeta del directorio de intercambio: el "
             "historial no la usa";
    default:
      return "El historial de exportaciones (" + files::PathText(history) +
             ") no es una carpeta: el historial no lo usa";
  }
}

std::vector<KeptExport> KeptExports(const std::filesystem::path& exchangeDirectory) {
  const std::filesystem::path history = HistoryDirectory(exchangeDirectory);
  std::vector<KeptExport> kept;
  for (const std::string& name : EntryNames(exchangeDirectory)) {
    // A file with an entry's name is skipped, and so is a folder without a readable description.
    if (files::KindOf(history / name) != files::EntryKind::kDirectory) continue;
    if (auto entry = ReadDescription(history / name)) {
      // EntryNames kept only names NumberOf accepts, so this always has a value.
      entry->number = *NumberOf(name);
      kept.push_back(std::move(*entry));
    }
  }
  // The order comes from the number, not the date, so the order holds even if the clock went back.
  std::sort(kept.begin(), kept.end(),
            [](const KeptExport& a, const KeptExport& b) { return a.number > b.number; });
  return kept;
}

HistoryRecorder::HistoryRecorder(std::filesystem::path exchangeDirectory, std::size_t keep)
    : directory_(std::move(exchangeDirectory)), keep_(keep) {
  // With keep 0, pending_ stays empty, so Record returns at once and the destructor does nothing.
  if (keep_ == 0) return;
  if (const auto problem = HistoryFolderProblem(directory_)) {
    warnings_.push_back(*problem + "; esta exportación no se ha guardado en él.");
    return;
  }
  const std::filesystem::path history = HistoryDirectory(directory_);
  if (files::KindOf(history) == files::EntryKind::kMissing) {
    if (const int error = files::MakeDirectory(history); error != 0) {
      warnings_.push_back(Warning("crear la carpeta", history, error));
      return;
    }
    // Set only when this recorder created "historial", so that the destructor can remove it again
    // when nothing was recorded.
    madeFolder_ = true;
  }
  std::random_device seed;
  // The random suffix, below 10^9, keeps this pending folder apart from leftovers. If making it
  // fails for any reason, that is only a warning.
  pending_ = history / (std::string(kPendingPrefix) + std::to_string(seed() % 1000000000));
  if (const int error = files::MakeDirectory(pending_); error != 0) {
    warnings_.push_back(Warning("crear la carpeta", pending_, error));
    pending_.clear();
    return;
  }
  std::filesystem::path failed;
  // The tables in place now go into "sustituidas". This must happen before the caller replaces
  // them, which is why it runs here and not in Record.
  if (const int error = KeepTables(directory_, pending_ / kReplacedTablesFolder, failed);
      error != 0) {
    warnings_.push_back(Warning("guardar las tablas sustituidas", failed, error));
    Abandon();
  }
}

HistoryRecorder::~HistoryRecorder() {
  // After a successful Record, pending_ is empty, so this does nothing.
  Abandon();
  // A run that failed leaves no history folder where there was none.
  if (madeFolder_) {
    std::vector<std::string> names;
    const std::filesystem::path history = HistoryDirectory(directory_);
    // The folder is removed only when it lists as empty, so any leftover or other file keeps it.
    if (files::ListDirectory(history, names) == 0 && names.empty()) files::RemoveTree(history);
  }
}

void HistoryRecorder::Abandon() {
  if (pending_.empty()) return;
  files::RemoveTree(pending_);
  pending_.clear();
}

std::vector<std::string> HistoryRecorder::Record(const ExportDescription& description) {
  // The constructor's warnings are returned with this call's. A second Record finds pending_ empty
  // and returns only these.
  std::vector<std::string> warnings = std::move(warnings_);
  warnings_.clear();
  if (pending_.empty()) return warnings;
  const std::filesystem::path history = HistoryDirectory(directory_);

  std::filesystem::path failed;
  if (const int error = KeepTables(directory_, pending_ / kWrittenTablesFolder, failed);
      error != 0) {
    warnings.push_back(Warning("guardar las tablas escritas", failed, error));
    Abandon();
    return warnings;
  }
  std::uint64_t number = 1;
  for (const std::string& name : EntryNames(directory_)) {
    // The number is one more than the greatest entry-shaped name, at least 1: entries 0003 and
    // 0007 give 8. Numbers of removed entries are not reused.
    number = std::max(number, *NumberOf(name) + 1);
  }
  const std::time_t now = std::time(nullptr);
  std::string text = "numero=" + std::to_string(number) + "\nfecha=" + LocalStamp(now, false) +
                     "\norigen=" + description.origin + "\ndocumento=" + description.document +
                     "\nbytes=" + std::to_string(description.documentBytes) + "\n";
  for (const ExchangeTable* table : kExportedTables) {
    // Counts come from the copies just kept. A table whose count cannot be taken gets no line.
    const auto count = StoredRecordCount(pending_ / kWrittenTablesFolder / TableFileName(*table));
    if (count) text += std::string(table->name) + "=" + std::to_string(*count) + "\n";
  }
  text += FingerprintLines(pending_ / kWrittenTablesFolder, "escrita.");
  text += FingerprintLines(pending_ / kReplacedTablesFolder, "sustituida.");
  // When the tables in place were written, by the file system's clock: a
  // timetable written before then was not made from them.
  std::optional<std::int64_t> writtenAt;
  // Only the five catalogues are checked, in the exchange directory itself; the newest
  // modification time wins.
  for (const ExchangeTable* table : kFingerprintedCatalogues) {
    const auto found = files::FindIgnoringAsciiCase(directory_, TableFileName(*table));
    const auto time = found.empty() ? std::nullopt : files::ModifiedTime(found.front());
    if (time && (!writtenAt || *time > *writtenAt)) writtenAt = time;
  }
  // A negative time is left out, since ReadDescription accepts only unsigned digits.
  if (writtenAt && *writtenAt >= 0) text += "escritas_en=" + std::to_string(*writtenAt) + "\n";
  const std::filesystem::path descriptionFile = pending_ / kHistoryDescriptionFile;
  if (const int error = files::WriteNewFile(descriptionFile, text); error != 0) {
    warnings.push_back(Warning("escribir la descripción", descriptionFile, error));
    Abandon();
    return warnings;
  }

  // The entry gets its name in one rename.
  const std::string stamp = LocalStamp(now, true);
  // If an entry with this number and stamp already exists, the number goes up until a free name is
  // found.
  for (;; ++number) {
    char prefix[24];
    // At least four zero-padded digits: 7 gives "0007_", 12345 gives "12345_". Twenty-four bytes
    // hold any 64-bit number and '_'.
    std::snprintf(prefix, sizeof prefix, "%04llu_", static_cast<unsigned long long>(number));
    const std::filesystem::path entry = history / (prefix + stamp);
    if (files::KindOf(entry) != files::EntryKind::kMissing) continue;
    // Renaming the finished folder means an entry never appears with half its contents. On
    // failure, the pending folder is removed instead.
    if (const int error = files::RenameEntry(pending_, entry); error != 0) {
      warnings.push_back(Warning("guardar la exportación", entry, error));
      Abandon();
      return warnings;
    }
    break;
  }
  // The entry is recorded now; clearing these keeps the destructor from removing it or
  // "historial".
  pending_.clear();
  madeFolder_ = false;
  // Syncing the folder makes the rename last; a failure is only a warning.
  if (const int error = files::SyncDirectory(history); error != 0) {
    warnings.push_back(Warning("guardar la exportación", history, error));
  }

  // The oldest of the entries the program wrote go beyond the limit;
  // nothing else in the folder is touched.
  const std::vector<KeptExport> kept = KeptExports(directory_);
  for (std::size_t i = keep_; i < kept.size(); ++i) {
    const std::filesystem::path old = history / kept[i].name;
    if (const int error = files::RemoveTree(old); error != 0) {
      warnings.push_back(Warning("borrar una exportación antigua", old, error));
      // It stops at the first failure; the remaining old entries stay until a later run.
      break;
    }
  }
  // What an interrupted run left half written (this run's entry has its
  // name now): the exchange directory holds one run that changes its
  // tables at a time, so none is live.
  std::vector<std::string> names;
  files::ListDirectory(history, names);
  // Sorting keeps the warnings in the same order from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // This run's pending folder has already been renamed, so every match is a leftover.
    if (!name.starts_with(kPendingPrefix)) continue;
    if (const int error = files::RemoveTree(history / name); error != 0) {
      warnings.push_back(
          Warning("borrar la copia a medias de una ejecución interrumpida", history / name, error));
    } else {
      warnings.push_back(
          "Borrada la copia a medias que una ejecución interrumpida dejó en el "
          "historial de exportaciones (" +
          files::PathText(history / name) + ").");
    }
  }
  return warnings;
}

std::vector<std::string> RestoreKeptExport(const std::filesystem::path& exchangeDirectory,
                                           std::string_view name, std::size_t keep) {
  // It throws before anything changes when "historial" is a link or not a folder.
  if (const auto problem = HistoryFolderProblem(exchangeDirectory)) {
    throw TransferError(*problem + "; no se ha cambiado nada.");
  }
  const std::vector<KeptExport> kept = KeptExports(exchangeDirectory);
  const auto found = std::find_if(kept.begin(), kept.end(),
                                  [&](const KeptExport& entry) { return entry.name == name; });
  // The name must match the folder's name exactly.
  if (found == kept.end()) {
    throw TransferError("El historial de " + files::PathText(HistoryDirectory(exchangeDirectory)) +
                        " no tiene la exportación \"" + std::string(name) +
                        "\" (brivasto-cli historial las lista); no se ha cambiado nada.");
  }

  // The tables as the next entry replaced them, when they are the ones this
  // export wrote (an export the history did not record may have come in
  // between); DIASHORAST as Talvenor left it then.
  auto fromFolder = [&](const std::filesystem::path& folder, bool replacedByNext,
                        std::string& problem, const ExchangeTable*& failedTable) {
    // Tables go in kExportedTables order. At the first problem, failedTable is set and the partial
    // list is returned for the caller to discard.
    std::vector<TableFile> tableFiles;
    for (const ExchangeTable* table : kExportedTables) {
      const std::filesystem::path file = folder / TableFileName(*table);
      // Every other table must match this export's "escrita." fingerprint, so the next entry's
      // copies are used only when they are what this export wrote.
      std::optional<std::uint64_t> fingerprint = FindFingerprint(found->written, table->name);
      // DIASHORAST changes after the export, so it is checked against the next entry's
      // "sustituida." fingerprint. In the export's own folder it only needs to be readable.
      if (table == &kDiashorast) {
        // Talvenor fills the frame in after the export: as the next entry
        // found it, or any readable table in the export's own folder.
        fingerprint = replacedByNext ? FindFingerprint(std::prev(found)->replaced, table->name)
                                     : std::nullopt;
        if (replacedByNext && !fingerprint) problem = "no tiene huella";
      } else if (!fingerprint) {
        problem = "no tiene huella en la descripción de la exportación";
      }
      // A problem already set (no fingerprint) is kept; only otherwise is the file itself checked.
      if (problem.empty()) problem = KeptTableProblem(file, fingerprint);
      if (!problem.empty()) {
        failedTable = table;
        return tableFiles;
      }
      tableFiles.push_back({table, file});
    }
    return tableFiles;
  };
  std::string problem;
  const ExchangeTable* failedTable = nullptr;
  std::vector<TableFile> tableFiles;
  // The list is newest first, so std::prev(found) is the next, newer entry.
  if (found != kept.begin()) {
    tableFiles = fromFolder(std::prev(found)->replacedTables, true, problem, failedTable);
  }
  // The newest entry, or a problem in the next entry's copies, falls back to this export's
  // "escritas". A problem there too throws, naming the table.
  if (found == kept.begin() || !problem.empty()) {
    problem.clear();
    tableFiles = fromFolder(found->writtenTables, false, problem, failedTable);
    if (!problem.empty()) {
      throw TransferError("La tabla " + std::string(failedTable->name) + " de la exportación \"" +
                          found->name + "\" del historial (" +
                          files::PathText(found->writtenTables / TableFileName(*failedTable)) +
                          ") " + problem +
                          ": no se puede restaurar esa exportación tal como fue. No se ha "
                          "cambiado nada.");
    }
  }
  // Made before the replacement, so the current tables go into "sustituidas". If
  // ReplaceTablesWithFiles throws, the destructor removes the pending folder.
  HistoryRecorder recorder(exchangeDirectory, keep);
  ReplaceTablesWithFiles(exchangeDirectory, tableFiles);
  // The restore becomes a new entry, with origin "restauración de NAME" and the restored export's
  // document path and size.
  return recorder.Record({.origin = "restauración de " + found->name,
                          .document = found->document,
                          .documentBytes = found->documentBytes});
}

}  // namespace brivasto
