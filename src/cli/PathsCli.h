// quorvelctl paths [--json] (needs the settings library).
#pragma once

#include <iosfwd>

namespace quorvel::cli {

// Prints each folder setting: key, present / missing / no-firmware, and the folder a reader
// uses, "(default)" when nothing is stored; with 'json' the same as an array of objects.
int RunPaths(bool json, std::ostream& out);

}  // namespace quorvel::cli
