/*
 * Tests for files.h run against real files in temporary folders. They cover error texts in
 * Spanish, replacing a file through TemporaryFile (owner, group, mode, ACL and attributes kept,
 * links followed, hard links left alone, a file changed underneath refused), TryLinkBeside,
 * RemoveLeftovers and ASCII-only name matching. Small helpers read and set extended attributes and
 * stat files. WriteThrough runs the Beside, Write, Finish, Replace sequence that a saved file goes
 * through. The ownership test skips itself where the file system has no ACLs or user attributes.
 */
#include "files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "testsupport/test_support.h"

namespace brivasto::files {
namespace {

using testing::ErrorOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(ErrnoText, EveryReasonInSpanishAndNeverTheSystemsEnglish) {
  EXPECT_EQ(ErrnoText(ENOSPC), "el disco está lleno");
  EXPECT_EQ(ErrnoText(WindowsError(112)), "el disco está lleno");  // ERROR_DISK_FULL
  // A number without words of its own is named by its number.
  EXPECT_EQ(ErrnoText(EPROTO), "error del sistema 71");
  EXPECT_EQ(ErrnoText(WindowsError(9999)), "error del sistema 9999");
  // Checks every errno below 140: the system's English text from strerror must not appear anywhere
  // in ErrnoText's result.
  for (int error = 0; error < 140; ++error) {
    const std::string english = std::strerror(error);
    EXPECT_EQ(ErrnoText(error).find(english), std::string::npos) << error << ": " << english;
  }
}

// Returns whether setxattr succeeded. Flags 0 create the attribute or replace it.
bool SetAttribute(const std::filesystem::path& file, const char* name, std::string_view value) {
  return ::setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A missing attribute and one longer than 256 bytes both read as "(none)".
std::string Attribute(const std::filesystem::path& file, const char* name) {
  char value[256];
  const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

// A failed stat is recorded as a test failure, and the zeroed struct is returned.
struct stat StatusOf(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return status;
}

// The order the tests rely on: Beside creates the temporary next to `target`, Write and Finish
// fill it, and Replace puts it in place.
void WriteThrough(const std::filesystem::path& target, std::string_view content) {
  TemporaryFile temp = TemporaryFile::Beside(target, {"el archivo " + PathText(target)});
  temp.Write(content);
  temp.Finish();
  temp.Replace();
}

TEST(TemporaryFile, ReplaceKeepsOwnerGroupModeAclAndAttributesThroughALink) {
  TempDir dir;
  const auto file = dir / "saga.xml";
  WriteFile(file, "old");
  // An owner and group other than the test's own, so a replacement that produced a file of this
  // process would show up.
  ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  if (!SetAttribute(file, "user.origin", "SAGA") ||
      std::system(("setfacl -m u:4323:rw " + file.string()).c_str()) != 0) {
    GTEST_SKIP() << "no ACLs or user attributes on " << dir.Path();
  }
  // The ACL is compared as its raw attribute bytes.
  const std::string acl = Attribute(file, "system.posix_acl_access");
  const mode_t mode = StatusOf(file).st_mode;  // the ACL's mask in the group bits
  // A relative link, so WriteThrough has to resolve it against the folder.
  std::filesystem::create_symlink("saga.xml", dir / "link.xml");

  WriteThrough(dir / "link.xml", "new");

  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.xml"));
  EXPECT_EQ(ReadFile(file), "new");
  const struct stat now = StatusOf(file);
  EXPECT_EQ(now.st_uid, 4321u);
  EXPECT_EQ(now.st_gid, 4322u);
  EXPECT_EQ(now.st_mode, mode);
  EXPECT_EQ(Attribute(file, "system.posix_acl_access"), acl);
  EXPECT_EQ(Attribute(file, "user.origin"), "SAGA");
  // Only saga.xml and link.xml remain: the temporary was renamed rather than left behind, and the
  // link was not turned into a file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(TemporaryFile, ANewFileHasTheModeOfANewFileAndAHardLinkKeepsTheOldContent) {
  TempDir dir;
  // With umask 022 the expected mode is 0644. The old mask is restored before the mode is checked.
  const mode_t mask = ::umask(022);
  WriteThrough(dir / "new.dbf", "table");
  ::umask(mask);
  EXPECT_EQ(StatusOf(dir / "new.dbf").st_mode & 07777, 0644u);

  // The hard link keeps the old inode, so replacing new.dbf by rename leaves "table" in other.dbf.
  std::filesystem::create_hard_link(dir / "new.dbf", dir / "other.dbf");
  WriteThrough(dir / "new.dbf", "second");
  EXPECT_EQ(ReadFile(dir / "new.dbf"), "second");
  EXPECT_EQ(ReadFile(dir / "other.dbf"), "table");
}

TEST(TemporaryFile, AFileChangedSinceItWasReadIsNotReplaced) {
  TempDir dir;
  const auto file = dir / "saga.xml";
  WriteFile(file, "read");
  FileIdentity read;
  {
    // The identity is taken as a reader would take it, before the file changes.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY));
    ASSERT_TRUE(IdentityOf(fd.Get(), read));
  }
  // Another program saves the file its own way: a new file renamed over it.
  WriteFile(dir / "other", "theirs");
  // rename gives saga.xml a new inode, so its identity differs from `read`.
  std::filesystem::rename(dir / "other", file);

  TemporaryFile temp = TemporaryFile::Beside(file, {"el archivo " + PathText(file)});
  temp.Write("ours");
  // Replace, given the identity of the file as it was read, refuses because that identity no
  // longer matches, and the other program's content stays.
  const std::string message = ErrorOf([&] { temp.Replace(&read); });
  EXPECT_NE(message.find("El archivo " + file.string() + " ha cambiado"), std::string::npos)
      << message;
  EXPECT_EQ(ReadFile(file), "theirs");
}

TEST(TemporaryFile, FailuresNameTheFileWithTheReason) {
  TempDir dir;
  // The folder does not exist, so Beside fails when it creates the temporary, and the message
  // carries the caller's wording.
  const auto file = dir / "missing" / "T.DBF";
  EXPECT_EQ(ErrorOf([&] { TemporaryFile::Beside(file, {"la tabla T (" + PathText(file) + ")"}); }),
            "No se puede crear la tabla T (" + file.string() +
                "): no existe el archivo o el directorio.");
}

TEST(TemporaryFile, TryLinkBesideKeepsTheFileOrSaysLinksCannotBeMadeOrThrows) {
  TempDir dir;
  const auto file = dir / "saga.xml";
  WriteFile(file, "old");
  const Wording wording{"la copia de seguridad"};
  std::optional<TemporaryFile> link =
      TemporaryFile::TryLinkBeside(file, dir / "saga.xml.bak", wording, LinkRule::kReplaceName);
  ASSERT_TRUE(link);
  WriteThrough(file, "new");
  link->Replace();
  EXPECT_EQ(ReadFile(dir / "saga.xml.bak"), "old");
  EXPECT_EQ(ReadFile(file), "new");

  // Another file system: no link, and nothing left behind.
  const std::filesystem::path memory = "/dev/shm";
  // Runs only when /dev/shm is on a different device than the temporary folder. A hard link cannot
  // cross devices, so TryLinkBeside returns nothing instead of throwing.
  if (std::filesystem::is_directory(memory) &&
      StatusOf(memory).st_dev != StatusOf(dir.Path()).st_dev) {
    EXPECT_FALSE(TemporaryFile::TryLinkBeside(file, memory / "brivasto-test.bak", wording));
  }

  // Any other failure is the answer, not a reason to copy.
  EXPECT_EQ(ErrorOf([&] {
              TemporaryFile::TryLinkBeside(file, dir / "missing" / "saga.xml.bak", wording);
            }),
            "No se puede crear la copia de seguridad: no existe el archivo o el directorio.");
}

TEST(RemoveLeftovers, RemovesUnheldTemporariesOfTheTargetOnly) {
  TempDir dir;
  const auto target = dir / "ASIGT.DBF";
  WriteFile(target, "table");
  // Only the first name has the shape of a leftover temporary of ASIGT.DBF: a leading dot, the
  // target's name, ".tmp-" and six letters or digits. The other names differ in length, in the
  // dot, in the target or in one character.
  for (const char* name : {".ASIGT.DBF.tmp-Ab12Cd", ".ASIGT.DBF.tmp-abc", "ASIGT.DBF.tmp-Ab12Cd",
                           ".PROFT.DBF.tmp-Ab12Cd", ".ASIGT.DBF.tmp-Ab12C_"}) {
    WriteFile(dir / name, "partial");
  }
  // A live temporary is held open, so RemoveLeftovers must skip it even though its name has the
  // same shape.
  TemporaryFile live = TemporaryFile::Beside(target, {"la tabla ASIGT"});
  live.Write("being written");

  EXPECT_EQ(RemoveLeftovers(target),
            std::vector<std::filesystem::path>{dir / ".ASIGT.DBF.tmp-Ab12Cd"});
  EXPECT_TRUE(std::filesystem::exists(live.Path()));
  for (const char* name : {".ASIGT.DBF.tmp-abc", "ASIGT.DBF.tmp-Ab12Cd", ".PROFT.DBF.tmp-Ab12Cd",
                           ".ASIGT.DBF.tmp-Ab12C_", "ASIGT.DBF"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
}

TEST(FindIgnoringAsciiCase, OnlyAsciiLettersFoldTableNamesAreAscii) {
  TempDir dir;
  // "AſIGNOMT" and "GRUPOﬅ" contain characters that Unicode case folding turns into ASCII "s" and
  // "st". They must not match.
  for (const char* name : {"asignomt.dbf", "AſIGNOMT.DBF", "GRUPOﬅ.DBF", "grupost.DBF"}) {
    WriteFile(dir / name, "");
  }
  EXPECT_EQ(FindIgnoringAsciiCase(dir.Path(), "ASIGNOMT.DBF"),
            std::vector<std::filesystem::path>{dir / "asignomt.dbf"});
  EXPECT_EQ(FindIgnoringAsciiCase(dir.Path(), "GRUPOST.DBF"),
            std::vector<std::filesystem::path>{dir / "grupost.DBF"});
}

}  // namespace
}  // namespace brivasto::files
