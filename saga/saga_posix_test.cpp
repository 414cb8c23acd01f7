// The document's save where only Linux can arrange it: a mode kept through a
// symbolic link, a read-only folder (a private mount namespace), a write
// cut short (a file size limit).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "saga/document_impl.h"
#include "saga/nodes.h"
#include "saga/saga.h"
#include "testsupport/test_support.h"

namespace brivasto {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Changes the tree behind the document's back, as only tests do.
void SetAttribute(const XmlNode& element, const char* name, std::u16string_view value) {
  xmlSetProp(XmlNodeAccess::Node(element), reinterpret_cast<const xmlChar*>(name),
             reinterpret_cast<const xmlChar*>(ToUtf8(value).c_str()));
}

TEST(Save, ReplacesAtomicallyKeepingPermissions) {
  TempDir dir;
  const fs::path file = dir / "saga.xml";
  WriteFile(file, "<document><a/></document>");
  ::chmod(file.c_str(), 0640);
  const fs::path link = dir / "link.xml";
  fs::create_symlink(file, link);
  SagaDocument document = SagaDocument::Load(file);
  SetAttribute(RootOf(document), "saved", u"1");
  document.Save(link);  // through the link, onto the file
  EXPECT_TRUE(fs::is_symlink(link));
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(RootOf(SagaDocument::Load(file)).Attribute("saved"), u"1");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"link.xml", "saga.xml"}));
}

// Ways to make a save fail, applied in a child process only. Each returns
// false when this machine offers no way to do it.
bool MakeDirectoryReadOnly(const fs::path& dir) {
  // A read-only bind mount in a private mount namespace or, failing that,
  // an unprivileged user (root ignores permission bits).
  if (::unshare(CLONE_NEWNS) == 0 &&
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
    return true;
  }
  return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
}

bool LimitFileSizeTo10Bytes(const fs::path&) {
  // Writing past the limit then fails with EFBIG in the middle of the save.
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{10, 10};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

TEST(Save, FailureLeavesFileUnchangedAndNoTemporaryFile) {
  struct Case {
    const char* what;
    bool (*setUp)(const fs::path& dir);
  };
  const Case kCases[] = {
      {"read-only directory", MakeDirectoryReadOnly},
      {"write fails half way", LimitFileSizeTo10Bytes},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "saga.xml";
    const std::string original = "<document>\n<a/>\n</document>\n";
    WriteFile(file, original);
    ::chmod(dir.Path().c_str(), 0755);
    SagaDocument document = SagaDocument::Load(file);
    SetAttribute(RootOf(document), "changed", u"1");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!c.setUp(dir.Path())) ::_exit(77);
      try {
        document.Save(file);
      } catch (const TransferError& e) {
        const std::string message = e.what();
        ::_exit(message.find("No se puede guardar el archivo " + file.string() + ": ") == 0 ? 0
                                                                                            : 2);
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
      std::cout << "skipped: " << c.what << " cannot be arranged here\n";
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved anyway, 2: message without the file";
    EXPECT_EQ(ReadFile(file), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace brivasto
