/*
 * Computes what the motion panel shows and what each user event does, with no widgets involved.
 * Constant tables tie control ids to status bits, record words, sliders and switches, and both
 * directions use them: Refresh reads the document through a row's accessor, and the event handlers
 * write through the same one. A handler that changes a setting stores it in the shared document
 * first and then builds the command from it, so the order of those steps matters. Ids that match
 * no case give an empty action, or go on to the identification texts in Refresh.
 */
#include "panels/PMPanelLogic.h"

#include <algorithm>

#include "panels/PMControlIds.h"

namespace quorvel {
namespace pm {
namespace {

using Doc = CPalvaMotionDoc;

// The shifted one is unsigned so that Bit(31) is well defined; n must stay within 0..31.
constexpr std::uint32_t Bit(int n) {
  return 1u << n;
}

constexpr std::uint16_t kPowerStep = 5;
constexpr std::uint16_t kMaxPower = 100;
constexpr std::uint32_t kMicrosecondsPerSecond = 1000000;
// The sum of both slider ends, 250 + 10000, so a mirrored position falls back into the same range.
// It has to change together with kBuzzerSlider.
constexpr int kBuzzerMirror = 10250;  // frequency = 10250 - position
constexpr unsigned kControllerIdItem = 1;
constexpr unsigned kQueryMotorPowerAndState = 1;
constexpr unsigned kResetPressed = 1;
constexpr unsigned kResetReleased = 0;

// Automatic has no bit of its own: its 0 stands for all mode bits clear and needs a separate test
// in RefreshStatus. The other bits must lie inside kModeMask, or WithMode could set them but not
// clear them.
constexpr ModeRadio<Mode> kModes[] = {
    {kModeAutomatic, Mode::Automatic, 0},
    {kModeExternal, Mode::External, Bit(29)},
    {kModeTest, Mode::Test, Bit(30)},
    {kModeStartUp, Mode::StartUp, Bit(31)},
};

// Controls that show one status bit. Bits 13, 15-17 are not shown; bits 4 and 0 are read as the
// "Empty" state of the 100 % and the 95 % probe, the place each probe's fourth state takes in its
// group of bits (7-5 and 3-1).
constexpr StatusBit kStatusBits[] = {
    {kMotorOn, 28},
    {kMotorOverheated, 27},
    {kMotorPidError, 26},
    {kMotorNotConnected, 25},
    {kMotorShortcut, 24},
    {kAuxOn, 23},
    {kAuxNotConnected, 22},
    {kAuxShortcut, 21},
    {kValveOn, 20},
    {kValveNotConnected, 19},
    {kValveShortcut, 18},
    {kSuctionHoseTriggered, 14},
    {kWaterLevelNotConnected, 12},
    {kWaterLevelShortcut, 11},
    {kWaterLevelOverloaded, 10},
    {kWaterLevelTriggered, 9},
    {kSedimentLightOn, 8},
    {kProbe100NotInserted, 7},
    {kProbe100Full, 6},
    {kProbe100Water, 5},
    {kProbe100Empty, 4},
    {kProbe95NotInserted, 3},
    {kProbe95Full, 2},
    {kProbe95Water, 1},
    {kProbe95Empty, 0},
};

// Edits that show one word of a record; leaving one writes the whole record.
struct RecordField {
  int editId;
  MessageId recordId;
  // The span refers to the document's own words, so a write through it changes the document.
  std::span<std::uint16_t> (*record)(Doc&);
  // Index into that span; nothing checks it against the record's length.
  std::size_t word;
};
std::span<std::uint16_t> MotorRecord(Doc& d) {
  return d.motorRecord;
}
std::span<std::uint16_t> ValveRecord(Doc& d) {
  return d.valveRecord;
}
std::span<std::uint16_t> AuxRecord(Doc& d) {
  return d.auxRecord;
}
std::span<std::uint16_t> WaterLevelRecord(Doc& d) {
  return d.waterLevelRecord;
}
using MW = Doc::MotorWord;
using OW = Doc::OutputWord;
using WW = Doc::WaterLevelWord;
// Rows that share a record are sent together: committing kTemperatureOk also sends the stored
// values of the other motor words.
constexpr RecordField kRecordFields[] = {
    {kFollowUpWaterLevelTrigger, id::kMotor, MotorRecord, MW::kFollowUpWaterLevelTrigger},
    {kFollowUpSuctionHoseTrigger, id::kMotor, MotorRecord, MW::kFollowUpSuctionHoseTrigger},
    {kTemperatureOk, id::kMotor, MotorRecord, MW::kTemperatureOk},
    {kRegulatorTemperatureOk, id::kMotor, MotorRecord, MW::kRegulatorTemperatureOk},
    {kTemperatureOverheated, id::kMotor, MotorRecord, MW::kTemperatureOverheated},
    {kRegulatorOverheated, id::kMotor, MotorRecord, MW::kRegulatorOverheated},
    {kValveDelayTime, id::kValve, ValveRecord, OW::kDelayTime},
    {kAuxDelayTime, id::kAux, AuxRecord, OW::kDelayTime},
    {kWaterLevelDelayTime, id::kWaterLevel, WaterLevelRecord, WW::kDelayTime},
    {kWaterLevelOverloadTime, id::kWaterLevel, WaterLevelRecord, WW::kOverloadTime},
};

// Percent trackbars with the text beside them. The motor's power is sent only while it runs.
struct PercentSlider {
  int sliderId;
  int textId;
  MessageId valueId;
  // Returns a reference because Refresh reads the value through it and Scrolled stores through it.
  std::uint16_t& (*value)(Doc&);
  // Sends the row through SendMotorPowerIfOn, which uses id::kMotor and motorPower directly, so
  // the flag fits only the motor's row.
  bool onlyWhileMotorOn;
};
// The valve and aux powers are words of their records, so a later record write, such as after
// leaving kValveDelayTime, carries the slider's value too.
constexpr PercentSlider kPercentSliders[] = {
    {kMotorPower, kMotorPowerText, id::kMotor,
     [](Doc& d) -> std::uint16_t& { return d.motorPower; }, true},
    {kValvePower, kValvePowerText, id::kValve,
     [](Doc& d) -> std::uint16_t& { return d.valveRecord[OW::kPower]; }, false},
    {kAuxPower, kAuxPowerText, id::kAux,
     [](Doc& d) -> std::uint16_t& { return d.auxRecord[OW::kPower]; }, false},
    {kSedimentBrightness, kSedimentBrightnessText, id::kSediment,
     [](Doc& d) -> std::uint16_t& { return d.sedimentBrightness; }, false},
};

// Check boxes that switch an output or a lamp: click stores the check state and sends it. The
// lamps are not reported by the device, so no refresh id shows them.
struct SwitchBox {
  int controlId;
  MessageId switchId;
  std::uint16_t& (*value)(Doc&);
  // When false, RefreshIds omits the box and Refresh does not answer for it; clicks work either
  // way.
  bool refreshed;
};
constexpr SwitchBox kSwitchBoxes[] = {
    {kValveOn, id::kValve, [](Doc& d) -> std::uint16_t& { return d.valveOn; }, true},
    {kAuxOn, id::kAux, [](Doc& d) -> std::uint16_t& { return d.auxOn; }, true},
    {kSedimentLightOn, id::kSediment, [](Doc& d) -> std::uint16_t& { return d.sedimentLightOn; },
     true},
    {kBuzzer, id::kBuzzer, [](Doc& d) -> std::uint16_t& { return d.buzzerOn; }, true},
    {kLampNE, id::kLampNE, [](Doc& d) -> std::uint16_t& { return d.lampNE; }, false},
    {kLampAM, id::kLampAM, [](Doc& d) -> std::uint16_t& { return d.lampAM; }, false},
    {kLampZS, id::kLampZS, [](Doc& d) -> std::uint16_t& { return d.lampZS; }, false},
};

// Returns the first row whose 'key' member equals the id, or nullptr. The member pointer lets one
// search serve tables that name their id column differently. The result points into the table
// itself, so it stays valid.
template <class Entry, std::size_t N, class Key>
const Entry* FindEntry(const Entry (&table)[N], Key Entry::*key, int controlId) {
  const auto it = std::find_if(std::begin(table), std::end(table),
                               [&](const Entry& e) { return e.*key == controlId; });
  return it == std::end(table) ? nullptr : &*it;
}

}  // namespace

std::uint32_t WithMode(std::uint32_t status, Mode mode) {
  std::uint32_t bits = 0;
  // Status 0x20000005 (External) with Mode::Test becomes 0x40000005: the mask leaves 0x5, then bit
  // 30 is added.
  for (const ModeRadio<Mode>& m : kModes)
    if (m.mode == mode) bits = m.bits;
  return (status & ~kModeMask) | bits;
}

std::uint16_t PowerUp(std::uint16_t power) {
  // Goes to the next multiple of five above the input: 42 gives 5 * (47 / 5) = 45, and 45 gives
  // 50. From 98 the step reaches 100, and from 100 it reaches 105, which the cap brings back.
  const unsigned stepped = kPowerStep * ((power + kPowerStep) / kPowerStep);
  return static_cast<std::uint16_t>(std::min<unsigned>(stepped, kMaxPower));
}

std::uint16_t PowerDown(std::uint16_t power) {
  if (power < kPowerStep) return 0;
  // The result never exceeds the input, so a power within 0..100 stays there without a cap.
  return static_cast<std::uint16_t>(kPowerStep * ((power - kPowerStep) / kPowerStep));
}

BuzzerSetting BuzzerFromSliderPosition(int position) {
  // The clamp keeps the frequency within 250..10000 Hz, so the division is never by zero.
  const int clamped = std::clamp(position, kBuzzerSlider.min, kBuzzerSlider.max);
  // Position 9250 gives 1000 Hz and 1000 µs. The longest period, 4000 µs at 250 Hz, still fits the
  // 12-bit value of a Command.
  const auto frequency = static_cast<std::uint16_t>(kBuzzerMirror - clamped);
  return {frequency, static_cast<std::uint16_t>(kMicrosecondsPerSecond / frequency)};
}

std::uint16_t BuzzerFrequency(std::uint16_t period) {
  // A period of 0 must be caught before the division below; it shows as the highest frequency,
  // 10250 - 250 = 10000.
  if (period == 0) return static_cast<std::uint16_t>(kBuzzerMirror - kBuzzerSlider.min);
  // Periods below 16 give more than 16 bits can hold and wrap: 15 gives 66666, which shows as
  // 1130.
  return static_cast<std::uint16_t>((kMicrosecondsPerSecond / period) & 0xFFFFu);
}

int BuzzerSliderPosition(std::uint16_t period) {
  // Reported periods can lie outside the slider's range: 5000 µs is 200 Hz, position 10050, so the
  // thumb stops at 10000 while the text still shows 200.
  return std::clamp(kBuzzerMirror - static_cast<int>(BuzzerFrequency(period)), kBuzzerSlider.min,
                    kBuzzerSlider.max);
}

}  // namespace pm

using namespace pm;

// The motor takes two requests because the document keeps its power and state apart from
// motorRecord, whereas the valve and aux powers are words of their records.
Commands PMPanelLogic::InitialRequests() const {
  return {
      Command(id::kControllerId, MessageKind::Record, kControllerIdItem),
      Command(id::kMotor, MessageKind::Record, 0),
      Command(id::kMotor, MessageKind::Query, kQueryMotorPowerAndState),
      Command(id::kValve, MessageKind::Record, 0),
      Command(id::kAux, MessageKind::Record, 0),
      Command(id::kSediment, MessageKind::Query, 0),
      Command(id::kBuzzer, MessageKind::Query, 0),
      Command(id::kWaterLevel, MessageKind::Record, 0),
  };
}

std::vector<int> PMPanelLogic::RefreshIds() const {
  // kDialog stands first because the status word also covers the motor, valve, aux and sediment
  // boxes. Refreshed in this order, those boxes end up showing their own document values.
  std::vector<int> ids{kDialog, kMotorOn, kBuzzerFrequency};
  for (const auto& s : kPercentSliders) ids.push_back(s.sliderId);
  for (const auto& f : kRecordFields) ids.push_back(f.editId);
  for (const auto& b : kSwitchBoxes)
    if (b.refreshed) ids.push_back(b.controlId);
  ids.insert(ids.end(), kIdentificationIds.begin(), kIdentificationIds.end());
  return ids;
}

ControlUpdates PMPanelLogic::RefreshStatus() const {
  const std::uint32_t status = doc_.statusFlags;
  ControlUpdates updates;
  // Each radio is tested by itself, so a status of 0x60000000 checks both External and Test.
  // Automatic is checked only when all three mode bits are clear.
  for (const ModeRadio<Mode>& m : kModes)
    updates.push_back(
        CheckUpdate(m.controlId, m.bits == 0 ? (status & kModeMask) == 0 : (status & m.bits) != 0));
  for (const StatusBit& s : kStatusBits)
    updates.push_back(CheckUpdate(s.controlId, status & Bit(s.bit)));
  return updates;
}

// Fixed ids are tested first, then the tables, and the identification texts come last. The
// accessors take a mutable document, which this const method can pass because doc_ is a reference;
// it only reads through them.
ControlUpdates PMPanelLogic::Refresh(int controlId) const {
  if (controlId == kDialog) return RefreshStatus();
  if (controlId == kMotorOn) {
    const std::uint16_t state = doc_.motorState;
    // The brake box always shows its own bit, but can be used only while the on bit is clear.
    return {CheckUpdate(kMotorOn, state & CPalvaMotionDoc::kMotorStateOn),
            CheckUpdate(kBrake, state & CPalvaMotionDoc::kMotorStateBrake),
            EnabledUpdate(kBrake, (state & CPalvaMotionDoc::kMotorStateOn) == 0)};
  }
  if (controlId == kBuzzerFrequency)
    return {SliderUpdate(kBuzzerFrequency, BuzzerSliderPosition(doc_.buzzerPeriod)),
            NumberUpdate(kBuzzerFrequencyText, BuzzerFrequency(doc_.buzzerPeriod))};
  if (const auto* s = FindEntry(kPercentSliders, &PercentSlider::sliderId, controlId))
    return PercentSliderUpdates(s->sliderId, s->textId, s->value(doc_));
  if (const auto* f = FindEntry(kRecordFields, &RecordField::editId, controlId))
    return {NumberUpdate(f->editId, f->record(doc_)[f->word])};
  // A box that is not refreshed falls through to the identification lookup.
  if (const auto* b = FindEntry(kSwitchBoxes, &SwitchBox::controlId, controlId); b && b->refreshed)
    return {CheckUpdate(b->controlId, b->value(doc_))};
  return IdentificationUpdates(doc_.device, controlId);
}

std::optional<SliderRange> PMPanelLogic::SliderRangeOf(int controlId) const {
  if (controlId == kBuzzerFrequency) return kBuzzerSlider;
  if (FindEntry(kPercentSliders, &PercentSlider::sliderId, controlId)) return kPercentSlider;
  return std::nullopt;
}

PanelAction PMPanelLogic::SendMotorPowerIfOn(ControlUpdates updates,
                                             std::vector<int> refresh) const {
  // The caller must store motorPower first, since the command reads it from the document. With
  // motorState 0 nothing is sent, and the stored power goes out with the next click that switches
  // the motor on.
  PanelAction action{{}, std::move(updates), {}, std::move(refresh)};
  if (doc_.motorState != 0)
    action.commands.push_back(Command(id::kMotor, MessageKind::Value, doc_.motorPower));
  return action;
}

PanelAction PMPanelLogic::Clicked(int controlId, bool checked) {
  const std::uint16_t state = checked ? 1 : 0;
  if (controlId == kMotorOn) {
    // The motor is switched by its power; storing 0 or 1 also clears the brake bit.
    doc_.motorState = state;
    // Switching off sends 0 but leaves motorPower alone: with 60 stored, off sends 0 and the next
    // on sends 60 again.
    return {{},
            {},
            {Command(id::kMotor, MessageKind::Value, checked ? doc_.motorPower : 0)},
            {kMotorOn}};
  }
  if (controlId == kPowerUp || controlId == kPowerDown) {
    doc_.motorPower = controlId == kPowerUp ? PowerUp(doc_.motorPower) : PowerDown(doc_.motorPower);
    // Refreshing kMotorPower updates both the slider and its text, even when the motor is off and
    // nothing is sent.
    return SendMotorPowerIfOn({}, {kMotorPower});
  }
  if (const auto* b = FindEntry(kSwitchBoxes, &SwitchBox::controlId, controlId)) {
    b->value(doc_) = state;
    return {{}, {}, {Command(b->switchId, MessageKind::Switch, state)}, {}};
  }
  if (const auto* m = FindEntry(kModes, &ModeRadio<Mode>::controlId, controlId)) {
    // Picking the mode the status word already holds changes nothing.
    if (WithMode(doc_.statusFlags, m->mode) == doc_.statusFlags) return {};
    // The whole word is sent as a 32-bit value, because bits 29-31 would not fit a Command's 12
    // bits.
    doc_.statusFlags = WithMode(doc_.statusFlags, m->mode);
    // Radios are not exclusive here (the status word can show two modes), so the click is
    // answered by showing the stored word again.
    return {{},
            {},
            {DeviceMessage::WithValue32(id::kStatus, MessageKind::Value, doc_.statusFlags)},
            {kDialog}};
  }
  return {};
}

// Sends 1 on press; Released must follow with 0, as no other handler here ends the reset.
PanelAction PMPanelLogic::Pressed(int controlId) {
  if (controlId != kReset) return {};
  return {{}, {}, {Command(id::kReset, MessageKind::Switch, kResetPressed)}, {}};
}

PanelAction PMPanelLogic::Released(int controlId) {
  if (controlId != kReset) return {};
  return {{}, {}, {Command(id::kReset, MessageKind::Switch, kResetReleased)}, {}};
}

PanelAction PMPanelLogic::Scrolled(int controlId, int position) {
  if (controlId == kBuzzerFrequency) {
    const BuzzerSetting buzzer = BuzzerFromSliderPosition(position);
    // Only the period is stored, and its division drops the remainder. Position 7250 shows 3000 Hz
    // now but stores 333 µs, which a later refresh shows as 3003 Hz.
    doc_.buzzerPeriod = buzzer.period;
    return {{},
            {NumberUpdate(kBuzzerFrequencyText, buzzer.frequency)},
            {Command(id::kBuzzer, MessageKind::Value, buzzer.period)},
            {}};
  }
  const auto* s = FindEntry(kPercentSliders, &PercentSlider::sliderId, controlId);
  if (s == nullptr) return {};
  // A reference into the document, so the next assignment stores the percent before
  // SendMotorPowerIfOn reads it.
  std::uint16_t& value = s->value(doc_);
  value = PercentFromSliderPosition(position);
  ControlUpdates text{NumberUpdate(s->textId, value)};
  if (s->onlyWhileMotorOn) return SendMotorPowerIfOn(std::move(text), {});
  return {{}, std::move(text), {Command(s->valueId, MessageKind::Value, value)}, {}};
}

PanelAction PMPanelLogic::FieldLeft(int controlId, std::string_view text) {
  const auto* f = FindEntry(kRecordFields, &RecordField::editId, controlId);
  if (f == nullptr) return {};
  // The span lets the commit write into the document, so a valid number is stored and the whole
  // record sent; a rejected one changes neither.
  return CommitRecordField(f->editId, text, f->recordId, f->record(doc_), f->word);
}

}  // namespace quorvel
