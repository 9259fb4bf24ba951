// Feeds arbitrary text to the number parser that reads technicians' fields and command-line
// values, and checks what it accepts: a comma only where allowed, and every finite number it gives
// written back in exponent form and read again as the same number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/NumberText.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr int kRoundTripDigits = 16;  // 17 significant digits: every double comes back

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using quorvel::DecimalMark;
  const auto point = quorvel::ParseDouble(text);
  const auto comma = quorvel::ParseDouble(text, DecimalMark::PointOrComma);
  if (point) {
    Check(comma && (*comma == *point || (std::isnan(*comma) && std::isnan(*point))));
    Check(!std::isnan(*point));
  }
  if (text.find(',') != std::string_view::npos) Check(!point);
  if (comma && std::isfinite(*comma)) {
    const auto again = quorvel::ParseDouble(quorvel::FormatScientific(*comma, kRoundTripDigits));
    Check(again && *again == *comma);
  }
  const auto single = quorvel::ParseFloat(text, DecimalMark::PointOrComma);
  Check(single.has_value() == comma.has_value());
  return 0;
}
