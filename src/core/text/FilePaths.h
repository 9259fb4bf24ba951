// Questions about file names that every command and dialog writing a file asks.
#pragma once

#include <string>

namespace quorvel {

// Whether both names lead to the same existing file (also through symbolic or hard links), so
// writing one would destroy the other. False when either does not exist.
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace quorvel
