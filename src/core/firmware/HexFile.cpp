#include "firmware/HexFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/Platform.h"

namespace quorvel {

namespace {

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
  return kDigit[static_cast<unsigned char>(c)];
}

// The lenient reader's rule: a character that is no hex digit counts as 0.
inline std::uint8_t LenientByte(const char* p) {
  const std::uint8_t hi = Digit(p[0]), lo = Digit(p[1]);
  return std::uint8_t(((hi & kBadDigit) ? 0 : hi) << 4 | ((lo & kBadDigit) ? 0 : lo));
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

// Checks one line after another and collects the data in runs of consecutive addresses; Finish
// sorts the runs, refuses overlaps and merges what touches.
class HexChecker {
 public:
  // The likely data size, so the first run is allocated once instead of grown by copying.
  explicit HexChecker(std::size_t capacityHint = 0, std::uint32_t base16 = 0)
      : base_(base16), capacityHint_(capacityHint) {}
  // False once the end-of-file record or damage ends the reading.
  bool Line(std::string_view line);
  // The same rules checked character by character, with the diagnosis of damage.
  bool SlowLine(std::string_view line);
  HexImage Finish();

 private:
  // 'bytes' is sized ahead (zero-filled once, in large steps); only the first 'fill' bytes count.
  struct Run {
    std::uint64_t address;
    long line;
    std::vector<std::uint8_t> bytes;
    std::size_t fill = 0;
    std::uint64_t end() const { return address + fill; }
    std::uint8_t* Append(std::size_t n) {
      if (fill + n > bytes.size())
        bytes.resize(std::max<std::size_t>(2 * bytes.size(), fill + n + 4096));
      std::uint8_t* at = bytes.data() + fill;
      fill += n;
      return at;
    }
  };
  Run& RunFor(std::uint64_t address) {
    if (runs_.empty() || runs_.back().end() != address) {
      runs_.push_back(Run{address, line_, {}, 0});
      if (runs_.size() == 1) runs_.back().bytes.resize(capacityHint_);
    }
    return runs_.back();
  }

  bool Damage(std::string what) {
    image_.damage = HexDamage{line_, std::move(what)};
    return false;
  }

  HexImage image_;
  long line_ = 0;
  std::uint64_t base_ = 0;
  bool sawEnd_ = false;
  std::vector<Run> runs_;
  std::size_t capacityHint_;
  std::uint8_t bytes_[5 + 255] = {};
};

// Two characters (as one little-endian 16-bit load) to their byte; bit 8 set when either is no
// hex digit.
const std::array<std::uint16_t, 65536>& PairTable() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<std::uint16_t, 65536>>();
    for (unsigned i = 0; i < 65536; ++i) {
      const std::uint8_t hi = kDigit[i & 0xFF], lo = kDigit[i >> 8];
      (*t)[i] = std::uint16_t(((hi | lo) & kBadDigit) ? 0x100 : (hi << 4 | lo));
    }
    return t;
  }();
  return *table;
}

inline unsigned Pair(const std::array<std::uint16_t, 65536>& t, const char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return t[v];
}

// The common case without a copy: a well-formed data record decoded straight onto the end of its
// run. Anything unusual goes to SlowLine, which decides and names the damage.
bool HexChecker::Line(std::string_view line) {
  ++line_;
  if (line.size() < 11 || line[0] != ':' || line.back() == ' ' || line.back() == '\t' ||
      line.back() == '\r') {
    return SlowLine(line);
  }
  const auto& t = PairTable();
  const char* p = line.data() + 1;
  const unsigned n = Pair(t, p), hi = Pair(t, p + 2), lo = Pair(t, p + 4), type = Pair(t, p + 6);
  if (((n | hi | lo | type) & 0x100) || type != HexData || line.size() != 2 * n + 11) {
    return SlowLine(line);
  }
  const std::uint64_t address = base_ + (hi << 8 | lo);
  if (n == 0 || address + n > (std::uint64_t(1) << 32)) return SlowLine(line);
  Run& run = RunFor(address);
  std::uint8_t* out = run.Append(n);
  unsigned sum = n + hi + lo, bad = 0;
  p += 8;
  for (unsigned i = 0; i < n; ++i, p += 2) {
    const unsigned v = Pair(t, p);
    bad |= v;
    out[i] = std::uint8_t(v);
    sum += v;
  }
  sum += Pair(t, p);
  if ((bad & 0x100) || (sum & 0xFF) != 0 || (Pair(t, p) & 0x100)) {
    run.fill -= n;
    if (run.fill == 0) runs_.pop_back();
    return SlowLine(line);
  }
  ++image_.records;
  return true;
}

bool HexChecker::SlowLine(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.empty()) return true;
  if (line[0] != ':') return Damage("the line does not begin with ':'");
  if (line.size() < 11) {
    return Damage("the line is " + std::to_string(line.size()) +
                  " characters long, shorter than any record (11)");
  }
  std::uint8_t bad = (Digit(line[1]) | Digit(line[2])) & kBadDigit;
  const std::size_t n = std::size_t((Digit(line[1]) & 0x0F) << 4 | (Digit(line[2]) & 0x0F));
  const std::size_t need = 2 * n + 11;
  if (!bad && line.size() < need) {
    return Damage("the line is " + std::to_string(line.size()) + " characters long; a record of " +
                  std::to_string(n) + " data bytes needs " + std::to_string(need));
  }
  const std::size_t used = bad ? 3 : need;
  const char* p = line.data() + 1;
  unsigned sum = 0;
  const std::size_t nBytes = (used - 1) / 2;
  for (std::size_t i = 0; i < nBytes; ++i, p += 2) {
    const std::uint8_t hi = Digit(p[0]), lo = Digit(p[1]);
    bad |= hi | lo;
    const std::uint8_t b = std::uint8_t(hi << 4 | (lo & 0x0F));
    bytes_[i] = b;
    sum += b;
  }
  if (bad & kBadDigit) {
    for (std::size_t col = 1; col < used; ++col) {
      if (Digit(line[col]) & kBadDigit) {
        return Damage(std::string("'") + line[col] + "' at column " + std::to_string(col + 1) +
                      " is not a hex digit");
      }
    }
  }
  if (line.size() > need) {
    return Damage(std::to_string(line.size() - need) + " characters follow the checksum");
  }
  if ((sum & 0xFF) != 0) {
    const unsigned should = (0x100 - ((sum - bytes_[n + 4]) & 0xFF)) & 0xFF;
    return Damage("the checksum is " + Hex8(bytes_[n + 4]) + ", the record's bytes need " +
                  Hex8(should));
  }
  const std::uint16_t offset = std::uint16_t(bytes_[1] << 8 | bytes_[2]);
  const std::uint8_t type = bytes_[3];
  const std::uint8_t* data = bytes_ + 4;
  ++image_.records;
  auto needCount = [&](std::size_t want) {
    if (n == want) return true;
    Damage("a type " + Hex8(type).substr(2) + " record carries " + std::to_string(want) +
           " data bytes, this one " + std::to_string(n));
    return false;
  };
  switch (type) {
    case HexData: {
      const std::uint64_t address = base_ + offset;
      if (address + n > (std::uint64_t(1) << 32)) {
        return Damage("the data at " + Hex32(address) + " run past the 4 GiB address space");
      }
      if (n == 0) return true;
      std::memcpy(RunFor(address).Append(n), data, n);
      return true;
    }
    case HexEndOfFileRecord:
      if (!needCount(0)) return false;
      sawEnd_ = true;
      return false;
    case HexExtendedSegmentAddress:
      if (!needCount(2)) return false;
      base_ = std::uint64_t(data[0] << 8 | data[1]) << 4;
      return true;
    case HexStartSegmentAddress:
      return needCount(4);
    case HexExtendedLinearAddress:
      if (!needCount(2)) return false;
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

HexImage HexChecker::Finish() {
  image_.lines = line_;
  if (!image_.damage && !sawEnd_) {
    image_.damage = HexDamage{std::max(line_, 1L), "the file ends without an end-of-file record"};
  }
  if (image_.damage) {
    runs_.clear();
    return std::move(image_);
  }
  std::stable_sort(runs_.begin(), runs_.end(),
                   [](const Run& a, const Run& b) { return a.address < b.address; });
  for (std::size_t i = 1; i < runs_.size(); ++i) {
    const Run& prev = runs_[i - 1];
    const Run& cur = runs_[i];
    if (cur.address < prev.end()) {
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
    run.bytes.resize(run.fill);
    if (!image_.segments.empty() && image_.segments.back().end() == run.address) {
      auto& bytes = image_.segments.back().bytes;
      bytes.insert(bytes.end(), run.bytes.begin(), run.bytes.end());
    } else {
      image_.segments.push_back(HexSegment{std::uint32_t(run.address), std::move(run.bytes)});
    }
  }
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
  std::clearerr(file_);
  std::fseek(file_, 0, SEEK_SET);
  begin_ = end_ = 0;
  eof_ = false;
  skipToLineEnd_ = false;
}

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
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(from, end_ - begin_);
      begin_ = end_;
      StripLineEnd(line);
      return true;
    }
    if (begin_ == 0 && end_ == blockSize_) {
      line = std::string_view(from, end_);
      begin_ = end_;
      skipToLineEnd_ = true;
      return true;
    }
    if (!Fill() && begin_ == end_) return false;
  }
}

long HexLineReader::CountAndRewind() {
  if (!file_) return 0;
  long count = 0;
  bool insideLine = skipToLineEnd_;  // the rest of a line already delivered does not count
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

HexResult CHexFile::ReadRecord(const std::uint8_t*& data, std::uint8_t& count, std::uint8_t& type,
                               std::uint16_t& offset) {
  data = buffer_.get();
  std::string_view line;
  do {
    if (!buffer_ || !lines_.NextLine(line)) return HexEndOfFile;
    ++lineNumber_;
  } while (skipBlankLines_ && line.find_first_not_of(" \t\r") == std::string_view::npos);
  const auto fail = [&](HexResult r) {
    Close();
    data = nullptr;
    return r;
  };
  if (line.size() < 3) return fail(HexShortLine);
  const char* p = line.data();
  const std::uint8_t n = LenientByte(p + 1);
  if (line.size() < 2 * std::size_t(n) + 11) return fail(HexShortLine);
  const std::uint8_t addrHi = LenientByte(p + 3), addrLo = LenientByte(p + 5);
  const std::uint8_t t = LenientByte(p + 7);
  unsigned sum = n + addrHi + addrLo + t;
  std::uint8_t* out = buffer_.get();
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = LenientByte(p + 9 + 2 * i);
    sum += out[i];
  }
  sum += LenientByte(p + 9 + 2 * std::size_t(n));
  if ((sum & 0xFF) != 0) return fail(HexBadChecksum);
  count = n;
  type = t;
  offset = std::uint16_t(addrHi << 8 | addrLo);
  return HexOk;
}

int CHexFile::CountLines() {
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
  if (!ec && status.type() != std::filesystem::file_type::regular)
    return refuse("is not a regular file");
  HexLineReader reader(1 << 20);
  if (!reader.Open(path)) return refuse("the file cannot be opened");
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Data take two fifths of a file of 16- to 32-byte records.
  HexChecker checker(ec ? 0 : std::size_t(std::min<std::uintmax_t>(size / 5 * 2, 1u << 30)),
                     base16);
  std::string_view line;
  while (reader.NextLine(line) && checker.Line(line)) {
  }
  return checker.Finish();
}

HexImage CheckHexText(std::string_view text, std::uint32_t base16) {
  HexChecker checker(0, base16);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    StripLineEnd(line);
    if (!checker.Line(line)) break;
  }
  return checker.Finish();
}

std::optional<std::string> FitProblem(const HexImage& image, const std::vector<FlashRange>& flash) {
  if (image.segments.empty()) return "the file holds no data";
  for (const auto& s : image.segments) {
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
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    lo ^= crc;
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; i < size; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace quorvel
