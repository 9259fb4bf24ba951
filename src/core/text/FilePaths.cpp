#include "text/FilePaths.h"

#include <filesystem>
#include <system_error>

namespace quorvel {

namespace {
// The names are UTF-8: said so, as Windows would read a plain string in its ANSI code page.
std::filesystem::path Utf8Path(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(Utf8Path(a), Utf8Path(b), ec);
  return !ec && same;
}

}  // namespace quorvel
