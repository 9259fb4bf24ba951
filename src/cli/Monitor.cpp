
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "chart/ChannelCatalogue.h"
#include "chart/MeasureChannel.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "doc/QuorvelDoc.h"
#include "platform/Platform.h"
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
// The table on a terminal: its size when the terminal does not say, and what each row keeps.
constexpr int kFallbackColumns = 80;
constexpr int kFallbackRows = 24;
constexpr std::size_t kMinNameWidth = 4;
constexpr std::size_t kValueWidth = 10;

// The catalogue's name, or the id ("0x2A10") of a channel the catalogue does not know.
std::string DisplayName(const ChannelInfo& info) {
  if (info.name != kUnknownCatalogueText && !info.name.empty()) return info.name;
  char id[8];
  std::snprintf(id, sizeof id, "0x%04X", info.id);
  return id;
}

std::string Lower(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// A --channels entry names this channel: its id (0x2200, any case) or its name (any case).
bool Names(const std::string& entry, const ChannelInfo& info) {
  char id[8];
  std::snprintf(id, sizeof id, "0x%04x", info.id);
  return Lower(entry) == id || Lower(entry) == Lower(DisplayName(info));
}

// Characters a terminal shows for UTF-8 text (a unit such as "°C" takes two bytes for one).
std::size_t Shown(std::string_view text) {
  return std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// 'text' cut to 'width' shown characters, never inside a character.
std::string CutTo(std::string text, std::size_t width) {
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (shown++ == width) {
      text.resize(i);
      break;
    }
  }
  return text;
}

struct TerminalSize {
  int columns = kFallbackColumns;
  int rows = kFallbackRows;
};

TerminalSize SizeOfTerminal() {
  TerminalSize size;
  int columns = 0, rows = 0;
  if (platform::TerminalSize(columns, rows)) {
    size.columns = columns;
    size.rows = rows;
  }
  return size;
}

// One channel's samples as they arrive, in physical units, with their times.
struct Column {
  CMeasureChannel* channel;
  ChannelInfo info;
  std::string name;  // as shown: the catalogue's name, or the id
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

// The readout off a terminal: one line a second.
void WriteReadoutLine(double seconds, const std::vector<Column>& columns, std::ostream& out) {
  const std::string elapsed = FormatFixed(seconds, kElapsedDecimals);
  out << std::string(elapsed.size() < kElapsedWidth ? kElapsedWidth - elapsed.size() : 0, ' ')
      << elapsed << " s";
  for (const Column& c : columns) {
    out << "  " << c.name << ' ';
    if (c.seen)
      out << FormatGeneral(c.last, kReadoutDigits) << ' ' << c.info.unit;
    else
      out << '-';
  }
  out << std::endl;
}

// The readout as a table redrawn in place, one row per channel, cut to the terminal's width (a
// wrapped line would throw the redraw off) and to its height (a line scrolled off cannot be
// redrawn).
class TerminalTable {
 public:
  explicit TerminalTable(std::ostream& out) : out_(out) {}

  void Draw(double elapsed, const std::vector<Column>& columns) {
    const TerminalSize size = SizeOfTerminal();
    const std::size_t width = std::size_t(std::max(size.columns - 1, 20));
    const std::size_t fit = std::size_t(std::max(size.rows - 2, 1));
    std::vector<std::string> lines;
    lines.push_back(FormatFixed(elapsed, kElapsedDecimals) + " s");
    std::size_t nameWidth = kMinNameWidth;
    for (const Column& c : columns) nameWidth = std::max(nameWidth, Shown(c.name));
    const std::size_t unitWidth = 5;
    nameWidth = std::min(nameWidth, width > kValueWidth + unitWidth + 3
                                        ? width - kValueWidth - unitWidth - 3
                                        : kMinNameWidth);
    const std::size_t shown = columns.size() <= fit ? columns.size() : fit - 1;
    for (std::size_t i = 0; i < shown; ++i) {
      const Column& c = columns[i];
      std::string name = CutTo(c.name, nameWidth);
      name += std::string(nameWidth - Shown(name), ' ');
      const std::string value = c.seen ? FormatGeneral(c.last, kReadoutDigits) : "-";
      std::string line =
          name + " " +
          std::string(kValueWidth > value.size() ? kValueWidth - value.size() : 0, ' ') + value +
          (c.seen ? " " + c.info.unit : "");
      lines.push_back(CutTo(line, width));
    }
    if (shown < columns.size())
      lines.push_back(
          ("+" + std::to_string(columns.size() - shown) + " more channels (--channels chooses)")
              .substr(0, width));
    // Up to the first line of the last table, then every line anew, cleared to its end.
    if (drawn_ > 0) out_ << "\x1b[" << drawn_ << 'A';
    for (const std::string& line : lines) out_ << '\r' << line << "\x1b[K\n";
    for (std::size_t i = lines.size(); i < drawn_; ++i) out_ << "\r\x1b[K\n";
    drawn_ = std::max(drawn_, lines.size());
    out_ << std::flush;
  }

 private:
  std::ostream& out_;
  std::size_t drawn_ = 0;  // lines the last table took
};

}  // namespace

std::vector<std::string> SplitChannelList(std::string_view list) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(at, end - at);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front())))
      entry.remove_prefix(1);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back())))
      entry.remove_suffix(1);
    if (!entry.empty()) entries.emplace_back(entry);
    at = end + 1;
  }
  return entries;
}

int RunMonitor(CliSession& session, const MonitorRequest& request, std::ostream& out,
               std::ostream& data, std::ostream& err) {
  const double seconds = request.seconds;
  const std::string& csvPath = request.csvPath;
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
    std::string name = DisplayName(info);
    columns.push_back(
        {channel, std::move(info), std::move(name), CChannelReader(*channel), {}, 0, 0});
  }
  if (!request.channels.empty()) {
    std::vector<std::size_t> picked;
    for (const std::string& entry : request.channels) {
      const auto found = std::find_if(columns.begin(), columns.end(),
                                      [&](const Column& c) { return Names(entry, c.info); });
      if (found == columns.end()) {
        std::string names;
        for (const Column& c : columns) names += (names.empty() ? "" : ", ") + c.name;
        return Fail(
            err,
            "--channels: the device sends no channel '" + entry + "' (it sends: " + names + ")",
            exit_code::kUsage);
      }
      const auto index = std::size_t(found - columns.begin());
      if (std::find(picked.begin(), picked.end(), index) == picked.end()) picked.push_back(index);
    }
    std::vector<Column> chosen;
    for (std::size_t index : picked) chosen.push_back(std::move(columns[index]));
    columns = std::move(chosen);
  }

  // "-" is standard output, as for most tools; the readout then stays off it.
  const bool csvToOut = csvPath == "-";
  std::ofstream csvFile;
  std::ostream& csv = csvToOut ? data : csvFile;
  const bool writeCsv = !csvPath.empty();
  if (writeCsv) {
    if (!csvToOut) {
      csvFile.open(csvPath, std::ios::out | std::ios::trunc);
      if (!csvFile) return Fail(err, "cannot write " + csvPath, exit_code::kIoError);
    }
    csv << "time [s]";
    // The catalogue's names, as the export writes them: scripts read these columns by name.
    for (const Column& c : columns) csv << ',' << c.info.name << " [" << c.info.unit << ']';
    csv << '\n';
  }

  TerminalTable table(out);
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
      const double elapsed = (session.clock().NowMs() - start) / 1000.0;
      if (request.terminal)
        table.Draw(elapsed, columns);
      else
        WriteReadoutLine(elapsed, columns, out);
    }
    // Nobody reads what can no longer be written: a full disk or a closed pipe ends the run.
    if (!out || (csvToOut && !data))
      return Fail(err, "cannot write to standard output", exit_code::kIoError);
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
      if (!csv.flush()) return Fail(err, "cannot write to standard output", exit_code::kIoError);
    } else {
      csvFile.close();
      if (!csvFile) return Fail(err, "writing " + csvPath + " failed", exit_code::kIoError);
    }
  }
  return exit_code::kOk;
}

}  // namespace quorvel::cli
