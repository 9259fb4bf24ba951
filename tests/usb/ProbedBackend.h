// LibusbBackend as the tests use it: a device seen for the first time is found in the same call,
// as the next poll would find it. (A poll itself waits only a few milliseconds for the descriptors
// of a device it has not asked before.)
#pragma once

#include <chrono>
#include <utility>

#include "usb/LibusbBackend.h"

namespace quorvel::testing {

inline constexpr std::chrono::milliseconds kProbeLimit{5000};

template <class Backend>
UsbOpenResult OpenProbed(Backend&& backend, UsbInterface which) {
  UsbOpenResult r = backend.Open(which);
  if (r.device) return r;
  backend.AwaitProbes(kProbeLimit);
  return backend.Open(which);
}

class ProbedLibusbBackend final : public UsbBackend {
 public:
  explicit ProbedLibusbBackend(LibusbSettings settings = {}) : backend_(std::move(settings)) {}
  UsbOpenResult Open(UsbInterface which) override { return OpenProbed(backend_, which); }
  LibusbBackend& real() { return backend_; }

 private:
  LibusbBackend backend_;
};

}  // namespace quorvel::testing
