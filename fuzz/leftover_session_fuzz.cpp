// Reads arbitrary bytes as the files a crashed session left behind (its header records, its
// sample counts and one channel's samples) and checks what the next start would offer: never more
// samples than the files hold, and saving them writes exactly the samples it offered.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "journal/SessionJournal.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Write(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  Check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  Check(std::fclose(f) == 0);
}

const fs::path& Root() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("leftover-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  if (size < 4) return 0;
  // Two bytes each give the header's and the counts' share of the rest; the samples get the tail.
  const std::span<const std::uint8_t> rest(data + 4, size - 4);
  const std::size_t headerBytes = (data[0] | data[1] << 8) % (rest.size() + 1);
  const std::size_t countBytes = (data[2] | data[3] << 8) % (rest.size() - headerBytes + 1);
  const auto header = rest.first(headerBytes);
  const auto counts = rest.subspan(headerBytes, countBytes);
  const auto samples = rest.subspan(headerBytes + countBytes);

  const fs::path journal = Root() / "journal";
  const fs::path measurements = Root() / "measurements";
  fs::remove_all(journal);
  fs::remove_all(measurements);
  const fs::path session = journal / "session-1-1-0";
  fs::create_directories(session);
  fs::create_directories(measurements);
  Write(session / "session.mts", header);
  Write(session / "counts", counts);
  Write(session / "store-000.raw", samples);

  for (const LeftoverSession& found : FindLeftoverSessions(journal)) {
    Check(found.samples > 0);
    Check(found.samples <= static_cast<std::int64_t>(samples.size() / 2));
    const SaveOutcome saved = SaveLeftoverSession(found, measurements.string(), 1700000000);
    Check(saved.error.empty());
    Check(saved.samples == found.samples);
  }
  return 0;
}
