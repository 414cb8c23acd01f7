// The export history in the folder "historial" of the exchange directory:
// one subfolder per export, written after the new tables are in place, with
// links to the tables it wrote and to those it replaced.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "files/files.h"
#include "tables/tables.h"

namespace brivasto {
namespace {

// Each finished entry holds this key=value file. ReadDescription rejects an entry whose file has
// no fecha line.
constexpr std::string_view kDescriptionFile = "exportacion.txt";
// A run's folder carries this prefix until Record renames it. Since OrderOf needs a digit first,
// EntryNames never lists it.
constexpr std::string_view kPendingPrefix = ".pendiente-";
// "2026-12-10_14-05-33": the part of an entry's name before any "-2" suffix.
constexpr std::size_t kStampLength = 19;

std::filesystem::path HistoryDirectory(const std::filesystem::path& exchangeDirectory) {
  return exchangeDirectory / kHistoryFolder;
}

// A history entry's name split into its date and time and its number within
// that second (1 for the first): newer entries compare greater.
struct EntryOrder {
  std::string stamp;
  unsigned number = 1;
  // The defaulted ordering compares stamp first and then number. Every stamp field is zero-padded
  // and fixed-width, so text order matches time order, and stamp-2 sorts after the bare stamp and
  // before any later second.
  auto operator<=>(const EntryOrder&) const = default;
};

// Returns false on empty text, so a bare trailing '-' or an empty variable value is rejected.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts exactly the stamp, or the stamp plus '-' and 1 to 6 digits. A suffix "-12" gives number
// 12, while "-x" or "_2" makes the name no entry.
std::optional<EntryOrder> OrderOf(std::string_view name) {
  if (name.size() < kStampLength) return std::nullopt;
  const std::string_view stamp = name.substr(0, kStampLength);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const char c = stamp[i];
    const bool separator = i == 4 || i == 7 || i == 13 || i == 16;
    // Positions 4, 7, 13 and 16 must be '-', position 10 must be '_', and the rest must be digits.
    // Only these character classes are checked, not the date's values.
    const bool ok = separator ? c == '-' : i == 10 ? c == '_' : c >= '0' && c <= '9';
    if (!ok) return std::nullopt;
  }
  EntryOrder order{std::string(stamp)};
  if (name.size() > kStampLength) {
    const std::string_view suffix = name.substr(kStampLength + 1);
    // Six digits keep the number within unsigned range. A suffix "-1" parses to 1 and compares
    // equal in order to the bare stamp.
    if (name[kStampLength] != '-' || !AllDigits(suffix) || suffix.size() > 6) return std::nullopt;
    std::from_chars(suffix.data(), suffix.data() + suffix.size(), order.number);
  }
  return order;
}

// The entries of the history, oldest first.
std::vector<std::string> EntryNames(const std::filesystem::path& history) {
  std::vector<std::pair<EntryOrder, std::string>> entries;
  std::error_code error;
  // A missing or unreadable folder stops the loop with the error set, yielding an empty list
  // instead of throwing.
  for (std::filesystem::directory_iterator entry(history, error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (const auto order = OrderOf(name)) entries.emplace_back(*order, std::move(name));
  }
  // Pairs sort by order and then by name, so equal orders such as the bare stamp and "-1" still
  // sort in a fixed way.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> names;
  for (auto& [order, name] : entries) names.push_back(std::move(name));
  return names;
}

// Every message says the exchange tables themselves are fine, because any failure here only loses
// the history copy.
std::string Warning(std::string_view what, const std::filesystem::path& path, int error) {
  return "No se pudo " + std::string(what) + " en el historial de exportaciones (" +
         files::PathText(path) + "): " + files::ErrnoText(error) +
         ". Las tablas de intercambio están bien; solo falta esa copia en el historial.";
}

int MakeFolder(const std::filesystem::path& path) { return files::CreateFolder(path); }

// Links the six exchange tables of `from` that exist into the new folder `to`.
int LinkTables(const std::filesystem::path& from, const std::filesystem::path& to,
               std::filesystem::path& failed) {
  // When an error is returned, failed names what was being made: first the folder, then each table
  // link in turn.
  failed = to;
  if (const int error = MakeFolder(to); error != 0) return error;
  for (const ExchangeTable* table : kExportedTables) {
    const std::string fileName = std::string(table->name) + ".DBF";
    // The match ignores ASCII case, so proft.dbf is found for PROFT.DBF. Only the first match is
    // linked, always under the upper-case name.
    const std::vector<std::filesystem::path> found = files::FindIgnoringAsciiCase(from, fileName);
    // A missing table is not an error; the entry simply holds fewer than six files.
    if (found.empty()) continue;
    failed = to / fileName;
    if (const int error = files::LinkOrCopy(found.front(), to / fileName); error != 0) return error;
  }
  return 0;
}

int WriteWholeFile(const std::filesystem::path& path, std::string_view content) {
  return files::WriteNewFile(path, content);
}

// forName gives the form with '_' and '-' that OrderOf parses; otherwise it gives the readable
// form stored as fecha.
std::string LocalStamp(std::time_t when, bool forName) {
  const std::tm local = files::LocalTime(when);
  char text[32];
  std::strftime(text, sizeof text, forName ? "%Y-%m-%d_%H-%M-%S" : "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Folds the bytes of a file into `hash`, eight at a time.
bool HashFile(const std::filesystem::path& file, std::uint64_t& hash) {
  files::UniqueFd fd;
  if (files::OpenForReading(file, fd) != 0) return false;
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  std::vector<unsigned char> block(1 << 16);
  std::uint64_t length = 0;
  for (bool first = true;; first = false) {
    std::size_t size = 0;
    if (files::ReadSome(fd.Get(), block.data(), block.size(), size) != 0) return false;
    if (size == 0) break;
    if (first) {
      // Only in the first block, the bytes at offsets 1 to 3 are zeroed before hashing, so files
      // that differ only there fingerprint alike.
      for (std::size_t i = 1; i <= 3 && i < size; ++i) block[i] = 0;
    }
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t word = 0;
      // The last word may be short, and its missing bytes stay zero. Folding in the length at the
      // end keeps apart files that differ only by trailing zero bytes.
      std::memcpy(&word, block.data() + i, std::min<std::size_t>(8, size - i));
      // Each word is XORed in, multiplied, and its high bits mixed down, so the result depends on
      // word order. The shared hash also chains files in the order they are passed.
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    length += size;
  }
  hash = (hash ^ length) * kMultiplier;
  return true;
}

// Reads the whole file, then scans it line by line. Lines without '=', unknown keys and counts for
// names outside kExportedTables are ignored.
std::optional<KeptExport> ReadDescription(const std::filesystem::path& folder) {
  files::UniqueFd file;
  if (files::OpenForReading(folder / kDescriptionFile, file) != 0) return std::nullopt;
  std::string content;
  char block[4096];
  for (;;) {
    std::size_t got = 0;
    if (files::ReadSome(file.Get(), block, sizeof block, got) != 0) return std::nullopt;
    if (got == 0) break;
    content.append(block, got);
  }
  KeptExport kept;
  kept.name = folder.filename().string();
  kept.writtenTables = folder / kWrittenTablesFolder;
  kept.replacedTables = folder / kReplacedTablesFolder;
  for (std::size_t start = 0; start < content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + start, end - start);
    start = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    std::uintmax_t number = 0;
    // A value counts as a number only when it is all decimal digits with nothing left over;
    // "bytes=12x" leaves documentBytes unset.
    const bool isNumber = std::from_chars(value.data(), value.data() + value.size(), number).ptr ==
                              value.data() + value.size() &&
                          !value.empty();
    if (key == "fecha") {
      kept.date = value;
    } else if (key == "origen") {
      kept.origin = value;
    } else if (key == "documento") {
      kept.document = value;
    } else if (key == "bytes" && isNumber) {
      kept.documentBytes = number;
    } else if (key == "huella") {
      std::uint64_t fingerprint = 0;
      // huella is parsed as base 16, matching the to_chars in Record. Any trailing text leaves the
      // fingerprint empty.
      const auto read = std::from_chars(value.data(), value.data() + value.size(), fingerprint, 16);
      if (read.ec == std::errc() && read.ptr == value.data() + value.size()) {
        kept.fingerprint = fingerprint;
      }
    } else if (isNumber) {
      for (const ExchangeTable* table : kExportedTables) {
        // Keys are matched against table names case-sensitively, and counts are kept in the order
        // they appear in the file.
        if (key == table->name) kept.records.emplace_back(key, static_cast<std::size_t>(number));
      }
    }
  }
  if (kept.date.empty()) return std::nullopt;
  return kept;
}

}  // namespace

// Hashes ASIGNOMT, PROFT, AULAT, GRUPOST and ASIGT in that fixed order into one value, leaving
// DIASHORAST out. One missing or unreadable table gives nullopt.
std::optional<std::uint64_t> TablesFingerprint(const std::filesystem::path& folder) {
  std::uint64_t hash = 0;
  for (const ExchangeTable* table : {&kAsignomt, &kProft, &kAulat, &kGrupost, &kAsigt}) {
    const auto found = files::FindIgnoringAsciiCase(folder, std::string(table->name) + ".DBF");
    if (found.empty() || !HashFile(found.front(), hash)) return std::nullopt;
  }
  return hash;
}

std::size_t KeptExportsLimit() {
  // Any value that is not 1 to 6 decimal digits falls back to the default. "0" is accepted and
  // turns recording off in the constructor.
  const char* text = std::getenv(std::string(kKeptExportsVariable).c_str());
  if (text == nullptr) return kDefaultKeptExports;
  const std::string_view value(text);
  std::size_t limit = 0;
  if (!AllDigits(value) || value.size() > 6 ||
      std::from_chars(value.data(), value.data() + value.size(), limit).ec != std::errc()) {
    return kDefaultKeptExports;
  }
  return limit;
}

std::vector<KeptExport> KeptExports(const std::filesystem::path& exchangeDirectory) {
  const std::filesystem::path history = HistoryDirectory(exchangeDirectory);
  std::vector<KeptExport> kept;
  const std::vector<std::string> names = EntryNames(history);
  // Walks the sorted names backwards, so the result is newest first. Entries whose description is
  // unreadable or lacks fecha are skipped.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (auto entry = ReadDescription(history / *name)) kept.push_back(std::move(*entry));
  }
  return kept;
}

HistoryRecorder::HistoryRecorder(std::filesystem::path exchangeDirectory)
    : directory_(std::move(exchangeDirectory)) {
  // With a limit of 0, pending_ stays empty, so Record only hands back warnings.
  if (KeptExportsLimit() == 0) return;
  const std::filesystem::path history = HistoryDirectory(directory_);
  // An existing history folder is fine. Any other failure becomes a warning, and recording is
  // skipped.
  if (const int error = MakeFolder(history); error != 0 && error != EEXIST) {
    warnings_.push_back(Warning("crear la carpeta", history, error));
    return;
  }
  std::random_device seed;
  // The process id plus a random number keeps two runs from choosing the same pending folder.
  pending_ = history / (std::string(kPendingPrefix) + std::to_string(files::ProcessId()) + "-" +
                        std::to_string(seed() % 1000000));
  if (const int error = MakeFolder(pending_); error != 0) {
    warnings_.push_back(Warning("crear la carpeta", pending_, error));
    pending_.clear();
    return;
  }
  std::filesystem::path failed;
  // Runs before the export writes anything, so the current tables are kept as the replaced set. A
  // failure drops the whole pending folder.
  if (const int error = LinkTables(directory_, pending_ / kReplacedTablesFolder, failed);
      error != 0) {
    warnings_.push_back(Warning("guardar las tablas sustituidas", failed, error));
    Abandon();
  }
}

// A recorder destroyed without a successful Record removes its pending folder.
HistoryRecorder::~HistoryRecorder() { Abandon(); }

void HistoryRecorder::Abandon() {
  if (pending_.empty()) return;
  files::RemoveTree(pending_);
  pending_.clear();
}

std::vector<std::string> HistoryRecorder::Record(const ExportDescription& description) {
  // The constructor's warnings are handed over once and the member is emptied, so a second Record
  // does not repeat them.
  std::vector<std::string> warnings = std::move(warnings_);
  warnings_.clear();
  if (pending_.empty()) return warnings;
  const std::filesystem::path history = HistoryDirectory(directory_);

  std::filesystem::path failed;
  // Called once the new tables are in place, this links them as the written set.
  if (const int error = LinkTables(directory_, pending_ / kWrittenTablesFolder, failed);
      error != 0) {
    warnings.push_back(Warning("guardar las tablas escritas", failed, error));
    Abandon();
    return warnings;
  }
  const std::time_t now = std::time(nullptr);
  std::string text = "fecha=" + LocalStamp(now, false) + "\norigen=" + description.origin +
                     "\ndocumento=" + description.document +
                     "\nbytes=" + std::to_string(description.documentBytes) + "\n";
  for (const ExchangeTable* table : kExportedTables) {
    const auto count =
        StoredRecordCount(pending_ / kWrittenTablesFolder / (std::string(table->name) + ".DBF"));
    // A table whose record count cannot be read gets no line, so ReadDescription lists no count
    // for it.
    if (count) text += std::string(table->name) + "=" + std::to_string(*count) + "\n";
  }
  if (const auto fingerprint = TablesFingerprint(pending_ / kWrittenTablesFolder)) {
    char hex[17];
    // A 64-bit value needs at most 16 hex digits, so 17 chars are enough. No terminator is needed,
    // since written.ptr marks the end.
    const auto written = std::to_chars(hex, hex + sizeof hex, *fingerprint, 16);
    text += "huella=" + std::string(hex, written.ptr) + "\n";
  }
  if (const int error = WriteWholeFile(pending_ / kDescriptionFile, text); error != 0) {
    warnings.push_back(Warning("escribir la descripción", pending_ / kDescriptionFile, error));
    Abandon();
    return warnings;
  }

  // The entry gets its name in one rename: a later one in the same second
  // takes the next number.
  const std::string stamp = LocalStamp(now, true);
  std::vector<std::string> names = EntryNames(history);
  unsigned number = 1;
  // Starts past the highest number already used for this stamp: with the stamp and stamp-2
  // present, the new entry becomes stamp-3.
  for (const std::string& name : names) {
    const auto order = OrderOf(name);
    if (order && order->stamp == stamp) number = std::max(number, order->number + 1);
  }
  std::filesystem::path entry;
  for (;; ++number) {
    entry = history / (number == 1 ? stamp : stamp + "-" + std::to_string(number));
    std::error_code error;
    // symlink_status looks at the name itself, so a dangling link or a stray file with that name
    // also pushes the number up.
    if (!std::filesystem::exists(std::filesystem::symlink_status(entry, error))) break;
  }
  // pending_ is cleared only after the rename succeeds; on failure, Abandon removes the pending
  // folder.
  if (const int error = files::RenameFile(pending_, entry); error != 0) {
    warnings.push_back(Warning("guardar la exportación", entry, error));
    Abandon();
    return warnings;
  }
  pending_.clear();
  if (const int error = files::SyncDirectory(history); error != 0) {
    warnings.push_back(Warning("guardar la exportación", history, error));
  }

  // The oldest entries beyond the limit go, and what earlier runs left
  // pending (the exchange directory holds one run at a time).
  names = EntryNames(history);
  const std::size_t limit = KeptExportsLimit();
  // names is oldest first and includes the new entry. With limit 3 and 5 names, i runs over 0 and
  // 1 and the two oldest are removed; the first failure stops further removal.
  for (std::size_t i = 0; i + limit < names.size(); ++i) {
    if (const int error = files::RemoveTree(history / names[i]); error != 0) {
      warnings.push_back(Warning("borrar una exportación antigua", history / names[i], error));
      break;
    }
  }
  std::error_code error;
  std::vector<std::filesystem::path> leftovers;
  for (std::filesystem::directory_iterator it(history, error), end; !error && it != end;
       it.increment(error)) {
    // Paths are collected first and removed afterwards, so the folder is not changed while it is
    // iterated. Failures in removing them are ignored.
    if (it->path().filename().string().starts_with(kPendingPrefix)) leftovers.push_back(it->path());
  }
  for (const auto& leftover : leftovers) files::RemoveTree(leftover);
  return warnings;
}

std::vector<std::string> RestoreKeptExport(const std::filesystem::path& exchangeDirectory,
                                           std::string_view name) {
  // Only entries with a readable description that has fecha can be restored.
  const std::vector<KeptExport> kept = KeptExports(exchangeDirectory);
  const auto found = std::find_if(kept.begin(), kept.end(),
                                  [&](const KeptExport& entry) { return entry.name == name; });
  if (found == kept.end()) {
    throw TransferError("El historial de " + files::PathText(HistoryDirectory(exchangeDirectory)) +
                        " no tiene la exportación \"" + std::string(name) +
                        "\" (brivasto-cli historial las lista); no se ha cambiado nada.");
  }
  auto isFile = [](const std::filesystem::path& path) {
    files::FileKind kind = files::FileKind::kMissing;
    return files::KindOf(path, kind) == 0 && kind == files::FileKind::kRegular;
  };
  std::vector<TableFile> tableFiles;
  // Every one of the six tables must resolve to a regular file before anything is replaced, so a
  // missing one leaves the exchange directory untouched.
  for (const ExchangeTable* table : kExportedTables) {
    const std::string fileName = std::string(table->name) + ".DBF";
    std::filesystem::path source = found->writtenTables / fileName;
    // The list is newest first: the entry before this one replaced it.
    if (found != kept.begin() && isFile(std::prev(found)->replacedTables / fileName)) {
      source = std::prev(found)->replacedTables / fileName;
    }
    if (!isFile(source)) {
      throw TransferError("La exportación \"" + found->name +
                          "\" del historial no tiene la tabla " + std::string(table->name) + " (" +
                          files::PathText(source) + "); no se ha cambiado nada.");
    }
    tableFiles.push_back({table, source});
  }
  // The recorder is built before the replacement so the current tables are saved as the replaced
  // set. The restore then becomes a new history entry.
  HistoryRecorder recorder(exchangeDirectory);
  ReplaceTablesWithFiles(exchangeDirectory, tableFiles);
  // Record may prune old entries once the limit is reached, possibly including the one restored
  // from.
  return recorder.Record({.origin = "restauración de " + found->name,
                          .document = found->document,
                          .documentBytes = found->documentBytes});
}

}  // namespace brivasto
