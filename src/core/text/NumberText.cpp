/*
 * Converts numbers to text and back with std::to_chars and std::from_chars, which take no notice
 * of the locale. Formatting of floating-point values goes through one helper that sizes its buffer
 * for the longest result. Parsing runs in two steps: Check tests the whole text against the
 * accepted grammar and rewrites it with a point and without its sign, then Parse converts that
 * text and puts the sign back.
 */
#include "text/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quorvel {
namespace {

// The longest fixed text of a double: 309 integer digits, a sign and a point, then the decimals.
constexpr int kLongestInteger = 312;
constexpr int kMaxPrecision = 1100;  // more than any double has digits to show

std::string Format(double value, std::chars_format format, int precision) {
  // A negative precision becomes 0 and 2000 becomes 1100, which also bounds the buffer below.
  precision = std::clamp(precision, 0, kMaxPrecision);
  std::string text(static_cast<std::size_t>(kLongestInteger + precision), '\0');
  const auto [end, error] =
      std::to_chars(text.data(), text.data() + text.size(), value, format, precision);
  if (error != std::errc()) return {};
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

}  // namespace

// Writes the sign first and then the zeros, so the padding never lands before the minus: -42 at
// width 5 has length 3, gets two zeros and becomes "-0042". A number longer than the width is not
// cut.
std::string FormatInteger(long long value, int width) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  if (error != std::errc()) return {};
  std::string_view text(digits, static_cast<std::size_t>(end - digits));
  std::string out;
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto length = static_cast<int>(out.size() + text.size());
  if (width > length) out.append(static_cast<std::size_t>(width - length), '0');
  out.append(text);
  return out;
}

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A checked number: its sign, its text as from_chars reads it (point, no sign), and the decimal
// place of its first significant digit, which tells an overflow from an underflow.
struct Checked {
  bool negative = false;
  std::string text;
  // "123" gives 3, "0.001" gives -2 and "0.001e400" gives 398. Parse needs only its sign, as
  // numbers near 1 are never out of range.
  long magnitude = 0;
};

std::optional<Checked> Check(std::string_view text, DecimalMark mark) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  Checked number;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative = text[i++] == '-';

  bool seenMark = false;
  bool seenDigit = false;
  bool seenSignificant = false;
  long integerDigits = 0;  // significant digits before the mark
  long leadingZeros = 0;   // zeros between the mark and the first significant digit
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      seenDigit = true;
      if (c != '0') seenSignificant = true;
      if (!seenMark && seenSignificant) ++integerDigits;
      if (seenMark && !seenSignificant) ++leadingZeros;
    } else if (!seenMark && (c == '.' || (c == ',' && mark == DecimalMark::PointOrComma))) {
      seenMark = true;
      // A comma becomes a point here because from_chars accepts no other mark.
      number.text += '.';
      continue;
    } else {
      break;
    }
    number.text += c;
  }
  if (!seenDigit) return std::nullopt;

  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    number.text += 'e';
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      number.text += text[i++];
    }
    const std::size_t firstExponentDigit = i;
    constexpr long kSaturated = 1000000;  // far beyond any double, far below overflow
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      number.text += text[i];
      // Held at the limit on each step, so a very long exponent cannot overflow even a 32-bit
      // long: at most 10000009 is computed before the cut.
      exponent = std::min(kSaturated, exponent * 10 + (text[i] - '0'));
    }
    if (i == firstExponentDigit) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  number.magnitude = (integerDigits > 0 ? integerDigits : -leadingZeros) + exponent;
  return number;
}

template <class Real>
std::optional<Real> Parse(std::string_view text, DecimalMark mark) {
  const std::optional<Checked> number = Check(text, mark);
  if (!number) return std::nullopt;
  Real value = 0;
  const char* first = number->text.data();
  const auto [end, error] = std::from_chars(first, first + number->text.size(), value);
  // from_chars leaves value unchanged here and does not say which end of the range was passed, so
  // the magnitude decides: "1e400" has 401 and gives infinity, "1e-400" has -399 and gives zero.
  if (error == std::errc::result_out_of_range)
    value = number->magnitude > 0 ? std::numeric_limits<Real>::infinity() : Real{0};
  else if (error != std::errc() || end != first + number->text.size())
    return std::nullopt;
  // Negating after the conversion keeps the sign of zero, so "-0" gives -0.0.
  return number->negative ? -value : value;
}

}  // namespace

std::string FormatFixed(double value, int decimals) {
  return Format(value, std::chars_format::fixed, decimals);
}

std::string FormatScientific(double value, int decimals) {
  return Format(value, std::chars_format::scientific, decimals);
}

std::string FormatGeneral(double value, int significantDigits) {
  // "%.0g" shows one digit, as printf does.
  return Format(value, std::chars_format::general, std::max(significantDigits, 1));
}

std::optional<double> ParseDouble(std::string_view text, DecimalMark mark) {
  return Parse<double>(text, mark);
}

std::optional<float> ParseFloat(std::string_view text, DecimalMark mark) {
  return Parse<float>(text, mark);
}

}  // namespace quorvel
