// What both systems do alike, on top of the calls each implements.
#include "platform/Platform.h"

#include <cerrno>
#include <string>

namespace quorvel::platform {

int CreateBeside(const std::string& target, std::string& temp) {
  int fd = -1;
  for (int i = 0; i < 100 && fd < 0; ++i) {
    temp = target + ".part" + std::to_string(ProcessId()) + "-" + std::to_string(i);
    fd = CreateNewFile(temp);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

}  // namespace quorvel::platform
