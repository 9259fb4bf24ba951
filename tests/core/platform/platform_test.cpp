// The file operations our code needs from the system, run the same on Linux and (cross-built)
// on Windows: names in UTF-8 with umlauts and spaces, a create that never replaces, bytes kept.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "measure/MeasurementFile.h"
#include "support/NewTempFolder.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

class PlatformFiles : public ::testing::Test {
 protected:
  // Each test gets its own folder, removed with all its contents afterwards. Paths are kept as
  // UTF-8 strings, so they go through PathFromUtf8 where the standard library might read a narrow
  // string in another encoding.
  void SetUp() override { dir_ = platform::Utf8FromPath(NewTempFolder("quorvel-platform-")); }
  void TearDown() override { fs::remove_all(platform::PathFromUtf8(dir_)); }
  std::string In(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    // Text mode on Windows would turn \r\n into \n and stop at 0x1A, hiding the very bytes the
    // tests compare.
    std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Write(const std::string& path, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // when the caller goes on.
    std::ofstream(platform::PathFromUtf8(path), std::ios::binary) << text;
  }
  std::string dir_;
};

TEST_F(PlatformFiles, NewFileUnderAUtf8NameKeepsItsBytesAndNeverReplacesOne) {
  const std::string name = In("Messung ü 1.txt");
  const std::string bytes = "a\nb\r\nc\x1a\xff";  // no line-end or end-of-file translation
  const int fd = platform::CreateNewFile(name);
  ASSERT_GE(fd, 0) << errno;
  EXPECT_EQ(platform::WriteAll(fd, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(platform::Close(fd), 0);
  EXPECT_EQ(Read(name), bytes);
  // The name as the system lists it is the UTF-8 we gave.
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(platform::PathFromUtf8(dir_)))
    listed.push_back(platform::Utf8FromPath(e.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{"Messung ü 1.txt"});

  // Cleared so that EEXIST below is known to come from the refused create.
  errno = 0;
  EXPECT_EQ(platform::CreateNewFile(name), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(platform::CreateNewStream(name), nullptr);
  EXPECT_EQ(errno, EEXIST);
  // Two refused creates must not have truncated the file either.
  EXPECT_EQ(Read(name), bytes);
  EXPECT_TRUE(platform::NameTaken(name));
  EXPECT_FALSE(platform::NameTaken(In("Messung ü 2.txt")));
}

TEST_F(PlatformFiles, OfManyCreatingTheSameNameAtOnceExactlyOneWins) {
  const std::string name = In("race.mts");
  std::atomic<int> won{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // errno belongs to the calling thread, so each thread judges its own failure.
      const int fd = platform::CreateNewFile(name);
      if (fd >= 0) {
        ++won;
        platform::Close(fd);
      } else if (errno == EEXIST) {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  // One winner and seven refusals add up to the eight threads; a create that failed for another
  // reason would leave the sum short.
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, 7);
}

TEST_F(PlatformFiles, MeasurementFileTakesTheNextNameAndLeavesTheTakenOneAlone) {
  const std::string folder = In("Daten ü");  // made on demand
  const std::string first = MakeMeasurementFileName(folder, 1'700'000'000);
  fs::create_directories(platform::PathFromUtf8(folder));
  // Takes the name that belongs to second 1'700'000'000, so the create below has to move on to the
  // name of the following second.
  Write(first, "older measurement");
  std::string path, error;
  std::FILE* f = CreateMeasurementFile(folder, 1'700'000'000, path, error);
  ASSERT_NE(f, nullptr) << error;
  // Three bytes written must be three bytes read back; a stream in text mode on Windows would add
  // a \r before each \n.
  EXPECT_EQ(std::fwrite("\n\r\n", 1, 3, f), 3u);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(path, MakeMeasurementFileName(folder, 1'700'000'001));
  EXPECT_EQ(Read(first), "older measurement");
  EXPECT_EQ(Read(path), "\n\r\n");
}

TEST_F(PlatformFiles, RenameReplacesAnExistingTargetAndReadAtReadsWhereAsked) {
  const std::string from = In("neu ü.part"), to = In("alt ü.csv");
  Write(from, "0123456789");
  Write(to, "old");
  // Ten bytes replace the three of the old target, and the old name is free afterwards.
  EXPECT_EQ(platform::RenameOver(from, to), 0);
  EXPECT_FALSE(platform::NameTaken(from));

  const int fd = platform::OpenForReading(to);
  ASSERT_GE(fd, 0);
  std::uint64_t size = 0;
  EXPECT_EQ(platform::RegularFileSize(fd, size), 0);
  EXPECT_EQ(size, 10u);
  char buffer[4] = {};
  EXPECT_EQ(platform::ReadAt(fd, 6, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // The file has 10 bytes: from offset 8 just 2 of the 4 asked for are left, and at offset 10 the
  // result is 0, the end of the file and not an error.
  EXPECT_EQ(platform::ReadAt(fd, 8, buffer, 4), 2);
  EXPECT_EQ(platform::ReadAt(fd, 10, buffer, 4), 0);
  platform::Close(fd);
}

TEST_F(PlatformFiles, ASecondLockOnTheSameFileIsBusyUntilTheFirstGoes) {
  const std::string name = In("flash ü.lock");
  int error = 0;
  // Held by pointer so that it can be released in the middle of the test while the second lock
  // object is still alive.
  auto first = std::make_unique<platform::ExclusiveLock>();
  EXPECT_EQ(first->Take(name, error), platform::ExclusiveLock::Result::Taken);
  platform::ExclusiveLock second;
  // Both locks belong to one process, so a lock owned by the process as a whole, like those of
  // POSIX fcntl, would wrongly let the second through.
  EXPECT_EQ(second.Take(name, error), platform::ExclusiveLock::Result::Busy);
  first.reset();
  platform::ExclusiveLock third;
  EXPECT_EQ(third.Take(name, error), platform::ExclusiveLock::Result::Taken);
}

TEST(PlatformTime, UtcCalendarRoundTrips) {
  const std::tm tm = platform::UtcCalendar(951'827'696);  // 2000-02-29 12:34:56
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 1 mean February 2000. The 29th exists
  // because 2000 is divisible by 400.
  EXPECT_EQ(tm.tm_year, 100);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(platform::FromUtcCalendar(tm), 951'827'696);
}

#ifndef _WIN32
TEST_F(PlatformFiles, ADanglingLinkCountsAsTakenAndIsNotWrittenThrough) {
  const std::string link = In("link.mts");
  // The target does not exist, so a check that follows links would call the name free, and a
  // create through the link would make target.mts.
  fs::create_symlink(In("target.mts"), link);
  EXPECT_TRUE(platform::NameTaken(link));
  errno = 0;
  EXPECT_EQ(platform::CreateNewFile(link), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(fs::exists(In("target.mts")));
}
#endif

}  // namespace
}  // namespace quorvel::testing
