// Tables replaced as one set: holds on the old tables, the commit that puts
// the staged new tables in place in order, and the exchange directory's run
// lock.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/files.h"
#include "tables/tables.h"

namespace brivasto {
namespace {

// A table we could not hold: another transfer reading it (an import or a
// check, which hold tables shared), or another program.
[[noreturn]] void InUse(const std::string& name, const std::filesystem::path& file, int fd) {
  // When only shared holds block ours, the holder is another transfer's import or check, so the
  // message names the exchange directory and asks the user to wait; any other holder gets the
  // message that names the table file.
  if (files::HeldOnlyByReaders(fd)) {
    throw TransferError("Otra transferencia está usando el directorio de intercambio " +
                        files::PathText(file.parent_path()) + " (está leyendo la tabla " + name +
                        "). Espere a que termine y vuelva a intentarlo.");
  }
  throw TransferError("La tabla " + name +
                      " está en uso por otro programa: " + files::PathText(file) + ".");
}

}  // namespace

// ---------------------------------------------------------------------------
// TableHold

struct TableHold::Impl {
  // One open file of the table. Its device and inode let a later pass recognise the same file when
  // it is found again.
  struct Held {
    files::UniqueFd fd;
    std::filesystem::path path;
    files::FileIdentity identity;
  };
  std::filesystem::path directory;
  std::string name;  // "ASIGNOMT"
  std::vector<Held> held;

  // Holds the file at `path` unless it is one we hold already (then checks
  // it afresh); a file gone meanwhile is no problem.
  void Hold(const std::filesystem::path& path) {
    // A file already in `held` is checked again through its existing descriptor rather than opened
    // a second time, so Confirm never adds a duplicate entry for it.
    files::FileIdentity identity;
    if (files::IdentityOfPath(path, identity) == 0) {
      for (Held& h : held) {
        if (h.identity.device == identity.device && h.identity.inode == identity.inode) {
          if (!files::TryHoldExclusively(h.fd.Get())) InUse(name, path, h.fd.Get());
          return;
        }
      }
    }
    files::UniqueFd fd;
    bool inUse = false;
    // Any failure to open skips the file, not only a missing one; a file another process holds
    // opens with `inUse` set and is reported.
    if (files::OpenHeld(path, fd, inUse) != 0) return;
    if (inUse) InUse(name, path, fd.Get());
    files::FileIdentity opened;
    // The identity comes from the opened descriptor, not the path, so it describes the file
    // actually held even if the name was replaced in between.
    if (!files::IdentityOf(fd.Get(), opened)) return;
    held.push_back({std::move(fd), path, opened});
  }

  // Every letter-case spelling of NAME.DBF is held. Take runs this first and Confirm runs it
  // again, so files created since then are added too.
  void HoldAll() {
    for (const auto& file : files::FindIgnoringAsciiCase(directory, name + ".DBF")) Hold(file);
  }
};

TableHold TableHold::Take(const std::filesystem::path& directory, std::string_view name) {
  auto impl = std::make_unique<Impl>();
  impl->directory = directory;
  // The name is upper-cased so the search for `name + ".DBF"` and the error messages use the
  // catalogue's spelling.
  impl->name = AsciiUpper(name);
  impl->HoldAll();
  return TableHold(std::move(impl));
}

TableHold::TableHold(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TableHold::TableHold(TableHold&&) noexcept = default;
TableHold& TableHold::operator=(TableHold&&) noexcept = default;
TableHold::~TableHold() = default;

void TableHold::Confirm() { impl_->HoldAll(); }

// Clearing the vector closes every descriptor, and closing them drops the holds. After this the
// hold owns nothing until HoldAll runs again.
void TableHold::Release() { impl_->held.clear(); }

// ---------------------------------------------------------------------------
// TableSet

struct TableSet::Impl {
  std::filesystem::path directory;
  // `names`, `holds` and `staged` are parallel: position i of each belongs to the same table, in
  // commit order.
  std::vector<std::string> names;                  // in commit order, upper case
  std::vector<TableHold> holds;                    // one per name
  std::vector<std::optional<StagedTable>> staged;  // one per name

  // Returns names.size() when the name is absent, and callers test for that value. For example,
  // with names {"ASIGNOMT", "PROFT"}, IndexOf("proft") is 1 and IndexOf("X") is 2.
  std::size_t IndexOf(std::string_view name) const {
    const std::string upper = AsciiUpper(name);
    const auto found = std::find(names.begin(), names.end(), upper);
    return static_cast<std::size_t>(found - names.begin());
  }
};

TableSet::TableSet(std::filesystem::path directory, std::span<const std::string_view> names)
    : impl_(std::make_unique<Impl>()) {
  impl_->directory = std::move(directory);
  for (const std::string_view name : names) impl_->names.push_back(AsciiUpper(name));
  // `staged` is sized before any hold is taken. If a Take throws, the holds already taken are
  // released as `impl_` is destroyed.
  impl_->staged.resize(impl_->names.size());
  for (const std::string& name : impl_->names) {
    impl_->holds.push_back(TableHold::Take(impl_->directory, name));
  }
}

TableSet::TableSet(TableSet&&) noexcept = default;
TableSet& TableSet::operator=(TableSet&&) noexcept = default;
TableSet::~TableSet() = default;

const std::filesystem::path& TableSet::Directory() const { return impl_->directory; }

void TableSet::Add(StagedTable table) {
  const std::size_t index = impl_->IndexOf(table.Name());
  // A name outside the set and a second Add of the same table are both refused, so each slot is
  // filled at most once.
  if (index == impl_->names.size() || impl_->staged[index]) {
    throw TransferError("La tabla " + table.Name() +
                        " no es de este conjunto de tablas o ya se había añadido.");
  }
  impl_->staged[index].emplace(std::move(table));
}

const StagedTable* TableSet::Staged(std::string_view name) const {
  const std::size_t index = impl_->IndexOf(name);
  if (index == impl_->names.size() || !impl_->staged[index]) return nullptr;
  return &*impl_->staged[index];
}

TableSet::AgainstOld TableSet::CompareWithOld(std::string_view name) const {
  const StagedTable* staged = Staged(name);
  const std::string fileName = AsciiUpper(name) + ".DBF";
  const std::vector<std::filesystem::path> found =
      files::FindIgnoringAsciiCase(impl_->directory, fileName);
  // An absent old file gives kNoOld even when nothing is staged; without a staged table, an
  // existing old file always counts as different.
  if (found.empty()) return AgainstOld::kNoOld;
  if (staged == nullptr) return AgainstOld::kDifferent;
  // The name in the catalogue's letter case is the one a reader takes.
  const auto exact = std::find_if(found.begin(), found.end(),
                                  [&](const auto& p) { return p.filename() == fileName; });
  // An exact-case match is preferred; otherwise the first spelling found is compared.
  const std::filesystem::path& old = exact != found.end() ? *exact : found.front();
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(old, error);
  // Files of different length are different without being read. A failure to read either file's
  // size also counts as different.
  if (error || size != std::filesystem::file_size(staged->File(), error) || error) {
    return AgainstOld::kDifferent;
  }
  std::ifstream a(old, std::ios::binary);
  std::ifstream b(staged->File(), std::ios::binary);
  // 262144 bytes per read. A 300000-byte file is read as 262144 bytes and then 37856.
  constexpr std::size_t kChunk = std::size_t{1} << 18;
  std::vector<char> bytesA(kChunk);
  std::vector<char> bytesB(kChunk);
  // Bytes 1 to 3 of the header: the date of last update.
  constexpr std::size_t kDateBegin = 1;
  constexpr std::size_t kDateEnd = 4;
  for (std::uintmax_t at = 0; at < size;) {
    const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(kChunk, size - at));
    if (!a.read(bytesA.data(), want) || !b.read(bytesB.data(), want)) {
      return AgainstOld::kDifferent;
    }
    // Only the first chunk holds the header. Copying the staged file's date bytes over the old
    // file's makes those three bytes equal, so two otherwise identical exports from different days
    // compare as kSame.
    if (at == 0) {
      for (std::size_t i = kDateBegin; i < kDateEnd && i < bytesA.size(); ++i) {
        bytesA[i] = bytesB[i];
      }
    }
    if (!std::equal(bytesA.begin(), bytesA.begin() + want, bytesB.begin())) {
      return AgainstOld::kDifferent;
    }
    at += static_cast<std::uintmax_t>(want);
  }
  return AgainstOld::kSame;
}

Table TableSet::OpenOld(std::string_view name, char16_t decimalSeparator) const {
  const TableHold& hold = impl_->holds.at(impl_->IndexOf(name));
  // Reading goes through a duplicate of the descriptor this set already holds. The path must equal
  // a held path exactly, or the callback gives -1, so no second hold competes with the set's own.
  return Table::OpenHeld(impl_->directory, name, decimalSeparator, /*streamed=*/true,
                         [&hold](const std::filesystem::path& path) {
                           for (const auto& held : hold.impl_->held) {
                             files::UniqueFd copy;
                             if (held.path == path && files::Duplicate(held.fd.Get(), copy) == 0) {
                               return copy.Release();
                             }
                           }
                           return -1;
                         });
}

void TableSet::Commit() {
  Impl& set = *impl_;
  // The tables put in place so far: until the first, no table has changed.
  std::size_t placed = 0;
  try {
    // A missing staged table is reported before any hold is released or any file is touched.
    for (std::size_t i = 0; i < set.names.size(); ++i) {
      if (!set.staged[i]) throw TransferError("Falta la tabla nueva " + set.names[i] + ".");
    }
    // Another program may have taken a table since the set was held (a
    // record lock, or a table that was not there then).
    for (TableHold& hold : set.holds) hold.Confirm();
    // Each hold is released only just before its own rename, so later tables stay held until their
    // turn.
    for (; placed < set.names.size(); ++placed) {
      set.holds[placed].Release();
      set.staged[placed]->PutInPlace();
    }
  } catch (const TransferError& error) {
    // With nothing renamed, every old table is intact, and the message ends with kNoTableChanged.
    if (placed == 0) throw TransferError(WithNoTableChanged(error.what()));
    // For example, with names {A, B, C} and C's rename failing, placed is 2: A and B are listed as
    // new and C as still old.
    const auto split = set.names.begin() + static_cast<std::ptrdiff_t>(placed);
    const std::vector<std::string> fresh(set.names.begin(), split);
    const std::vector<std::string> old(split, set.names.end());
    throw TransferError(std::string(error.what()) +
                        " El cambio de tablas quedó a medias: ya son las nuevas " +
                        ListText(fresh) + "; siguen siendo las anteriores " + ListText(old) +
                        ". Repita la operación antes de abrir las tablas en Talvenor.");
  }
  const std::string allInPlace =
      " Las tablas nuevas (" + ListText(set.names) + ") ya están todas en su sitio.";
  // The exchange directory, and that of any table replaced through a link.
  std::vector<std::filesystem::path> directories = {set.directory};
  for (const auto& staged : set.staged) {
    if (std::find(directories.begin(), directories.end(), staged->Directory()) ==
        directories.end()) {
      directories.push_back(staged->Directory());
    }
  }
  const auto syncDirectory = [&] {
    for (const std::filesystem::path& directory : directories) {
      if (const int error = files::SyncDirectory(directory); error != 0) {
        throw TransferError("No se puede guardar en el disco el directorio " +
                            files::PathText(directory) + ": " + files::ErrnoText(error) + "." +
                            allInPlace);
      }
    }
  };
  // The renames are made durable before any obsolete file is removed, and the removals are synced
  // afterwards by the second call.
  syncDirectory();
  try {
    for (auto& staged : set.staged) staged->RemoveObsoleteFiles();
  } catch (const TransferError& error) {
    // A removal failure happens after every rename, so the message says all the new tables are in
    // place.
    throw TransferError(error.what() + allInPlace);
  }
  syncDirectory();
}

// ---------------------------------------------------------------------------
// ExchangeRunLock

struct ExchangeRunLock::Held {
  files::FolderLock lock;
};

ExchangeRunLock ExchangeRunLock::Take(const std::filesystem::path& directory, Mode mode) {
  bool busy = false;
  auto held = std::make_unique<Held>();
  held->lock =
      files::FolderLock::Take(directory,
                              mode == Mode::kExclusive ? files::FolderLock::Mode::kExclusive
                                                       : files::FolderLock::Mode::kShared,
                              busy);
  // FolderLock::Take sets `busy` when another run holds the lock in a mode that excludes this one.
  // Nothing has been changed at that point.
  if (busy) {
    throw TransferError("Otra transferencia está usando el directorio de intercambio " +
                        files::PathText(directory) +
                        "; no se ha cambiado nada. Espere a que termine y vuelva a intentarlo.");
  }
  // The lock lives in `Held` and is given back when the returned object, or whatever it is moved
  // into, is destroyed.
  return ExchangeRunLock(std::move(held));
}

ExchangeRunLock::ExchangeRunLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ExchangeRunLock::ExchangeRunLock(ExchangeRunLock&&) noexcept = default;
ExchangeRunLock& ExchangeRunLock::operator=(ExchangeRunLock&&) noexcept = default;
ExchangeRunLock::~ExchangeRunLock() = default;

}  // namespace brivasto
