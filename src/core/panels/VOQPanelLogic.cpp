/*
 * Turns a CVOQDoc into control updates, and user actions into document changes and device
 * commands, without touching a widget. Tables tie control ids to status bits, record words,
 * sliders, switches and coefficients, and Refresh, Clicked, Scrolled and FieldLeft look the id up
 * there to decide what to do. User actions write the document first and build their commands from
 * it, so what is sent matches what a later refresh shows. Coefficient fields differ: leaving one
 * changes only the document, and Calibrate sends the record once its checks pass. The remembered
 * coefficient texts link refreshing, editing and calibrating, and the clock flag links showing the
 * clock with setting it.
 */
#include "panels/VOQPanelLogic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/DeviceCatalogue.h"
#include "panels/VOQControlIds.h"
#include "platform/Platform.h"
#include "text/NumberText.h"

namespace quorvel {
namespace voq {
namespace {

using Doc = CVOQDoc;
using PW = Doc::PumpWord;
using CW = Doc::CompressedAirWord;
using PrW = Doc::ProbeWord;
using PsW = Doc::PressureWord;
using EW = ExcitationWord;
using SW = SensorWord;

// The unsigned 1 keeps Bit(31) well defined; n must stay below 32.
constexpr std::uint32_t Bit(int n) {
  return 1u << n;
}

constexpr unsigned kControllerIdItem = 1;
constexpr unsigned kQueryPumpPowerAndState = 1;
constexpr unsigned kZeroWater = 0;
constexpr std::uint16_t kPumpOnBit = 1;
constexpr std::uint16_t kProbeModeSwitches = 1;
constexpr std::uint16_t kProbeModeConductances = 0;
constexpr int kMsPerS = 1000;  // pulse period (ms) against pulse length (µs)
// The device counts years from 2000 and std::tm from 1900, so conversions in both directions need
// the two bases together.
constexpr int kClockYearBase = 2000;
constexpr int kTmYearBase = 1900;
constexpr int kCoefficientDecimals = 6;  // "%f"

// Intensive Disinfection has radio 1114 on dialogs 316/328 and 1101 on 319/329; both show bit 28
// and both set it, so the mode works both ways on every dialog.
constexpr ModeRadio<Mode> kModes[] = {
    {kModeAutomatic, Mode::Automatic, 0},
    {kModeIntensiveDisinfection, Mode::IntensiveDisinfection, Bit(28)},
    {kModeIntensiveDisinfectionLight, Mode::IntensiveDisinfection, Bit(28)},
    {kModeExternal, Mode::External, Bit(29)},
    {kModeManualEmptying, Mode::ManualEmptying, Bit(30)},
    {kModeStartUp, Mode::StartUp, Bit(31)},
};

// Bits 16, 17 and 25 have no control here, and bits 28-31 belong to kModes. The pump, valve,
// sensor and excitation boxes are also shown from their own document words by Refresh.
constexpr StatusBit kStatusBits[] = {
    {kExcitationOn, 27},
    {kSensorOn, 26},
    {kMembraneRuptureTriggered, 24},
    {kChemSensorTriggered, 23},
    {kOverflowProbeTriggered, 22},
    {kAirCushionProbeTriggered, 21},
    {kProbeATriggered, 20},
    {kProbeBTriggered, 19},
    {kPressureSwitchTriggered, 18},
    {kPumpOn, 15},
    {kPumpOverheated, 14},
    {kPumpNotConnected, 13},
    {kPumpShortcut, 12},
    {kAirCushionValveNotConnected, 11},
    {kAirCushionValveShortcut, 10},
    {kAirCushionValveOn, 9},
    {kWaterInletValveNotConnected, 8},
    {kWaterInletValveShortcut, 7},
    {kWaterInletValveOn, 6},
    {kChemicalValveNotConnected, 5},
    {kChemicalValveShortcut, 4},
    {kChemicalValveOn, 3},
    {kCompressedAirValveNotConnected, 2},
    {kCompressedAirValveShortcut, 1},
    {kCompressedAirValveOn, 0},
};

// The field limits; each names the message it shows when the value is refused.
enum class Limit : std::uint8_t {
  None,
  ProbeLevel,          // < 3300 mV
  ProbeHysteresis,     // < the probe's stored level
  PressureLevel,       // < 8000 mbar
  PressureHysteresis,  // < 1000
  // 0, or a period that in microseconds exceeds the stored pulse length.
  PulsePeriod,
  // Shorter than the stored period in microseconds; a stored period of 0 sets no limit.
  PulseLength,
  // Below the stored pulse length, both taken in the same unit.
  SamplingDelay,
  TriggerDelay,  // < the stored excitation period, refused silently
};

// Edits that show one word of a record; leaving one writes the whole record.
struct RecordField {
  int editId;
  MessageId recordId;
  // Returns a view of the document's own words rather than a copy, so a write through it changes
  // the document and a read sees the current values.
  std::span<std::uint16_t> (*record)(Doc&);
  // Index into that view; Refresh uses it without a bounds check, so it must lie inside the
  // record.
  std::size_t word;
  Limit limit;
};
std::span<std::uint16_t> Pump(Doc& d) {
  return d.pumpRecord;
}
std::span<std::uint16_t> Excitation(Doc& d) {
  return d.excitationRecord;
}
std::span<std::uint16_t> CompressedAir(Doc& d) {
  return d.compressedAirValveRecord;
}
// The flowmeter's record is a single word, wrapped in a span of length one so that it fits the
// same table; 0 is its only valid index.
std::span<std::uint16_t> Flowmeter(Doc& d) {
  return {&d.countsPerLiter, 1};
}
std::span<std::uint16_t> Sensor(Doc& d) {
  return d.biocideSensorRecord;
}
std::span<std::uint16_t> Pressure(Doc& d) {
  return d.pressureSensorRecord;
}
std::span<std::uint16_t> ProbeB(Doc& d) {
  return d.probeBRecord;
}
std::span<std::uint16_t> ProbeA(Doc& d) {
  return d.probeARecord;
}
std::span<std::uint16_t> Overflow(Doc& d) {
  return d.overflowProbeRecord;
}
std::span<std::uint16_t> AirCushionProbe(Doc& d) {
  return d.airCushionProbeRecord;
}
std::span<std::uint16_t> ChemSensor(Doc& d) {
  return d.chemSensorRecord;
}
std::span<std::uint16_t> MembraneRupture(Doc& d) {
  return d.membraneRuptureRecord;
}
// Adding a row makes a field both refreshed and editable, since RefreshIds, Refresh and FieldLeft
// all read this table. Edit ids must be unique because a lookup stops at the first match.
constexpr RecordField kRecordFields[] = {
    {kPumpShortcutThreshold, id::kPump, Pump, PW::kShortcutThreshold, Limit::None},
    {kPumpNotConnectedThreshold, id::kPump, Pump, PW::kNotConnectedThreshold, Limit::None},
    {kTemperatureOk, id::kPump, Pump, PW::kTemperatureOk, Limit::None},
    {kRegulatorSetValue, id::kPump, Pump, PW::kRegulatorSetValue, Limit::None},
    {kTemperatureOverheated, id::kPump, Pump, PW::kTemperatureOverheated, Limit::None},
    {kExcitationPeriod, id::kExcitation, Excitation, EW::kPeriod, Limit::None},
    {kTriggerDelaySwitch, id::kExcitation, Excitation, EW::kTriggerDelaySwitch,
     Limit::TriggerDelay},
    {kTriggerDelayConductance, id::kExcitation, Excitation, EW::kTriggerDelayConductance,
     Limit::TriggerDelay},
    {kPumpCycleDuration, id::kCompressedAirValve, CompressedAir, CW::kPumpCycleDuration,
     Limit::None},
    {kWaterPerPumpCycle, id::kCompressedAirValve, CompressedAir, CW::kWaterPerPumpCycle,
     Limit::None},
    {kCountsPerLiter, id::kFlowmeter, Flowmeter, 0, Limit::None},
    {kPulsePeriod, id::kSensor, Sensor, SW::kPulsePeriod, Limit::PulsePeriod},
    {kPulseLength, id::kSensor, Sensor, SW::kPulseLength, Limit::PulseLength},
    {kSamplingDelay, id::kSensor, Sensor, SW::kSamplingDelay, Limit::SamplingDelay},
    {kPressureSwitchingLevel, id::kPressure, Pressure, PsW::kSwitchingLevel, Limit::PressureLevel},
    {kPressureHysteresis, id::kPressure, Pressure, PsW::kHysteresis, Limit::PressureHysteresis},
    {kProbeBLevel, id::kProbeB, ProbeB, PrW::kLevel, Limit::ProbeLevel},
    {kProbeBHysteresis, id::kProbeB, ProbeB, PrW::kHysteresis, Limit::ProbeHysteresis},
    {kProbeALevel, id::kProbeA, ProbeA, PrW::kLevel, Limit::ProbeLevel},
    {kProbeAHysteresis, id::kProbeA, ProbeA, PrW::kHysteresis, Limit::ProbeHysteresis},
    {kOverflowProbeLevel, id::kOverflowProbe, Overflow, PrW::kLevel, Limit::ProbeLevel},
    {kOverflowProbeHysteresis, id::kOverflowProbe, Overflow, PrW::kHysteresis,
     Limit::ProbeHysteresis},
    {kAirCushionProbeLevel, id::kAirCushionProbe, AirCushionProbe, PrW::kLevel, Limit::ProbeLevel},
    {kAirCushionProbeHysteresis, id::kAirCushionProbe, AirCushionProbe, PrW::kHysteresis,
     Limit::ProbeHysteresis},
    {kChemSensorLevel, id::kChemSensorProbe, ChemSensor, PrW::kLevel, Limit::ProbeLevel},
    {kChemSensorHysteresis, id::kChemSensorProbe, ChemSensor, PrW::kHysteresis,
     Limit::ProbeHysteresis},
    {kMembraneRuptureLevel, id::kMembraneRupture, MembraneRupture, PrW::kLevel, Limit::ProbeLevel},
    {kMembraneRuptureHysteresis, id::kMembraneRupture, MembraneRupture, PrW::kHysteresis,
     Limit::ProbeHysteresis},
};

// Percent trackbars with the text beside them. The pump's power is sent only while it runs.
struct PercentSlider {
  int sliderId;
  int textId;
  MessageId valueId;
  // A reference, so that one accessor serves Refresh for reading and Scrolled for storing.
  std::uint16_t& (*value)(Doc&);
  // When set, moving the slider with the pump off only stores the value; Clicked sends it at the
  // next switch-on.
  bool onlyWhilePumpOn;
};
constexpr PercentSlider kPercentSliders[] = {
    {kPumpPower, kPumpPowerText, id::kPump, [](Doc& d) -> std::uint16_t& { return d.pumpPower; },
     true},
    {kWaterInletValvePower, kWaterInletValvePowerText, id::kWaterInletValve,
     [](Doc& d) -> std::uint16_t& { return d.waterInletValvePower; }, false},
    {kChemicalValvePower, kChemicalValvePowerText, id::kChemicalValve,
     [](Doc& d) -> std::uint16_t& { return d.chemicalValvePower; }, false},
    {kCompressedAirValvePower, kCompressedAirValvePowerText, id::kCompressedAirValve,
     [](Doc& d) -> std::uint16_t& { return d.compressedAirValveRecord[CW::kPower]; }, false},
    {kAirCushionValvePower, kAirCushionValvePowerText, id::kAirCushionValve,
     [](Doc& d) -> std::uint16_t& { return d.airCushionValvePower; }, false},
    {kSensorBrightness, kSensorBrightnessText, id::kSensor,
     [](Doc& d) -> std::uint16_t& { return d.biocideSensorRecord[SW::kBrightness]; }, false},
};

// Check boxes that switch an output or a lamp: a click stores the check state and sends it.
// Buzzer and lamps are not reported by the device, so no refresh shows them.
struct SwitchBox {
  int controlId;
  MessageId switchId;
  std::uint16_t& (*value)(Doc&);
  // RefreshIds and Refresh both test this flag; a box without it is neither listed nor answered as
  // a switch box.
  bool refreshed;
};
constexpr SwitchBox kSwitchBoxes[] = {
    {kWaterInletValveOn, id::kWaterInletValve,
     [](Doc& d) -> std::uint16_t& { return d.waterInletValveOn; }, true},
    {kChemicalValveOn, id::kChemicalValve,
     [](Doc& d) -> std::uint16_t& { return d.chemicalValveOn; }, true},
    {kCompressedAirValveOn, id::kCompressedAirValve,
     [](Doc& d) -> std::uint16_t& { return d.compressedAirValveOn; }, true},
    {kAirCushionValveOn, id::kAirCushionValve,
     [](Doc& d) -> std::uint16_t& { return d.airCushionValveOn; }, true},
    {kSensorOn, id::kSensor,
     [](Doc& d) -> std::uint16_t& { return d.biocideSensorRecord[SW::kOn]; }, true},
    {kExcitationOn, id::kExcitation, [](Doc& d) -> std::uint16_t& { return d.excitationOn; }, true},
    {kBuzzer, id::kBuzzer, [](Doc& d) -> std::uint16_t& { return d.buzzerOn; }, false},
    {kGreenLamp, id::kGreenLamp, [](Doc& d) -> std::uint16_t& { return d.greenLamp; }, false},
    {kYellowLamp, id::kYellowLamp, [](Doc& d) -> std::uint16_t& { return d.yellowLamp; }, false},
    {kRedLamp, id::kRedLamp, [](Doc& d) -> std::uint16_t& { return d.redLamp; }, false},
};

struct CoefficientField {
  int editId;
  Coefficient coefficient;
  // Index handed to ReadInt32 and WriteInt32; the 32-bit raw value takes up two of the record's
  // 16-bit words.
  std::size_t word;
  const char* name;  // the field's caption without " ="
};
constexpr CoefficientField kCoefficientFields[] = {
    {kCoefficientA, Coefficient::A, SW::kCoefficientA, "a"},
    {kCoefficientB, Coefficient::B, SW::kCoefficientB, "b"},
    {kCoefficientC, Coefficient::C, SW::kCoefficientC, "c"},
};

// x = r / (scale / reference), r = x * (scale / reference).
constexpr double Factor(Coefficient c) {
  return ScaleOf(c).scale / ScaleOf(c).reference;
}

// Linear search by whichever id member the caller names. It gives the first match, or nullptr when
// the control is not in the table, which callers use to try the next kind of control. The pointer
// refers to a constant table and stays valid.
template <class Entry, std::size_t N, class Key>
const Entry* FindEntry(const Entry (&table)[N], Key Entry::*key, int controlId) {
  const auto it = std::find_if(std::begin(table), std::end(table),
                               [&](const Entry& e) { return e.*key == controlId; });
  return it == std::end(table) ? nullptr : &*it;
}

}  // namespace

// Clears bits 28-31 and sets those of the mode, leaving the other 28 bits alone: 0x80000040 with
// External becomes 0x20000040. Intensive Disinfection matches two rows, which is harmless because
// they carry the same bits. Automatic has no bits, so it just clears the field.
std::uint32_t WithMode(std::uint32_t status, Mode mode) {
  std::uint32_t bits = 0;
  for (const ModeRadio<Mode>& m : kModes)
    if (m.mode == mode) bits = m.bits;
  return (status & ~kModeMask) | bits;
}

double CoefficientFromRaw(Coefficient c, std::int32_t raw) {
  return static_cast<double>(raw) / Factor(c);
}

std::optional<std::int32_t> RawFromCoefficient(Coefficient c, float x) {
  // The added half turns truncation into rounding for the unsigned numbers ParseDecimal accepts: a
  // scaled 12.4 becomes 12.9 and then 12, while 12.5 becomes 13.
  return TruncatedRaw(static_cast<double>(x) * Factor(c) + 0.5);
}

std::string FormatCoefficient(Coefficient c, std::int32_t raw) {
  return FormatFixed(CoefficientFromRaw(c, raw), kCoefficientDecimals);
}

// Works back from the largest raw value to the largest number a user may type, using the same
// factor and half as RawFromCoefficient so that the message and the check agree.
std::string CoefficientRangeMessage(Coefficient c) {
  // RawFromCoefficient adds 0.5 before it truncates.
  constexpr double kLargestRaw = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  const double scale = std::pow(10.0, kCoefficientDecimals);
  // Rounds down at the sixth decimal, because ordinary rounding could print a maximum above the
  // real bound: 0.0036728 must read 0.003672, not 0.003673.
  const double largest = std::floor((kLargestRaw + 0.5) / Factor(c) * scale) / scale;
  // The table names only a, b and c; a coefficient without a row there is reported as d.
  const char* name = "d";
  for (const auto& f : kCoefficientFields)
    if (f.coefficient == c) name = f.name;
  return std::string(name) + " must be between " + FormatFixed(0.0, kCoefficientDecimals) +
         " and " + FormatFixed(largest, kCoefficientDecimals);
}

// Checks the text by hand before ParseFloat sees it, so signs, spaces and exponents are refused.
// It stops at the first bad character and leaves the rest as typed: "1,5x,2" comes back as
// "1.5x,2". A second separator is refused too, after its comma has been turned into a point.
DecimalText ParseDecimal(std::string_view text) {
  DecimalText result;
  result.examined.assign(text);
  bool separator = false;
  bool digit = false;
  for (char& ch : result.examined) {
    if (ch == ',') ch = '.';
    if (ch >= '0' && ch <= '9') {
      digit = true;
    } else if (ch == '.' && !separator) {
      separator = true;
    } else {
      return result;
    }
  }
  // Catches the empty text and a lone separator, which pass the loop without containing a number.
  if (!digit) return result;
  const std::optional<float> value = ParseFloat(result.examined);
  result.ok = value.has_value();
  result.value = value.value_or(0.0f);
  return result;
}

}  // namespace voq

using namespace voq;

// The document is held by reference and changed by user actions, so like the clock it must outlive
// this object.
VOQPanelLogic::VOQPanelLogic(CVOQDoc& doc, int dialogId, const ComputerClock& clock)
    : doc_(doc), dialogId_(dialogId), clock_(clock) {}

// Asks for everything the panel shows from records. The pump takes two requests, one for its
// record and one for its power and state, because they travel as different message kinds.
Commands VOQPanelLogic::InitialRequests() const {
  Commands commands{
      Command(id::kControllerId, MessageKind::Record, kControllerIdItem),
      Command(id::kFrontEnd, MessageKind::Record, 0),
      Command(id::kClock, MessageKind::Record, 0),
      Command(id::kPump, MessageKind::Record, 0),
      Command(id::kPump, MessageKind::Query, kQueryPumpPowerAndState),
  };
  for (const MessageId record :
       {id::kWaterInletValve, id::kCompressedAirValve, id::kChemicalValve, id::kAirCushionValve,
        id::kSensor, id::kExcitation, id::kProbeB, id::kProbeA, id::kAirCushionProbe,
        id::kOverflowProbe, id::kChemSensorProbe, id::kMembraneRupture, id::kPressure,
        id::kFlowmeter})
    commands.push_back(Command(record, MessageKind::Record, 0));
  return commands;
}

// Built from the same tables that Refresh searches, so a new row needs no change here. kDialog
// stands for the whole status word. The list does not depend on the dialog; Refresh itself returns
// nothing for the counts-per-liter id where that number is a label.
std::vector<int> VOQPanelLogic::RefreshIds() const {
  std::vector<int> ids{kDialog, kPumpOn, ctl::kFrontEndType, ctl::kFrontEndVersions};
  for (const auto& s : kPercentSliders) ids.push_back(s.sliderId);
  for (const auto& f : kRecordFields) ids.push_back(f.editId);
  for (const auto& b : kSwitchBoxes)
    if (b.refreshed) ids.push_back(b.controlId);
  for (const auto& c : kCoefficientFields) ids.push_back(c.editId);
  ids.insert(ids.end(), kIdentificationIds.begin(), kIdentificationIds.end());
  return ids;
}

ControlUpdates VOQPanelLogic::RefreshStatus() const {
  const std::uint32_t status = doc_.statusFlags;
  ControlUpdates updates;
  for (const ModeRadio<Mode>& m : kModes)
    updates.push_back(
        CheckUpdate(m.controlId, m.bits == 0 ? (status & kModeMask) == 0 : (status & m.bits) != 0));
  for (const StatusBit& s : kStatusBits)
    updates.push_back(CheckUpdate(s.controlId, status & Bit(s.bit)));
  return updates;
}

// The id must belong to kCoefficientFields, as the lookup result is used without a null test;
// Refresh checks this before calling.
ControlUpdates VOQPanelLogic::RefreshCoefficient(int editId) const {
  const auto* c = FindEntry(kCoefficientFields, &CoefficientField::editId, editId);
  const auto i = static_cast<std::size_t>(c->coefficient);
  // The document's initial zeros are no coefficient of the device's: the field stays empty.
  std::string text;
  if (doc_.biocideSensorReported || enteredCoefficient_[i])
    text = FormatCoefficient(c->coefficient, ReadInt32(doc_.biocideSensorRecord, c->word));
  // Remembers the text before it is moved into the update. CoefficientLeft compares against it to
  // detect an edit, and Calibrate takes an empty one as a missing number, so it must match what
  // the field shows.
  shownCoefficient_[i] = text;
  return {TextUpdate(editId, std::move(text))};
}

// Handles the special ids first and then tries the tables. The order matters for the
// counts-per-liter id: its dialog test must come before the record table, or the number would
// overwrite a label.
ControlUpdates VOQPanelLogic::Refresh(int controlId) const {
  if (controlId == kDialog) return RefreshStatus();
  // Only bit 0 of the word decides the box: 3 shows it checked, 2 shows it clear.
  if (controlId == kPumpOn) return {CheckUpdate(kPumpOn, doc_.pumpOn & kPumpOnBit)};
  if (controlId == ctl::kClockText) return RefreshClock();
  // On dialogs 316 and 328 the number 1100 is a static label of the pressure group.
  if (controlId == kCountsPerLiter && (dialogId_ == kDialog || dialogId_ == kServiceDialog))
    return {};
  if (controlId == ctl::kFrontEndType)
    return {TextUpdate(controlId, std::string(DeviceTypeName(doc_.frontEnd.deviceType)))};
  if (controlId == ctl::kFrontEndVersions)
    return {TextUpdate(controlId, FormatVersion(doc_.frontEnd.softwareVersion))};
  if (const auto* s = FindEntry(kPercentSliders, &PercentSlider::sliderId, controlId))
    return PercentSliderUpdates(s->sliderId, s->textId, s->value(doc_));
  if (const auto* f = FindEntry(kRecordFields, &RecordField::editId, controlId))
    return {NumberUpdate(f->editId, f->record(doc_)[f->word])};
  // A box the device does not report fails the second test and falls through to the identification
  // fields.
  if (const auto* b = FindEntry(kSwitchBoxes, &SwitchBox::controlId, controlId); b && b->refreshed)
    return {CheckUpdate(b->controlId, b->value(doc_))};
  if (FindEntry(kCoefficientFields, &CoefficientField::editId, controlId))
    return RefreshCoefficient(controlId);
  return IdentificationUpdates(doc_.device, controlId);
}

// Every slider here is a percent slider and shares one range; nullopt tells the caller that the
// control is not one of them.
std::optional<SliderRange> VOQPanelLogic::SliderRangeOf(int controlId) const {
  if (FindEntry(kPercentSliders, &PercentSlider::sliderId, controlId)) return kPercentSlider;
  return std::nullopt;
}

ControlUpdates VOQPanelLogic::RefreshClock() const {
  const auto& c = doc_.clock;
  // Year 0 marks a clock that was not set. Once SentOnRefresh has set it, clockSet_ lifts this
  // test.
  if (c[0] == 0 && !clockSet_)
    return {TextUpdate(ctl::kClockText, "Invalid"), TextUpdate(kClockDate, "Invalid")};
  // Device words are year, month, day, hour, minute and second in UTC. For 24, 3, 9, 14, 5, 0 the
  // year becomes 2000 + 24 - 1900 = 124 and the month 2, since std::tm counts months from 0; the
  // result is 14:05:00 UTC on 9 March 2024, which is then turned into local time.
  std::tm utc{};
  utc.tm_year = kClockYearBase + c[0] - kTmYearBase;
  utc.tm_mon = c[1] - 1;
  utc.tm_mday = c[2];
  utc.tm_hour = c[3];
  utc.tm_min = c[4];
  utc.tm_sec = c[5];
  const CalendarTime local = clock_.Local(platform::FromUtcCalendar(utc));
  return {TextUpdate(ctl::kClockText, ClockTimeText(local.hour, local.minute, local.second)),
          TextUpdate(kClockDate, ClockDateText(local.day, local.month, local.year))};
}

// Call it after Refresh has shown the clock: it sets clockSet_, which changes what RefreshClock
// shows from then on.
Commands VOQPanelLogic::SentOnRefresh(int controlId) {
  if (controlId != ctl::kClockText || doc_.clock[0] != 0 || clockSet_) return {};
  const auto now = static_cast<std::time_t>(clock_.Now());
  const std::tm utc = platform::UtcCalendar(now);
  const auto byte = [](int v) { return static_cast<std::uint16_t>(v & 0xFF); };
  // Two values share each word, the first in the low byte, unlike the one value per word that
  // RefreshClock reads. 9 March 2024, 14:05:30 packs into 0x0318, 0x0E09 and 0x1E05. The mask
  // keeps a value from spilling into its neighbour's byte.
  const std::uint16_t words[] = {
      static_cast<std::uint16_t>(byte(utc.tm_year + kTmYearBase - kClockYearBase) |
                                 (byte(utc.tm_mon + 1) << 8)),
      static_cast<std::uint16_t>(byte(utc.tm_mday) | (byte(utc.tm_hour) << 8)),
      static_cast<std::uint16_t>(byte(utc.tm_min) | (byte(utc.tm_sec) << 8))};
  // Limits the write to once per panel; without it each refresh would send the time again for as
  // long as the document still holds year 0. The read request follows the write so that the answer
  // carries the new time.
  clockSet_ = true;
  return {RecordWrite(id::kClock, words), Command(id::kClock, MessageKind::Record, 0)};
}

// Tries each kind of control in turn and returns an empty action for an id that none of them
// claims. The document is changed before the command is built.
PanelAction VOQPanelLogic::Clicked(int controlId, bool checked) {
  const std::uint16_t state = checked ? 1 : 0;
  if (controlId == kPumpOn) {
    // The pump is switched by its power.
    doc_.pumpOn = state;
    // Switching off sends power 0 but leaves pumpPower alone, so switching on again restores it:
    // with 60 stored, checking sends 60 and clearing sends 0.
    return {{}, {}, {Command(id::kPump, MessageKind::Value, checked ? doc_.pumpPower : 0)}, {}};
  }
  if (const auto* b = FindEntry(kSwitchBoxes, &SwitchBox::controlId, controlId)) {
    b->value(doc_) = state;
    // The message kind separates commands that share an id: excitation takes Switch for its on/off
    // box and Value for the probe mode.
    return {{}, {}, {Command(b->switchId, MessageKind::Switch, state)}, {}};
  }
  if (controlId == kProbeModeSwitch || controlId == kProbeModeConductance) {
    // A radio stands for its mode whatever its check state; the selected one changes nothing.
    const std::uint16_t mode =
        controlId == kProbeModeSwitch ? kProbeModeSwitches : kProbeModeConductances;
    // Nothing is remembered before the first click, so that click is sent even if the document
    // already holds the same mode.
    if (shownProbeMode_ == mode) return {};
    shownProbeMode_ = mode;
    doc_.probeMode = mode;
    // The two radios form one group; no refresh sets them, so the click shows the mode in both.
    return {{},
            {CheckUpdate(kProbeModeSwitch, mode == kProbeModeSwitches),
             CheckUpdate(kProbeModeConductance, mode == kProbeModeConductances)},
            {Command(id::kExcitation, MessageKind::Value, mode)},
            {}};
  }
  if (const auto* m = FindEntry(kModes, &ModeRadio<Mode>::controlId, controlId)) {
    // Picking the mode the status word already holds changes nothing.
    if (WithMode(doc_.statusFlags, m->mode) == doc_.statusFlags) return {};
    // The whole word is sent, with the lower 28 bits as the document holds them. Returning kDialog
    // has the status controls shown again from the new word, which also clears the radio of the
    // previous mode.
    doc_.statusFlags = WithMode(doc_.statusFlags, m->mode);
    return {{},
            {},
            {DeviceMessage::WithValue32(id::kStatus, MessageKind::Value, doc_.statusFlags)},
            {kDialog}};
  }
  if (controlId == kCalibrate) return Calibrate();
  if (controlId == kZero)
    return {{}, {}, {Command(id::kSensor, MessageKind::Action, kZeroWater)}, {}};
  return {};
}

// Stores the percentage and shows it beside the slider even when nothing is sent, so the text
// follows the stored value and not the raw position.
PanelAction VOQPanelLogic::Scrolled(int controlId, int position) {
  const auto* s = FindEntry(kPercentSliders, &PercentSlider::sliderId, controlId);
  if (s == nullptr) return {};
  std::uint16_t& value = s->value(doc_);
  value = PercentFromSliderPosition(position);
  PanelAction action{{}, {NumberUpdate(s->textId, value)}, {}, {}};
  // With the pump off, sending a power would start it, since the pump is switched by its power.
  // The stored value waits for Clicked.
  if (!s->onlyWhilePumpOn || doc_.pumpOn != 0)
    action.commands.push_back(Command(s->valueId, MessageKind::Value, value));
  return action;
}

PanelAction VOQPanelLogic::TriggerDelayLeft(int editId, std::string_view text, std::size_t word) {
  // Works on a copy, because CommitWordField stores what it accepts and the comparison with the
  // period comes only afterwards; passing the record's word would change it before that check.
  std::uint16_t candidate = doc_.excitationRecord[word];
  FieldCommit commit = CommitWordField(editId, text, candidate);
  if (commit.outcome != FieldCommit::Outcome::Stored)
    return {commit.message, std::move(commit.rewrite), {}, {}};
  // The delay must be strictly below the stored period: with a period of 100, 99 is stored and
  // sent while 100 is refused. The field then shows the typed number and the record keeps the old
  // one. A period of 0 refuses every delay.
  if (candidate >= doc_.excitationRecord[EW::kPeriod])
    return {{}, {NumberUpdate(editId, candidate)}, {}, {}};  // refused without a message
  doc_.excitationRecord[word] = candidate;
  return {{}, {}, {RecordWrite(id::kExcitation, doc_.excitationRecord)}, {}};
}

// Leaving a coefficient field sends nothing; an accepted number waits in the sensor record for
// Calibrate. The id must be in kCoefficientFields, which FieldLeft has checked.
PanelAction VOQPanelLogic::CoefficientLeft(int editId, std::string_view text) {
  const auto* c = FindEntry(kCoefficientFields, &CoefficientField::editId, editId);
  const auto i = static_cast<std::size_t>(c->coefficient);
  std::string& shown = shownCoefficient_[i];
  // A field the user did not edit keeps the stored coefficient: its text is only the rounded
  // display of it.
  if (text == shown) return {};
  if (text.empty()) {  // emptied: Calibrate waits for a number again
    // The empty text is what Calibrate looks for. The raw value stays in the record, so once the
    // device has reported, the next refresh fills the field again.
    shown.clear();
    enteredCoefficient_[i] = false;
    return {};
  }
  const DecimalText parsed = ParseDecimal(text);
  // The rewritten text is no number either, so it is not remembered as shown: leaving the field
  // again refuses it again.
  if (!parsed.ok) return {kInvalidNumberMessage, {TextUpdate(editId, parsed.examined)}, {}, {}};
  const std::optional<std::int32_t> raw = RawFromCoefficient(c->coefficient, parsed.value);
  // The number is valid but its raw value does not fit. Record and remembered text stay as they
  // were, so leaving the field again repeats the message.
  if (!raw) {
    PanelAction refused{{}, {TextUpdate(editId, parsed.examined)}, {}, {}};
    refused.text = CoefficientRangeMessage(c->coefficient);
    return refused;
  }
  WriteInt32(doc_.biocideSensorRecord, c->word, *raw);
  // Keeps the text exactly as typed, "1,5" for example, because the field still shows that;
  // leaving it untouched then counts as no edit. The next refresh replaces it with "1.500000".
  shown.assign(text);
  enteredCoefficient_[i] = true;
  return {};
}

// Passes two gates before sending. Every field needs a number, and the device must have reported
// its record, since numbers typed earlier fill only the coefficient words. Missing names are
// collected so that one message lists them all, as in "a, c.".
PanelAction VOQPanelLogic::Calibrate() const {
  PanelAction action;
  std::string missing;
  for (const auto& f : kCoefficientFields) {
    if (!shownCoefficient_[static_cast<std::size_t>(f.coefficient)].empty()) continue;
    if (!missing.empty()) missing += ", ";
    missing += f.name;
  }
  if (!missing.empty()) {
    action.text = std::string(kCalibrateNeedsNumbers) + missing + ".";
    return action;
  }
  if (!doc_.biocideSensorReported) {
    action.message = kCalibrateNeedsRecord;
    return action;
  }
  action.commands.push_back(RecordWrite(id::kSensor, doc_.biocideSensorRecord));
  action.text.assign(kCalibrateSent);
  for (const auto& f : kCoefficientFields) {
    // The separator relies on A being the first row of the table.
    if (f.coefficient != Coefficient::A) action.text += ", ";
    action.text += std::string(f.name) + " = " +
                   FormatCoefficient(f.coefficient, ReadInt32(doc_.biocideSensorRecord, f.word));
  }
  action.confirmation = true;
  return action;
}

PanelAction VOQPanelLogic::FieldLeft(int controlId, std::string_view text) {
  if (FindEntry(kCoefficientFields, &CoefficientField::editId, controlId))
    return CoefficientLeft(controlId, text);
  const auto* f = FindEntry(kRecordFields, &RecordField::editId, controlId);
  if (f == nullptr) return {};
  // Trigger delays leave here because their refusal has no message, while the checks below report
  // a refusal by returning one.
  if (f->limit == Limit::TriggerDelay) return TriggerDelayLeft(controlId, text, f->word);
  const std::span<std::uint16_t> record = f->record(doc_);
  const SensorRecord& sensor = doc_.biocideSensorRecord;
  // An empty view means the value is accepted; anything else is the message to show.
  const auto refuse = [](bool ok, std::string_view message) {
    return ok ? std::string_view{} : message;
  };
  // Stays empty for fields without a limit of their own.
  CrossCheck check;
  switch (f->limit) {
    case Limit::ProbeLevel:
      check = [=](std::uint16_t v) { return refuse(v < kProbeLevelLimit, kProbeLevelMessage); };
      break;
    case Limit::ProbeHysteresis:
      // The lambda copies the span, not the words, so it reads the level stored at the time of the
      // check. With level 500 the largest hysteresis is 499, and level 0 refuses every value.
      check = [=](std::uint16_t v) { return refuse(v < record[PrW::kLevel], kHysteresisMessage); };
      break;
    case Limit::PressureLevel:
      check = [=](std::uint16_t v) {
        return refuse(v < kPressureLevelLimit, kPressureLevelMessage);
      };
      break;
    case Limit::PressureHysteresis:
      check = [=](std::uint16_t v) {
        return refuse(v < kPressureHysteresisLimit, kPressureHysteresisMessage);
      };
      break;
    case Limit::PulsePeriod:
      check = [&sensor, refuse](std::uint16_t v) {
        // The period is scaled to the unit of the length: 2 gives 2000, so a stored length of 1999
        // passes and 2000 does not. The product is formed in 32 bits because even 66 * 1000
        // exceeds a 16-bit word. A period of 0 skips the comparison.
        return refuse(v == 0 || sensor[SW::kPulseLength] < std::uint32_t{v} * kMsPerS,
                      kPulsePeriodMessage);
      };
      break;
    // The mirror of the period check, against the stored period. Since each value is tested
    // against the other, entry order matters: going from period 2 and length 1500 to 5 and 4000
    // needs the period first, as 4000 is not below 2000.
    case Limit::PulseLength:
      check = [&sensor, refuse](std::uint16_t v) {
        return refuse(sensor[SW::kPulsePeriod] == 0 ||
                          std::uint32_t{v} < std::uint32_t{sensor[SW::kPulsePeriod]} * kMsPerS,
                      kPulseLengthMessage);
      };
      break;
    case Limit::SamplingDelay:
      check = [&sensor, refuse](std::uint16_t v) {
        return refuse(v < sensor[SW::kPulseLength], kSamplingDelayMessage);
      };
      break;
    case Limit::None:
    // Already handled before the switch; listed so that every enumerator has a case and no default
    // is needed.
    case Limit::TriggerDelay:
      break;
  }
  return CommitRecordField(f->editId, text, f->recordId, record, f->word, check);
}

}  // namespace quorvel
