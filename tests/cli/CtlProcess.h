// quorvelctl as its own process from the build folder, started through the shell as a script
// starts it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvel::testing {

struct CtlRun {
  int exitCode = -1;
  std::string out, err;
};

inline std::string CtlProgram() {
  const char* bin = std::getenv("QUORVEL_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/quorvelctl";
}

// Runs a shell command line: its standard output, and its exit code (-1 if it did not exit).
inline CtlRun RunCapturing(const std::string& command) {
  CtlRun r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace quorvel::testing
