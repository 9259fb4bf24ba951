// A measurement file as CSV for spreadsheets and scripts: one row per sample time, a time column
// in seconds and one column per channel in its physical unit (full scale x raw / 4095).
#pragma once

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "measure/UploadReport.h"

namespace quorvel {

struct ExportOutcome {
  std::size_t rows = 0;
  std::size_t columns = 0;                // channel columns
  std::int64_t samples = 0;               // samples written
  std::int64_t unassigned = 0;            // sample records of no channel in the file
  ReportError error = ReportError::None;  // where reading stopped early
  // Channels left out for a rate outside kMinChannelRate..kMaxChannelRate (their samples count as
  // unassigned): id and rate.
  std::vector<std::pair<std::uint16_t, float>> refusedRates;
};

// Sample k of a channel after a sequence record lies k / rate seconds after the sequence's start;
// the time column counts from the first sequence (or from 0 when the file has none). Only samples
// from 'fromSeconds' to 'toSeconds' on that time column are written.
ExportOutcome ExportMeasurementCsv(std::span<const std::uint8_t> file, std::ostream& csv,
                                   double fromSeconds = -HUGE_VAL, double toSeconds = HUGE_VAL);

// The GMT start of a sequence record as seconds since 1970 (month and day clamped to the calendar).
std::int64_t SequenceUnixSeconds(const ReportSequence& sequence);

}  // namespace quorvel
