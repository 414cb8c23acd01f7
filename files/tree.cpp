// Links and whole files alike on every system: links followed, a copy
// through blocks, and a second name for a file or else a copy.
#include "files/files.h"
#include "files/shared.h"
#include "text/text.h"

namespace brivasto::files {
namespace fs = std::filesystem;

fs::path FollowLinks(const fs::path& path) {
  fs::path resolved;
  if (const int error = Follow(path, resolved); error != 0) {
    throw TransferError("No se puede seguir el enlace " + PathText(path) + ": " + ErrnoText(error) +
                        ".");
  }
  return resolved;
}

int CopyFileTo(const fs::path& from, int to) {
  return ReadInBlocks(from, [to](std::string_view block) { return WriteAll(to, block); });
}

int LinkOrCopy(const fs::path& from, const fs::path& to) {
  const int error = MakeHardLink(from, to);
  // Only a file system that cannot link this pair falls back to a copy;
  // any other failure (a full disk) is the answer.
  if (error == 0 || !CannotLink(error)) return error;
  return CopyToNewFile(from, to);
}

}  // namespace brivasto::files
