// Saving the SAGA document over its file, keeping the previous version.

#include <optional>
#include <string>
#include <system_error>

#include "files/files.h"
#include "import/lookups.h"
#include "import/steps.h"

namespace brivasto {
namespace {

namespace fs = std::filesystem;

// A path as messages quote it (Quoted in text/ quotes texts of the data).
std::string QuotedPath(const fs::path& path) { return "\"" + files::PathText(path) + "\""; }

// A copy of `file` in a temporary file beside `backup`, with `file`'s
// owner, mode, ACL and attributes: a backup is as private as its document.
files::TemporaryFile CopyBeside(const fs::path& file, const fs::path& backup,
                                const files::Wording& wording) {
  files::TemporaryFile temporary =
      files::TemporaryFile::Beside(backup, wording, files::LinkRule::kReplaceName);
  if (const int error = files::CopyFileTo(file, temporary.Descriptor()); error != 0) {
    temporary.Fail(error);
  }
  temporary.TakeMetadataOf(file);
  temporary.Finish();
  return temporary;
}

// Whether `a` and `b` are one name in one folder.
bool SameName(const fs::path& a, const fs::path& b) {
  const auto folder = [](const fs::path& p) { return p.has_parent_path() ? p.parent_path() : "."; };
  std::error_code error;
  return a.filename() == b.filename() && fs::equivalent(folder(a), folder(b), error);
}

// Keeps the present content of `file` (trusted links followed) as `backup`,
// replacing an older backup in one rename: a second name for the same file
// when the file system allows it and the document is saved by replacing
// its file (the old content then stays under that name), else a copy. The
// backup's own name is never followed: a link or anything else there is
// replaced, not what it points to. `file` itself is not touched.
void KeepBackup(const fs::path& file, const fs::path& backup) {
  std::error_code error;
  if (!fs::exists(file, error)) return;  // nothing to keep
  const fs::path document = files::TrustedTarget(file);
  if (SameName(document, backup)) {
    // The new document would be saved over its own backup.
    throw TransferError("El documento SAGA " + QuotedPath(file) + " es un enlace a su copia de " +
                        "seguridad " + QuotedPath(backup) +
                        ": al guardarlo no quedaría ninguna copia del documento anterior. No se "
                        "ha cambiado nada. Ponga en " +
                        QuotedPath(file) + " el documento mismo y vuelva a importar.");
  }
  const files::Wording wording{
      "la copia de seguridad " + QuotedPath(backup) + " del documento SAGA " + QuotedPath(file),
      "guardar", "guardar", "guardar"};
  std::optional<files::TemporaryFile> temporary;
  // A document written in place must have its backup in another file. A
  // file system without hard links gets a copy; any other failure (a full
  // disk) stops the save.
  if (files::ReplaceKeepsOwner(file)) {
    temporary =
        files::TemporaryFile::TryLinkBeside(file, backup, wording, files::LinkRule::kReplaceName);
  }
  if (!temporary) temporary.emplace(CopyBeside(file, backup, wording));
  temporary->Replace();
  if (const int failed = files::SyncDirectory(temporary->Directory()); failed == EIO) {
    temporary->Fail(failed);
  }
}

}  // namespace

fs::path BackupPath(const fs::path& file) {
  fs::path backup = file;
  backup += ".bak";
  return backup;
}

void SaveSagaDocument(const SagaDocument& document, const fs::path& file,
                      const std::function<void(XmlSectionWriter&)>& writeSection) {
  const auto writeTimetables = [&](XmlSectionWriter& out) {
    out.Open("time-tables");
    writeSection(out);
    out.Close();
  };
  SaveWithNewRootSection(document, file, "time-tables", writeTimetables,
                         [&] { KeepBackup(file, BackupPath(file)); });
}

void CheckCanSave(const fs::path& sagaFile) {
  const fs::path folder = sagaFile.has_parent_path() ? sagaFile.parent_path() : fs::path(".");
  try {
    CheckDirectoryWritable(folder);
  } catch (const TransferError& error) {
    throw TransferError("No se puede guardar el documento " + QuotedPath(sagaFile) + ": " +
                        error.what());
  }
}

}  // namespace brivasto
