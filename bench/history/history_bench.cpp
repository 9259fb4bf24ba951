// The production record's costs on a station's SQLite file: appending one record through an open
// store (median of 10 000, each timed), a whole job's record as quorvelctl writes it (open,
// append, close), and "quorvelctl history --serial S" over 1 000 000 records.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/HistoryCli.h"
#include "history/HistoryLog.h"
#include "history/HistoryStore.h"

namespace quorvel::history {
namespace {

constexpr int kAppends = 10000;
constexpr int kRecords = 1000000;
// Gives 1,000,000 / 4 = 250,000 devices, so a query for one serial matches four rows.
constexpr int kRecordsPerDevice = 4;

// A folder of its own for the run, also the data folder quorvelctl history reads.
const std::filesystem::path& Folder() {
  // A function-local static, so the folder is made and XDG_DATA_HOME set on the first call only.
  // Anything that resolves the data folder through that variable has to run after this call.
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-history-bench-XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX in place, which is why the pattern is a
    // mutable string and not a const path.
    std::filesystem::path made = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", made.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Folder(), ec);
    });
    return made;
  }();
  return folder;
}

// Only the two serials vary between records: 7 gives "USB7" and "7". Everything else is constant,
// so each append writes a row of nearly the same size.
Record Sample(int serial) {
  Record r;
  r.operation = Operation::Flash;
  r.port = "1-2.3";
  r.usbSerial = "USB" + std::to_string(serial);
  r.family = "VOQ";
  r.type = "3";
  r.deviceSerial = std::to_string(serial);
  r.controllerId = "00112233445566778899AABB";
  r.versionBefore = "1.4";
  r.versionAfter = "1.5";
  r.filePath = "/srv/firmware/VOQ/VOQ_V1_5.hex";
  r.fileSize = 123456;
  r.fileCrc32 = 0xDEADBEEF;
  r.target = "main";
  r.result = Result::Ok;
  r.durationMs = 21000;
  return r;
}

void BM_HistoryAppend(benchmark::State& state) {
  const std::string path = (Folder() / "append.sqlite").string();
  std::string notice, error;
  auto store = HistoryStore::OpenLocal(path, notice, error);
  if (!store) return state.SkipWithError(error.c_str());
  std::vector<double> ms;
  // Matches the fixed iteration count below, so the vector never reallocates during the run.
  ms.reserve(kAppends);
  int n = 0;
  for (auto _ : state) {
    Record r = Sample(n++);
    // Timed by hand because the library reports only a mean over the loop; single durations are
    // needed for the median and the 99th percentile. Building the record stays outside the
    // interval.
    const auto start = std::chrono::steady_clock::now();
    const bool ok = store->Append(r, error);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (!ok) return state.SkipWithError(error.c_str());
  }
  std::sort(ms.begin(), ms.end());
  // With 10,000 sorted values this is index 5000, and the 99th percentile below is index 9900.
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}
BENCHMARK(BM_HistoryAppend)->Iterations(kAppends)->Unit(benchmark::kMillisecond);

void BM_HistoryRecordJob(benchmark::State& state) {
  const Destination here{.localPath = (Folder() / "jobs.sqlite").string()};
  int n = 0;
  for (auto _ : state) {
    // An empty notice counts as success; any text ends the run and becomes its error message.
    const std::string notice = RecordJob(Sample(n++), here);
    if (!notice.empty()) return state.SkipWithError(notice.c_str());
  }
}
BENCHMARK(BM_HistoryRecordJob)->Iterations(1000)->Unit(benchmark::kMillisecond);

// The station's own file, filled once with a million records of 250 000 devices.
bool FillMillion(std::string& error) {
  const std::string path = DefaultDatabasePath();
  std::string notice;
  // The store is opened and dropped at once: the INSERT below needs the history table, and no
  // statement here creates it.
  if (!HistoryStore::OpenLocal(path, notice, error)) return false;
  const QString name = QStringLiteral("bench-fill");
  bool ok = true;
  {
    // The connection and the query live in this inner block because Qt requires both to be gone
    // before removeDatabase is called for their name.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(QString::fromStdString(path));
    // One transaction around all the inserts; otherwise SQLite would commit each of the million
    // rows separately.
    ok = db.open() && db.transaction();
    QSqlQuery q(db);
    ok = ok && q.prepare(QStringLiteral(
                   "INSERT INTO history (record_id, time_utc, station, os_user, operation, port, "
                   "usb_serial, family, device_type, device_serial, controller_id, version_before, "
                   "version_after, file_path, file_size, file_crc32, target, result, reason, "
                   "duration_ms) VALUES (?, ?, 'station-1', 'tech', 'flash', '1-2.3', ?, 'VOQ', "
                   "'3', ?, '00112233445566778899AABB', '1.4', '1.5', "
                   "'/srv/firmware/VOQ/VOQ_V1_5.hex', 123456, 'DEADBEEF', 'main', 'ok', '', "
                   "21000)"));
    const int devices = kRecords / kRecordsPerDevice;
    for (int i = 0; ok && i < kRecords; ++i) {
      // Serials run from 3000000 to 3249999 and then start over, so records 0, 250000, 500000 and
      // 750000 share serial 3000000 and one device's rows lie far apart in the table.
      const int serial = 3000000 + i % devices;
      // Spread over a year, one record every 30 s.
      const QString time = QDateTime::fromSecsSinceEpoch(1767225600 + 30LL * i, QTimeZone::utc())
                               .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000Z"));
      // Values bind by position, so these four calls must keep the order of the question marks:
      // record_id, time_utc, usb_serial, device_serial.
      q.addBindValue(QStringLiteral("bench-%1").arg(i));
      q.addBindValue(time);
      q.addBindValue(QStringLiteral("USB%1").arg(serial));
      q.addBindValue(QString::number(serial));
      ok = q.exec();
    }
    if (!ok) error = q.lastError().text().toStdString();
    ok = ok && db.commit();
  }
  QSqlDatabase::removeDatabase(name);
  return ok;
}

void BM_HistoryBySerialOfAMillion(benchmark::State& state) {
  static std::string fillError;
  // Static, because the library may call this function several times while it settles on an
  // iteration count, and the fill must happen once. The comma operator runs Folder() first, so
  // DefaultDatabasePath() sees the new XDG_DATA_HOME.
  static const bool filled = (Folder(), FillMillion(fillError));
  if (!filled) return state.SkipWithError(fillError.c_str());
  int n = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    // Steps through the serials in strides of 7919, so successive queries hit distant devices:
    // 3000000, 3007919, and at n = 32 it wraps to 3003408. The stride shares no factor with
    // 250,000, so no serial repeats before all have been used.
    const std::string serial = std::to_string(3000000 + (n++ * 7919) % (kRecords / 4));
    if (cli::RunHistory({}, serial, false, out, err) != 0)
      return state.SkipWithError(err.str().c_str());
    const std::string text = out.str();
    // Counts every newline of the output and keeps only the last query's figure.
    lines = std::size_t(std::count(text.begin(), text.end(), '\n'));
  }
  state.counters["rows"] = double(lines);
}
BENCHMARK(BM_HistoryBySerialOfAMillion)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::history
