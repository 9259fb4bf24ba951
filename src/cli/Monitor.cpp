#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "chart/MeasureChannel.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "doc/QuorvelDoc.h"
#include "protocol/MessageCatalogue.h"
#include "text/NumberText.h"

namespace quorvel::cli {
namespace {

constexpr std::uint64_t kTickMs = 100;              // the chart's poll period
constexpr std::uint64_t kDescriptionWaitMs = 3000;  // for all announced channels
constexpr std::uint64_t kReadoutPeriodMs = 1000;
constexpr double kSameInstant = 1e-9;  // seconds
// Number texts: "%.6f" times and "%.6g" values in the CSV, "%6.1f" seconds and "%.4g" readouts.
constexpr int kTimeDecimals = 6;
constexpr int kCsvValueDigits = 6;
constexpr int kElapsedDecimals = 1;
constexpr std::size_t kElapsedWidth = 6;
constexpr int kReadoutDigits = 4;

// One channel's samples as they arrive, in physical units, with their times.
struct Column {
  CMeasureChannel* channel;
  ChannelInfo info;
  CChannelReader reader;
  std::vector<double> pending;  // values not yet written
  std::int64_t written = 0;     // index of pending.front()
  double last = 0;              // newest value, for the readout
  bool seen = false;            // 'last' holds a sample: until then the readout shows "-"

  double Time(std::int64_t k) const { return static_cast<double>(k) / info.rate; }
  double Scale() const { return info.fullScale / 4095.0; }
  void Fetch() {
    const SampleSlot* run = nullptr;
    while (int n = reader.ReadRun(run))
      for (int i = 0; i < n; ++i) {
        pending.push_back(last = run[i] * Scale());
        seen = true;
      }
  }
  double NextTime() const {
    return pending.empty() ? std::numeric_limits<double>::infinity() : Time(written);
  }
  // Time up to which this channel is complete.
  double Horizon() const { return Time(written + static_cast<std::int64_t>(pending.size())); }
};

// Writes rows in time order: one row per instant at which any channel has a sample; a channel
// without a sample at that instant leaves its cell empty. Rows are written only up to the time all
// channels have reached, so a slower channel's late sample never goes into an earlier row.
void WriteRows(std::vector<Column>& columns, std::ostream& csv, bool flush) {
  double horizon = std::numeric_limits<double>::infinity();
  if (!flush)
    for (const Column& c : columns) horizon = std::min(horizon, c.Horizon());
  std::vector<std::size_t> consumed(columns.size(), 0);
  for (;;) {
    double t = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (consumed[i] < columns[i].pending.size())
        t = std::min(t, columns[i].Time(columns[i].written + std::int64_t(consumed[i])));
    if (!std::isfinite(t) || t >= horizon) break;
    csv << FormatFixed(t, kTimeDecimals);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      csv << ',';
      Column& c = columns[i];
      if (consumed[i] < c.pending.size() &&
          std::abs(c.Time(c.written + std::int64_t(consumed[i])) - t) < kSameInstant) {
        csv << FormatGeneral(c.pending[consumed[i]++], kCsvValueDigits);
      }
    }
    csv << '\n';
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i].pending.erase(columns[i].pending.begin(),
                             columns[i].pending.begin() + std::ptrdiff_t(consumed[i]));
    columns[i].written += std::int64_t(consumed[i]);
  }
}

}  // namespace

int RunMonitor(CliSession& session, double seconds, const std::string& csvPath, std::ostream& out,
               std::ostream& err) {
  CQuorvelDoc& doc = *session.document();
  CUsbLink& link = session.link();
  link.Send(HeaderWord0(2, msg::kChannels), HeaderWord1(MessageKind::Record, 0));

  const std::uint64_t askedAt = session.clock().NowMs();
  while (doc.ChannelCount() < doc.announcedChannelCount.load() ||
         doc.announcedChannelCount.load() == 0xFFFF) {
    if (session.deviceLost() || session.clock().NowMs() - askedAt > kDescriptionWaitMs) {
      return session.deviceLost()
                 ? Fail(err, "device gone", exit_code::kNoDevice)
                 : Fail(err, "the device did not describe its channels", exit_code::kFailed);
    }
    session.Pump(10);
  }

  std::vector<Column> columns;
  for (CMeasureChannel* channel : doc.Channels()) {
    ChannelInfo info = channel->Info();
    if (info.rate <= 0.5f) continue;  // a channel without samples has no column
    columns.push_back({channel, std::move(info), CChannelReader(*channel), {}, 0, 0});
  }

  // "-" is standard output, as for most tools; the readout then stays off it.
  const bool csvToOut = csvPath == "-";
  std::ofstream csvFile;
  std::ostream& csv = csvToOut ? out : csvFile;
  const bool writeCsv = !csvPath.empty();
  if (writeCsv) {
    if (!csvToOut) {
      csvFile.open(csvPath, std::ios::out | std::ios::trunc);
      if (!csvFile) return Fail(err, "cannot write " + csvPath, exit_code::kIoError);
    }
    csv << "time [s]";
    for (const Column& c : columns) csv << ',' << c.info.name << " [" << c.info.unit << ']';
    csv << '\n';
  }

  const std::uint64_t start = session.clock().NowMs();
  std::uint64_t nextReadout = start + kReadoutPeriodMs;
  while (session.clock().NowMs() - start < static_cast<std::uint64_t>(seconds * 1000.0)) {
    link.Send(HeaderWord0(2, msg::kChannels), HeaderWord1(MessageKind::Transfer, 0));
    link.Send(HeaderWord0(2, msg::kStatus), HeaderWord1(MessageKind::Query, 0));
    session.Pump(kTickMs);
    if (session.deviceLost()) return Fail(err, "device gone", exit_code::kNoDevice);
    for (Column& c : columns) c.Fetch();
    if (session.clock().NowMs() >= nextReadout && !csvToOut) {
      nextReadout += kReadoutPeriodMs;
      const std::string elapsed =
          FormatFixed((session.clock().NowMs() - start) / 1000.0, kElapsedDecimals);
      out << std::string(elapsed.size() < kElapsedWidth ? kElapsedWidth - elapsed.size() : 0, ' ')
          << elapsed << " s";
      for (const Column& c : columns) {
        out << "  " << c.info.name << ' ';
        if (c.seen)
          out << FormatGeneral(c.last, kReadoutDigits) << ' ' << c.info.unit;
        else
          out << '-';
      }
      out << std::endl;
    }
    // Nobody reads what can no longer be written: a full disk or a closed pipe ends the run.
    if (!out) return Fail(err, "cannot write to standard output", exit_code::kIoError);
    if (writeCsv) {
      WriteRows(columns, csv, false);
    } else {
      for (Column& c : columns) {
        c.written += std::int64_t(c.pending.size());
        c.pending.clear();
      }
    }
  }
  if (writeCsv) {
    WriteRows(columns, csv, true);
    if (csvToOut) {
      csv.flush();
    } else {
      csvFile.close();
      if (!csvFile) return Fail(err, "writing " + csvPath + " failed", exit_code::kIoError);
    }
  }
  return exit_code::kOk;
}

}  // namespace quorvel::cli
