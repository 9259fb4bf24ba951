/*
 * Reads Intel HEX text in two ways that share one decoding. CHexFile hands out record after record
 * and takes a character that is no hex digit as 0, while CheckHexFile and CheckHexText judge the
 * whole input and build an image of it. For the check, HexLineReader supplies buffered text,
 * ImageBuilder collects the data in runs, and its Finish sorts and merges them into segments with
 * a CRC. The first damage ends the check, and the image then carries a line number and a reason
 * instead of segments. FitProblem compares a finished image with the flash ranges of a target.
 */
#include "firmware/HexFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/Platform.h"

namespace quorvel {

namespace {

// Digit values use only bits 0 to 3, so bit 7 can mark a bad character, and the marks of several
// characters can be combined with OR.
constexpr std::uint8_t kBadDigit = 0x80;

constexpr std::array<std::uint8_t, 256> MakeDigitTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBadDigit;
  for (int c = '0'; c <= '9'; ++c) t[c] = std::uint8_t(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = std::uint8_t(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = std::uint8_t(c - 'a' + 10);
  return t;
}
constexpr std::array<std::uint8_t, 256> kDigit = MakeDigitTable();

inline std::uint8_t Digit(char c) {
  // The cast keeps characters above 0x7F from becoming a negative index where char is signed.
  return kDigit[static_cast<unsigned char>(c)];
}

std::string Hex32(std::uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
  return s;
}

std::string Hex8(unsigned v) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", v & 0xFFu);
  return s;
}

void StripLineEnd(std::string_view& line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
}

// Two characters (as one little-endian 16-bit load) to their byte as the lenient reader takes it,
// a character that is no hex digit counting as 0; bit 8 set when either was no hex digit.
const std::array<std::uint16_t, 65536>& PairTable() {
  // Built once, on first use, and kept on the heap, since its 128 KiB would be heavy on a stack.
  static const auto table = [] {
    auto t = std::make_unique<std::array<std::uint16_t, 65536>>();
    for (unsigned i = 0; i < 65536; ++i) {
      // The low byte of the index is the first character in the text, and so the high digit: "1A"
      // is loaded as 0x4131 and gives 0x1A.
      const std::uint8_t hi = kDigit[i & 0xFF], lo = kDigit[i >> 8];
      const unsigned value = ((hi & kBadDigit) ? 0 : hi) << 4 | ((lo & kBadDigit) ? 0 : lo);
      (*t)[i] = std::uint16_t(value | (((hi | lo) & kBadDigit) ? 0x100 : 0));
    }
    return t;
  }();
  return *table;
}

inline unsigned Pair(const std::array<std::uint16_t, 65536>& t, const char* p) {
  // A copy rather than a cast pointer, because the pair may start at an odd address. Two
  // characters must be readable at p.
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return t[v];
}

// One line as the lenient reader decodes it. The whole-file check reads with the same decoding and
// refuses on top of it what the lenient reader lets pass ('oddDigit', the start code, the exact
// length, the record types).
struct RecordLine {
  unsigned count = 0;
  unsigned offset = 0;
  unsigned type = 0;
  unsigned checksum = 0;
  unsigned sum = 0;       // of the bytes before the checksum
  bool oddDigit = false;  // a character that is no hex digit was read as 0
};

// Byte count, address and type; HexShortLine when the line is shorter than its record.
inline HexResult DecodeHead(std::string_view line, RecordLine& r) {
  // The ':' and the two digits of the byte count are needed before the record's length can be
  // worked out.
  if (line.size() < 3) return HexShortLine;
  const auto& t = PairTable();
  const char* p = line.data() + 1;
  const unsigned n = Pair(t, p);
  r.count = n & 0xFF;
  // Besides two characters for each data byte a record has 11: the ':', two for the count, four
  // for the address, two for the type and two for the checksum. 16 data bytes make 43 characters.
  if (line.size() < 2 * std::size_t(r.count) + 11) {
    r.oddDigit = n & 0x100;
    return HexShortLine;
  }
  const unsigned hi = Pair(t, p + 2), lo = Pair(t, p + 4), type = Pair(t, p + 6);
  r.offset = (hi & 0xFF) << 8 | (lo & 0xFF);
  r.type = type & 0xFF;
  // The bad-digit flags in bit 8 may be added in as well, since only the low 8 bits of the sum are
  // ever used.
  r.sum = n + hi + lo + type;
  r.oddDigit = (n | hi | lo | type) & 0x100;
  return HexOk;
}

// The data bytes into 'out' (r.count of them) and the checksum; HexBadChecksum when the record's
// bytes do not sum to 0.
inline HexResult DecodeData(std::string_view line, RecordLine& r, std::uint8_t* out) {
  const auto& t = PairTable();
  // The data begin after the ':' and eight header digits. DecodeHead must have returned HexOk for
  // this line, as nothing here checks the length again.
  const char* p = line.data() + 9;
  unsigned sum = r.sum, odd = 0;
  for (unsigned i = 0; i < r.count; ++i, p += 2) {
    const unsigned v = Pair(t, p);
    odd |= v;
    out[i] = std::uint8_t(v);
    sum += v;
  }
  const unsigned check = Pair(t, p);
  odd |= check;
  r.sum = sum & 0xFF;
  r.checksum = check & 0xFF;
  r.oddDigit = r.oddDigit || (odd & 0x100);
  // In ":0100000041BE" the bytes before the checksum sum to 0x42, and 0x42 + 0xBE = 0x100, whose
  // low byte is 0.
  return ((sum + check) & 0xFF) == 0 ? HexOk : HexBadChecksum;
}

inline bool IsTrailingBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Checks one line after another and collects the data in runs of consecutive addresses; Finish
// sorts the runs, refuses overlaps and merges what touches.
class ImageBuilder {
 public:
  // The likely data size, so the first run is allocated once instead of grown by copying.
  explicit ImageBuilder(std::size_t capacityHint = 0, std::uint32_t base16 = 0)
      : base_(base16), capacityHint_(capacityHint) {}
  // False once the end-of-file record or damage ends the reading.
  bool Line(std::string_view line);
  // A well-formed record at the start of 'text' whose line ends where its byte count says: taken
  // without looking for the line end first. Returns the characters it took with the line end, or 0
  // (nothing taken) for anything else, which Line then reads and judges; 'more' as Line returns.
  std::size_t TryRecord(std::string_view text, bool& more);
  // Every line of 'text'.
  void Text(std::string_view text);
  HexImage Finish();

 private:
  // 'bytes' is sized ahead (zero-filled once, in large steps); only the first 'fill' bytes count.
  struct Run {
    // 64 bits wide, so that the end of a run reaching the top of the address space, 0x100000000,
    // can be held.
    std::uint64_t address;
    // The line of the record that opened the run, used when an overlap is reported.
    long line;
    std::vector<std::uint8_t> bytes;
    std::size_t fill = 0;
    std::uint64_t end() const { return address + fill; }
    // The returned pointer holds only until the next Append, which may move the buffer. The bytes
    // count as filled at once, so a caller whose decoding fails must take n off 'fill' again.
    std::uint8_t* Append(std::size_t n) {
      if (fill + n > bytes.size())
        bytes.resize(std::max<std::size_t>(2 * bytes.size(), fill + n + 4096));
      std::uint8_t* at = bytes.data() + fill;
      fill += n;
      return at;
    }
  };
  // Only the latest run can be continued. Data that go back or leave a gap open a new one, even
  // where they touch an older run; Finish joins those.
  Run& RunFor(std::uint64_t address) {
    if (runs_.empty() || runs_.back().end() != address) {
      runs_.push_back(Run{address, line_, {}, 0});
      // Only the first run gets the expected size: most files are one long run, and giving it to
      // each would waste memory.
      if (runs_.size() == 1) runs_.back().bytes.resize(capacityHint_);
    }
    return runs_.back();
  }

  // Returns false so that a caller can record the damage and stop the reading in one statement.
  bool Damage(std::string what) {
    image_.damage = HexDamage{line_, std::move(what)};
    return false;
  }
  // Names what is wrong with a line the decoding refused or found odd.
  bool Diagnose(std::string_view line, const RecordLine& r);
  bool Record(const RecordLine& r, const std::uint8_t* data);

  HexImage image_;
  long line_ = 0;
  // Added to the 16-bit offset of each data record; stays in force until the next address record.
  std::uint64_t base_ = 0;
  bool sawEnd_ = false;
  std::vector<Run> runs_;
  std::size_t capacityHint_;
  // Holds the data of records that do not go straight to a run; 255 is the most a one-byte count
  // can announce.
  std::uint8_t bytes_[255] = {};
};

// The common case, a well-formed data record, is decoded straight onto the end of its run.
bool ImageBuilder::Line(std::string_view line) {
  // Counted before anything is judged, blank lines included, so that damage names the line an
  // editor would show.
  ++line_;
  while (!line.empty() && IsTrailingBlank(line.back())) line.remove_suffix(1);
  if (line.empty()) return true;
  if (line[0] != ':') return Damage("the line does not begin with ':'");
  RecordLine r;
  if (DecodeHead(line, r) != HexOk || r.oddDigit || line.size() != 2 * r.count + 11)
    return Diagnose(line, r);
  // An end of exactly 4 GiB is still allowed. Empty data records and those running past the end go
  // on to Record, so no empty run is opened here.
  if (r.type == HexData && r.count > 0 && base_ + r.offset + r.count <= (std::uint64_t(1) << 32)) {
    const std::uint64_t address = base_ + r.offset;
    Run& run = RunFor(address);
    std::uint8_t* out = run.Append(r.count);
    if (DecodeData(line, r, out) != HexOk || r.oddDigit) {
      // The bytes were decoded in place before the checksum was known; shortening 'fill' withdraws
      // them. A run opened just for this record goes too, so that no empty run is left for Finish.
      run.fill -= r.count;
      if (run.fill == 0) runs_.pop_back();
      return Diagnose(line, r);
    }
    ++image_.records;
    return true;
  }
  if (DecodeData(line, r, bytes_) != HexOk || r.oddDigit) return Diagnose(line, r);
  return Record(r, bytes_);
}

std::size_t ImageBuilder::TryRecord(std::string_view text, bool& more) {
  // 11 characters are the shortest record, and at least one more must follow for the line end.
  if (text.size() < 12 || text[0] != ':') return 0;
  const unsigned n = Pair(PairTable(), text.data() + 1);
  if (n & 0x100) return 0;
  // For a count of 16 the line end must stand at index 43, either "\n" or "\r\n". Blanks after the
  // checksum, or a line cut off by the end of the buffer, fail this test and are left to Line.
  const std::size_t need = 2 * std::size_t(n) + 11;
  std::size_t taken;
  if (text.size() > need && text[need] == '\n') {
    taken = need + 1;
  } else if (text.size() > need + 1 && text[need] == '\r' && text[need + 1] == '\n') {
    taken = need + 2;
  } else {
    return 0;
  }
  // Only hex digits before the checksum's end: no line end among them, so this is the line.
  const std::string_view line = text.substr(0, need);
  RecordLine r;
  // The result needs no check: the line was cut to exactly the length that its count asks for.
  DecodeHead(line, r);
  if (r.oddDigit) return 0;
  if (r.type == HexData && n > 0 && base_ + r.offset + n <= (std::uint64_t(1) << 32)) {
    // Counted before RunFor, which stores the line number in a new run.
    ++line_;
    Run& run = RunFor(base_ + r.offset);
    std::uint8_t* out = run.Append(n);
    if (DecodeData(line, r, out) != HexOk || r.oddDigit) {
      run.fill -= n;
      if (run.fill == 0) runs_.pop_back();
      // Line will read this same line again and count it, so the count is taken back along with
      // the data.
      --line_;
      return 0;
    }
    ++image_.records;
    return taken;
  }
  if (DecodeData(line, r, bytes_) != HexOk || r.oddDigit) return 0;
  ++line_;
  more = Record(r, bytes_);
  return taken;
}

// Tries the quick way first and falls back to splitting off one line whenever TryRecord takes
// nothing. A last line without '\n' is judged as well.
void ImageBuilder::Text(std::string_view text) {
  bool more = true;
  while (more && !text.empty()) {
    if (const std::size_t taken = TryRecord(text, more)) {
      text.remove_prefix(taken);
      continue;
    }
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    StripLineEnd(line);
    more = Line(line);
  }
}

// The checks go from the cause to its effects: a bad digit in the byte count comes before the
// length, because the expected length is derived from that count. The checksum is blamed only when
// all else is right.
bool ImageBuilder::Diagnose(std::string_view line, const RecordLine& r) {
  if (line.size() < 11) {
    return Damage("the line is " + std::to_string(line.size()) +
                  " characters long, shorter than any record (11)");
  }
  const auto badColumn = [&](std::size_t from, std::size_t to) -> std::size_t {
    for (std::size_t col = from; col < to && col < line.size(); ++col)
      if (Digit(line[col]) & kBadDigit) return col;
    // 0 can stand for "none found", because column 0 holds the ':' and is not searched.
    return 0;
  };
  const auto badDigit = [&](std::size_t col) {
    return Damage(std::string("'") + line[col] + "' at column " + std::to_string(col + 1) +
                  " is not a hex digit");
  };
  if (const std::size_t col = badColumn(1, 3)) return badDigit(col);
  const std::size_t need = 2 * std::size_t(r.count) + 11;
  if (line.size() < need) {
    return Damage("the line is " + std::to_string(line.size()) + " characters long; a record of " +
                  std::to_string(r.count) + " data bytes needs " + std::to_string(need));
  }
  if (const std::size_t col = badColumn(3, need)) return badDigit(col);
  if (line.size() > need) {
    return Damage(std::to_string(line.size() - need) + " characters follow the checksum");
  }
  // The value that brings the sum to 0: for a sum of 0x42 it is 0xBE. The mask turns 0x100 into 0
  // when the sum is already 0.
  const unsigned should = (0x100 - r.sum) & 0xFF;
  return Damage("the checksum is " + Hex8(r.checksum) + ", the record's bytes need " +
                Hex8(should));
}

// Handles what Line and TryRecord do not append themselves. False ends the reading, either after
// damage or at the regular end of the file.
bool ImageBuilder::Record(const RecordLine& r, const std::uint8_t* data) {
  const unsigned n = r.count;
  const unsigned type = r.type;
  ++image_.records;
  auto needCount = [&](unsigned want) {
    if (n == want) return true;
    // substr(2) drops the "0x", so the message names the type as it stands in the file, such as
    // 04.
    Damage("a type " + Hex8(type).substr(2) + " record carries " + std::to_string(want) +
           " data bytes, this one " + std::to_string(n));
    return false;
  };
  switch (type) {
    case HexData:  // the common data record went straight to its run
      if (base_ + r.offset + n > (std::uint64_t(1) << 32)) {
        return Damage("the data at " + Hex32(base_ + r.offset) +
                      " run past the 4 GiB address space");
      }
      return true;
    case HexEndOfFileRecord:
      if (!needCount(0)) return false;
      sawEnd_ = true;
      // False without damage: whatever follows the end-of-file record is not read.
      return false;
    case HexExtendedSegmentAddress:
      if (!needCount(2)) return false;
      // A segment counts in steps of 16 bytes: data 10 00 give the base 0x10000.
      base_ = std::uint64_t(data[0] << 8 | data[1]) << 4;
      return true;
    case HexStartSegmentAddress:
      return needCount(4);
    case HexExtendedLinearAddress:
      if (!needCount(2)) return false;
      // The two bytes are the upper half of the address: data 08 00 give the base 0x08000000.
      base_ = std::uint64_t(data[0] << 8 | data[1]) << 16;
      return true;
    case HexStartLinearAddress:
      if (!needCount(4)) return false;
      image_.startAddress =
          std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 | data[2] << 8 | data[3];
      return true;
    default:
      return Damage("record type " + Hex8(type) + " is none of 00 to 05");
  }
}

// Moves the image out of the builder, so it can be called only once, after the last line.
HexImage ImageBuilder::Finish() {
  image_.lines = line_;
  if (!image_.damage && !sawEnd_) {
    image_.damage = HexDamage{std::max(line_, 1L), "the file ends without an end-of-file record"};
  }
  if (image_.damage) {
    runs_.clear();
    return std::move(image_);
  }
  // Stable, so that runs with the same address stay in the order of the file.
  std::stable_sort(runs_.begin(), runs_.end(),
                   [](const Run& a, const Run& b) { return a.address < b.address; });
  for (std::size_t i = 1; i < runs_.size(); ++i) {
    const Run& prev = runs_[i - 1];
    const Run& cur = runs_[i];
    // Comparing neighbours is enough: when no neighbouring pair of the sorted runs overlaps, no
    // other pair can. Runs that merely touch pass.
    if (cur.address < prev.end()) {
      // Sorting by address lost the order of the file, so the line numbers decide which run came
      // second and is to blame.
      const bool curLater = cur.line > prev.line;
      const std::uint64_t at = std::max(cur.address, prev.address);
      image_.damage =
          HexDamage{curLater ? cur.line : prev.line,
                    "data for " + Hex32(at) + " are given a second time (first at line " +
                        std::to_string(curLater ? prev.line : cur.line) + ")"};
      return std::move(image_);
    }
  }
  for (Run& run : runs_) {
    // Cuts off the zero bytes that were only allocated ahead; without this they would end up in
    // the image.
    run.bytes.resize(run.fill);
    // A run of 0x100 bytes at 0x08000000 and one starting at 0x08000100 become a single segment.
    if (!image_.segments.empty() && image_.segments.back().end() == run.address) {
      auto& bytes = image_.segments.back().bytes;
      bytes.insert(bytes.end(), run.bytes.begin(), run.bytes.end());
    } else {
      image_.segments.push_back(HexSegment{std::uint32_t(run.address), std::move(run.bytes)});
    }
  }
  // The CRC runs on from segment to segment in address order. Gaps and the addresses themselves do
  // not enter it.
  for (const auto& s : image_.segments)
    image_.crc32 = Crc32(s.bytes.data(), s.bytes.size(), image_.crc32);
  return std::move(image_);
}

}  // namespace

const char* ToString(HexResult r) {
  switch (r) {
    case HexOk:
      return "record read";
    case HexBadChecksum:
      return "bad checksum";
    case HexShortLine:
      return "short line";
    case HexEndOfFile:
      return "end of file";
  }
  return "unknown";
}

// --- HexLineReader

HexLineReader::HexLineReader(std::size_t blockSize)
    : block_(new char[blockSize]), blockSize_(blockSize) {}

HexLineReader::~HexLineReader() {
  Close();
}

bool HexLineReader::Open(const std::filesystem::path& path) {
  Close();
  file_ = platform::OpenFile(path, "rb");
  if (!file_) return false;
  Rewind();
  return true;
}

void HexLineReader::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  begin_ = end_ = 0;
  eof_ = false;
  skipToLineEnd_ = false;
}

void HexLineReader::Rewind() {
  // A read error left on the stream would otherwise outlast the seek. The file must be open here;
  // both callers see to that.
  std::clearerr(file_);
  std::fseek(file_, 0, SEEK_SET);
  begin_ = end_ = 0;
  eof_ = false;
  skipToLineEnd_ = false;
}

// Moves the unread rest to the front of the block and reads behind it, so a line cut by the
// block's end becomes whole. Views handed out earlier are invalid afterwards. With a full block
// there would be no room, and the read of 0 bytes would pass for the end of the file; NextLine
// therefore deals with that case before calling.
bool HexLineReader::Fill() {
  if (eof_ || !file_) return false;
  if (begin_ > 0) {
    std::memmove(block_.get(), block_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t got = std::fread(block_.get() + end_, 1, blockSize_ - end_, file_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool HexLineReader::NextLine(std::string_view& line) {
  if (!file_) return false;
  for (;;) {
    // The start of an overlong line was delivered by the call before; its rest is dropped here,
    // across as many blocks as it takes.
    if (skipToLineEnd_) {
      const void* nl = std::memchr(block_.get() + begin_, '\n', end_ - begin_);
      if (!nl) {
        begin_ = end_;
        if (!Fill()) return false;
        continue;
      }
      begin_ = std::size_t(static_cast<const char*>(nl) - block_.get()) + 1;
      skipToLineEnd_ = false;
    }
    const char* from = block_.get() + begin_;
    const void* nl = std::memchr(from, '\n', end_ - begin_);
    if (nl) {
      const char* stop = static_cast<const char*>(nl);
      line = std::string_view(from, std::size_t(stop - from));
      begin_ = std::size_t(stop - block_.get()) + 1;
      StripLineEnd(line);
      return true;
    }
    // The last line of a file may lack its '\n'; what is left is delivered once.
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(from, end_ - begin_);
      begin_ = end_;
      StripLineEnd(line);
      return true;
    }
    // A line longer than the block is cut to the block's size, so that it still counts as one line
    // and memory stays bounded.
    if (begin_ == 0 && end_ == blockSize_) {
      line = std::string_view(from, end_);
      begin_ = end_;
      skipToLineEnd_ = true;
      return true;
    }
    // When nothing more can be read but characters remain, the loop goes round once more and
    // delivers them through the branch for the file's end.
    if (!Fill() && begin_ == end_) return false;
  }
}

// Empty while the rest of an overlong line is pending, because those characters are not the start
// of a line. The view holds until the block is next refilled.
std::string_view HexLineReader::Ahead() const {
  if (!file_ || skipToLineEnd_) return {};
  return std::string_view(block_.get() + begin_, end_ - begin_);
}

// Counts from the present position and then returns to the start of the file. "a\nb" and "a\nb\n"
// both count as 2, since a last line without '\n' is added at the end.
long HexLineReader::CountAndRewind() {
  if (!file_) return 0;
  long count = 0;
  bool insideLine = skipToLineEnd_;  // the rest of a line already delivered does not count
  // Stays set while a line runs on over several blocks, so it is counted once, by its '\n' or by
  // the end of the file.
  bool fragment = false;
  for (;;) {
    const char* p = block_.get() + begin_;
    const char* stop = block_.get() + end_;
    while (p < stop) {
      const void* nl = std::memchr(p, '\n', std::size_t(stop - p));
      if (!nl) {
        if (!insideLine) fragment = true;
        break;
      }
      if (!insideLine) ++count;
      insideLine = false;
      fragment = false;
      p = static_cast<const char*>(nl) + 1;
    }
    begin_ = end_;
    if (!Fill()) break;
  }
  if (fragment) ++count;
  Rewind();
  return count;
}

// --- CHexFile

int CHexFile::Open(const std::filesystem::path& path) {
  Close();
  // Opening resets this choice, so it has to be made again for each file.
  skipBlankLines_ = false;
  if (!lines_.Open(path)) return 1;
  buffer_ = std::make_unique<std::uint8_t[]>(HexRecordBufferSize);
  lineNumber_ = 0;
  return 0;
}

void CHexFile::Close() {
  lines_.Close();
  buffer_.reset();
}

// 'data' points into the object's own buffer, which the next record overwrites. Count, type and
// offset are set only with HexOk.
HexResult CHexFile::ReadRecord(const std::uint8_t*& data, std::uint8_t& count, std::uint8_t& type,
                               std::uint16_t& offset) {
  data = buffer_.get();
  std::string_view line;
  do {
    if (!buffer_ || !lines_.NextLine(line)) return HexEndOfFile;
    ++lineNumber_;
  } while (skipBlankLines_ && line.find_first_not_of(" \t\r") == std::string_view::npos);
  // A bad record closes the file, so each later call returns HexEndOfFile until Open is called
  // again.
  const auto fail = [&](HexResult r) {
    Close();
    data = nullptr;
    return r;
  };
  RecordLine r;
  if (DecodeHead(line, r) != HexOk) return fail(HexShortLine);
  if (DecodeData(line, r, buffer_.get()) != HexOk) return fail(HexBadChecksum);
  count = std::uint8_t(r.count);
  type = std::uint8_t(r.type);
  offset = std::uint16_t(r.offset);
  return HexOk;
}

int CHexFile::CountLines() {
  // Counting rewinds the file, so the record numbering starts afresh with it.
  lineNumber_ = 0;
  return int(lines_.CountAndRewind());
}

int CHexFile::CountLines(const std::filesystem::path& path) {
  HexLineReader reader;
  if (!reader.Open(path)) return 0;
  return int(reader.CountAndRewind());
}

// --- Whole-file check

std::uint64_t HexImage::dataBytes() const {
  std::uint64_t total = 0;
  for (const auto& s : segments) total += s.bytes.size();
  return total;
}

std::uint32_t HexImage::lowestAddress() const {
  return segments.empty() ? 0 : segments.front().address;
}

std::uint64_t HexImage::highestEnd() const {
  return segments.empty() ? 0 : segments.back().end();
}

HexImage CheckHexFile(const std::filesystem::path& path, std::uint32_t base16) {
  const auto refuse = [](std::string what) {
    HexImage image;
    image.damage = HexDamage{0, std::move(what)};
    return image;
  };
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Opening a FIFO would wait for a writer for ever; a directory would read as an empty file.
  if (status.type() == std::filesystem::file_type::directory) return refuse("is a directory");
  // When the status could not be read at all, the attempt to open the file gives the verdict
  // instead.
  if (!ec && status.type() != std::filesystem::file_type::regular)
    return refuse("is not a regular file");
  HexLineReader reader(1 << 20);
  if (!reader.Open(path)) return refuse("the file cannot be opened");
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Data take two fifths of a file of 16- to 32-byte records.
  ImageBuilder checker(ec ? 0 : std::size_t(std::min<std::uintmax_t>(size / 5 * 2, 1u << 30)),
                       base16);
  std::string_view line;
  for (bool more = true; more;) {
    const std::string_view ahead = reader.Ahead();
    std::size_t taken = 0;
    // Takes all the whole records already in the block. What stops it is an odd line or one cut by
    // the block's end, and NextLine then delivers that one for Line to judge.
    while (more) {
      const std::size_t used = checker.TryRecord(ahead.substr(taken), more);
      if (used == 0) break;
      taken += used;
    }
    // The reader must be moved past the records already taken, or NextLine would deliver the first
    // of them again.
    reader.Advance(taken);
    if (!more || !reader.NextLine(line)) break;
    more = checker.Line(line);
  }
  return checker.Finish();
}

HexImage CheckHexText(std::string_view text, std::uint32_t base16) {
  ImageBuilder checker(0, base16);
  checker.Text(text);
  return checker.Finish();
}

std::optional<std::string> FitProblem(const HexImage& image, const std::vector<FlashRange>& flash) {
  if (image.segments.empty()) return "the file holds no data";
  for (const auto& s : image.segments) {
    // 'at' is the first address not yet covered. For data from 0x08000000 to 0x08003000 and ranges
    // meeting at 0x08002000, it moves to 0x08002000, then to 0x08003000, and the segment fits. The
    // list is walked once, so touching ranges must come in ascending order.
    std::uint64_t at = s.address;
    // Ranges touching one another count as one.
    for (const FlashRange& r : flash) {
      if (at >= r.start && at < r.end()) at = std::min<std::uint64_t>(r.end(), s.end());
      if (at >= s.end()) break;
    }
    if (at < s.end()) {
      std::string where;
      for (const FlashRange& r : flash) {
        where += (where.empty() ? "" : ", ") + Hex32(r.start) + " - " + Hex32(r.end() - 1);
      }
      return "data at " + Hex32(at) + " lie outside the target's flash (" +
             (where.empty() ? std::string("none known") : where) + ")";
    }
  }
  return std::nullopt;
}

// Pass 0 to begin, or the result for the preceding bytes to carry on; the inversions at both ends
// cancel, so a split buffer gives the same value as a whole one.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size, std::uint32_t crc) {
  // Eight tables: eight bytes a step (slicing-by-8), so the image's CRC costs little beside
  // reading.
  static const auto tables = [] {
    auto t = std::make_unique<std::array<std::array<std::uint32_t, 256>, 8>>();
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      (*t)[0][i] = c;
    }
    // Table k holds the effect of a byte that k further bytes follow. Each entry builds on table k
    // - 1 and on a complete table 0, hence the separate loop.
    for (std::uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k)
        (*t)[k][i] = ((*t)[k - 1][i] >> 8) ^ (*t)[0][(*t)[k - 1][i] & 0xFF];
    return t;
  }();
  const auto& t = *tables;
  crc = ~crc;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, bytes + i, 4);
    std::memcpy(&hi, bytes + i + 4, 4);
    // The tables expect the first byte in the lowest bits, so a big-endian load is swapped.
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    // The running CRC covers four bytes and so enters the first half only. The first byte has
    // seven more behind it in this step and goes through table 7, the last through table 0.
    lo ^= crc;
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  // The up to seven bytes left over go one at a time.
  for (; i < size; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace quorvel
