// What the files layer does alike on every system: owning descriptors, and
// the parts of a temporary file that call no system function of their own:
// its names, its opening, and the hard link of a linked one.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "files/files.h"
#include "files/shared.h"
#include "text/text.h"

namespace brivasto::files {
namespace fs = std::filesystem;

namespace {

// IsTemporaryNameOf requires exactly this many characters after the prefix, and FreshTemporaryName
// draws exactly this many. The two stay in step only through this constant.
constexpr std::size_t kTemporarySuffix = 6;  // the XXXXXX of ".NAME.tmp-XXXXXX"
// 62 letters and digits plus the terminating NUL, so sizeof is 63. Every character passes
// IsAsciiLetterOrDigit, so every fresh name is recognised as temporary.
constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A template because a path's characters are char on Linux and wchar_t on Windows; both compare
// with the narrow character literals.
template <typename Char>
bool IsAsciiLetterOrDigit(Char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// "a/b.txt" gives "a", and "b.txt" gives "." so that joining a sibling name keeps it in the
// current folder.
fs::path DirectoryOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Only the file name is used, never the folder: target "dir/data.csv" gives ".data.csv.tmp-".
fs::path::string_type TemporaryPrefix(const fs::path& target) {
  fs::path prefix(".");
  prefix += target.filename();
  prefix += ".tmp-";
  return prefix.native();
}

// `name` must be a bare name. With target "data.csv", the prefix ".data.csv.tmp-" is 14
// characters, so only 20-character names pass. The length test runs first, then the prefix, then
// the six trailing characters.
bool IsTemporaryNameOf(const fs::path::string_type& name, const fs::path& target) {
  const fs::path::string_type prefix = TemporaryPrefix(target);
  return name.size() == prefix.size() + kTemporarySuffix && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     IsAsciiLetterOrDigit<fs::path::value_type>);
}

fs::path FreshTemporaryName(const fs::path& target) {
  std::random_device source;
  // Indexes 0 through 61: minus one for the NUL and minus one more because the distribution's
  // upper bound is inclusive.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kSuffixLetters - 2);
  fs::path::string_type name = TemporaryPrefix(target);
  for (std::size_t i = 0; i < kTemporarySuffix; ++i) {
    name += static_cast<fs::path::value_type>(kSuffixLetters[pick(source)]);
  }
  // The name may already exist; TryLinkBeside retries on EEXIST.
  return DirectoryOf(target) / name;
}

// True makes TryLinkBeside return no value instead of throwing. The WindowsError values are case
// labels, so they must be constant expressions and must differ from the errno values listed, or
// the switch does not compile.
bool CannotLink(int error) {
  switch (error) {
    case EXDEV:
    case EPERM:
    case EMLINK:
    case ENOTSUP:  // EOPNOTSUPP on Linux
    case ENOSYS:
    // Windows may refuse a link where a copy is allowed (a link asks for
    // more rights on the file, and Wine answers so for a Linux file system
    // without links): the copy then tells whether the folder takes files.
    case WindowsError(5):     // ERROR_ACCESS_DENIED
    case WindowsError(1):     // ERROR_INVALID_FUNCTION
    case WindowsError(17):    // ERROR_NOT_SAME_DEVICE
    case WindowsError(50):    // ERROR_NOT_SUPPORTED
    case WindowsError(1142):  // ERROR_TOO_MANY_LINKS
      return true;
    default:
      return false;
  }
}

// The self-check keeps Close from shutting the descriptor that is about to be taken back.
// Otherwise the current descriptor is closed before ownership moves over.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { Close(); }

// Hands the descriptor to the caller and leaves -1, so this object no longer owns it.
int UniqueFd::Release() { return std::exchange(fd_, -1); }

// path_ is swapped for an empty path rather than moved, so the moved-from object is certain to
// hold no temporary name when its destructor runs Discard.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      wording_(std::move(other.wording_)),
      file_(std::move(other.file_)),
      hold_(std::move(other.hold_)),
      identity_(other.identity_),
      linked_(other.linked_),
      metadataTaken_(other.metadataTaken_),
      rule_(other.rule_) {}

// Discard drops this object's own temporary file first. The self-check matters here, because
// without it Discard would delete the file being kept.
TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    Discard();
    target_ = std::move(other.target_);
    path_ = std::exchange(other.path_, {});
    wording_ = std::move(other.wording_);
    file_ = std::move(other.file_);
    hold_ = std::move(other.hold_);
    identity_ = other.identity_;
    linked_ = other.linked_;
    metadataTaken_ = other.metadataTaken_;
    rule_ = other.rule_;
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { Discard(); }

// Opens nothing and leaves path_ empty. Under kReplaceName the target is used exactly as given;
// under any other rule it is passed through TrustedTarget first.
TemporaryFile TemporaryFile::Begin(const fs::path& target, Wording wording, LinkRule rule) {
  TemporaryFile temp;
  temp.wording_ = std::move(wording);
  temp.rule_ = rule;
  temp.target_ = rule == LinkRule::kReplaceName ? target : TrustedTarget(target);
  return temp;
}

// The original is held before any link exists, so the link shares that hold, and both the hold and
// the link use the same TrustedTarget(source) path. A hold error throws before any name is made.
// On a no-value return, the temporary is destroyed with an empty path.
std::optional<TemporaryFile> TemporaryFile::TryLinkBeside(const fs::path& source,
                                                          const fs::path& target, Wording wording,
                                                          LinkRule rule) {
  TemporaryFile temp = Begin(target, std::move(wording), rule);
  temp.linked_ = true;
  const char* create = temp.wording_.create;
  const fs::path original = TrustedTarget(source);
  if (const int error = HoldForLink(original, temp.hold_, temp.identity_); error != 0) {
    temp.Fail(create, error);
  }
  // The loop ends only by returning or by Fail, which always throws.
  for (int attempt = 0;; ++attempt) {
    const fs::path name = FreshTemporaryName(temp.target_);
    const int error = MakeHardLink(original, name);
    if (error == 0) {
      temp.path_ = name;
      return temp;
    }
    if (CannotLink(error)) return std::nullopt;
    // Only a taken name is retried; any other error throws at once. Attempts 0 through 100 make
    // 101 tries before a run of EEXIST results gives up.
    if (error != EEXIST || attempt == 100) temp.Fail(create, error);
  }
}

// Uses the wording's verb for writing; the two-argument form lets TryLinkBeside use its verb for
// creating instead.
void TemporaryFile::Fail(int error) const { Fail(wording_.write, error); }

void TemporaryFile::Fail(const char* verb, int error) const {
  // Reads as "No se puede VERB OBJECT: REASON.", with the reason taken from ErrnoText.
  throw TransferError("No se puede " + std::string(verb) + " " + wording_.object + ": " +
                      ErrnoText(error) + ".");
}

void TemporaryFile::Write(std::string_view bytes) {
  // WriteAll returns 0 or an error number; any failure throws, so a short write never passes
  // silently.
  if (const int error = WriteAll(file_.Get(), bytes); error != 0) Fail(error);
}

void TemporaryFile::CheckTargetIs(const FileIdentity& expected) const {
  FileIdentity now;
  // A target that is missing or cannot be examined counts as changed, just like one with a
  // different identity.
  if (IdentityOfPath(target_, now) != 0 || now != expected) {
    throw TransferError("El archivo " + PathText(target_) +
                        " ha cambiado desde que se leyó (otro programa lo ha guardado o lo ha "
                        "movido): no se ha guardado nada, para no perder ese cambio. Vuelva a "
                        "hacer la transferencia.");
  }
}

}  // namespace brivasto::files
