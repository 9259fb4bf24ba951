#include "cli/CliSession.h"

namespace quorvel::cli {

std::unique_ptr<UsbBackend> MakeUsbBackend(const DeviceOptions&, std::string& error) {
  error = "this build has no USB backend; use --simulate FAMILY";
  return nullptr;
}

}  // namespace quorvel::cli
