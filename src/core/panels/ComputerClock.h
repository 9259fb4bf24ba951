// The computer's clock and time zone: what the panels read to show the computer's time and to
// set a device's clock. One interface for every panel, injected so that tests fix both.
#pragma once

#include <cstdint>

namespace quorvel {

// Calendar time as a clock shows it.
struct CalendarTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};
CalendarTime UtcCalendar(std::int64_t utcSeconds);  // seconds since 1970-01-01 00:00:00 UTC

// The computer's clock and time zone, injected so that tests fix both.
class ComputerClock {
 public:
  virtual ~ComputerClock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t Now() const = 0;
  // The local calendar time of 't', with the computer's time-zone and daylight rules.
  virtual CalendarTime Local(std::int64_t utcSeconds) const = 0;
  // The standard bias B in minutes, UTC = local standard time + B (daylight saving not included).
  virtual int StandardBiasMinutes() const = 0;
};

// A computer in a zone with fixed biases; local time = UTC - (standard + daylight bias).
class FixedZoneClock final : public ComputerClock {
 public:
  FixedZoneClock(std::int64_t now, int standardBiasMinutes, int daylightBiasMinutes = 0)
      : now_(now), standardBias_(standardBiasMinutes), daylightBias_(daylightBiasMinutes) {}
  std::int64_t Now() const override { return now_; }
  CalendarTime Local(std::int64_t utcSeconds) const override;
  int StandardBiasMinutes() const override { return standardBias_; }
  void SetNow(std::int64_t now) { now_ = now; }

 private:
  std::int64_t now_;
  int standardBias_;
  int daylightBias_;
};

}  // namespace quorvel
