// Reads arbitrary bytes as a measurement file for the viewer: the index reads no byte outside the
// input, agrees with the report on what it counts, and its column ranges and cursor values come
// from the samples (12-bit) whatever range and width they are asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "measure/UploadReport.h"
#include "viewer/MeasurementIndex.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  if (size < 5) return 0;
  // The first bytes pick the view: a share of the time span each for its ends, and a width.
  const double a = data[0] / 255.0, b = data[1] / 255.0;
  const int columns = 1 + (data[2] | data[3] << 8) % 4000;
  // A copy of exactly the file's bytes, so reading past them is caught.
  const std::vector<std::uint8_t> file(data + 4, data + size);

  const CMeasurementIndex index(file);
  const ReportData report = ReadReportData(file);
  Check(index.Report().error == report.error);
  Check(index.Report().totalSamples == report.totalSamples);
  Check(index.StopOffset() <= file.size());

  const double span = index.TimeEnd() - index.TimeStart();
  const double from = index.TimeStart() + span * (a < b ? a : b) - 1.0;
  const double to = index.TimeStart() + span * (a < b ? b : a) + 1.0;
  std::vector<ColumnRange> ranges;
  for (const ViewerChannel& channel : index.Channels()) {
    index.ColumnRanges(channel, from, to, columns, ranges);
    Check(ranges.size() == static_cast<std::size_t>(columns));
    for (const ColumnRange& r : ranges) Check(!r.any || (r.low <= r.high && r.high <= 0x0FFF));
    const auto value = index.SampleAt(channel, (from + to) / 2, span);
    Check(!value || *value <= 0x0FFF);
  }
  return 0;
}
