#pragma once

#include "panels/ComputerClock.h"

namespace quorvel {

// The computer's clock and time zone as Qt sees them.
class SystemComputerClock final : public ComputerClock {
 public:
  static const SystemComputerClock& Instance();
  std::int64_t Now() const override;
  CalendarTime Local(std::int64_t utcSeconds) const override;
  int StandardBiasMinutes() const override;
};

}  // namespace quorvel
