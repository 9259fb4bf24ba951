#include "text/FilePaths.h"

#include <filesystem>
#include <system_error>

namespace quorvel {

bool IsSameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace quorvel
