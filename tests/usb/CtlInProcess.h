// quorvelctl's commands run inside the test process, so that they reach the mock bus.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/Ctl.h"

namespace quorvel::testing {

struct CtlRun {
  int exitCode;
  std::string out, err;
};

inline CtlRun Ctl(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out, err;
  const int code = cli::RunCtl(std::move(args), in, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace quorvel::testing
