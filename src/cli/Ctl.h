#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quorvel::cli {

// Runs one quorvelctl command line (without the program name); returns the exit code.
int RunCtl(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace quorvel::cli
