// history/history.h: the export history. The folder "historial" of the
// exchange directory keeps every export (and every restore of one) in a
// subfolder named by its number in the history and its local date and time
// ("0007_2026-12-10_14-05-33"): the number gives the order, whatever the
// clock did. Each holds "escritas" (the six tables it wrote), "sustituidas"
// (the tables it replaced, as they were then) and "exportacion.txt" (its
// description, "clave=valor" lines in UTF-8, with a fingerprint of every
// table kept). The tables are hard links of the exchange tables where the
// file system allows, else copies; a table that is a symbolic link is copied
// from the file it names. Talvenor sees nothing else of it: the folder is the
// only thing the history adds to the exchange directory, and the history
// works only in a real folder of that name, never through a link. Every file
// operation goes through files/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/tables.h"

namespace brivasto {

inline constexpr std::string_view kHistoryFolder = "historial";
inline constexpr std::string_view kWrittenTablesFolder = "escritas";
inline constexpr std::string_view kReplacedTablesFolder = "sustituidas";
inline constexpr std::string_view kHistoryDescriptionFile = "exportacion.txt";
// The environment variable that sets how many exports the history keeps
// (read by the run frame, app/run.h).
inline constexpr std::string_view kKeptExportsVariable = "BRIVASTO_HISTORIAL";
inline constexpr std::size_t kDefaultKeptExports = 20;

// A fingerprint of one table file's contents, the header's date of last
// update left out: two exports of an unchanged document give the same.
// std::nullopt when the file cannot be read.
std::optional<std::uint64_t> TableFingerprint(const std::filesystem::path& file);

// The fingerprints of ASIGNOMT, PROFT, AULAT, GRUPOST and ASIGT, the tables
// whose codes a timetable uses, in that order.
using CatalogueFingerprints = std::array<std::optional<std::uint64_t>, 5>;
inline constexpr std::array<const ExchangeTable*, 5> kFingerprintedCatalogues = {
    &kAsignomt, &kProft, &kAulat, &kGrupost, &kAsigt};
// Those of the tables in `folder` (any letter case).
CatalogueFingerprints CatalogueFingerprintsOf(const std::filesystem::path& folder);

// What the history says of one export.
struct KeptExport {
  std::string name;          // the subfolder's name, what `restaurar` takes
  std::uint64_t number = 0;  // its place in the history: later exports have greater ones
  std::string date;          // "2026-12-10 14:05:33", local time
  std::string origin;        // "exportación" or "restauración de NAME"
  std::string document;      // the SAGA document's path
  std::uintmax_t documentBytes = 0;
  std::vector<std::pair<std::string, std::size_t>> records;  // table, records
  // Table name → fingerprint of the table as written, and as replaced.
  std::vector<std::pair<std::string, std::uint64_t>> written;
  std::vector<std::pair<std::string, std::uint64_t>> replaced;
  // When the newest of the tables it wrote was written (ModifiedTime).
  std::optional<std::int64_t> writtenAt;
  std::filesystem::path writtenTables;   // the folder with the tables it wrote
  std::filesystem::path replacedTables;  // the folder with the tables it replaced

  // The fingerprints of the five catalogue tables it wrote.
  CatalogueFingerprints WrittenCatalogues() const;
};

// Why the history of `exchangeDirectory` cannot be used (Spanish: its
// "historial" is a link, a file ...), or std::nullopt when it is a real
// folder or missing.
std::optional<std::string> HistoryFolderProblem(const std::filesystem::path& exchangeDirectory);

// The kept exports of `exchangeDirectory`, newest first. Only entries the
// program wrote count: folders named as entries with a readable
// description. No history (or one that is not a real folder) gives an
// empty list.
std::vector<KeptExport> KeptExports(const std::filesystem::path& exchangeDirectory);

// What the history says of the export about to be kept.
struct ExportDescription {
  std::string origin;
  std::string document;
  std::uintmax_t documentBytes = 0;
};

// Keeps one change of the exchange tables in the history. Made before the
// tables are replaced: it keeps the tables in place then in a pending
// folder of the history. Record() is called once the new set is in place.
// Nothing here throws: a failure is a warning, and the pending folder of an
// unrecorded change is removed when the recorder goes (with the folder
// "historial" itself when the recorder made it), so that a failed run
// leaves the exchange directory as it was. A pending folder that an
// interrupted run left is removed, and said among the warnings. `keep` is
// how many exports the history keeps (0: none, and nothing is done).
class HistoryRecorder {
 public:
  HistoryRecorder(std::filesystem::path exchangeDirectory, std::size_t keep);
  ~HistoryRecorder();
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // Keeps the six tables now in place, writes the description, gives the
  // entry its name and removes the oldest entries beyond `keep`. The
  // warnings (Spanish), empty when everything was kept.
  std::vector<std::string> Record(const ExportDescription& description);

 private:
  std::filesystem::path directory_;
  std::size_t keep_ = 0;
  std::filesystem::path pending_;  // empty when nothing is pending
  bool madeFolder_ = false;        // "historial" was made by this recorder
  std::vector<std::string> warnings_;
  void Abandon();
};

// Puts the tables of the kept export `name` back in the exchange directory
// as one set (ReplaceTablesWithFiles): as the next entry found them when it
// replaced them (with the days and hours Talvenor wrote into DIASHORAST),
// when those are the tables this export wrote, else the tables it wrote as
// it kept them. Every catalogue table is checked against its fingerprint
// before anything changes: a table missing, damaged, replaced or a link
// stops the restore naming it, the exchange tables untouched. The tables it
// replaces go into the history as a new entry. Throws TransferError; gives
// the history's warnings.
std::vector<std::string> RestoreKeptExport(const std::filesystem::path& exchangeDirectory,
                                           std::string_view name, std::size_t keep);

}  // namespace brivasto
