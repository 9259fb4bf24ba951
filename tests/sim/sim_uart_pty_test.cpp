// The front end's bootloader model on a pseudo-terminal, programmed and verified by stm32flash: an
// AN3155 host we did not write checks the same state machine and flash the bridge feeds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/SimUartPty.h"

namespace quorvel::testing {
namespace {

// An exit code of -1 stands for a command that could not be started or did not exit normally, for
// example one killed by a signal.
struct CommandResult {
  int exitCode = -1;
  std::string output;
};

// Runs through the shell and blocks until the command ends. The output is read to its end before
// pclose, so a talkative tool cannot stall on a full pipe.
CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) r.output += buffer;
  const int status = ::pclose(p);
  // pclose returns a wait status, not the exit code itself, so it has to be unpacked.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool Have(const char* tool) {
  // "command -v" is a shell builtin, which works here because popen starts a shell.
  return RunCommand(std::string("command -v ") + tool).exitCode == 0;
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    // The same seed always gives the same bytes.
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// A HEX file of 'image' at the front end's flash base, written by srec_cat with 255-byte records.
std::string HexFile(const std::vector<std::uint8_t>& image, const std::string& name) {
  const std::string bin = ::testing::TempDir() + name + ".bin";
  const std::string hex = ::testing::TempDir() + name + ".hex";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // srec_cat reads it.
  std::ofstream(bin, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  const CommandResult r =
      RunCommand("srec_cat " + bin + " -binary -offset 0x08000000 -o " + hex + " -intel -obs=255");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return hex;
}

TEST(SimUartPtyThreaded, Stm32flashWritesVerifiesAndStartsTheModel) {
  if (!Have("stm32flash") || !Have("srec_cat")) GTEST_SKIP() << "stm32flash or srecord missing";
  // Declared before the pty built on it, so it is destroyed after it.
  SimStm32Bootloader frontEnd;
  // Old firmware in the pages the image covers and beyond: only the former must be replaced.
  const auto old = Pattern(sim_stm32::kFlashSize, 7);
  std::copy(old.begin(), old.end(), frontEnd.FlashForTest().begin());
  const auto image = Pattern(10 * 1024 + 7, 42);  // an odd tail in a part-used page
  const std::string hex = HexFile(image, "pty_image");

  SimUartPty pty(frontEnd);
  ASSERT_TRUE(pty.Ok());
  // A pseudo-terminal carries no parity bit, hence 8n1 instead of the tool's default of even
  // parity. "-g 0x0" means the start of flash, which is why StartedAt is the flash base below.
  const CommandResult r =
      RunCommand("timeout 120 stm32flash -m 8n1 -w " + hex + " -v -g 0x0 " + pty.SlavePath());
  ASSERT_EQ(r.exitCode, 0) << r.output;

  // RunCommand blocks this thread while the model answers the tool, so the model is served
  // elsewhere; its state is read through WithBootloader.
  pty.WithBootloader([&](SimStm32Bootloader& b) {
    const auto flash = b.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "image programmed";
    // Rounds up to whole pages: with pages of 1024 bytes, 10247 bytes would use 11, and 'end'
    // would be 11264.
    const std::size_t pagesUsed = (image.size() + sim_stm32::kPageSize - 1) / sim_stm32::kPageSize;
    const std::size_t end = pagesUsed * sim_stm32::kPageSize;
    EXPECT_TRUE(std::all_of(flash.begin() + std::ptrdiff_t(image.size()),
                            flash.begin() + std::ptrdiff_t(end), [](auto x) { return x == 0xFF; }))
        << "the rest of the last page erased";
    EXPECT_TRUE(std::equal(flash.begin() + std::ptrdiff_t(end), flash.end(),
                           old.begin() + std::ptrdiff_t(end)))
        << "pages beyond the image untouched";
    EXPECT_EQ(b.StartedAt(), sim_stm32::kFlashBase);
    EXPECT_EQ(b.Stats().programErrors, 0u);
    EXPECT_GT(b.Stats().reads, 0u) << "stm32flash verified by reading back";
  });
}

TEST(SimUartPtyThreaded, Stm32flashSeesAProgrammingError) {
  if (!Have("stm32flash") || !Have("srec_cat")) GTEST_SKIP() << "stm32flash or srecord missing";
  SimStm32Bootloader frontEnd;
  // Offset 0x300 is 768, inside the 2048-byte image, so the write is sure to reach it.
  frontEnd.Faults().programErrorAt = sim_stm32::kFlashBase + 0x300;
  const std::string hex = HexFile(Pattern(2048, 3), "pty_error");
  SimUartPty pty(frontEnd);
  ASSERT_TRUE(pty.Ok());
  // "-n 1" keeps the tool from repeating the failing write many times.
  const CommandResult r =
      RunCommand("timeout 120 stm32flash -m 8n1 -n 1 -w " + hex + " -v " + pty.SlavePath());
  // A timeout or a failed start is nonzero too; the error count below shows that the tool really
  // reached the bad address.
  EXPECT_NE(r.exitCode, 0) << r.output;
  pty.WithBootloader([](SimStm32Bootloader& b) { EXPECT_GT(b.Stats().programErrors, 0u); });
}

}  // namespace
}  // namespace quorvel::testing
