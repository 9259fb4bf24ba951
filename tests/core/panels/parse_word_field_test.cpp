/*
 * Checks how typed text becomes a 16-bit word or an error, and which message belongs to the error.
 * Several inputs break more than one rule at once, which pins the order of the parser's checks.
 */
#include <gtest/gtest.h>

#include "panels/ParseWordField.h"

namespace quorvel {
namespace {

struct ParseCase {
  const char* text;
  WordFieldError error;
  // Compared for accepted texts alone; the zeros beside errors are fillers.
  std::uint16_t value;
};

// The checks run in this order: one to five characters, no leading minus, digits throughout, then
// the value. "-70000" therefore fails on length, "-7" on its sign, and "99999" on its value
// although its length is fine.
TEST(ParseWordField, AcceptsFiveDigitsUpTo65535AndRejectsInCheckOrder) {
  const ParseCase cases[] = {
      {"65535", WordFieldError::None, 65535},
      {"0", WordFieldError::None, 0},
      {"00042", WordFieldError::None, 42},  // leading zeros
      {"65536", WordFieldError::OutOfRange, 0},
      {"99999", WordFieldError::OutOfRange, 0},
      {"000042", WordFieldError::OutOfRange, 0},  // six characters, checked before the digits
      {"", WordFieldError::OutOfRange, 0},
      {"-7", WordFieldError::NotPositive, 0},
      {"-", WordFieldError::NotPositive, 0},
      {"-70000", WordFieldError::OutOfRange, 0},  // too long wins over the sign
      {"7-", WordFieldError::InvalidNumber, 0},
      {"4a", WordFieldError::InvalidNumber, 0},
      {" 42", WordFieldError::InvalidNumber, 0},
      {"+42", WordFieldError::InvalidNumber, 0},
      {"1.5", WordFieldError::InvalidNumber, 0},
      // Three characters but six UTF-8 bytes: counted as characters, so "invalid", not "range".
      {"\xC3\xA9\xC3\xA9\xC3\xA9", WordFieldError::InvalidNumber, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const WordFieldResult r = ParseWordField(c.text);
    EXPECT_EQ(r.error, c.error);
    if (c.error == WordFieldError::None) {
      EXPECT_EQ(r.value, c.value);
    }
  }
}

TEST(ParseWordField, MessagesAreTheStringTableTexts) {
  // The number itself is pinned, so adding or reordering enumerators must leave OutOfRange at 101.
  EXPECT_EQ(static_cast<int>(WordFieldError::OutOfRange), 101);
  EXPECT_EQ(WordFieldMessage(WordFieldError::OutOfRange),
            "Number must be in the range of 0 to 65535");
  EXPECT_EQ(WordFieldMessage(WordFieldError::NotPositive), "Number must be positive");
  EXPECT_EQ(WordFieldMessage(WordFieldError::InvalidNumber), "Invalid number");
  EXPECT_TRUE(WordFieldMessage(WordFieldError::None).empty());
}

}  // namespace
}  // namespace quorvel
