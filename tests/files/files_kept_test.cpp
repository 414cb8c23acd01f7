// What whole runs do to the files they replace: the document's and the
// tables' owner, group, mode, ACL and attributes stay; a document another
// program saved during the import stays; leftovers of an interrupted run go;
// links are written through; only the tables' own names are tables.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/run.h"
#include "files/files.h"
#include "tests/support/one_file_prompter.h"
#include "tests/support/sample_school.h"
#include "testsupport/test_support.h"

namespace brivasto {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using testing::OneFilePrompter;
using testing::PrepareSampleSchool;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::pair<int, std::string> Cli(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunFromCommandLine(arguments, out, err);
  return {code, out.str() + err.str()};
}

std::pair<int, std::string> RunCli(const fs::path& root, const char* direction) {
  return Cli({"--zwork", (root / "zwork").string(), direction, (root / "saga/saga.xml").string()});
}

// Owner, group, mode, ACL and a user attribute of a file.
struct Kept {
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::string acl;
  std::string origin;
  friend bool operator==(const Kept&, const Kept&) = default;
};

std::string Attribute(const fs::path& file, const char* name) {
  char value[512];
  const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

Kept KeptOf(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return {status.st_uid, status.st_gid, status.st_mode, Attribute(file, "system.posix_acl_access"),
          Attribute(file, "user.origin")};
}

// Another owner, a private mode, an ACL entry and an attribute, with the
// tools a user would use; false where the file system has neither.
bool GiveOwnMetadata(const fs::path& file) {
  return ::chown(file.c_str(), 4321, 4322) == 0 && ::chmod(file.c_str(), 0640) == 0 &&
         std::system(("setfacl -m u:4323:rw '" + file.string() + "'").c_str()) == 0 &&
         std::system(("setfattr -n user.origin -v SAGA '" + file.string() + "'").c_str()) == 0;
}

TEST(FilesKept, ImportAndExportKeepOwnerGroupModeAclAndAttributes) {
  TempDir temp;
  const fs::path root = temp.Path();
  PrepareSampleSchool(root);
  const fs::path document = root / "saga/saga.xml";
  const fs::path table = root / "zwork/ASIGT.DBF";
  if (!GiveOwnMetadata(document) || !GiveOwnMetadata(table)) {
    GTEST_SKIP() << "setfacl/setfattr do not work in " << root;
  }
  const Kept documentBefore = KeptOf(document);
  const Kept tableBefore = KeptOf(table);
  ASSERT_EQ(documentBefore.mode & 070, 060u) << "the ACL's mask shows in the group bits";

  const std::string oldTable = ReadFile(table);
  const auto [exported, exportMessage] = RunCli(root, "export");
  ASSERT_EQ(exported, 0) << exportMessage;
  EXPECT_EQ(KeptOf(table), tableBefore);

  const std::string oldDocument = ReadFile(document);
  const auto [imported, importMessage] = RunCli(root, "import");
  ASSERT_EQ(imported, 0) << importMessage;
  EXPECT_NE(ReadFile(document), oldDocument);
  EXPECT_EQ(KeptOf(document), documentBefore);
  EXPECT_EQ(KeptOf(root / "saga/saga.xml.bak"), documentBefore);
}

TEST(FilesKept, ADocumentSavedByAnotherProgramDuringTheImportStays) {
  TempDir temp;
  const fs::path root = temp.Path();
  PrepareSampleSchool(root);
  const fs::path document = root / "saga/saga.xml";
  WriteFile(root / "saga/saga.xml.bak", "the backup of an earlier import");
  const std::string theirs = ReadFile(document) + "<!-- guardado por SAGA -->\n";

  // The import's steps run on the document as read; before they save,
  // another program saves its own version in place.
  TransferSteps steps;
  steps.importTimetable = [&](const SagaDocument& read, const fs::path& file,
                              const RunContext& context) {
    WriteFile(file, theirs);
    return ImportTimetable(read, file, context);
  };
  OneFilePrompter prompter(document);
  RunFrame frame(prompter, RunContext{root / "zwork"}, 0, steps);
  const std::string message = ErrorOf([&] { frame.RunImport(); });

  EXPECT_NE(message.find("El archivo " + document.string() + " ha cambiado"), std::string::npos)
      << message;
  EXPECT_EQ(ReadFile(document), theirs);
  EXPECT_EQ(ReadFile(root / "saga/saga.xml.bak"), "the backup of an earlier import");
  EXPECT_EQ(frame.TransferStatus(), 0);
  for (const auto& entry : fs::directory_iterator(root / "saga")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(FilesKept, LeftoversOfAnInterruptedRunGoAndAreSaidHeldOnesStay) {
  TempDir temp;
  const fs::path root = temp.Path();
  PrepareSampleSchool(root);
  const fs::path killedDocument = root / "saga/.saga.xml.tmp-K1ll3d";
  const fs::path killedTable = root / "zwork/.ASIGT.DBF.tmp-K1ll3d";
  WriteFile(killedDocument, "<?xml version=\"1.0\"?><document><part");
  WriteFile(killedTable, "half a table");
  // A run still writing PROFT elsewhere holds its temporary file.
  files::TemporaryFile live =
      files::TemporaryFile::Beside(root / "zwork/PROFT.DBF", {"la tabla PROFT"});
  live.Write("being written");

  const auto [code, message] = RunCli(root, "import");
  ASSERT_EQ(code, 0) << message;
  EXPECT_FALSE(fs::exists(killedDocument));
  EXPECT_FALSE(fs::exists(killedTable));
  EXPECT_NE(
      message.find("Borrados los archivos temporales que dejó una ejecución interrumpida:\n  " +
                   killedTable.string() + "\n  " + killedDocument.string() + "\n"),
      std::string::npos)
      << message;
  EXPECT_TRUE(fs::exists(live.Path()));
  EXPECT_EQ(message.find(live.Path().string()), std::string::npos);
}

TEST(FilesKept, ExportWritesThroughATableLinkAndLeavesLookalikeNames) {
  TempDir temp;
  const fs::path root = temp.Path();
  PrepareSampleSchool(root);
  fs::create_directories(root / "elsewhere");
  fs::rename(root / "zwork/ASIGT.DBF", root / "elsewhere/asigt.dbf");
  fs::create_symlink("../elsewhere/asigt.dbf", root / "zwork/ASIGT.DBF");
  WriteFile(root / "elsewhere/asigt.dbf", "an old table");
  // Not tables: "ſ" and "ﬅ" are no "S" and "ST" to a table name.
  WriteFile(root / "zwork/AſIGNOMT.DBF", "a user's file");
  WriteFile(root / "zwork/GRUPOﬅ.DBF", "another user's file");
  WriteFile(root / "zwork/GRUPOﬅ.MDX", "its index");

  const auto [code, message] = RunCli(root, "export");
  ASSERT_EQ(code, 0) << message;
  EXPECT_TRUE(fs::is_symlink(root / "zwork/ASIGT.DBF"));
  const std::string table = ReadFile(root / "elsewhere/asigt.dbf");
  EXPECT_EQ(table.substr(0, 1), "\x03") << "a new dBase table through the link";
  EXPECT_EQ(ReadFile(root / "zwork/AſIGNOMT.DBF"), "a user's file");
  EXPECT_EQ(ReadFile(root / "zwork/GRUPOﬅ.DBF"), "another user's file");
  EXPECT_EQ(ReadFile(root / "zwork/GRUPOﬅ.MDX"), "its index");
}

// The files of a folder tree, by relative path; links as "name -> target".
std::vector<std::string> Names(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) name += " -> " + fs::read_symlink(entry.path()).string();
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilesKept, EveryBackupArrangementEndsWithoutTemporaryFiles) {
  struct BackupCase {
    const char* arrangement;
    std::function<void(const fs::path& saga)> prepare;
    int code;
    std::vector<std::string> names;  // below saga/ afterwards
    const char* backup;              // what saga.xml.bak holds: "old", "new", "" (nothing)
  };
  const BackupCase cases[] = {
      {"no backup yet", [](const fs::path&) {}, 0, {"saga.xml", "saga.xml.bak"}, "old"},
      {"an older backup",
       [](const fs::path& saga) { WriteFile(saga / "saga.xml.bak", "older"); },
       0,
       {"saga.xml", "saga.xml.bak"},
       "old"},
      {"a hard link of the document",
       [](const fs::path& saga) { fs::create_hard_link(saga / "saga.xml", saga / "saga.xml.bak"); },
       0,
       {"saga.xml", "saga.xml.bak"},
       "old"},
      // The backup's name is never followed: a link there is replaced by
      // the backup, and what it pointed to stays as it was.
      {"a symbolic link to a backup elsewhere",
       [](const fs::path& saga) {
         fs::create_directories(saga / "copias");
         WriteFile(saga / "copias/saga.xml", "ajeno");
         fs::create_symlink("copias/saga.xml", saga / "saga.xml.bak");
       },
       0,
       {"copias", "copias/saga.xml", "saga.xml", "saga.xml.bak"},
       "old"},
      {"a symbolic link to the document itself",
       [](const fs::path& saga) { fs::create_symlink("saga.xml", saga / "saga.xml.bak"); },
       0,
       {"saga.xml", "saga.xml.bak"},
       "old"},
      {"a pipe",
       [](const fs::path& saga) { ASSERT_EQ(::mkfifo((saga / "saga.xml.bak").c_str(), 0644), 0); },
       0,
       {"saga.xml", "saga.xml.bak"},
       "old"},
      // The document a link to its backup: saving it would leave no old copy.
      {"the document a symbolic link to its backup",
       [](const fs::path& saga) {
         fs::rename(saga / "saga.xml", saga / "saga.xml.bak");
         fs::create_symlink("saga.xml.bak", saga / "saga.xml");
       },
       1,
       {"saga.xml -> saga.xml.bak", "saga.xml.bak"},
       "old"},
      {"a folder",
       [](const fs::path& saga) { fs::create_directories(saga / "saga.xml.bak/x"); },
       1,
       {"saga.xml", "saga.xml.bak", "saga.xml.bak/x"},
       ""},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.arrangement);
    TempDir temp;
    const fs::path root = temp.Path();
    PrepareSampleSchool(root);
    const std::string old = ReadFile(root / "saga/saga.xml");
    c.prepare(root / "saga");

    const auto [code, message] = RunCli(root, "import");
    EXPECT_EQ(code, c.code) << message;
    EXPECT_EQ(Names(root / "saga"), c.names);
    if (fs::exists(root / "saga/copias/saga.xml")) {
      EXPECT_EQ(ReadFile(root / "saga/copias/saga.xml"), "ajeno");
    }
    const std::string now = ReadFile(root / "saga/saga.xml");
    EXPECT_EQ(now != old, c.code == 0);
    if (*c.backup != '\0') {
      EXPECT_EQ(ReadFile(root / "saga/saga.xml.bak"), std::string(c.backup) == "old" ? old : now);
    }
  }
}

ino_t Inode(const fs::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The user "nobody", or nullptr when the system has none.
const struct passwd* Nobody() { return ::getpwnam("nobody"); }

// A colleague who may write the folders plants links: they are followed only
// when the link's owner owns what it points to, and a backup's name is
// never followed; refused links stop the run before anything changes.
TEST(FilesKept, LinksOfAnotherUserAreFollowedOnlyToHisOwnFiles) {
  const struct passwd* nobody = Nobody();
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  struct LinkCase {
    const char* what;
    const char* direction;
    const char* link;  // below the run's root, planted by nobody
    bool targetHis;    // the target belongs to nobody (else to root, mode 600)
    int code;
    bool targetWritten;  // the run wrote through the link
  };
  const LinkCase cases[] = {
      {"the backup, to root's file", "import", "saga/saga.xml.bak", false, 0, false},
      {"the backup, to his own file", "import", "saga/saga.xml.bak", true, 0, false},
      {"a table the export writes, to root's file", "export", "zwork/PROFT.DBF", false, 1, false},
      {"a table the export writes, to his own file", "export", "zwork/PROFT.DBF", true, 0, true},
      {"a table the import reads, to root's file", "import", "zwork/SOLUC.DBF", false, 1, false},
      {"the document, to root's file", "import", "saga/saga.xml", false, 1, false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path root = temp.Path();
    PrepareSampleSchool(root);
    const fs::path link = root / c.link;
    // The target holds what the link replaces, so that a run could use it.
    const fs::path target = root / "ajeno";
    if (fs::exists(link)) {
      fs::rename(link, target);
    } else {
      WriteFile(target, "secreto");
    }
    if (c.targetHis) {
      ASSERT_EQ(::chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    } else {
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    }
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string before = ReadFile(target);
    const Kept keptBefore = KeptOf(target);
    const ino_t inodeBefore = Inode(target);

    const auto [code, message] = RunCli(root, c.direction);
    EXPECT_EQ(code, c.code) << message;
    EXPECT_EQ(ReadFile(target) != before || Inode(target) != inodeBefore, c.targetWritten);
    if (!c.targetWritten) {
      EXPECT_EQ(KeptOf(target), keptBefore);
    }
    if (c.code != 0) {
      EXPECT_NE(message.find("No se sigue el enlace simbólico " + link.string() +
                             ": es de otro usuario, nobody"),
                std::string::npos)
          << message;
      EXPECT_TRUE(fs::is_symlink(link));
    }
    if (std::string(c.link) == "saga/saga.xml.bak") {
      // The link itself was replaced by the backup, which is root's.
      EXPECT_FALSE(fs::is_symlink(link));
      EXPECT_EQ(KeptOf(link).owner, 0u);
    }
  }
}

// A user who owns the document but is not in its group cannot give a new
// file that group: the import writes over the file itself, which keeps its
// group and mode, after a complete backup, and says so.
TEST(FilesKept, AnImportByAUserOutsideTheDocumentsGroupKeepsTheGroup) {
  const struct passwd* nobody = Nobody();
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  TempDir temp;
  const fs::path root = temp.Path();
  PrepareSampleSchool(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  ASSERT_EQ(::chown(root.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const fs::path document = root / "saga/saga.xml";
  constexpr gid_t kStaff = 4350;  // a group nobody is not in
  ASSERT_EQ(::chown(document.c_str(), nobody->pw_uid, kStaff), 0);
  ASSERT_EQ(::chmod(document.c_str(), 0640), 0);
  const std::string old = ReadFile(document);
  const Kept kept = KeptOf(document);
  struct stat before {};
  ASSERT_EQ(::stat(document.c_str(), &before), 0);

  const fs::path said = root / "salida.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0) {
      ::_exit(99);
    }
    const auto [code, message] = RunCli(root, "import");
    std::ofstream(said) << message;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(said);
  EXPECT_NE(ReadFile(said).find("se ha escrito sobre su propio archivo"), std::string::npos)
      << ReadFile(said);
  EXPECT_NE(ReadFile(document), old);
  EXPECT_EQ(KeptOf(document), kept);
  struct stat after {};
  ASSERT_EQ(::stat(document.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(root / "saga/saga.xml.bak"), old);
}

// Only a regular file is a document: a pipe would be waited on, and the
// standard input or a device has no folder for the backup.
TEST(FilesKept, ADocumentThatIsNoRegularFileStopsTheRunSayingWhatItIs) {
  struct NotAFileCase {
    const char* what;
    std::function<fs::path(const fs::path& root)> document;
    const char* reason;
  };
  const NotAFileCase cases[] = {
      {"a pipe",
       [](const fs::path& root) {
         const fs::path pipe = root / "saga/tuberia.xml";
         EXPECT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
         return pipe;
       },
       "es una tubería (FIFO)"},
      {"the standard input", [](const fs::path&) { return fs::path("/dev/stdin"); },
       "es un archivo especial del sistema"},
      {"a device", [](const fs::path&) { return fs::path("/dev/null"); },
       "es un archivo especial del sistema"},
      {"a link to a device",
       [](const fs::path& root) {
         fs::create_symlink("/dev/zero", root / "saga/cero.xml");
         return root / "saga/cero.xml";
       },
       "es un archivo especial del sistema"},
  };
  for (const NotAFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path root = temp.Path();
    PrepareSampleSchool(root);
    const fs::path document = c.document(root);
    for (const char* direction : {"import", "export", "check"}) {
      SCOPED_TRACE(direction);
      const auto names = Names(root);
      const auto [code, message] =
          Cli({"--zwork", (root / "zwork").string(), direction, document.string()});
      EXPECT_EQ(code, 1) << message;
      EXPECT_NE(message.find("No se puede abrir el archivo " + document.string() + ": " + c.reason),
                std::string::npos)
          << message;
      EXPECT_EQ(Names(root), names);
    }
    EXPECT_FALSE(fs::exists(document.string() + ".bak"));
  }
}

}  // namespace
}  // namespace brivasto
