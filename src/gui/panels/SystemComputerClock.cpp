/*
 * Answers the panels' clock questions from Qt: the current UTC seconds, the local calendar fields
 * of such a time, and the zone's standard bias.
 */
#include "gui/panels/SystemComputerClock.h"

#include <QDateTime>
#include <QTimeZone>

namespace quorvel {

const SystemComputerClock& SystemComputerClock::Instance() {
  static const SystemComputerClock clock;
  return clock;
}

std::int64_t SystemComputerClock::Now() const {
  return QDateTime::currentSecsSinceEpoch();
}

CalendarTime SystemComputerClock::Local(std::int64_t utcSeconds) const {
  const QDateTime local = QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::LocalTime);
  const QDate d = local.date();
  const QTime t = local.time();
  return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

int SystemComputerClock::StandardBiasMinutes() const {
  // Qt gives the standard offset east of UTC in seconds; the bias counts minutes west.
  constexpr int kSecondsPerMinute = 60;
  const QTimeZone zone = QTimeZone::systemTimeZone();
  // Daylight saving is left out: a zone one hour east of UTC gives 3600 seconds, hence -60, in
  // summer as in winter.
  return -zone.standardTimeOffset(QDateTime::currentDateTimeUtc()) / kSecondsPerMinute;
}

}  // namespace quorvel
