#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chart/MeasureChannel.h"
#include "doc/Measure.h"
#include "journal/SessionJournal.h"
#include "measure/MeasurementFile.h"
#include "support/HexFixtures.h"

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr std::uint16_t kChannelIds[] = {0x2200, 0x2900, 0x4600};
constexpr int kChannelCount = 3;
constexpr char kDriverFolderVariable[] = "QUORVEL_JOURNAL_DRIVER_FOLDER";
constexpr char kSmallDiskFolderVariable[] = "QUORVEL_JOURNAL_SMALL_DISK_FOLDER";

std::uint16_t SampleValue(int channel, std::int64_t i) {
  return static_cast<std::uint16_t>((i * 7 + channel) & kRawSampleMask);
}

DeviceInfo TestDevice() {
  DeviceInfo d;
  d.deviceType = 3;
  d.softwareVersion = 0x0102;
  d.hardwareVersion = 0x0304;
  d.serialNumber = 4711;
  for (std::size_t i = 0; i < d.controllerId.size(); ++i)
    d.controllerId[i] = static_cast<std::uint8_t>(i + 1);
  return d;
}

void DescribeChannels(CMeasure& measure) {
  for (std::uint16_t id : kChannelIds) {
    const std::uint16_t description[4] = {id, 3300, 1000, 1};
    ASSERT_NE(measure.DescribeChannel(description), nullptr);
  }
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// The streaming program the crash test kills: a document journaled into the folder named by the
// environment, fed as the receive thread feeds it, telling its pipe how far it got.
[[noreturn]] void RunStreamingDriver(const char* folder) {
  auto measure = std::make_unique<CMeasure>();
  std::string error;
  auto journal = CSessionJournal::Start(*measure, JournalOptions{folder}, error);
  if (journal == nullptr) std::_Exit(2);
  journal->SetIdentification(TestDevice());
  measure->SetSegmentSource(journal);
  DescribeChannels(*measure);
  const auto start = std::chrono::steady_clock::now();
  constexpr std::int64_t kSamplesPerSecondPerChannel = 200'000;
  for (std::int64_t i = 0;; ++i) {
    for (int c = 0; c < kChannelCount; ++c) measure->AddSample(kChannelIds[c], SampleValue(c, i));
    if (i % 1000 == 999) {
      const std::int64_t done = i + 1;
      if (::write(STDOUT_FILENO, &done, sizeof done) != sizeof done) std::_Exit(3);
      // Paced like a device, a little faster than the real ones.
      std::this_thread::sleep_until(
          start + std::chrono::microseconds(done * 1'000'000 / kSamplesPerSecondPerChannel));
    }
  }
}

// The full-disk program: a tmpfs with room for the session's small files and two of the three
// channels' first segments is mounted over the folder, and a document journaled into it is filled
// past the point where the disk is full. Its exit code tells what went wrong (0: nothing).
[[noreturn]] void RunOnASmallDisk(const char* folder) {
  const std::string size = "size=" + std::to_string(2 * kSegmentBytes + 64 * 1024);
  if (::mount("none", folder, "tmpfs", 0, size.c_str()) != 0) std::_Exit(40);
  auto measure = std::make_unique<CMeasure>();
  std::string error;
  auto journal = CSessionJournal::Start(*measure, JournalOptions{folder}, error);
  if (journal == nullptr) std::_Exit(10);
  measure->SetSegmentSource(journal);
  for (std::uint16_t id : kChannelIds) {
    const std::uint16_t description[4] = {id, 3300, 1000, 1};
    if (measure->DescribeChannel(description) == nullptr) std::_Exit(11);
  }
  if (journal->State() != JournalState::DiskFull) std::_Exit(12);
  // What the status bar shows.
  if (JournalStatusText(journal->State()).find("Datenträger voll") == std::string::npos)
    std::_Exit(13);
  for (std::int64_t i = 0; i < kSamplesPerSegment + 10; ++i)
    for (int c = 0; c < kChannelCount; ++c) measure->AddSample(kChannelIds[c], SampleValue(c, i));
  for (int c = 0; c < kChannelCount; ++c) {
    const CMeasureChannel& channel = *measure->Channels()[static_cast<std::size_t>(c)];
    if (channel.OutOfMemory() || channel.SampleCount() != kSamplesPerSegment + 10)
      std::_Exit(20 + c);
    CChannelReader reader(channel);
    reader.Seek(kSamplesPerSegment + 9);
    const SampleSlot* run = nullptr;
    if (reader.ReadRun(run) != 1 || run[0] != SampleValue(c, kSamplesPerSegment + 9))
      std::_Exit(30 + c);
  }
  measure.reset();
  journal.reset();
  std::_Exit(0);
}

// Runs before the tests when this binary is started as one of the programs above.
const bool kIsDriver = [] {
  if (const char* folder = std::getenv(kDriverFolderVariable)) RunStreamingDriver(folder);
  if (const char* folder = std::getenv(kSmallDiskFolderVariable)) RunOnASmallDisk(folder);
  return false;
}();

TEST(SessionJournal, KilledSessionLeavesEverySampleUpToTheLastSecond) {
  TempFolder journalFolder;
  TempFolder measurements;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const std::string variable =
      std::string(kDriverFolderVariable) + "=" + journalFolder.path().string();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);

  // What the driver had stored at each moment, as seen here (never earlier than it happened).
  using clock = std::chrono::steady_clock;
  std::vector<std::pair<clock::time_point, std::int64_t>> progress;
  const auto streaming = clock::now();
  while (clock::now() - streaming < std::chrono::milliseconds(2500)) {
    std::int64_t done = 0;
    if (::read(pipeFds[0], &done, sizeof done) != sizeof done) break;
    progress.emplace_back(clock::now(), done);
  }
  const auto killedAt = clock::now();
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipeFds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the driver ended by itself: " << status;
  std::int64_t required = 0;
  for (const auto& [at, done] : progress)
    if (at <= killedAt - std::chrono::seconds(1)) required = done;
  ASSERT_GT(required, 100'000) << "the driver streamed too little to judge";

  // The next start.
  const std::vector<LeftoverSession> left = FindLeftoverSessions(journalFolder.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].channels, static_cast<std::size_t>(kChannelCount));
  EXPECT_EQ(left[0].device.serialNumber, 4711u);
  EXPECT_GE(left[0].samples, required * kChannelCount);
  const SaveOutcome saved = SaveLeftoverSession(left[0], measurements.path().string(), 0x100);
  ASSERT_TRUE(saved.error.empty()) << saved.error;
  EXPECT_FALSE(fs::exists(left[0].folder)) << "a saved session is removed";
  EXPECT_TRUE(FindLeftoverSessions(journalFolder.path()).empty());

  // The file: identification, three channel records, then each channel's samples in order.
  const std::vector<std::uint8_t> file = ReadBytes(saved.path);
  auto word = [&file](std::size_t w) {
    return static_cast<std::uint16_t>(file[2 * w] | file[2 * w + 1] << 8);
  };
  const auto identification = IdentificationRecord(TestDevice());
  for (std::size_t w = 0; w < identification.size(); ++w) ASSERT_EQ(word(w), identification[w]);
  std::size_t at = identification.size();
  for (std::uint16_t id : kChannelIds) {
    EXPECT_EQ(word(at), 0x3507);
    EXPECT_EQ(word(at + 2), id);
    at += mts::kChannelWords;
  }
  const std::size_t words = file.size() / 2;
  for (int c = 0; c < kChannelCount; ++c) {
    std::int64_t i = 0;
    std::int64_t wrong = 0;
    const auto word0 = static_cast<std::uint16_t>(kChannelIds[c] | 2);
    for (; at + 1 < words && word(at) == word0; at += 2, ++i)
      wrong += word(at + 1) != SampleValue(c, i);
    EXPECT_EQ(wrong, 0) << "channel " << c;
    EXPECT_GE(i, required) << "channel " << c << " lost samples older than a second";
  }
  EXPECT_EQ(at, words) << "nothing follows the last channel's samples";
}

TEST(SessionJournal, SamplesLiveInTheFilesAndACleanCloseRemovesThem) {
  TempFolder journalFolder;
  fs::path session;
  {
    auto measure = std::make_unique<CMeasure>();
    std::string error;
    auto journal = CSessionJournal::Start(*measure, JournalOptions{journalFolder.path()}, error);
    ASSERT_NE(journal, nullptr) << error;
    session = journal->Folder();
    measure->SetSegmentSource(journal);
    DescribeChannels(*measure);
    measure->AddSample(kChannelIds[0], SampleValue(0, 0));
    // The journal thread reserves each store's next segment ahead of the appending thread.
    for (int wait = 0; wait < 200 && journal->BytesUsed() < 6 * kSegmentBytes; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(journal->BytesUsed(), 6 * kSegmentBytes) << "one in use and one ahead per store";
    // Past the first segment of the first channel, into the one reserved ahead.
    const std::int64_t n = kSamplesPerSegment + 5;
    for (std::int64_t i = 1; i < n; ++i) measure->AddSample(kChannelIds[0], SampleValue(0, i));
    const CMeasureChannel& channel = *measure->Channels()[0];
    CChannelReader reader(channel);
    std::int64_t read = 0;
    std::int64_t wrong = 0;
    const SampleSlot* run = nullptr;
    while (const int k = reader.ReadRun(run)) {
      for (int j = 0; j < k; ++j) wrong += run[j] != SampleValue(0, read + j);
      read += k;
    }
    EXPECT_EQ(read, n);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(journal->State(), JournalState::Recording);
    EXPECT_GE(fs::file_size(session / "store-000.raw"), 2 * kSegmentBytes);
    EXPECT_TRUE(FindLeftoverSessions(journalFolder.path()).empty())
        << "a living session is no left-over";
  }
  WaitForBackgroundReleases();
  EXPECT_FALSE(fs::exists(session));
}

TEST(SessionJournal, CapKeepsLaterSegmentsInMemoryAndSaysSo) {
  TempFolder journalFolder;
  auto measure = std::make_unique<CMeasure>();
  std::string error;
  JournalOptions options{journalFolder.path()};
  options.capBytes = 2 * kSegmentBytes;
  auto journal = CSessionJournal::Start(*measure, options, error);
  ASSERT_NE(journal, nullptr) << error;
  measure->SetSegmentSource(journal);
  DescribeChannels(*measure);  // the third channel's first segment is over the cap
  EXPECT_EQ(journal->State(), JournalState::CapReached);
  EXPECT_NE(JournalStatusText(journal->State()).find("Speicher"), std::string::npos);
  for (std::int64_t i = 0; i < kSamplesPerSegment + 10; ++i) {
    for (int c = 0; c < kChannelCount; ++c) measure->AddSample(kChannelIds[c], SampleValue(c, i));
  }
  EXPECT_EQ(journal->BytesUsed(), 2 * kSegmentBytes);
  for (CMeasureChannel* channel : measure->Channels()) {
    EXPECT_FALSE(channel->OutOfMemory());
    EXPECT_EQ(channel->SampleCount(), kSamplesPerSegment + 10);
  }
  CChannelReader reader(*measure->Channels()[2]);
  reader.Seek(kSamplesPerSegment + 9);
  const SampleSlot* run = nullptr;
  ASSERT_EQ(reader.ReadRun(run), 1);
  EXPECT_EQ(run[0], SampleValue(2, kSamplesPerSegment + 9));
}

TEST(SessionJournal, AFullDiskStopsTheJournalAndKeepsNewerSamplesInMemory) {
  // The full disk is a small tmpfs in a user and mount namespace of its own (no privileges
  // needed), mounted over a folder by this program started again under unshare(1).
  if (std::system("unshare --user --map-root-user --mount true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "this kernel gives no user namespace for a small tmpfs";
  TempFolder journalFolder;
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string variable =
      std::string(kSmallDiskFolderVariable) + "=" + journalFolder.path().string();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  std::vector<std::string> args = {"unshare", "--user", "--map-root-user", "--mount", exe};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(posix_spawnp(&child, "unshare", nullptr, nullptr, argv.data(), env.data()), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 10-13: the journal did not start or did not say the disk is full; 20+c, 30+c: channel c lost
  // samples or holds wrong ones; 40: the small disk could not be mounted.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvel
