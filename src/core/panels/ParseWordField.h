// The check every numeric edit field of the control panels applies when it is left: the text must
// be a decimal number from 0 to 65535. The panel shows the message of a failure; this function
// only decides which one.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

// Failures, numbered as their texts in the string table.
enum class WordFieldError : std::uint8_t {
  None = 0,
  OutOfRange = 101,     // "Number must be in the range of 0 to 65535"
  NotPositive = 102,    // "Number must be positive"
  InvalidNumber = 103,  // "Invalid number"
};

struct WordFieldResult {
  WordFieldError error = WordFieldError::None;
  std::uint16_t value = 0;  // valid only when ok()
  bool ok() const { return error == WordFieldError::None; }
};

// 'text' is UTF-8; its length is counted in characters. In order: an empty text or one longer than
// five characters is out of range; the first character that is not a decimal digit decides
// between "not positive" (a leading '-') and "invalid"; a value above 65535 is out of range.
// Leading zeros are allowed ("00042" is 42).
WordFieldResult ParseWordField(std::string_view text);

// The message text of a failure; empty for None.
std::string_view WordFieldMessage(WordFieldError error);

}  // namespace quorvel
