// files/posix.h (private to files/): what the Linux files code shares
// between its files (files_posix.cpp, temporary_file_posix.cpp,
// locks_posix.cpp, tree_posix.cpp).
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "files/files.h"

namespace brivasto::files {

// Links followed before a chain counts as endless (the kernel's own limit).
constexpr int kMaxLinks = 40;

// The identity of the file `status` describes.
FileIdentity IdentityFrom(const struct stat& status);

}  // namespace brivasto::files
