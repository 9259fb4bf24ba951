// What every control panel computes without widgets: the commands it sends, what a refresh shows
// in each control, the slider mapping, the identification texts and the commit of a numeric field.
// A panel's widgets only render ControlUpdates and forward user events to its PanelLogic.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doc/DeviceInfo.h"
#include "link/LinkControlIds.h"
#include "protocol/DeviceMessage.h"

namespace quorvel {

using Commands = std::vector<DeviceMessage>;

// A single command: (length 2, id), (kind, 12-bit value).
DeviceMessage Command(MessageId id, MessageKind kind, unsigned value);
// A record write: (length 2 + words, id), (Write, 0), then the record's words as they stand.
DeviceMessage RecordWrite(MessageId id, std::span<const std::uint16_t> record);

// One thing a refresh shows in one control. A control the dialog lacks is skipped.
struct ControlUpdate {
  enum class Kind : std::uint8_t {
    Check,           // value: 1 checked, 0 cleared (check boxes and radio buttons alike)
    Text,            // text: the caption of a static text or the contents of an edit
    SliderPosition,  // value: the trackbar position, already inside the slider's range
    Enabled,         // value: 1 enabled, 0 disabled
  };
  int controlId = 0;
  Kind kind = Kind::Text;
  int value = 0;
  std::string text;

  friend bool operator==(const ControlUpdate&, const ControlUpdate&) = default;
};
using ControlUpdates = std::vector<ControlUpdate>;

// A box or a radio button shows a value as checked when it is not 0.
ControlUpdate CheckUpdate(int id, std::uint32_t value);
ControlUpdate TextUpdate(int id, std::string text);
ControlUpdate NumberUpdate(int id, std::uint32_t value);  // decimal
ControlUpdate SliderUpdate(int id, int position);
ControlUpdate EnabledUpdate(int id, bool enabled);

// What a user action does besides changing the document: shown first, then sent, then the
// listed controls are shown again from the document.
struct PanelAction {
  PanelAction() = default;
  PanelAction(std::string_view m, ControlUpdates u = {}, Commands c = {}, std::vector<int> r = {})
      : message(m), updates(std::move(u)), commands(std::move(c)), refresh(std::move(r)) {}

  std::string_view message;   // a message box with an OK button; empty for none
  ControlUpdates updates;     // texts that do not come from the document (a rejected field)
  Commands commands;          // sent at once, in order; no answer is awaited
  std::vector<int> refresh;   // control ids to refresh from the document afterwards
  std::string text;           // a message composed for the case, shown instead of 'message'
  bool confirmation = false;  // the box tells what was done, not what went wrong

  bool empty() const {
    return message.empty() && updates.empty() && commands.empty() && refresh.empty() &&
           text.empty();
  }
  std::string_view Message() const { return text.empty() ? message : std::string_view(text); }
};

// A trackbar's range of positions.
struct SliderRange {
  int min;
  int max;
};

// Every power, brightness and percent slider: range 1..100 with the high end of the value at the
// top, position = 101 - value. A value outside 1..100 leaves the thumb at the end of the range.
inline constexpr SliderRange kPercentSlider{1, 100};
inline constexpr int kPercentSliderMirror = 101;
int PercentSliderPosition(std::uint32_t value);
std::uint16_t PercentFromSliderPosition(int position);
// Slider and its text from a percent value: the text shows the value even when the thumb cannot.
ControlUpdates PercentSliderUpdates(int sliderId, int textId, std::uint32_t value);

// Catalogue rows shared by the panels' tables.
// A mode radio button, the mode it selects and the status-word bits that report that mode.
template <class ModeEnum>
struct ModeRadio {
  int controlId;
  ModeEnum mode;
  std::uint32_t bits;
};
// A check box that shows one bit of the status word.
struct StatusBit {
  int controlId;
  int bit;
};

// A clock's texts: "hh:mm:ss" and "dd.mm.yyyy".
std::string ClockTimeText(int hour, int minute, int second);
std::string ClockDateText(int day, int month, int year);

// Identification texts.
std::string FormatVersion(std::uint16_t version);  // 0x0105 -> "1.5"
// "%02X." for the first eleven bytes and "%2X" for the twelfth: 01.02.03.04.05.06.07.08.09.0A.0B. C
std::string FormatControllerId(const std::array<std::uint8_t, 12>& id);
// The identification text that 'id' names (device type, versions, serial number, controller id),
// or nothing for any other id.
ControlUpdates IdentificationUpdates(const DeviceInfo& device, int id);
// The ids IdentificationUpdates answers.
inline constexpr std::array<int, 5> kIdentificationIds{ctl::kDeviceType, ctl::kSerialNumber,
                                                       ctl::kSoftwareVersion, ctl::kHardwareVersion,
                                                       ctl::kControllerId};

// Field commit: 'field' is the document word the edit shows. A cross-check returns an empty text
// when the value passes, else the message to show (Biocide Sensor and VOQ panels have some).
using CrossCheck = std::function<std::string_view(std::uint16_t value)>;

struct FieldCommit {
  enum class Outcome : std::uint8_t {
    LeftAlone,         // the field was empty: nothing stored, nothing sent
    Rejected,          // not a number 0..65535: the field shows the document's value again
    CrossCheckFailed,  // a number that the cross-check refuses: the field keeps the number
    Stored,            // 'field' holds the value; the caller sends the record holding it
  };
  Outcome outcome = Outcome::LeftAlone;
  std::string_view message;
  ControlUpdates rewrite;
};
FieldCommit CommitWordField(int editId, std::string_view text, std::uint16_t& field,
                            const CrossCheck& check = {});

// The whole reaction to leaving an edit that shows word 'field' of 'record': the commit, and the
// record write when the value was stored. Leaving an unchanged field sends the record again.
PanelAction CommitRecordField(int editId, std::string_view text, MessageId recordId,
                              std::span<std::uint16_t> record, std::size_t word,
                              const CrossCheck& check = {});

// The behaviour of one control panel, with no widgets: what each id shows from the document and
// what each user event on a control does. The widgets forward events by control id.
class PanelLogic {
 public:
  virtual ~PanelLogic() = default;

  // The single commands sent when the panel is first shown (and again when its device returns).
  virtual Commands InitialRequests() const = 0;
  // Every id RefreshControl knows, for the first full display of the document.
  virtual std::vector<int> RefreshIds() const = 0;
  // What RefreshControl(id) shows; nothing for an unknown id.
  virtual ControlUpdates Refresh(int id) const = 0;
  // The position range of trackbar 'id', or nothing when 'id' is no trackbar of this panel.
  virtual std::optional<SliderRange> SliderRangeOf(int id) const = 0;

  // User events by control id; an id without a reaction returns an empty action. A radio button's
  // click always selects it ('checked' true): its answer shows the choice in the radios.
  virtual PanelAction Clicked(int /*id*/, bool /*checked*/) { return {}; }
  virtual PanelAction Pressed(int /*id*/) { return {}; }
  virtual PanelAction Released(int /*id*/) { return {}; }
  virtual PanelAction Scrolled(int /*id*/, int /*position*/) { return {}; }
  virtual PanelAction FieldLeft(int /*id*/, std::string_view /*text*/) { return {}; }
};

}  // namespace quorvel
