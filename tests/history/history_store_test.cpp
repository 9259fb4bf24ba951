// The station's SQLite database as quorvelctl and the GUI use it: records round trip, the filters
// of "history", schema migration from the first version, the file's mode, a damaged file set
// aside, and two processes writing at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "history/HistoryFixture.h"
#include "history/HistoryLog.h"
#include "history/HistoryStore.h"

namespace quorvel::history {
namespace {

using testing::SampleRecord;
using testing::TempFolder;

std::vector<std::string> Serials(const std::vector<Record>& records) {
  std::vector<std::string> serials;
  for (const Record& r : records) serials.push_back(r.deviceSerial + "@" + r.timeUtc.substr(0, 10));
  return serials;
}

std::unique_ptr<HistoryStore> Open(const std::string& path) {
  std::string notice, error;
  auto store = HistoryStore::OpenLocal(path, notice, error);
  EXPECT_TRUE(store) << error;
  EXPECT_EQ(notice, "");
  return store;
}

TEST(HistoryStore, RecordRoundTripsWithEveryField) {
  TempFolder dir;
  auto store = Open(dir / "h.sqlite");
  Record written = SampleRecord("3000789", "2026-12-01T10:00:00.000Z", Result::Failed);
  written.fileCrc32 = 0x0000ABCD;  // leading zeros kept
  std::string error;
  ASSERT_TRUE(store->Append(written, error)) << error;
  EXPECT_EQ(written.recordId.size(), 36u);

  Record sparse;  // a job that ended before anything was known
  sparse.operation = Operation::Erase;
  sparse.result = Result::Cancelled;
  ASSERT_TRUE(store->Append(sparse, error)) << error;
  EXPECT_FALSE(sparse.timeUtc.empty());
  EXPECT_FALSE(sparse.station.empty());

  std::vector<Record> read;
  ASSERT_TRUE(store->Query({}, read, error)) << error;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].operation, Operation::Erase);  // newest first
  EXPECT_FALSE(read[0].fileSize);
  EXPECT_FALSE(read[0].fileCrc32);
  EXPECT_EQ(read[0].result, Result::Cancelled);
  EXPECT_EQ(JsonLine(read[1]), JsonLine(written));
  EXPECT_EQ(read[1].recordId, written.recordId);
}

TEST(HistoryStore, FiltersKeepTheirRecordsNewestFirst) {
  TempFolder dir;
  auto store = Open(dir / "h.sqlite");
  std::string error;
  for (Record r : {SampleRecord("100", "2026-12-01T08:00:00.000Z"),
                   SampleRecord("200", "2026-12-02T23:59:59.999Z", Result::Failed),
                   SampleRecord("100", "2026-12-03T00:00:00.000Z", Result::Cancelled),
                   SampleRecord("300", "2026-12-04T12:00:00.000Z")}) {
    if (r.deviceSerial == "300") r.family = "PALVA Motion";
    ASSERT_TRUE(store->Append(r, error)) << error;
  }
  struct Case {
    const char* name;
    Filter filter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"all", {}, {"300@2026-12-04", "100@2026-12-03", "200@2026-12-02", "100@2026-12-01"}},
      {"serial", {.serial = "100"}, {"100@2026-12-03", "100@2026-12-01"}},
      {"usb serial string", {.serial = "USB200"}, {"200@2026-12-02"}},
      {"family ignores case", {.family = "palva motion"}, {"300@2026-12-04"}},
      {"until a date takes its whole day",
       {.until = "2026-12-02"},
       {"200@2026-12-02", "100@2026-12-01"}},
      {"since a date from its midnight",
       {.since = "2026-12-03"},
       {"300@2026-12-04", "100@2026-12-03"}},
      {"since a time with offset", {.since = "2026-12-04T13:00:00+02:00"}, {"300@2026-12-04"}},
      {"failed is not cancelled", {.result = Result::Failed}, {"200@2026-12-02"}},
      {"ok", {.result = Result::Ok}, {"300@2026-12-04", "100@2026-12-01"}},
      {"limit", {.limit = 1}, {"300@2026-12-04"}},
      {"combined", {.serial = "100", .until = "2026-12-02T00:00:00"}, {"100@2026-12-01"}},
  };
  for (const Case& c : cases) {
    std::vector<Record> read;
    ASSERT_TRUE(store->Query(c.filter, read, error)) << c.name << ": " << error;
    EXPECT_EQ(Serials(read), c.expected) << c.name;
  }
  std::vector<Record> read;
  EXPECT_FALSE(store->Query({.since = "12/01/2026"}, read, error));
  EXPECT_NE(error.find("12/01/2026"), std::string::npos) << error;
}

TEST(HistoryStore, MigratesADatabaseOfTheFirstSchema) {
  TempFolder dir;
  const std::string path = dir / "h.sqlite";
  {
    // The first schema as it was released, with one record in it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
    db.setDatabaseName(QString::fromStdString(path));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    for (const char* sql : {
             "CREATE TABLE schema_version (version INTEGER NOT NULL)",
             "INSERT INTO schema_version VALUES (1)",
             "CREATE TABLE history (id INTEGER PRIMARY KEY, record_id TEXT NOT NULL UNIQUE, "
             "time_utc TEXT NOT NULL, station TEXT NOT NULL, os_user TEXT NOT NULL, operation TEXT "
             "NOT NULL, port TEXT NOT NULL, usb_serial TEXT NOT NULL, family TEXT NOT NULL, "
             "device_type TEXT NOT NULL, device_serial TEXT NOT NULL, controller_id TEXT NOT NULL, "
             "version_before TEXT NOT NULL, version_after TEXT NOT NULL, file_path TEXT NOT NULL, "
             "file_size BIGINT, file_crc32 TEXT, target TEXT NOT NULL, result TEXT NOT NULL, "
             "reason TEXT NOT NULL, duration_ms BIGINT NOT NULL)",
             "CREATE INDEX history_serial_time ON history (device_serial, time_utc)",
             "INSERT INTO history VALUES (1, 'old-id', '2025-01-01T00:00:00.000Z', 'st', 'u', "
             "'upload', 'p', 'USB9', 'VOQ', '3', '9', 'c', '1.0', '1.0', '/m/a.mts', NULL, NULL, "
             "'', 'ok', '', 1500)",
         })
      ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
  }
  QSqlDatabase::removeDatabase(QStringLiteral("v1"));

  auto store = Open(path);
  EXPECT_EQ(store->SchemaVersion(), LatestSchemaVersion());
  std::vector<Record> read;
  std::string error;
  ASSERT_TRUE(store->Query({.serial = "USB9"}, read, error)) << error;
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].operation, Operation::Upload);
  EXPECT_EQ(read[0].filePath, "/m/a.mts");
  std::vector<std::pair<std::int64_t, Record>> unsent;
  ASSERT_TRUE(store->Unsent(unsent, error));
  EXPECT_TRUE(unsent.empty()) << "a record of the first schema was never meant for a line";
  Record next = SampleRecord("9", "2025-01-02T00:00:00.000Z");
  ASSERT_TRUE(store->Append(next, error)) << error;
  store.reset();
  // Opening again migrates nothing twice.
  EXPECT_EQ(Open(path)->SchemaVersion(), LatestSchemaVersion());
}

TEST(HistoryStore, FileAndItsLogsAreTheOwnersAlone) {
  TempFolder dir;
  const mode_t old = ::umask(0);  // the loosest umask a station may have
  auto store = Open(dir / "sub/h.sqlite");
  Record r = SampleRecord("1", "");
  std::string error;
  ASSERT_TRUE(store->Append(r, error)) << error;
  ::umask(old);
  for (const char* name : {"sub/h.sqlite", "sub/h.sqlite-wal", "sub/h.sqlite-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(HistoryStore, DamagedFileIsSetAsideAndANewOneStarted) {
  TempFolder dir;
  const std::string path = dir / "h.sqlite";
  const std::string junk(8192, 'x');
  std::ofstream(path) << junk;
  std::string notice, error;
  auto store = HistoryStore::OpenLocal(path, notice, error);
  ASSERT_TRUE(store) << error;
  EXPECT_NE(notice.find("damaged"), std::string::npos) << notice;
  Record r = SampleRecord("1", "");
  ASSERT_TRUE(store->Append(r, error)) << error;

  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("h.sqlite.damaged-", 0) == 0)
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(notice.find(aside[0].string()), std::string::npos) << notice;
  std::ifstream kept(aside[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), junk);
}

// The damage only a query of the records meets: every page after the first two (the header with
// the schema, and schema_version) overwritten, so the file still opens.
void DamageRecordPages(const std::string& path) {
  constexpr std::streamoff kPage = 4096;
  const auto size = std::streamoff(std::filesystem::file_size(path));
  ASSERT_GT(size, 3 * kPage);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(2 * kPage);
  const std::string junk(std::size_t(size - 2 * kPage), 'x');
  file.write(junk.data(), std::streamsize(junk.size()));
  ASSERT_TRUE(file.good());
}

std::vector<std::string> SetAside(const TempFolder& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("h.sqlite.damaged-", 0) == 0)
      names.push_back(entry.path().filename().string());
  return names;
}

TEST(HistoryStore, FileDamagedWhileOpenIsSetAsideOnceNoOtherStoreHasIt) {
  TempFolder dir;
  const std::string path = dir / "h.sqlite";
  std::string error;
  {
    auto store = Open(path);
    for (int i = 0; i < 50; ++i) {
      Record r = SampleRecord(std::to_string(i), "");
      ASSERT_TRUE(store->Append(r, error)) << error;
    }
  }
  ASSERT_FALSE(std::filesystem::exists(path + "-wal"));  // the last close wrote it all home
  auto writer = Open(path);
  auto reader = Open(path);
  DamageRecordPages(path);

  // Another store still has the file open: it stays where it is, and the call says why.
  Record r = SampleRecord("new", "");
  EXPECT_FALSE(writer->Append(r, error));
  EXPECT_NE(error.find("once no other program"), std::string::npos) << error;
  EXPECT_EQ(writer->TakeNotice(), "");
  EXPECT_TRUE(SetAside(dir).empty());
  std::vector<Record> read;
  EXPECT_FALSE(reader->Query({}, read, error));

  // The last other one closed: the next call sets the file aside, starts a new one and is made
  // again there; the user is told once.
  reader.reset();
  ASSERT_TRUE(writer->Append(r, error)) << error;
  const std::string notice = writer->TakeNotice();
  const std::vector<std::string> aside = SetAside(dir);
  ASSERT_FALSE(aside.empty());
  EXPECT_NE(notice.find("damaged"), std::string::npos) << notice;
  // The file itself, and its logs if SQLite kept them.
  const std::string kept = *std::min_element(aside.begin(), aside.end());
  EXPECT_NE(notice.find(kept), std::string::npos) << notice;
  for (const std::string& name : aside) EXPECT_EQ(name.rfind(kept, 0), 0u) << name;
  ASSERT_TRUE(writer->Query({}, read, error)) << error;
  EXPECT_EQ(Serials(read), std::vector<std::string>{"new@" + r.timeUtc.substr(0, 10)});
  EXPECT_EQ(writer->TakeNotice(), "");
  // Another store meets the new file as it is.
  ASSERT_TRUE(Open(path)->Query({}, read, error)) << error;
  EXPECT_EQ(read.size(), 1u);
}

TEST(HistoryStore, TwoProcessesWritingAtOnceLoseNothing) {
  TempFolder dir;
  const std::string path = dir / "h.sqlite";
  constexpr int kEach = 100;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        Record r = SampleRecord(std::to_string(c), "");
        failed += RecordJob(r, {.localPath = path}).empty() ? 0 : 1;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = Open(path);
  std::vector<Record> read;
  std::string error;
  for (const char* serial : {"0", "1"}) {
    ASSERT_TRUE(store->Query({.serial = serial}, read, error)) << error;
    EXPECT_EQ(read.size(), std::size_t(kEach)) << serial;
  }
}

TEST(HistoryRecord, CsvAndJsonKeepTheirFormWhateverTheLocale) {
  Record r = SampleRecord("7", "2026-12-01T10:00:00.000Z", Result::Failed);
  r.reason = "said \"no\", then\nstopped";
  r.fileSize = 1234567;
  const std::string csv = CsvRow(r);
  EXPECT_NE(csv.find(",1234567,DEADBEEF,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",\"said \"\"no\"\", then\nstopped\","), std::string::npos) << csv;
  const std::string header = CsvHeader();
  EXPECT_EQ(std::count(header.begin(), header.end(), ','),
            std::count(csv.begin(), csv.end(), ',') - 1);  // the one in the quoted reason
  const std::string json = JsonLine(r);
  EXPECT_NE(json.find("\"size\":1234567,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"reason\":\"said \\\"no\\\", then\\nstopped\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"duration_ms\":4321}"), std::string::npos) << json;
}

TEST(LineUrl, ParsesAndNeverShowsThePassword) {
  struct Case {
    const char* url;
    const char* user;
    const char* host;
    int port;
    const char* database;
    const char* redacted;
  };
  const Case good[] = {
      {"postgresql://line@db.plant/records", "line", "db.plant", 0, "records",
       "postgresql://line@db.plant/records"},
      {"postgresql://line:s3cr%40t@db.plant:5433/records", "line", "db.plant", 5433, "records",
       "postgresql://line@db.plant:5433/records"},
      {"postgres://u@/h?host=%2Ftmp%2Fpg&port=6000", "u", "/tmp/pg", 6000, "h",
       "postgresql://u@:6000/h?host=/tmp/pg"},
  };
  for (const Case& c : good) {
    std::string error;
    const auto url = ParseLineUrl(c.url, error);
    ASSERT_TRUE(url) << c.url << ": " << error;
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->database, c.database);
    EXPECT_EQ(url->Redacted(), c.redacted);
  }
  for (const char* bad : {"mysql://u:pw@h/d", "postgresql://u:pw@h", "postgresql://u:pw@h:0/d",
                          "postgresql://u:pw@h/d?sslpassword=pw"}) {
    std::string error;
    EXPECT_FALSE(ParseLineUrl(bad, error)) << bad;
    EXPECT_EQ(error.find("pw"), std::string::npos) << error;
  }
  std::string error;
  EXPECT_EQ(ParseLineUrl("postgresql://u:s3cr%40t@h/d", error)->password, "s3cr@t");
}

}  // namespace
}  // namespace quorvel::history
