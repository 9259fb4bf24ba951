// Feeds arbitrary bytes to the HEX checks the way a file reaches them: through a file on disk and
// the block line reader. The whole-file check must agree with the text check, and the line reader,
// with any block size, must deliver the lines a plain split gives (cut at the block's size).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/HexFile.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// One scratch file for the whole run.
const std::filesystem::path& ScratchFile() {
  static const std::filesystem::path path = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hex_file_fuzz-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    Check(fd >= 0);
    close(fd);
    std::atexit([] { std::remove(ScratchFile().c_str()); });
    return std::filesystem::path(pattern);
  }();
  return path;
}

void Write(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  Check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  std::fclose(f);
}

// The lines HexLineReader promises: split at LF, a CR before it dropped; a line of blockSize
// bytes or more is cut to blockSize bytes as they stand.
std::vector<std::string> ExpectedLines(std::string_view text, std::size_t blockSize) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.size() >= blockSize) {
      lines.emplace_back(line.substr(0, blockSize));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t blockSize = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::filesystem::path& path = ScratchFile();
  Write(path, text);

  const quorvel::HexImage fromFile = quorvel::CheckHexFile(path);
  const quorvel::HexImage fromText = quorvel::CheckHexText(text);
  Check(fromFile.ok() == fromText.ok());
  if (!fromFile.ok()) Check(fromFile.damage->line == fromText.damage->line);
  Check(fromFile.segments.size() == fromText.segments.size());
  for (std::size_t i = 0; i < fromFile.segments.size(); ++i) {
    Check(fromFile.segments[i].address == fromText.segments[i].address);
    Check(fromFile.segments[i].bytes == fromText.segments[i].bytes);
  }

  const std::vector<std::string> expected = ExpectedLines(text, blockSize);
  quorvel::HexLineReader reader(blockSize);
  Check(reader.Open(path));
  Check(reader.CountAndRewind() == long(expected.size()));
  std::string_view line;
  std::size_t n = 0;
  while (reader.NextLine(line)) {
    Check(n < expected.size() && line == expected[n]);
    ++n;
  }
  Check(n == expected.size());
  return 0;
}
