// files/shared.h (private to files/): what the files code of both systems
// shares between its files: following links, the names of temporary files
// beside their target, and the hard links a linked temporary file
// (TemporaryFile::TryLinkBeside) and LinkOrCopy make. Each system defines
// the calls it makes itself.
#pragma once

#include <filesystem>

#include "files/files.h"

namespace brivasto::files {

// Follows `path`'s links (reparse points on Windows), trusted or not, to the
// file they name; 0, or an error number for a chain that does not end. A
// link whose target is missing stays as it is.
int Follow(const std::filesystem::path& path, std::filesystem::path& resolved);

// The folder `file` is in ("." for a bare name).
std::filesystem::path DirectoryOf(const std::filesystem::path& file);

// ".NAME.tmp-", how the names of the temporary files of `target` begin.
std::filesystem::path::string_type TemporaryPrefix(const std::filesystem::path& target);
// Whether the bare name `name` is one of `target`'s temporary files: the
// prefix and six ASCII letters or digits.
bool IsTemporaryNameOf(const std::filesystem::path::string_type& name,
                       const std::filesystem::path& target);
// A name ".NAME.tmp-XXXXXX" beside `target`, the six letters and digits
// drawn from the system's random source each time (nothing kept between
// calls); it may be taken already.
std::filesystem::path FreshTemporaryName(const std::filesystem::path& target);

// Makes `to` a second name (hard link) of the file `from`. Returns 0, EEXIST
// when `to` is taken, or the error number.
int MakeHardLink(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether a failed MakeHardLink says that the file system cannot link these
// two files (no hard links there, another volume, too many links; on
// Windows also a refused link), where a copy does instead; a full disk is
// no such answer.
bool CannotLink(int error);
// Opens the file `original` for a linked temporary file: `hold` holds it
// (the link shares the hold), `identity` is its identity. Returns 0 or the
// error number.
int HoldForLink(const std::filesystem::path& original, UniqueFd& hold, FileIdentity& identity);

}  // namespace brivasto::files
