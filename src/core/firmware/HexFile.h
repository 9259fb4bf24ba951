// Intel HEX firmware files: CHexFile reads one record at a time, leniently; CheckHexFile reads a
// whole file once with the same decoding, refuses what a well-formed file does not hold and places
// its data, so that a damaged file is refused before a device is touched and every later step works
// from the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum HexResult : int {
  HexOk = 0,
  HexBadChecksum = 2,
  HexShortLine = 4,
  HexEndOfFile = 6,
};

const char* ToString(HexResult r);

inline constexpr std::size_t HexRecordBufferSize = 500;

enum HexRecordType : std::uint8_t {
  HexData = 0,
  HexEndOfFileRecord = 1,
  HexExtendedSegmentAddress = 2,
  HexStartSegmentAddress = 3,
  HexExtendedLinearAddress = 4,
  HexStartLinearAddress = 5,
};

// Delivers the lines of a text file without their line end (LF or CR LF), reading in large blocks.
// A line longer than the block is cut at the block's size and the rest of it skipped.
class HexLineReader {
 public:
  explicit HexLineReader(std::size_t blockSize = 64 * 1024);
  ~HexLineReader();
  HexLineReader(const HexLineReader&) = delete;
  HexLineReader& operator=(const HexLineReader&) = delete;

  bool Open(const std::filesystem::path& path);
  void Close();
  bool isOpen() const { return file_ != nullptr; }
  // The view stays valid until the next call.
  bool NextLine(std::string_view& line);
  // Lines from the current position to the end; afterwards the position is the file's beginning.
  long CountAndRewind();
  // The text held from the position on, for a caller that finds line ends itself (it may end inside
  // a line; empty while the rest of a cut line is still to be skipped); Advance moves past what the
  // caller took, whole lines with their ends.
  std::string_view Ahead() const;
  void Advance(std::size_t n) { begin_ += n; }

 private:
  bool Fill();
  void Rewind();

  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> block_;
  std::size_t blockSize_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool skipToLineEnd_ = false;
};

// The lenient record reader every programmer embeds: it checks a line's length against its byte
// count and the record checksum, nothing else.
class CHexFile {
 public:
  // 0 when the file is open and the record buffer allocated, 1 when it cannot be opened.
  int Open(const std::filesystem::path& path);
  // 'data' is always set to the record buffer (null once the reader released it).
  HexResult ReadRecord(const std::uint8_t*& data, std::uint8_t& count, std::uint8_t& type,
                       std::uint16_t& offset);
  // Lines from the current position to the end; then back to the first line.
  int CountLines();
  // 0 when the file cannot be opened.
  static int CountLines(const std::filesystem::path& path);
  // Closes the file and releases the record buffer; closing a closed reader does nothing.
  void Close();

  // The programmers read files the whole-file check has passed, where blank lines are no damage.
  void SetSkipBlankLines(bool skip) { skipBlankLines_ = skip; }

  bool isOpen() const { return lines_.isOpen(); }
  bool hasRecordBuffer() const { return buffer_ != nullptr; }
  // 1-based number of the line the last ReadRecord read.
  long lineNumber() const { return lineNumber_; }

 private:
  HexLineReader lines_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  long lineNumber_ = 0;
  bool skipBlankLines_ = false;
};

struct HexSegment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t end() const { return std::uint64_t(address) + bytes.size(); }
};

struct HexDamage {
  long line = 0;  // 1-based; 0 when the file could not be read at all
  std::string what;
};

// Where the data of an image may go: [start, start + size).
struct FlashRange {
  std::uint32_t start = 0;
  std::uint64_t size = 0;
  std::uint64_t end() const { return std::uint64_t(start) + size; }
};

// What a whole-file check found. Segments are sorted, disjoint, and adjacent runs are merged.
struct HexImage {
  std::vector<HexSegment> segments;
  long records = 0;                           // records up to and including the end-of-file record
  long lines = 0;                             // lines up to and including the end-of-file record
  std::uint32_t crc32 = 0;                    // of the data, segments in address order
  std::optional<std::uint32_t> startAddress;  // type 05
  std::optional<HexDamage> damage;

  bool ok() const { return !damage.has_value(); }
  std::uint64_t dataBytes() const;
  std::uint32_t lowestAddress() const;
  std::uint64_t highestEnd() const;
};

// Why an image does not fit a target's flash, or nothing when it does: no data, or data outside
// 'flash' (the writable ranges in address order).
std::optional<std::string> FitProblem(const HexImage& image, const std::vector<FlashRange>& flash);

// Strict reading: every line before the end-of-file record must be a well-formed record (start
// code, hex digits, length, checksum, a known type with its proper size); blank lines are allowed,
// and whatever follows the end-of-file record is ignored. Data are placed at their own addresses
// (extended linear base + offset, extended segment base x 16 + offset; a record that runs past a
// 64 KiB boundary continues at the next address); data given twice for one address is damage.
// Data records before any extended address record carry 16-bit addresses: a bootloader places
// them from the address pointer it holds, the start of its flash, which 'base16' gives.
// A path that is no regular file (a directory, a FIFO that would block) is refused unread.
HexImage CheckHexFile(const std::filesystem::path& path, std::uint32_t base16 = 0);
HexImage CheckHexText(std::string_view text, std::uint32_t base16 = 0);

// CRC-32 (IEEE 802.3, as zlib and srec_cat compute it) of a byte run, continuable.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size, std::uint32_t crc = 0);

}  // namespace quorvel
