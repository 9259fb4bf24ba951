/*
 * Turns the sensor document into control contents, and user actions into document changes and
 * device commands. Tables tie control ids to a record and a word, and Refresh, Clicked, Scrolled
 * and FieldLeft look the control up there. The document keeps raw device values; small conversion
 * functions turn them into percent, real numbers and calendar time, and back. Coefficient edits
 * stay in their fields until Calibrate reads those of one sensor and writes its record. For the
 * clock, Refresh must run before SentOnRefresh, which marks the clock as set and so changes what
 * Refresh shows.
 */
#include "panels/CSPanelLogic.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "panels/CSControlIds.h"
#include "text/NumberText.h"

namespace quorvel {
namespace cs {
namespace {

using Doc = CChemSensorDoc;

constexpr std::uint32_t kPercent = 100;
constexpr std::uint32_t kMicrosecondsPerMillisecond = 1000;
constexpr unsigned kControllerIdItem = 1;
constexpr unsigned kZeroHardware = 1;
constexpr unsigned kZeroWater = 0;
constexpr int kClockEpochYear = 2000;
constexpr int kMinutesPerHour = 60;
constexpr int kMonthsPerYear = 12;
// A field's text is read into a buffer of 20 characters.
constexpr std::size_t kMaxFieldCharacters = 19;
constexpr int kCoefficientDigits = 6;  // "%e": six digits after the point

constexpr std::uint32_t Bit(int n) {
  return 1u << n;
}

// The optical sensors: one record each, with the controls that show its words.
struct Sensor {
  MessageId id;
  // A pointer to member, so that one row serves whichever document the panel holds.
  SensorRecord Doc::*record;
  int slider, text, on, period, length, delay, calibrate, zeroHardware, zeroWater;
};
constexpr Sensor kSensors[] = {
    {id::kH2O2, &Doc::h2o2Record, kH2O2Brightness, kH2O2BrightnessText, kH2O2On, kH2O2PulsePeriod,
     kH2O2PulseLength, kH2O2SamplingDelay, kH2O2Calibrate, kH2O2ZeroHardware, kH2O2ZeroWater},
    {id::kPhenoxyethanol, &Doc::phenoxyethanolRecord, kPhenoxyethanolBrightness,
     kPhenoxyethanolBrightnessText, kPhenoxyethanolOn, kPhenoxyethanolPulsePeriod,
     kPhenoxyethanolPulseLength, kPhenoxyethanolSamplingDelay, kPhenoxyethanolCalibrate,
     kPhenoxyethanolZeroHardware, kPhenoxyethanolZeroWater},
};

// Coefficient edits in the order Calibrate reads them. The phenoxyethanol sensor shows no d; its
// stored d goes out unchanged.
struct CoefficientField {
  int editId;
  MessageId sensorId;
  Coefficient coefficient;
  // Where ReadInt32 and WriteInt32 find the 32-bit number among the record's 16-bit words.
  std::size_t word;
  std::string_view invalidMessage;  // on Calibrate
};
constexpr CoefficientField kCoefficientFields[] = {
    {kH2O2CoefficientA, id::kH2O2, Coefficient::A, SensorWord::kCoefficientA,
     "Invalid number for A"},
    {kH2O2CoefficientB, id::kH2O2, Coefficient::B, SensorWord::kCoefficientB,
     "Invalid number for B"},
    {kH2O2CoefficientC, id::kH2O2, Coefficient::C, SensorWord::kCoefficientC,
     "Invalid number for C"},
    {kH2O2CoefficientD, id::kH2O2, Coefficient::D, SensorWord::kCoefficientD,
     "Invalid number for D"},
    {kPhenoxyethanolCoefficientA, id::kPhenoxyethanol, Coefficient::A, SensorWord::kCoefficientA,
     "Invalid number for A"},
    {kPhenoxyethanolCoefficientB, id::kPhenoxyethanol, Coefficient::B, SensorWord::kCoefficientB,
     "Invalid number for B"},
    {kPhenoxyethanolCoefficientC, id::kPhenoxyethanol, Coefficient::C, SensorWord::kCoefficientC,
     "Invalid number for C"},
};
constexpr std::string_view kInvalidNumber = "Invalid number";

// Numeric edits that show one word of a record, with the cross-check of the pulse fields.
enum class Check : std::uint8_t { None, PulsePeriod, PulseLength, SamplingDelay };
struct RecordField {
  int editId;
  MessageId recordId;
  std::size_t word;
  Check check;
};
// RefreshIds, Refresh and FieldLeft all go through this table, so a row is enough to have an edit
// refreshed, shown and committed. Its record id must be one that RecordOf knows.
constexpr RecordField kRecordFields[] = {
    {kH2O2PulsePeriod, id::kH2O2, SensorWord::kPulsePeriod, Check::PulsePeriod},
    {kH2O2PulseLength, id::kH2O2, SensorWord::kPulseLength, Check::PulseLength},
    {kH2O2SamplingDelay, id::kH2O2, SensorWord::kSamplingDelay, Check::SamplingDelay},
    {kPhenoxyethanolPulsePeriod, id::kPhenoxyethanol, SensorWord::kPulsePeriod, Check::PulsePeriod},
    {kPhenoxyethanolPulseLength, id::kPhenoxyethanol, SensorWord::kPulseLength, Check::PulseLength},
    {kPhenoxyethanolSamplingDelay, id::kPhenoxyethanol, SensorWord::kSamplingDelay,
     Check::SamplingDelay},
    {kExcitationPeriod, id::kExcitation, ExcitationWord::kPeriod, Check::None},
    {kTriggerDelay, id::kExcitation, ExcitationWord::kTriggerDelayConductance, Check::None},
};

// Finds the first row whose member 'key' equals 'value', or null. The member is a parameter so
// that one table can be searched by slider, by check box or by message id.
template <class Entry, std::size_t N, class Key>
const Entry* FindEntry(const Entry (&table)[N], Key Entry::*key, int value) {
  const auto it = std::find_if(std::begin(table), std::end(table),
                               [&](const Entry& e) { return static_cast<int>(e.*key) == value; });
  return it == std::end(table) ? nullptr : &*it;
}

// The id must be the excitation record's or stand in kSensors, because the lookup result is used
// without a null test. The span refers to the document's own words, so writing through it changes
// the document.
std::span<std::uint16_t> RecordOf(Doc& doc, MessageId recordId) {
  if (recordId == id::kExcitation) return doc.excitationRecord;
  return doc.*(FindEntry(kSensors, &Sensor::id, recordId)->record);
}

// Pulse period P (ms), pulse length L (µs) and sampling delay S (µs) against the values already
// stored for the same sensor. A period of 0 admits any length.
CrossCheck PulseCheck(Check check, std::span<const std::uint16_t> record) {
  if (check == Check::None) return {};  // the excitation record has no pulse words
  const std::uint32_t period = record[SensorWord::kPulsePeriod];
  const std::uint32_t length = record[SensorWord::kPulseLength];
  switch (check) {
    case Check::PulsePeriod:
      // An empty result accepts the value. The lambdas hold copies of the stored words, not the
      // span. With a stored length of 5000 µs a period of 5 ms is refused, since 5000 is not below
      // 5 * 1000, and 6 ms is accepted.
      return [=](std::uint16_t p) -> std::string_view {
        if (p == 0 || length < p * kMicrosecondsPerMillisecond) return {};
        return "Pulse period less than length";
      };
    case Check::PulseLength:
      return [=](std::uint16_t l) -> std::string_view {
        if (period == 0 || l < period * kMicrosecondsPerMillisecond) return {};
        return "Pulse length larger than period";
      };
    case Check::SamplingDelay:
      // The delay must be strictly below the pulse length: with a length of 100 µs, 99 is accepted
      // and 100 refused.
      return [=](std::uint16_t s) -> std::string_view {
        if (s < length) return {};
        return "Sampling delay larger than pulse length";
      };
    case Check::None:
      break;
  }
  return {};
}

// The first 19 characters of a field's text (UTF-8).
std::string_view FieldText(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
    // before the first byte of the 20th character and never inside one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u) continue;
    if (characters++ == kMaxFieldCharacters) return text.substr(0, i);
  }
  return text;
}

std::string TimeText(const CalendarTime& t) {
  return ClockTimeText(t.hour, t.minute, t.second);
}
std::string DateText(const CalendarTime& t) {
  return ClockDateText(t.day, t.month, t.year);
}

}  // namespace

// The division truncates: raw 2048 gives 50, 4094 gives 99, and only the full 4095 gives 100.
std::uint32_t BrightnessPercent(std::uint16_t raw) {
  return raw * kPercent / kFullBrightness;
}

// Multiplies before dividing to keep the precision: 50 percent is 204750 / 100, truncated to raw
// 2047.
std::uint16_t BrightnessFromSliderPosition(int position) {
  return static_cast<std::uint16_t>(PercentFromSliderPosition(position) * kFullBrightness /
                                    kPercent);
}

// The reverse of CoefficientRaw, apart from the rounding done there.
double CoefficientValue(Coefficient c, std::int32_t raw) {
  const CoefficientScale& s = ScaleOf(c);
  return raw * s.reference / s.scale;
}

std::string FormatCoefficient(Coefficient c, std::int32_t raw) {
  return FormatScientific(CoefficientValue(c, raw), kCoefficientDigits);
}

std::optional<float> ParseCoefficient(std::string_view text) {
  return ParseFloat(text, DecimalMark::PointOrComma);
}

std::optional<std::int32_t> CoefficientRaw(Coefficient c, double value) {
  // raw = x * scale / reference
  const CoefficientScale& s = ScaleOf(c);
  // For a positive scaled number the added half rounds to the nearest: 2.6 becomes 3.1 and is cut
  // to 3.
  return TruncatedRaw(value * s.scale / s.reference + 0.5);
}

std::int64_t DeviceClockToUtc(const std::array<std::uint8_t, 6>& clock) {
  using namespace std::chrono;
  // Months counted from year 0; month 0 borrows from the year (the year is never below 2000).
  const int months = (kClockEpochYear + clock[0]) * kMonthsPerYear + clock[1] - 1;
  const sys_days first = year{months / kMonthsPerYear} /
                         month{static_cast<unsigned>(months % kMonthsPerYear + 1)} / day{1};
  // Day and time are added as durations to the first of the month, so excess values carry over:
  // day 31 in April becomes 1 May, and hour 24 becomes midnight of the next day.
  const sys_seconds at =
      first + days{clock[2] - 1} + hours{clock[3]} + minutes{clock[4]} + seconds{clock[5]};
  return at.time_since_epoch().count();
}

std::array<std::uint16_t, 3> DeviceClockWords(std::int64_t utcSeconds) {
  const CalendarTime t = UtcCalendar(utcSeconds);
  // March 2024 gives low byte 24 and high byte 3, the word 0x0318. The masks keep one byte of each
  // value, so the year survives only from 2000 to 2255.
  const auto pair = [](int low, int high) {
    return static_cast<std::uint16_t>((low & 0xFF) | ((high & 0xFF) << 8));
  };
  return {pair(t.year - kClockEpochYear, t.month), pair(t.day, t.hour), pair(t.minute, t.second)};
}

// The bias counts minutes from local time to UTC, so its sign is the opposite of the one shown:
// -330 gives "UTC +5:30" and 210 gives "UTC -3:30".
std::string TimeZoneText(int bias) {
  // hours = B / -60 truncates toward zero; the minutes are those of |B|.
  const int hours = bias / -kMinutesPerHour;
  if (bias <= 0)
    return "UTC +" + FormatInteger(hours) + ':' + FormatInteger((-bias) % kMinutesPerHour, 2);
  return "UTC " + FormatInteger(hours) + ':' + FormatInteger(bias % kMinutesPerHour, 2);
}

}  // namespace cs

using namespace cs;

Commands CSPanelLogic::InitialRequests() const {
  return {
      Command(id::kControllerId, MessageKind::Record, kControllerIdItem),
      Command(id::kClock, MessageKind::Record, 0),
      Command(id::kH2O2, MessageKind::Record, 0),
      Command(id::kPhenoxyethanol, MessageKind::Record, 0),
      Command(id::kExcitation, MessageKind::Record, 0),
  };
}

// The brightness texts are left out because refreshing a slider fills its text too. The sensor,
// record and coefficient edits come from the tables, so new rows are picked up here.
std::vector<int> CSPanelLogic::RefreshIds() const {
  std::vector<int> ids{kDialog, kExcitationOn};
  for (const Sensor& s : kSensors) ids.insert(ids.end(), {s.slider, s.on});
  for (const RecordField& f : kRecordFields) ids.push_back(f.editId);
  for (const CoefficientField& f : kCoefficientFields) ids.push_back(f.editId);
  ids.insert(ids.end(), kIdentificationIds.begin(), kIdentificationIds.end());
  return ids;
}

ControlUpdates CSPanelLogic::Refresh(int controlId) const {
  // RecordOf needs a mutable document to return its span. A const method can still pass one, since
  // doc_ is a reference; nothing here writes to it.
  Doc& doc = doc_;
  if (controlId == kDialog) {
    // Status bits 0, 1 and 27: H2O2 sensor on, phenoxyethanol sensor on, excitation on.
    const std::uint32_t status = doc.statusFlags;
    return {CheckUpdate(kH2O2On, status & Bit(0)), CheckUpdate(kPhenoxyethanolOn, status & Bit(1)),
            CheckUpdate(kExcitationOn, status & Bit(27))};
  }
  if (controlId == kExcitationOn) return {CheckUpdate(kExcitationOn, doc.excitationOn)};
  if (controlId == kRtcTime) return RefreshClock();
  if (controlId == ctl::kSerialNumber)  // "%d": this panel shows the serial number signed
    return {TextUpdate(ctl::kSerialNumber,
                       std::to_string(static_cast<std::int32_t>(doc.device.serialNumber)))};
  if (const auto* s = FindEntry(kSensors, &Sensor::slider, controlId)) {
    const std::uint32_t percent = BrightnessPercent((doc.*s->record)[SensorWord::kBrightness]);
    return PercentSliderUpdates(s->slider, s->text, percent);
  }
  // The on boxes have two sources: the status flags when the dialog itself is refreshed, and the
  // word in the sensor's record when the box is refreshed by its own id.
  if (const auto* s = FindEntry(kSensors, &Sensor::on, controlId))
    return {CheckUpdate(s->on, (doc.*s->record)[SensorWord::kOn])};
  if (const auto* f = FindEntry(kRecordFields, &RecordField::editId, controlId))
    return {NumberUpdate(f->editId, RecordOf(doc, f->recordId)[f->word])};
  if (const auto* f = FindEntry(kCoefficientFields, &CoefficientField::editId, controlId))
    return {TextUpdate(
        f->editId,
        FormatCoefficient(f->coefficient, ReadInt32(RecordOf(doc, f->sensorId), f->word)))};
  // Whatever no branch above has claimed is left to the identification controls shared with other
  // code.
  return IdentificationUpdates(doc.device, controlId);
}

std::optional<SliderRange> CSPanelLogic::SliderRangeOf(int controlId) const {
  if (FindEntry(kSensors, &Sensor::slider, controlId)) return kPercentSlider;
  return std::nullopt;
}

// A year byte of 0 counts as a clock that was never set. Once this panel has sent the time the
// answer is false whatever the device reports, so a device that still reports 0 is shown with its
// own time and not written again.
bool CSPanelLogic::ClockUnset() const {
  return doc_.clock[0] == 0 && !clockSet_;
}

ControlUpdates CSPanelLogic::RefreshClock() const {
  ControlUpdates updates;
  // While the clock is unset the time zone text is left alone and keeps what it showed before. The
  // computer's time and date are updated in both cases.
  if (ClockUnset()) {
    updates = {TextUpdate(kRtcTime, "Invalid"), TextUpdate(kRtcDate, "Invalid")};
  } else {
    const CalendarTime device = clock_.Local(DeviceClockToUtc(doc_.clock));
    updates = {TextUpdate(kRtcTime, TimeText(device)), TextUpdate(kRtcDate, DateText(device)),
               TextUpdate(kTimeZone, TimeZoneText(clock_.StandardBiasMinutes()))};
  }
  const CalendarTime computer = clock_.Local(clock_.Now());
  updates.push_back(TextUpdate(kComputerTime, TimeText(computer)));
  updates.push_back(TextUpdate(kComputerDate, DateText(computer)));
  return updates;
}

Commands CSPanelLogic::SentOnRefresh(int controlId) {
  if (controlId != kRtcTime || !ClockUnset()) return {};
  // Set before the commands go out, so that the clock report they ask for does not cause a second
  // write. The request follows the write in the list, so that the report can carry the new time.
  clockSet_ = true;
  return {DeviceMessage(id::kClock, MessageKind::Write, 0, DeviceClockWords(clock_.Now())),
          Command(id::kClock, MessageKind::Record, 0)};
}

// On boxes store the new state in the document and send it as a switch command. The zero and
// calibrate buttons ignore 'checked', and an id that matches no control here gives an empty
// action.
PanelAction CSPanelLogic::Clicked(int controlId, bool checked) {
  const std::uint16_t state = checked ? 1 : 0;
  if (controlId == kExcitationOn) {
    doc_.excitationOn = state;
    return {{}, {}, {Command(id::kExcitation, MessageKind::Switch, state)}, {}};
  }
  for (const Sensor& s : kSensors) {
    if (controlId == s.on) {
      (doc_.*s.record)[SensorWord::kOn] = state;
      return {{}, {}, {Command(s.id, MessageKind::Switch, state)}, {}};
    }
    if (controlId == s.zeroHardware || controlId == s.zeroWater)
      return {{},
              {},
              {Command(s.id, MessageKind::Action,
                       controlId == s.zeroHardware ? kZeroHardware : kZeroWater)},
              {}};
    if (controlId == s.calibrate) return Calibrate(s.id);
  }
  return {};
}

// Reads the sensor's coefficient fields into a copy of its record and takes the copy over only
// when every field is good. One bad field therefore leaves the document as it was and sends
// nothing. Words without a field, such as the phenoxyethanol d, go out with their stored values.
PanelAction CSPanelLogic::Calibrate(MessageId sensorId) {
  SensorRecord& record = doc_.*(FindEntry(kSensors, &Sensor::id, sensorId)->record);
  SensorRecord calibrated = record;
  for (const CoefficientField& f : kCoefficientFields) {
    if (f.sensorId != sensorId) continue;
    // Without a reader each field counts as empty, so the stored record is sent as it is.
    const std::string whole = fieldText_ ? fieldText_(f.editId) : std::string();
    const std::string_view text = FieldText(whole);
    const std::int32_t stored = ReadInt32(record, f.word);
    // An empty field, or one still showing what the panel displayed, keeps the stored number:
    // the six digits of the display (and the single-precision scan) would otherwise round a
    // coefficient the user never touched.
    if (text.empty() || text == FormatCoefficient(f.coefficient, stored)) continue;
    const std::optional<float> value = ParseCoefficient(text);
    const std::optional<std::int32_t> raw =
        value ? CoefficientRaw(f.coefficient, *value) : std::nullopt;
    // Text that is no number and a number outside the raw range are refused alike. The first bad
    // field in table order gives the message, and the field gets back the text as it was read, cut
    // to 19 characters.
    if (!raw) return {f.invalidMessage, {TextUpdate(f.editId, std::string(text))}, {}, {}};
    WriteInt32(calibrated, f.word, *raw);
  }
  record = calibrated;
  return {{}, {}, {RecordWrite(sensorId, record)}, {}};
}

// Stores and sends the raw value. The text is computed back from that raw value and not from the
// position, so it matches what the next Refresh will show.
PanelAction CSPanelLogic::Scrolled(int controlId, int position) {
  const auto* s = FindEntry(kSensors, &Sensor::slider, controlId);
  if (s == nullptr) return {};
  const std::uint16_t raw = BrightnessFromSliderPosition(position);
  (doc_.*s->record)[SensorWord::kBrightness] = raw;
  return {{},
          {NumberUpdate(s->text, BrightnessPercent(raw))},
          {Command(s->id, MessageKind::Value, raw)},
          {}};
}

PanelAction CSPanelLogic::FieldLeft(int controlId, std::string_view whole) {
  if (const auto* f = FindEntry(kRecordFields, &RecordField::editId, controlId)) {
    const std::span<std::uint16_t> record = RecordOf(doc_, f->recordId);
    // The check is built from the record as it stands now, before the new value is committed, so a
    // field is compared with the stored values of its sensor.
    return CommitRecordField(f->editId, FieldText(whole), f->recordId, record, f->word,
                             PulseCheck(f->check, record));
  }
  if (const auto* f = FindEntry(kCoefficientFields, &CoefficientField::editId, controlId)) {
    // Only checked: the coefficients reach the device through Calibrate.
    const std::string_view text = FieldText(whole);
    if (text.empty()) return {};
    const std::int32_t stored = ReadInt32(RecordOf(doc_, f->sensorId), f->word);
    // The same exceptions as in Calibrate: an empty or untouched field passes without being
    // parsed, so leaving a field never complains about text that Calibrate would accept.
    if (text == FormatCoefficient(f->coefficient, stored)) return {};
    const std::optional<float> value = ParseCoefficient(text);
    if (value && CoefficientRaw(f->coefficient, *value)) return {};
    return {kInvalidNumber, {TextUpdate(f->editId, std::string(text))}, {}, {}};
  }
  return {};
}

}  // namespace quorvel
