/*
 * Converts UTC seconds to calendar time, directly or shifted by a fixed zone's biases.
 */
#include "panels/ComputerClock.h"

#include <chrono>

namespace quorvel {
namespace {
constexpr int kSecondsPerMinute = 60;
}  // namespace

CalendarTime UtcCalendar(std::int64_t utcSeconds) {
  using namespace std::chrono;
  const sys_seconds at{seconds{utcSeconds}};
  // Rounds down, not toward zero, so times before 1970 work: second -1 is 23:59:59 on 31 December
  // 1969.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          static_cast<int>(time.seconds().count())};
}

CalendarTime FixedZoneClock::Local(std::int64_t utcSeconds) const {
  // Biases of -60 and -60 add 7200 seconds, so 12:00 UTC shows as 14:00.
  return UtcCalendar(utcSeconds - std::int64_t{standardBias_ + daylightBias_} * kSecondsPerMinute);
}

}  // namespace quorvel
