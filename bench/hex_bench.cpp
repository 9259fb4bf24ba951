// Reading and placing a firmware file: a 16 MiB image as 16-byte records (about 47 MB of HEX),
// beside objcopy converting the same file to binary, timed in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "firmware/HexFile.h"

namespace quorvel {
namespace {

constexpr std::uint32_t kImageBytes = 16u << 20;
constexpr std::uint32_t kBase = 0x08000000;

// size is the length of the HEX text, not of the image it encodes.
struct BenchFile {
  std::filesystem::path path;
  std::uintmax_t size = 0;
};

// Appends one byte as two hex digits and adds it to the running sum from which the record's check
// byte is made.
void PutByte(std::string& out, unsigned b, unsigned& sum) {
  static const char* digits = "0123456789ABCDEF";
  out += digits[(b >> 4) & 15];
  out += digits[b & 15];
  sum += b;
}

const BenchFile& File() {
  static const BenchFile file = [] {
    BenchFile f;
    f.path = std::filesystem::temp_directory_path() /
             ("quorvel-bench-" + std::to_string(::getpid()) + ".hex");
    std::string text;
    // Enough to avoid regrowth: 1,048,576 data records of 44 characters, 256 address records of 16
    // and the 12-character end record come to 46,141,452 bytes.
    text.reserve(48u << 20);
    std::mt19937 rng(5);
    for (std::uint32_t at = 0; at < kImageBytes; at += 16) {
      const std::uint32_t a = kBase + at;
      unsigned sum = 0;
      // Data records carry 16 address bits, so the upper half is announced anew every 64 KiB, from
      // 0x0800 up to 0x08FF.
      if ((a & 0xFFFF) == 0) {
        text += ':';
        for (unsigned b : {2u, 0u, 0u, 4u, a >> 24, (a >> 16) & 0xFF}) PutByte(text, b, sum);
        // For the record announcing 0x0801 the bytes add up to 0x0F, so the check byte is 0xF1.
        PutByte(text, (0x100 - (sum & 0xFF)) & 0xFF, sum);
        text += '\n';
        // The data record that follows has a checksum of its own.
        sum = 0;
      }
      text += ':';
      for (unsigned b : {16u, (a >> 8) & 0xFF, a & 0xFF, 0u}) PutByte(text, b, sum);
      for (int i = 0; i < 16; ++i) PutByte(text, rng() & 0xFF, sum);
      PutByte(text, (0x100 - (sum & 0xFF)) & 0xFF, sum);
      text += '\n';
    }
    text += ":00000001FF\n";
    std::FILE* out = std::fopen(f.path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    f.size = text.size();
    std::atexit([] { std::filesystem::remove(File().path); });
    return f;
  }();
  return file;
}

void BM_Hex_Read(benchmark::State& state) {
  const BenchFile& f = File();
  for (auto _ : state) {
    const HexImage image = CheckHexFile(f.path);
    // The byte count is checked too, so a reading that placed only part of the image does not pass
    // as a result.
    if (!image.ok() || image.dataBytes() != kImageBytes) state.SkipWithError("image not placed");
    benchmark::DoNotOptimize(image.segments.data());
  }
  // Throughput is in bytes of HEX text, as for objcopy below, so the two figures compare directly.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.size));
}
BENCHMARK(BM_Hex_Read)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: binutils' converter on the same file, as a whole process.
void BM_Hex_ReadPeerObjcopy(benchmark::State& state) {
  const BenchFile& f = File();
  if (std::system("command -v objcopy >/dev/null 2>&1") != 0) {
    state.SkipWithError("objcopy is not installed");
    return;
  }
  // Each iteration writes to this same path, and the file is removed after the loop.
  const std::string out = f.path.string() + ".bin";
  const std::string command = "objcopy -I ihex -O binary " + f.path.string() + " " + out;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("objcopy failed");
  }
  std::filesystem::remove(out);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.size));
}
// Timed by the wall clock, because objcopy's processor time belongs to another process.
BENCHMARK(BM_Hex_ReadPeerObjcopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace quorvel
