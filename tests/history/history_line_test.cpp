// A line of stations on a real PostgreSQL server: records made while the server is down wait on
// the station and reach it afterwards in order, each once; two stations write at once; the
// password comes from the environment, never from a message.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "history/HistoryFixture.h"
#include "history/HistoryLog.h"
#include "history/HistoryStore.h"
#include "history/PgCluster.h"

namespace quorvel::history {
namespace {

using testing::PgCluster;
using testing::SampleRecord;
using testing::TempFolder;

class LineDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (PgCluster::BinDir().empty()) return;
    ::setenv("PGPASSWORD", PgCluster::kPassword, 1);  // as libpq takes it; never in the URL
    cluster_ = new PgCluster;
    if (cluster_->ready()) cluster_->Start();
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    if (cluster_ == nullptr)
      GTEST_SKIP() << "PostgreSQL's server (Debian package postgresql) is not installed";
    ASSERT_TRUE(cluster_->ready()) << cluster_->Log();
  }

  // The line's records, oldest first.
  static std::vector<Record> LineRecords(const std::string& url) {
    std::string error;
    auto line = HistoryStore::OpenLine(*ParseLineUrl(url, error), error);
    EXPECT_TRUE(line) << error;
    std::vector<Record> records;
    if (line) {
      EXPECT_TRUE(line->Query({}, records, error)) << error;
    }
    return {records.rbegin(), records.rend()};
  }

  static PgCluster* cluster_;
  TempFolder dir;
};

PgCluster* LineDatabase::cluster_ = nullptr;

TEST_F(LineDatabase, RecordsWaitWhileTheServerIsDownAndArriveInOrderOnce) {
  const std::string url = cluster_->CreateDatabase("station_wait");
  ASSERT_FALSE(url.empty()) << cluster_->Log();
  const Destination here{.localPath = dir / "station.sqlite", .lineUrl = url};
  const auto job = [&](int n) { return RecordJob(SampleRecord(std::to_string(n), ""), here); };
  EXPECT_EQ(job(1), "");
  ASSERT_TRUE(cluster_->Stop());
  for (int n = 2; n <= 4; ++n) {
    const std::string notice = job(n);
    EXPECT_NE(notice.find("kept on this station"), std::string::npos) << notice;
  }
  {
    std::string notice, error;
    auto local = HistoryStore::OpenLocal(here.localPath, notice, error);
    std::vector<std::pair<std::int64_t, Record>> waiting;
    ASSERT_TRUE(local->Unsent(waiting, error)) << error;
    EXPECT_EQ(waiting.size(), 3u);
  }
  ASSERT_TRUE(cluster_->Start());
  EXPECT_EQ(job(5), "");  // the next job sends what waited, then itself

  const std::vector<Record> line = LineRecords(url);
  std::vector<std::string> serials;
  std::set<std::string> ids;
  for (const Record& r : line) {
    serials.push_back(r.deviceSerial);
    ids.insert(r.recordId);
  }
  EXPECT_EQ(serials, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(ids.size(), line.size());
  std::string error;
  EXPECT_EQ(SendUnsent(here, error), 0) << error;
  EXPECT_EQ(LineRecords(url).size(), 5u);
  // Every field arrives as the station wrote it.
  std::vector<Record> local;
  std::string notice;
  HistoryStore::OpenLocal(here.localPath, notice, error)->Query({.serial = "3"}, local, error);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(JsonLine(line[2]), JsonLine(local[0]));
  EXPECT_EQ(line[2].recordId, local[0].recordId);
}

TEST_F(LineDatabase, TwoStationsWritingAtOnceLoseNothing) {
  // A new database: the two also race to create the schema.
  const std::string url = cluster_->CreateDatabase("two_stations");
  ASSERT_FALSE(url.empty()) << cluster_->Log();
  constexpr int kEach = 40;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      const Destination station{.localPath = dir / ("station" + std::to_string(c) + ".sqlite"),
                                .lineUrl = url};
      int failed = 0;
      for (int i = 0; i < kEach; ++i)
        failed += RecordJob(SampleRecord("s" + std::to_string(c), ""), station).empty() ? 0 : 1;
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a record was not sent";
  }
  std::string error;
  auto line = HistoryStore::OpenLine(*ParseLineUrl(url, error), error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->SchemaVersion(), LatestSchemaVersion());
  for (const char* serial : {"s0", "s1"}) {
    std::vector<Record> records;
    ASSERT_TRUE(line->Query({.serial = serial}, records, error)) << error;
    EXPECT_EQ(records.size(), std::size_t(kEach)) << serial;
  }
}

TEST_F(LineDatabase, AWrongPasswordIsNeverShown) {
  const std::string base = cluster_->CreateDatabase("wrong_password");
  ASSERT_FALSE(base.empty()) << cluster_->Log();
  const std::string url = "postgresql://line:Not-The-Secret@" + base.substr(base.find('@') + 1);
  const std::string notice =
      RecordJob(SampleRecord("1", ""), {.localPath = dir / "s.sqlite", .lineUrl = url});
  EXPECT_NE(notice.find("password authentication failed"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("Not-The-Secret"), std::string::npos) << notice;
  EXPECT_EQ(notice.find(PgCluster::kPassword), std::string::npos) << notice;
}

}  // namespace
}  // namespace quorvel::history
