// The viewer's index as kept beside a file (the bytes the cache holds), changed at will: whatever
// the bytes, reading them back reads nothing outside them, and an index they are taken for
// answers the viewer's questions with 12-bit samples and reads nothing outside its file.
// The input is a list of edits (two bytes of position, one byte to XOR there) to the bytes of a
// true index, and a last odd byte, when there is one, cuts them short.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "measure/MeasurementFile.h"
#include "viewer/MeasurementIndex.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Put(std::vector<std::uint8_t>& b, std::uint16_t w) {
  b.push_back(static_cast<std::uint8_t>(w));
  b.push_back(static_cast<std::uint8_t>(w >> 8));
}

// Two channels, two sequences, a few blocks of samples.
const std::vector<std::uint8_t>& File() {
  static const std::vector<std::uint8_t> file = [] {
    std::vector<std::uint8_t> b;
    quorvel::DeviceInfo info;
    info.deviceType = 3;
    for (std::uint16_t w : quorvel::IdentificationRecord(info)) Put(b, w);
    for (std::uint16_t w : quorvel::ChannelRecord(0x2200, 3300, 10.0F, 1)) Put(b, w);
    for (std::uint16_t w : quorvel::ChannelRecord(0x2900, 6000, 1.0F, 3)) Put(b, w);
    for (int s = 0; s < 2; ++s) {
      for (std::uint16_t w : {0x0604, 26 | 3 << 8, 1 | (10 + s) << 8, 0})
        Put(b, static_cast<std::uint16_t>(w));
      for (int k = 0; k < 1500; ++k) {
        Put(b, 0x2202);
        Put(b, static_cast<std::uint16_t>(k * 7 % 4096));
        if (k % 10 == 0) {
          Put(b, 0x2902);
          Put(b, static_cast<std::uint16_t>(k % 4096));
        }
      }
    }
    return b;
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  static const std::vector<std::uint8_t> truth = CMeasurementIndex(File()).Serialize();
  std::vector<std::uint8_t> bytes = truth;
  for (std::size_t i = 0; i + 3 <= size; i += 3)
    bytes[(data[i] | data[i + 1] << 8) % bytes.size()] ^= data[i + 2];
  if (size % 3 != 0) bytes.resize(bytes.size() * data[size - 1] / 256);
  // Exactly the index's bytes and the file's, so reading past either is caught.
  const std::vector<std::uint8_t> file = File();
  const auto index = CMeasurementIndex::Deserialize(file, bytes);
  if (index == nullptr) return 0;
  std::vector<ColumnRange> ranges;
  const double from = index->TimeStart() - 1, to = index->TimeEnd() + 1;
  for (const ViewerChannel& channel : index->Channels()) {
    for (int columns : {1, 7, 1920}) {
      index->ColumnRanges(channel, from, to, columns, ranges);
      for (const ColumnRange& r : ranges) Check(!r.any || (r.low <= r.high && r.high <= 0x0FFF));
    }
    index->ColumnRanges(channel, from + 100.5, from + 102, 1920, ranges);
    const auto value = index->SampleAt(channel, (from + to) / 2, to - from);
    Check(!value || *value <= 0x0FFF);
  }
  index->SamplesInRange(from, to);
  return 0;
}
