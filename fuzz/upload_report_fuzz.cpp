// Reads arbitrary bytes as a measurement file: the report and the CSV export read no byte outside
// the input, and reading the file in pieces (as from the file buffer) gives the same report as
// reading it whole.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>

#include "measure/MeasurementExport.h"
#include "measure/UploadReport.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  if (size == 0) return 0;
  // The first byte picks the piece size of the second reading.
  const std::size_t piece = 1 + data[0] % 37;
  const std::span<const std::uint8_t> file(data + 1, size - 1);

  const ReportData whole = ReadReportData(file);
  const std::string text = FormatUploadReport(whole);
  Check(text.size() >= 2 && text.ends_with("\r\n"));

  ReportReader reader;
  std::vector<std::uint8_t> held;
  for (std::size_t at = 0; at < file.size() && !reader.Stopped(); at += piece) {
    const auto chunk = file.subspan(at, std::min(piece, file.size() - at));
    held.insert(held.end(), chunk.begin(), chunk.end());
    const std::size_t used = reader.Feed(held);
    Check(used <= held.size());
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(used));
  }
  reader.Finish(reader.Stopped() ? 0 : held.size());
  Check(FormatUploadReport(reader.Data()) == text);

  std::ostringstream csv;
  const ExportOutcome out = ExportMeasurementCsv(file, csv);
  Check(out.samples <= whole.totalSamples);
  Check(out.error == whole.error);
  return 0;
}
