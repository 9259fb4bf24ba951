/*
 * Turns an edit's text into a 16-bit number or the one error that explains the refusal. Length is
 * checked first, then each character, then the value, and the first failure decides the message.
 */
#include "panels/ParseWordField.h"

#include <algorithm>

namespace quorvel {
namespace {

constexpr std::size_t kMaxDigits = 5;  // "65535"
constexpr std::uint32_t kMaxWord = 0xFFFF;

// Counts UTF-8 characters: every byte that does not continue a multi-byte sequence starts one.
std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  }));
}

// Unlike std::isdigit, this is also defined for negative char values, as in non-ASCII text.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

struct WordFieldText {
  WordFieldError error;
  std::string_view text;
};
constexpr WordFieldText kMessages[] = {
    {WordFieldError::OutOfRange, "Number must be in the range of 0 to 65535"},
    {WordFieldError::NotPositive, "Number must be positive"},
    {WordFieldError::InvalidNumber, "Invalid number"},
};

}  // namespace

WordFieldResult ParseWordField(std::string_view text) {
  // At most five digits remain after this, so the sum below cannot overflow. It also makes
  // "-12345" out of range, not "not positive".
  if (text.empty() || CharacterCount(text) > kMaxDigits) return {WordFieldError::OutOfRange};
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsDigit(c))
      return {i == 0 && c == '-' ? WordFieldError::NotPositive : WordFieldError::InvalidNumber};
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > kMaxWord) return {WordFieldError::OutOfRange};
  return {WordFieldError::None, static_cast<std::uint16_t>(value)};
}

std::string_view WordFieldMessage(WordFieldError error) {
  // None has no row and gives an empty text.
  for (const auto& m : kMessages)
    if (m.error == error) return m.text;
  return {};
}

}  // namespace quorvel
