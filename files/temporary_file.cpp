// What the files layer does alike on every system: owning descriptors, and
// the parts of a temporary file that call no system function of their own.
#include <string>
#include <utility>

#include "files/files.h"
#include "text/text.h"

namespace brivasto::files {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { Close(); }

int UniqueFd::Release() { return std::exchange(fd_, -1); }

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

void TemporaryFile::Fail(int error) const { Fail(wording_.write, error); }

void TemporaryFile::Fail(const char* verb, int error) const {
  throw TransferError("No se puede " + std::string(verb) + " " + wording_.object + ": " +
                      ErrnoText(error) + ".");
}

void TemporaryFile::Write(std::string_view bytes) {
  if (const int error = WriteAll(file_.Get(), bytes); error != 0) Fail(error);
}

void TemporaryFile::CheckTargetIs(const FileIdentity& expected) const {
  FileIdentity now;
  if (IdentityOfPath(target_, now) != 0 || now != expected) {
    throw TransferError("El archivo " + PathText(target_) +
                        " ha cambiado desde que se leyó (otro programa lo ha guardado o lo ha "
                        "movido): no se ha guardado nada, para no perder ese cambio. Vuelva a "
                        "hacer la transferencia.");
  }
}

}  // namespace brivasto::files
