/*
 * Holds the number formatting and parsing against two references: what printf writes in the C
 * locale, and tables of texts with the values they must give. Formatting runs over edge values
 * times several precisions or widths. Parsing tries each text twice, with the point alone and with
 * point or comma as decimal mark. At the end a few of the same calls are repeated under a German
 * locale, where printf itself writes a comma, to show that the results do not depend on it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "support/ScopedLocale.h"
#include "text/NumberText.h"

namespace quorvel {
namespace {

std::string Printf(const char* format, int precision, double value) {
  // Large enough for the longest case: the greatest double has 309 digits, and with the point and
  // 17 decimals that makes 327 characters.
  char text[512];
  std::snprintf(text, sizeof text, format, precision, value);
  return text;
}

// printf in the C locale, whatever locale the program runs under (the German pass sets one).
std::string CPrintf(const char* format, int precision, double value) {
#ifdef _WIN32
  // No uselocale: the Windows runs are in the C locale (MinGW's C99 printf, not msvcrt's).
  return Printf(format, precision, value);
#else
  const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  // uselocale changes the locale of the calling thread alone. The former one must be back in place
  // before c is freed, as a locale still in use must not be freed.
  const locale_t previous = uselocale(c);
  std::string text = Printf(format, precision, value);
  uselocale(previous);
  freelocale(c);
  return text;
#endif
}

// The texts must be those printf writes in the C locale: tests, files and the device's peers
// compare them.
TEST(NumberText, FormatsAsPrintfInTheCLocale) {
  // Among the edges are the negative zero, whose sign printf keeps, the smallest subnormal and the
  // ties 2.5 and 0.125. Those two are exact in binary and round to the even digit: 2.5 without
  // decimals gives "2", 0.125 with two gives "0.12".
  const double values[] = {0.0,
                           -0.0,
                           0.05,
                           -0.05,
                           1234.56,
                           0.3,
                           12.0,
                           1.0 / 3.0,
                           2.5,
                           0.125,
                           1e-7,
                           -1e-12,
                           1e21,
                           1e300,
                           3298.0,
                           30.0,
                           5e-324,
                           123456789.0,
                           0.1,
                           -2.5e-3,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity()};
  for (const double v : values) {
    for (const int precision : {0, 1, 2, 4, 6, 17}) {
      SCOPED_TRACE(::testing::Message() << v << " / " << precision);
      EXPECT_EQ(FormatFixed(v, precision), CPrintf("%.*f", precision, v));
      EXPECT_EQ(FormatScientific(v, precision), CPrintf("%.*e", precision, v));
      EXPECT_EQ(FormatGeneral(v, precision), CPrintf("%.*g", precision, v));
    }
  }
  EXPECT_EQ(FormatFixed(1.0, 6), "1.000000");
  EXPECT_EQ(FormatScientific(1.0, 6), "1.000000e+00");
  EXPECT_EQ(FormatGeneral(0.0001234567, 6), "0.000123457");
  // Written out as a literal because printf differs here: it ignores a negative precision and
  // falls back to six decimals.
  EXPECT_EQ(FormatFixed(2.5, -3), "2");  // a negative count of decimals shows none
}

TEST(NumberText, FormatsIntegersAsPrintfInTheCLocale) {
  // The smallest long long has no positive counterpart, so code that negates the value before
  // writing its digits would overflow on it.
  const long long values[] = {0,
                              7,
                              -7,
                              42,
                              2026,
                              -123456,
                              std::numeric_limits<long long>::min(),
                              std::numeric_limits<long long>::max()};
  for (const long long v : values) {
    // The sign counts towards the width, so -7 at width 4 is "-007". 25 is wider than either
    // extreme, which makes those show zeros too.
    for (const int width : {0, 1, 2, 4, 25}) {
      char text[64];
      std::snprintf(text, sizeof text, "%0*lld", width, v);
      EXPECT_EQ(FormatInteger(v, width), text) << v << " / " << width;
    }
  }
  EXPECT_EQ(FormatInteger(5, 2), "05");
}

TEST(NumberText, ParsesWholeDecimalNumbersOnly) {
  // An empty optional means the text is refused. Blanks around a number are accepted, but anything
  // else left over refuses the whole text, so "1,5x" does not give 1.5.
  struct Case {
    const char* text;
    std::optional<double> point;  // with the point only
    std::optional<double> comma;  // with point or comma
  };
  const auto none = std::nullopt;
  // Out of range is not refused: "1e400" gives infinity and "1e-400" gives 0, while the words
  // "inf" and "nan" are no numbers here.
  const Case cases[] = {
      {"1", 1.0, 1.0},
      {"0.5", 0.5, 0.5},
      {"0,5", none, 0.5},
      {"1,5e3", none, 1500.0},
      {" -2.5e-3 ", -2.5e-3, -2.5e-3},
      {"+.5", 0.5, 0.5},
      {"5.", 5.0, 5.0},
      {",25", none, 0.25},
      {"1.000000e+00", 1.0, 1.0},
      {"-1.710000e-12", -1.71e-12, -1.71e-12},
      {"1e", none, none},
      {"1e+", none, none},
      {"1,5x", none, none},
      {"1.2.3", none, none},
      {"1.000,5", none, none},  // no thousands separators
      {"1,2", none, 1.2},
      {"0x10", none, none},
      {"inf", none, none},
      {"nan", none, none},
      {"", none, none},
      {"   ", none, none},
      {"-", none, none},
      {".", none, none},
      {"+-1", none, none},
      {"1 2", none, none},
      {"1e400", std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity(),
       -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0, 0.0},
      {"0.000000000000000000000000001e-300", 0.0, 0.0},
      {"123456789012345678901234567890e-29", 1.2345678901234568, 1.2345678901234568},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDouble(c.text), c.point);
    EXPECT_EQ(ParseDouble(c.text, DecimalMark::PointOrComma), c.comma);
  }
  // Single precision is rounded once, from the text.
  EXPECT_EQ(ParseFloat("0.1"), 0.1f);
  EXPECT_EQ(ParseFloat("0,1", DecimalMark::PointOrComma), 0.1f);
  // 1e39 lies above the greatest float, about 3.4e38, and 1e-60 below the smallest subnormal,
  // about 1.4e-45.
  EXPECT_EQ(ParseFloat("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(ParseFloat("1e-60"), 0.0f);
  EXPECT_EQ(ParseFloat("x"), std::nullopt);
}

// Under a German numeric locale printf writes and strtod reads a decimal comma; these must not.
TEST(NumberText, TheLocaleChangesNothing) {
  const testing::ScopedLocale german(testing::kGermanLocale);
  if (!german.active()) GTEST_SKIP() << testing::kGermanLocale << " is not generated";
  // Without this check the lines below would also pass under a locale that had no effect.
  ASSERT_EQ(Printf("%.*f", 1, 30.0), "30,0");  // the locale is in force
  EXPECT_EQ(FormatFixed(30.0, 1), "30.0");
  EXPECT_EQ(FormatScientific(1.0, 6), "1.000000e+00");
  EXPECT_EQ(FormatGeneral(0.25, 6), "0.25");
  EXPECT_EQ(ParseDouble("0.5"), 0.5);
  EXPECT_EQ(ParseDouble("0,5"), std::nullopt);
  EXPECT_EQ(ParseFloat("1,5", DecimalMark::PointOrComma), 1.5f);
}

}  // namespace
}  // namespace quorvel
