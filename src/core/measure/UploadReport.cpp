/*
 * Reads a measurement file record by record and turns what it finds into the text report.
 * ReportReader takes the bytes in pieces of any size: Feed consumes whole records and returns how
 * many bytes it used, the caller offers the rest again with more data behind it, and Finish judges
 * what is left at the end. Counts are kept per sample id while reading and assigned to channels
 * only in Data, which is therefore called last. FormatUploadReport works on the collected data
 * alone, so a damaged file still gets a report of what was read before the damage.
 */
#include "measure/UploadReport.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "devices/DeviceCatalogue.h"
#include "measure/MeasurementFile.h"
#include "platform/Platform.h"
#include "text/NumberText.h"

namespace quorvel {

namespace {

constexpr std::size_t kReadBufferBytes = 1 << 20;
// The identification record's 13 words less the 2 header words: 11 words, 22 bytes.
constexpr std::size_t kIdentificationBytes = 22;
// The channel record's 7 words less the 2 header words: 5 words, 10 bytes.
constexpr std::size_t kChannelBytes = 10;
constexpr std::size_t kHeaderBytes = 4;  // words 0 and 1
constexpr int kYearBase = 2000;
constexpr char kLineEnd[] = "\r\n";

std::uint16_t Word(const std::uint8_t* p) {
  // Low byte first whatever the host's byte order: 0x34 0x12 gives 0x1234.
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Payload bytes [offset, offset + count) of a record of 'length' words; bytes the record does not
// hold read as 0, so a short record never reaches past itself.
void CopyPayload(const std::uint8_t* r, unsigned length, std::size_t offset, std::uint8_t* out,
                 std::size_t count) {
  // Needs a length of at least 2, which Feed ensures; a smaller one would wrap around. A record of
  // 5 words holds 6 payload bytes, so of 22 asked for the last 16 stay 0.
  const std::size_t have = 2 * std::size_t{length} - kHeaderBytes;
  std::memset(out, 0, count);
  if (offset < have) std::memcpy(out, r + kHeaderBytes + offset, std::min(count, have - offset));
}

void AppendDecimal(std::string& s, long long v, int width = 0) {
  s.append(FormatInteger(v, width));
}

void AppendHex(std::string& s, unsigned v, const char* format) {
  char buf[16];
  // The format must print fewer than 16 characters, since n is taken as the length of the text in
  // buf.
  const int n = std::snprintf(buf, sizeof buf, format, v);
  s.append(buf, static_cast<std::size_t>(n));
}

void Line(std::string& s, std::string_view text) {
  s.append(text);
  s.append(kLineEnd);
}

// High byte, dot, low byte, both decimal: 0x020A gives 2.10.
std::string Version(std::uint16_t v) {
  std::string s;
  AppendDecimal(s, v >> 8);
  s.push_back('.');
  AppendDecimal(s, v & 0xFF);
  return s;
}

bool IsOwnRecord(std::uint8_t id) {
  return id == mts::kIdentificationId || id == mts::kSequenceId || id == mts::kChannelId;
}

}  // namespace

ReportReader::ReportReader() {
  // Without an identification record these bytes stay, and the report shows serial number -1 and
  // versions 255.255.
  data_.identification.fill(0xFF);
  channelBySampleId_.fill(-1);
}

// Expects a whole record: byte 0 is the length in words, byte 1 the id. An id that is none of the
// three known ones counts as a sample.
void ReportReader::Record(const std::uint8_t* r, unsigned length) {
  switch (r[1]) {
    case mts::kIdentificationId:
      CopyPayload(r, length, 0, data_.identification.data(), kIdentificationBytes);
      data_.hasIdentification = true;
      break;
    case mts::kSequenceId: {
      ++data_.sequenceCount;
      std::uint8_t w[6];
      CopyPayload(r, length, 0, w, sizeof w);  // words 2 and 3
      // Word 1 lies in the header, so it is read from the record itself and not from the copied
      // payload.
      data_.sequences.push_back({Word(r + 2), Word(w), Word(w + 2)});
      break;
    }
    case mts::kChannelId: {
      std::uint8_t p[kChannelBytes];
      CopyPayload(r, length, 0, p, sizeof p);
      ReportChannel c;
      c.id = Word(p);
      c.fullScale = Word(p + 2);
      // The rate is a 32-bit float split into two words, low word first: 0x0000 and 0x4120 give
      // 0x41200000, which is 10.0.
      const std::uint32_t bits =
          static_cast<std::uint32_t>(Word(p + 4)) | static_cast<std::uint32_t>(Word(p + 6)) << 16;
      c.rate = std::bit_cast<float>(bits);
      c.unitType = Word(p + 8);
      // A sample carries one id byte, matched with the high byte of a channel id whose low byte is
      // 0: samples 0x12 belong to channel 0x1200, none to 0x1201. The first such channel keeps the
      // id; a repeated description gets no samples.
      if ((c.id & 0xFF) == 0 && channelBySampleId_[c.id >> 8] < 0)
        channelBySampleId_[c.id >> 8] = static_cast<std::int32_t>(data_.channels.size());
      // The count so far, in step with data_.channels by index; Data subtracts it, so samples that
      // came before the description are not credited to the channel.
      samplesAtChannel_.push_back(samplesById_[c.id >> 8]);
      data_.channels.push_back(c);
      break;
    }
    default:
      ++samplesById_[r[1]];
      break;
  }
}

// Works out the totals afresh from the counters, so a repeated call does not add up twice. With 20
// samples of an id, 5 of them before its channel record, the channel gets 15 while the total keeps
// all 20.
const ReportData& ReportReader::Data() {
  std::int64_t total = 0;
  for (std::size_t id = 0; id < samplesById_.size(); ++id) total += samplesById_[id];
  data_.totalSamples = total;
  for (std::size_t i = 0; i < data_.channels.size(); ++i) {
    ReportChannel& c = data_.channels[i];
    const bool first =
        (c.id & 0xFF) == 0 && channelBySampleId_[c.id >> 8] == static_cast<std::int32_t>(i);
    c.samples = first ? samplesById_[c.id >> 8] - samplesAtChannel_[i] : 0;
  }
  return data_;
}

std::size_t ReportReader::Feed(std::span<const std::uint8_t> bytes) {
  if (Stopped()) return 0;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left >= 2) {
    const unsigned length = p[0];
    // The common record: a 2-word sample.
    if (length == mts::kSampleWords && left >= 4 && !IsOwnRecord(p[1])) {
      ++samplesById_[p[1]];
      p += 4;
      left -= 4;
      continue;
    }
    // A length of 0 would never move on, and after a wrong length the start of the next record is
    // unknown, so reading ends here.
    if (length < mts::kMinRecordWords || length > mts::kMaxRecordWords) {
      data_.error = ReportError::BrokenRecord;
      break;
    }
    const std::size_t recordBytes = 2 * std::size_t{length};
    // The record's end has not arrived; its bytes stay unconsumed for the next call. Of 10 bytes
    // holding a 4-byte sample and the start of a 14-byte record, 4 are used.
    if (left < recordBytes) break;
    Record(p, length);
    p += recordBytes;
    left -= recordBytes;
  }
  return bytes.size() - left;
}

void ReportReader::Finish(std::size_t leftover) {
  // Fewer than two bytes left is the end of the file; more is a record cut short.
  if (!Stopped() && leftover >= 2) data_.error = ReportError::BrokenFile;
}

ReportData ReadReportData(std::span<const std::uint8_t> bytes) {
  ReportReader reader;
  const std::size_t used = reader.Feed(bytes);
  reader.Finish(bytes.size() - used);
  return reader.Data();
}

bool ReadReportDataFromFile(const std::string& path, ReportData& data) {
  std::FILE* f = platform::OpenFile(path, "rb");
  if (f == nullptr) return false;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBufferBytes);
  ReportReader reader;
  std::size_t held = 0;  // bytes of an unfinished record kept at the buffer's start
  bool ok = true;
  while (!reader.Stopped()) {
    // At most one unfinished record, under 128 bytes, is carried over, so there is always room to
    // read and a result of 0 means the end of the file or an error.
    const std::size_t n = std::fread(buffer.get() + held, 1, kReadBufferBytes - held, f);
    if (n == 0) {
      ok = !std::ferror(f);
      break;
    }
    held += n;
    const std::size_t used = reader.Feed({buffer.get(), held});
    held -= used;
    // memmove, because the rest may overlap its new place.
    if (held != 0) std::memmove(buffer.get(), buffer.get() + used, held);
  }
  // After a broken record the bytes held are simply unread, not a record cut short, so none are
  // passed on.
  reader.Finish(reader.Stopped() ? 0 : held);
  std::fclose(f);
  // Filled after a read error too, with what was read until then; only a file that cannot be
  // opened leaves 'data' untouched.
  data = reader.Data();
  return ok;
}

// The words 0x0C18, 0x0E11 and 0x1E0F give 17.12.2024 - 14:15:30.
std::string FormatSequenceTime(const ReportSequence& s) {
  std::string t;
  AppendDecimal(t, s.word2 & 0xFF, 2);
  t.push_back('.');
  AppendDecimal(t, s.word1 >> 8, 2);
  t.push_back('.');
  AppendDecimal(t, kYearBase + (s.word1 & 0xFF), 4);
  t.append(" - ");
  AppendDecimal(t, s.word2 >> 8, 2);
  t.push_back(':');
  AppendDecimal(t, s.word3 & 0xFF, 2);
  t.push_back(':');
  AppendDecimal(t, s.word3 >> 8, 2);
  return t;
}

std::string FormatUploadReport(const ReportData& d) {
  std::string s;
  s.reserve(512 + 64 * d.channels.size() + 24 * d.sequences.size());
  // A line of its own, so that a report of a cut-short upload never reads as the whole log.
  if (!d.incomplete.empty()) Line(s, "Error! Upload incomplete: " + d.incomplete + ".");
  if (d.error == ReportError::BrokenRecord) Line(s, "Error! Broken record found.");
  if (d.error == ReportError::BrokenFile) Line(s, "Error! Broken mts-file.");
  const std::uint8_t* id = d.identification.data();
  Line(s, "Device:");
  Line(s, std::string("Type: ").append(DeviceTypeName(Word(id))));
  // The serial number is printed as a signed number, so one from 0x80000000 up appears negative.
  const auto serial = static_cast<std::int32_t>(static_cast<std::uint32_t>(Word(id + 6)) |
                                                static_cast<std::uint32_t>(Word(id + 8)) << 16);
  std::string t = "Serial No.: ";
  AppendDecimal(t, serial);
  Line(s, t);
  Line(s, "SW Version: " + Version(Word(id + 2)));
  Line(s, "HW Version: " + Version(Word(id + 4)));
  t = "UID: ";
  // The UID is the last 12 of the 22 bytes, 10 to 21: eleven followed by a dot, the last without.
  for (int i = 0; i < 11; ++i) AppendHex(t, id[10 + i], "%02X.");
  AppendHex(t, id[21], "%2X");
  Line(s, t);
  t = "Total no. of samples: = ";
  AppendDecimal(t, d.totalSamples);
  Line(s, t);
  t = "No. of sequences: = ";
  AppendDecimal(t, d.sequenceCount);
  Line(s, t);
  Line(s, "");
  Line(s, "Channels:");
  for (const ReportChannel& c : d.channels) {
    t = "ID = ";
    AppendHex(t, c.id, "%X");
    t.append("\t noSamples = ");
    AppendDecimal(t, c.samples);
    t.append("\t freq = ").append(FormatFixed(c.rate, 2));
    t.append("\t fullScale = ");
    AppendDecimal(t, c.fullScale);
    Line(s, t);
  }
  Line(s, "");
  Line(s, "Date/Time of Sequences (GMT):");
  for (const ReportSequence& q : d.sequences) Line(s, FormatSequenceTime(q));
  return s;
}

std::string MakeUploadReport(std::span<const std::uint8_t> bytes) {
  return FormatUploadReport(ReadReportData(bytes));
}

}  // namespace quorvel
