// Feeds arbitrary text, as a hand-edited or damaged settings file could hold it, to the readers of
// the USB id settings and the stored service-password digest. A value either reads back to what
// it was written as, or is refused; a damaged digest is never taken for a clear-text password.
#include <QString>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/UsbVidPid.h"
#include "settings/ServicePassword.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string Hex(std::uint16_t value) {
  char digits[4];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  return std::string(digits, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto id = ParseVidPid(text)) {
    Check(ParseVidPid(Hex(id->vendor) + ':' + Hex(id->product)) == id);
  }

  const QString stored = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (const auto parsed = ParseServicePasswordDigest(stored)) {
    Check(parsed->iterations >= 1 && parsed->iterations <= kServicePasswordMaxIterations);
    Check(!parsed->salt.isEmpty() && parsed->digest.size() == kServicePasswordDigestBytes);
    Check(!ServicePasswordDamaged(stored));
  } else if (ServicePasswordDamaged(stored)) {
    // Whatever is typed, a damaged digest checks as damaged, never as a match.
    Check(CheckServicePasswordAgainst(stored, stored) == PasswordCheck::Damaged);
  }
  return 0;
}
