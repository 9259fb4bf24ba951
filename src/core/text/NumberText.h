// Numbers as text, with the decimal point whatever the C library's locale is. A desktop
// application runs in the user's locale (Qt sets it from the environment), where printf writes and
// strtod reads a decimal comma on a German desktop; what the tool shows, sends and writes must not
// change with it. Every number the tool turns into text or back goes through here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// printf's "%.*f", "%.*e" and "%.*g" as the C locale writes them ("inf" and "nan" for those).
std::string FormatFixed(double value, int decimals);
std::string FormatScientific(double value, int decimals);
std::string FormatGeneral(double value, int significantDigits);
// printf's "%0*lld": at least 'width' characters, the sign included, filled with zeros after it.
std::string FormatInteger(long long value, int width = 0);

// Which decimal mark a text may use. A comma is accepted only where a technician types a number
// into a panel: there a German technician's "0,5" means one half.
enum class DecimalMark : unsigned char { Point, PointOrComma };

// 'text' as one decimal number, or nothing when it is not wholly one: blanks around it, then an
// optional sign, digits with at most one decimal mark (at least one digit in all), and an optional
// exponent ("e" or "E", an optional sign, digits). Hexadecimal, "inf", "nan", thousands
// separators and anything after the number are refused. A number beyond the type's range gives
// the nearest value (infinity above it, zero below it), as strtod does.
std::optional<double> ParseDouble(std::string_view text, DecimalMark mark = DecimalMark::Point);
// The same into single precision, rounded once from the decimal text.
std::optional<float> ParseFloat(std::string_view text, DecimalMark mark = DecimalMark::Point);

}  // namespace quorvel
