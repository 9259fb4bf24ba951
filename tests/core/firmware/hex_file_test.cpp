// The record reader as the programmers pull it, and the whole-file check against HEX files that
// srec_cat and objcopy write: the placed image must equal theirs byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "firmware/HexFile.h"
#include "support/HexFixtures.h"

namespace quorvel::testing {
namespace {

// One ReadRecord call with its results. The data are copied out of the reader, so they can still
// be compared after later reads.
struct Read {
  HexResult result;
  std::vector<std::uint8_t> data;
  std::uint8_t type = 0;
  std::uint16_t offset = 0;
};

Read ReadOne(CHexFile& f) {
  const std::uint8_t* data = nullptr;
  std::uint8_t count = 0, type = 0;
  std::uint16_t offset = 0;
  // The braces matter: their elements are evaluated from left to right, so ReadRecord has filled
  // type and offset before they are copied. Function-call parentheses would not guarantee that
  // order.
  Read r{f.ReadRecord(data, count, type, offset), {}, type, offset};
  // On a refused record or at the end of the file the data pointer is not used, and data stays
  // empty.
  if (r.result == HexOk) r.data.assign(data, data + count);
  return r;
}

// The checksum makes all bytes add up to 0 modulo 256: the count 0x10 plus the data sum 0x78 is
// 0x88, and 0x100 - 0x88 = 0x78. The line has 9 header digits, 32 data digits and 2 checksum
// digits, 43 characters in all.
const std::string k16 =
    ":10000000"
    "000102030405060708090A0B0C0D0E0F"
    "78";

TEST(HexFile, ReadRecordDecodesAndRefusesAsTheReaderMust) {
  struct Case {
    const char* name;
    std::string line;
    HexResult result;
    std::uint8_t type;
    std::vector<std::uint8_t> data;
  };
  std::vector<std::uint8_t> seq(16);
  for (int i = 0; i < 16; ++i) seq[i] = std::uint8_t(i);
  std::string lower = k16;
  for (auto& c : lower) c = char(std::tolower(c));
  std::string noColon = k16;
  // This reader does not check the start character, so the record still decodes; CheckHexText,
  // tested further down, refuses such a line.
  noColon[0] = 'X';
  std::string offByOne = k16;
  offByOne.back() = '9';
  // The short line keeps the 9 header characters and 30 of the 32 data digits, so it has 41
  // characters where its count asks for 43. It is refused for its length, although it ends in the
  // usual checksum digits.
  const Case cases[] = {
      {"16 data bytes", k16, HexOk, 0, seq},
      {"extended linear", ":020000040800F2", HexOk, 4, {0x08, 0x00}},
      {"end of file", ":00000001FF", HexOk, 1, {}},
      {"lower case", lower, HexOk, 0, seq},
      {"no start code", noColon, HexOk, 0, seq},
      {"CR LF", k16 + "\r", HexOk, 0, seq},
      {"15 of 16 bytes", k16.substr(0, 9 + 30) + "78", HexShortLine, 0, {}},
      {"checksum off by one", offByOne, HexBadChecksum, 0, {}},
      {"empty line", "", HexShortLine, 0, {}},
      {"two characters", ":1", HexShortLine, 0, {}},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good record follows the one under test. If the reader went on after a refusal, the next
    // read would return HexOk instead of HexEndOfFile.
    WriteFile(dir / "f.hex", c.line + "\n:00000001FF\n");
    CHexFile f;
    // Open returns 0 on success and 1 for a missing file.
    ASSERT_EQ(f.Open(dir / "f.hex"), 0);
    const Read r = ReadOne(f);
    EXPECT_EQ(r.result, c.result);
    if (c.result == HexOk) {
      EXPECT_EQ(r.type, c.type);
      EXPECT_EQ(r.data, c.data);
      EXPECT_EQ(r.offset, 0);
      // The end-of-file record is itself read as HexOk. HexEndOfFile comes only when no line is
      // left, so a caller that wants to stop at the record has to look for type 1.
      EXPECT_EQ(ReadOne(f).result, HexOk);
      EXPECT_EQ(ReadOne(f).result, HexEndOfFile);
    } else {
      // A refused record closes the file and releases the buffer, so there is no way to skip it
      // and read on.
      EXPECT_FALSE(f.isOpen());
      EXPECT_FALSE(f.hasRecordBuffer());
      EXPECT_EQ(ReadOne(f).result, HexEndOfFile);
    }
  }
}

TEST(HexFile, OffsetAndBadDigitsAsTheLenientReaderReadsThem) {
  TempFolder dir;
  // 'G' counts as 0 in the lenient reader; the checksum is made for that reading.
  WriteFile(dir / "f.hex", HexRecord(0, 0x1234, {0xAB}) + "\n:01000000G0FF\n");
  CHexFile f;
  ASSERT_EQ(f.Open(dir / "f.hex"), 0);
  Read r = ReadOne(f);
  EXPECT_EQ(r.offset, 0x1234);
  EXPECT_EQ(r.data, std::vector<std::uint8_t>{0xAB});
  r = ReadOne(f);
  // With G0 read as 00 the bytes add up to 0x01, and the checksum 0xFF brings the sum to 0 modulo
  // 256. The bad digit therefore passes unnoticed here.
  EXPECT_EQ(r.result, HexOk);
  EXPECT_EQ(r.data, std::vector<std::uint8_t>{0x00});
  EXPECT_EQ(f.lineNumber(), 2);
}

TEST(HexFile, CountLinesCountsEveryLineAndRewinds) {
  TempFolder dir;
  WriteFile(dir / "f.hex", k16 + "\r\n\n:00000001FF");  // blank line, last line without an end
  CHexFile f;
  EXPECT_EQ(f.Open(dir / "missing.hex"), 1);
  // Zero stands for a missing file; there is no separate error.
  EXPECT_EQ(CHexFile::CountLines(dir / "missing.hex"), 0);
  EXPECT_EQ(CHexFile::CountLines(dir / "f.hex"), 3);
  ASSERT_EQ(f.Open(dir / "f.hex"), 0);
  EXPECT_EQ(ReadOne(f).type, 0);
  // The first of the three lines has been read, which leaves the blank one and the last one.
  EXPECT_EQ(f.CountLines(), 2);  // from the current position
  // Counting moved the file back to its start, so the next read returns the first record again and
  // the line number restarts at 1. A caller must not count in the middle of reading.
  const Read first = ReadOne(f);
  EXPECT_EQ(first.result, HexOk);
  EXPECT_EQ(first.data.size(), 16u);
  EXPECT_EQ(f.lineNumber(), 1);

  // Lines far longer than the reader's block are one line each.
  WriteFile(dir / "long.hex", std::string(200000, 'A') + "\n" + std::string(70000, 'B'));
  EXPECT_EQ(CHexFile::CountLines(dir / "long.hex"), 2);
  ASSERT_EQ(f.Open(dir / "long.hex"), 0);
  // The line is long enough for its count of 0xAA = 170 data bytes, so the length is accepted. The
  // 175 bytes of 0xAA then add up to 0x7436, whose low byte is not 0.
  EXPECT_EQ(ReadOne(f).result, HexBadChecksum);
}

TEST(HexCheck, DamageIsRefusedWithItsLineAndWhatIsWrong) {
  const std::string head = Linear(0x0800) + "\n" + k16 + "\n";
  std::string badDigit = k16;
  // Index 12 is column 13 in the message, because columns count from 1.
  badDigit[12] = 'g';
  std::string badSum = k16;
  badSum.back() = '9';
  struct Case {
    std::string text;
    long line;
    const char* what;
  };
  const Case cases[] = {
      {head + badSum + "\n" + EndRecord(), 3, "checksum is 0x79, the record's bytes need 0x78"},
      {head + k16.substr(0, 40) + "\n" + EndRecord(), 3, "40 characters long"},
      {head + badDigit + "\n" + EndRecord(), 3, "'g' at column 13 is not a hex digit"},
      {head + "10000000\n" + EndRecord(), 3, "does not begin with ':'"},
      {head + k16 + "00\n" + EndRecord(), 3, "2 characters follow the checksum"},
      {head, 2, "ends without an end-of-file record"},
      {"", 1, "ends without an end-of-file record"},
      {head + HexRecord(6, 0, {}) + "\n" + EndRecord(), 3, "record type 0x06"},
      {head + HexRecord(4, 0, {1}) + "\n" + EndRecord(), 3, "carries 2 data bytes, this one 1"},
      {head + HexRecord(5, 0, {1, 2}) + "\n" + EndRecord(), 3, "carries 4 data bytes"},
      {head + HexRecord(1, 0, {1}) + "\n", 3, "carries 0 data bytes"},
      {head + "\n" + HexRecord(0, 8, {1}) + "\n" + EndRecord(), 4,
       "data for 0x08000008 are given a second time (first at line 2)"},
      {Linear(0xFFFF) + "\n" + HexRecord(0, 0xFFF0, std::vector<std::uint8_t>(17)) + "\n" +
           EndRecord(),
       2, "run past the 4 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const HexImage image = CheckHexText(c.text);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.damage->line, c.line);
    // Only a part of the message is searched for, so its wording around that part may change.
    EXPECT_NE(image.damage->what.find(c.what), std::string::npos) << image.damage->what;
    // A damaged file yields no data at all, not even the good records before the damage.
    EXPECT_TRUE(image.segments.empty());
  }
}

TEST(HexCheck, BlankLinesAndAnythingAfterTheEndAreNoDamage) {
  const std::string text =
      "\n" + Linear(0x0800) + "\r\n  \n" + k16 + " \r\n" + EndRecord() + "\r\nnot a record\n:FF\n";
  const HexImage image = CheckHexText(text);
  ASSERT_TRUE(image.ok()) << image.damage->what;
  ASSERT_EQ(image.segments.size(), 1u);
  EXPECT_EQ(image.segments[0].address, 0x08000000u);
  EXPECT_EQ(image.segments[0].bytes.size(), 16u);
  // Blank lines count as lines, but nothing after the end record does: blank, address, blank,
  // data, end. The records are the address, the data and the end record.
  EXPECT_EQ(image.lines, 5);
  EXPECT_EQ(image.records, 3);
}

TEST(HexCheck, PlacesDataAtTheirOwnAddresses) {
  // Different seeds give different bytes, so data placed at the wrong address would show.
  const std::vector<std::uint8_t> a = RandomBytes(16, 1), b = RandomBytes(16, 2);
  // Type 02 x 16, a record crossing 64 KiB, a record before any address record, out of order.
  const std::string text = HexRecord(0, 0x0010, a) + "\n" + HexRecord(2, 0, {0x10, 0x00}) + "\n" +
                           HexRecord(0, 0x0004, b) + "\n" + Linear(0x0800) + "\n" +
                           HexRecord(0, 0xFFF8, b) + "\n" + HexRecord(0, 0x0000, a) + "\n" +
                           HexRecord(5, 0, {0x08, 0x00, 0x01, 0x23}) + "\n" + EndRecord() + "\n";
  const HexImage image = CheckHexText(text);
  ASSERT_TRUE(image.ok()) << image.damage->what;
  // Segments are sorted by address, not by their place in the file: the record at 0x08000000 comes
  // after the one at 0x0800FFF8 but is listed before it. The type 02 record gives 0x1000 * 16 + 4
  // = 0x10004, and data before any address record count from 0.
  ASSERT_EQ(image.segments.size(), 4u);
  EXPECT_EQ(image.segments[0].address, 0x10u);
  EXPECT_EQ(image.segments[0].bytes, a);
  EXPECT_EQ(image.segments[1].address, 0x10004u);
  EXPECT_EQ(image.segments[1].bytes, b);
  EXPECT_EQ(image.segments[2].address, 0x08000000u);
  EXPECT_EQ(image.segments[2].bytes, a);
  EXPECT_EQ(image.segments[3].address, 0x0800FFF8u);  // continues at 0x08010000, one run
  EXPECT_EQ(image.segments[3].bytes, b);
  EXPECT_EQ(image.startAddress, 0x08000123u);
  // Four data records of 16 bytes; the address and start records add nothing.
  EXPECT_EQ(image.dataBytes(), 64u);
}

// The image flattened from its lowest to its highest address with holes of 0xFF.
std::vector<std::uint8_t> Flatten(const HexImage& image) {
  // The size is the span between the lowest and the highest address, so it grows with the holes
  // and not just with the data. Keep this to images whose segments lie close together.
  std::vector<std::uint8_t> out(image.highestEnd() - image.lowestAddress(), 0xFF);
  for (const auto& s : image.segments) {
    std::copy(s.bytes.begin(), s.bytes.end(), out.begin() + (s.address - image.lowestAddress()));
  }
  return out;
}

// end() is one past the last byte, hence the - 1: srec_info prints the last address itself. The
// format must stay the same as in SrecRanges, because the two strings are compared.
std::string Ranges(const HexImage& image) {
  std::ostringstream out;
  for (const auto& s : image.segments) {
    char line[40];
    std::snprintf(line, sizeof line, "%08X - %08X\n", s.address, unsigned(s.end() - 1));
    out << line;
  }
  return out.str();
}

// srec_info's data ranges, one "start - end" per line.
std::string SrecRanges(const std::filesystem::path& hex, const std::filesystem::path& dir) {
  const auto out = dir / "info.txt";
  // An empty result on failure cannot equal the ranges of an image that holds data, so a failing
  // tool makes the comparison fail.
  if (!Shell("srec_info " + hex.string() + " -intel > " + out.string())) return {};
  std::istringstream in(ReadText(out));
  std::string line, result;
  while (std::getline(in, line)) {
    // Lines without the separator hold other information about the file and are skipped.
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    // The start address is the last word before the separator, so a label in front of it on the
    // same line is left out.
    const auto start = line.find_last_of(" \t", dash - 1);
    const unsigned long from = std::strtoul(line.c_str() + start + 1, nullptr, 16);
    const unsigned long to = std::strtoul(line.c_str() + dash + 3, nullptr, 16);
    char range[40];
    // Printing the numbers again with eight digits makes the text independent of how many digits
    // srec_info writes.
    std::snprintf(range, sizeof range, "%08lX - %08lX\n", from, to);
    result += range;
  }
  return result;
}

// Checks one file against the outside tools in content and ranges, and then against the lenient
// reader. A failed ASSERT leaves only this helper, and the calling test goes on.
void ExpectSameAsSrecCat(const std::filesystem::path& hex, const TempFolder& dir) {
  const HexImage image = CheckHexFile(hex);
  ASSERT_TRUE(image.ok()) << image.damage->what;
  char low[16];
  std::snprintf(low, sizeof low, "0x%08X", image.lowestAddress());
  const auto bin = dir / "ref.bin";
  // The negative offset moves the lowest address to 0; otherwise the binary for 0x08000000 would
  // begin with 128 MiB of filler. Filling over the file's own range puts 0xFF into the holes, just
  // as Flatten does.
  ASSERT_TRUE(Shell("srec_cat " + hex.string() + " -intel -offset -" + low +
                    " -fill 0xFF -over '(' " + hex.string() + " -intel -offset -" + low +
                    " ')' -o " + bin.string() + " -binary"));
  // EXPECT_TRUE on the comparison names only the file on failure and does not print the contents.
  EXPECT_TRUE(Flatten(image) == ReadBytes(bin)) << hex;
  EXPECT_EQ(Ranges(image), SrecRanges(hex, dir.path()));
  // The lenient reader reads the same file to its end-of-file record without complaint.
  CHexFile f;
  ASSERT_EQ(f.Open(hex), 0);
  Read r;
  long records = 0;
  while ((r = ReadOne(f)).result == HexOk) ++records;
  EXPECT_EQ(r.result, HexEndOfFile);
  // Both counts include the address records and the end-of-file record.
  EXPECT_EQ(records, image.records);
}

TEST(HexCheck, ImageEqualsSrecCatsForFilesItWrites) {
  if (!HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat (srecord) is not installed";
  TempFolder dir;
  // 70000 bytes are more than 64 KiB, so the data need more than one address record wherever they
  // start.
  WriteBytes(dir / "a.bin", RandomBytes(70000, 7));
  struct Case {
    const char* name;
    std::string options;
  };
  // Starting at 0x0800FF00 puts the 64 KiB boundary just 256 bytes into the data. The type 02 file
  // starts at 0x1F00 and ends at 0x1306F, well inside the 1 MiB that segment addresses can reach.
  const Case cases[] = {
      {"16-byte records", "-offset 0x08000000 -o {} -intel -output_block_size=16"},
      {"32-byte records, 64 KiB steps", "-offset 0x0800FF00 -o {} -intel -output_block_size=32"},
      {"255-byte records", "-offset 0x0800FF00 -o {} -intel -output_block_size=255"},
      {"holes", "-exclude 0x100 0x180 -exclude 0x9000 0x9001 -offset 0x08000000 -o {} -intel"},
      {"type 05 start", "-offset 0x08000000 -o {} -intel -execution-start-address=0x08000199"},
      {"type 02 segments", "-offset 0x1F00 -o {} -intel -address-length=3 -output_block_size=32"},
      {"CR LF", "-offset 0x08000000 -o {} -intel -output_block_size=64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hex = dir / "f.hex";
    std::string options = c.options;
    options.replace(options.find("{}"), 2, hex.string());
    ASSERT_TRUE(Shell("srec_cat " + (dir / "a.bin").string() + " -binary " + options));
    // Chosen by the row's name, so renaming the row would silently turn it into a plain LF case.
    if (std::string(c.name) == "CR LF") {
      ASSERT_TRUE(Shell("sed -i 's/$/\\r/' " + hex.string()));
    }
    ExpectSameAsSrecCat(hex, dir);
  }
}

TEST(HexCheck, ObjcopyFilesFromBinaryAndFromAnElf) {
  if (!HaveTool("srec_cat") || !HaveTool("objcopy") || !HaveTool("cc")) {
    GTEST_SKIP() << "srec_cat, objcopy or cc is not installed";
  }
  TempFolder dir;
  WriteBytes(dir / "a.bin", RandomBytes(5000, 9));
  // The 64 KiB boundary falls 8 bytes into the data.
  ASSERT_TRUE(Shell("objcopy -I binary -O ihex --change-addresses 0x0800FFF8 " +
                    (dir / "a.bin").string() + " " + (dir / "b.hex").string()));
  ExpectSameAsSrecCat(dir / "b.hex", dir);

  // Two sections far apart, as firmware with flash code and initialised RAM data has them.
  WriteFile(dir / "s.c",
            "__attribute__((section(\".text_a\"))) const char a[300] = \"flash\";\n"
            "__attribute__((section(\".data_b\"))) char b[40] = {1, 2, 3};\n");
  // -j limits the HEX file to the two sections, and each one is also written as a raw binary to
  // compare with.
  ASSERT_TRUE(Shell("cd " + dir.path().string() +
                    " && cc -c s.c -o s.o && ld -r -o r.o s.o && ld -o s.elf -e 0 "
                    "--section-start=.text_a=0x08000000 --section-start=.data_b=0x20000000 r.o "
                    "&& objcopy -O ihex -j .text_a -j .data_b s.elf s.hex "
                    "&& objcopy -O binary -j .text_a s.elf a.bin && objcopy -O binary -j .data_b "
                    "s.elf b.bin"));
  const HexImage image = CheckHexFile(dir / "s.hex");
  ASSERT_TRUE(image.ok()) << image.damage->what;
  // The sections lie 0x18000000 bytes apart, so flattening them would take 384 MiB. Each segment
  // is compared with its own binary instead.
  ASSERT_EQ(image.segments.size(), 2u);
  EXPECT_EQ(image.segments[0].address, 0x08000000u);
  EXPECT_EQ(image.segments[0].bytes, ReadBytes(dir / "a.bin"));
  EXPECT_EQ(image.segments[1].address, 0x20000000u);
  EXPECT_EQ(image.segments[1].bytes, ReadBytes(dir / "b.bin"));
  EXPECT_EQ(Ranges(image), SrecRanges(dir / "s.hex", dir.path()));
}

TEST(HexCheck, DamagedCopiesOfARealFileAreRefusedWithTheLine) {
  if (!HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat (srecord) is not installed";
  TempFolder dir;
  WriteBytes(dir / "a.bin", RandomBytes(4096, 3));
  ASSERT_TRUE(Shell("srec_cat " + (dir / "a.bin").string() + " -binary -offset 0x08000000 -o " +
                    (dir / "f.hex").string() + " -intel"));
  const std::string good = ReadText(dir / "f.hex");
  std::vector<std::size_t> starts{0};
  // starts[i] is where line i + 1 begins. The bound i + 1 < size keeps the final newline from
  // opening an empty line.
  for (std::size_t i = 0; i + 1 < good.size(); ++i) {
    if (good[i] == '\n') starts.push_back(i + 1);
  }
  ASSERT_GT(starts.size(), 100u);
  const std::size_t at = starts[99] + 20;  // inside the data of line 100
  std::string flipped = good, digit = good, cut = good, noEnd = good;
  // The result is still a valid hex digit, so only the checksum can reveal the change.
  flipped[at] = flipped[at] == '0' ? '1' : '0';
  digit[at] = 'x';
  // Two characters are one whole byte, so the line is too short for its count but keeps an even
  // number of digits.
  cut.erase(at, 2);
  // Drops the end-of-file record, so the damage is reported at the line before it, which is now
  // the last.
  noEnd.erase(starts.back());
  for (const auto& [text, line] :
       {std::pair{flipped, 100L}, std::pair{digit, 100L}, std::pair{cut, 100L},
        std::pair{noEnd, long(starts.size()) - 1}}) {
    WriteFile(dir / "bad.hex", text);
    const HexImage image = CheckHexFile(dir / "bad.hex");
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.damage->line, line) << image.damage->what;
  }
  EXPECT_EQ(CheckHexFile(dir / "missing.hex").damage->line, 0);
}

TEST(HexCheck, Crc32MatchesTheStandardCheckValue) {
  const char* s = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(s), 9), 0xCBF43926u);
  const auto* u = reinterpret_cast<const std::uint8_t*>(s);
  // Passing the first result as the third argument continues the sum, so data read in blocks give
  // the same value as one call over the whole.
  EXPECT_EQ(Crc32(u + 4, 5, Crc32(u, 4)), 0xCBF43926u);
}

}  // namespace
}  // namespace quorvel::testing
