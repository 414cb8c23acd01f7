// files/reasons.h (private to files/): the words both systems' files code
// uses beyond the reasons of error numbers (files.h, ErrnoText).
#pragma once

#include <string>

namespace brivasto::files {

// What a path names when it is no regular file to read.
enum class NotRegular { kDirectory, kPipe, kDevice, kSystem, kOther };
// "es un directorio, no un archivo", "es una tubería (FIFO), ...".
std::string NotRegularReason(NotRegular kind);

// Throws TransferError for a link another user made to a file that is not
// his ("No se sigue el enlace simbólico LINK: es de otro usuario, OWNER, y
// apunta a TARGET, que es de ..."); `targetOwner` empty: the target does
// not exist.
[[noreturn]] void ThrowUntrustedLink(const std::string& link, const std::string& owner,
                                     const std::string& target, const std::string& targetOwner);

}  // namespace brivasto::files
