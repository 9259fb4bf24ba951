// The text report of a measurement file: what the upload writes beside the file, what quorvelctl
// prints. The reader takes the file's bytes in pieces of any size, so a file is read with a fixed
// buffer and never record by record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class ReportError : std::uint8_t {
  None,
  BrokenRecord,  // a length byte outside 2..64
  BrokenFile,    // the file ends inside a record
};

struct ReportChannel {
  std::uint16_t id = 0;
  std::uint16_t fullScale = 0;
  float rate = 0;
  std::uint16_t unitType = 0;
  std::int64_t samples = 0;
};

struct ReportSequence {
  std::uint16_t word1 = 0, word2 = 0, word3 = 0;  // year/month, day/hour, minute/second
};

// Everything the report lists, as read.
struct ReportData {
  ReportError error = ReportError::None;
  // Set by the upload that wrote the file when it ended short of the device's log: how.
  std::string incomplete;
  bool hasIdentification = false;
  // The identification payload; without an identification record every bit is set, as for a
  // device that has not reported (type "Unknown", serial -1, versions 255.255, UID FF...).
  std::array<std::uint8_t, 22> identification{};
  std::int64_t totalSamples = 0;
  std::int32_t sequenceCount = 0;
  std::vector<ReportChannel> channels;
  std::vector<ReportSequence> sequences;
};

// Walks measurement-file records. Feed it the file's bytes in order; it consumes whole records and
// says how many bytes it took, so the caller keeps the rest and feeds it again with more.
class ReportReader {
 public:
  ReportReader();

  // Consumes the whole records at the front of 'bytes' and returns how many bytes they were. Once
  // an error is found it consumes nothing more.
  std::size_t Feed(std::span<const std::uint8_t> bytes);
  // The end of the file, with 'leftover' bytes not consumed.
  void Finish(std::size_t leftover);
  bool Stopped() const { return data_.error != ReportError::None; }
  // What was read so far, channel sample counts included.
  const ReportData& Data();

 private:
  void Record(const std::uint8_t* r, unsigned length);

  ReportData data_;
  // Samples are counted by record id only; a channel's count is its id's count less the count its
  // id had when the channel record came (samples before their channel count for the total only).
  // Entry id of channelBySampleId_ is the first channel whose id is (id << 8), or -1.
  std::array<std::int32_t, 256> channelBySampleId_;
  std::array<std::int64_t, 256> samplesById_{};
  std::vector<std::int64_t> samplesAtChannel_;  // per channel: its id's count when it came
};

ReportData ReadReportData(std::span<const std::uint8_t> bytes);
// Reads the file with a fixed buffer; false when it cannot be opened or read.
bool ReadReportDataFromFile(const std::string& path, ReportData& data);

// The report's text: ANSI, every line ended by CR LF.
std::string FormatUploadReport(const ReportData& data);
// Bytes of a measurement file to report text.
std::string MakeUploadReport(std::span<const std::uint8_t> bytes);

// The time of a sequence record as the report writes it ("31.03.2024 - 14:16:45").
std::string FormatSequenceTime(const ReportSequence& s);

}  // namespace quorvel
