// The VOQ-family control panel without its widgets: what dialogs 316, 328, 319 and 329 show from a
// CVOQDoc and what each user action stores in it and sends to the device.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "doc/VOQDoc.h"
#include "panels/ComputerClock.h"
#include "panels/PanelCommon.h"
#include "panels/SensorCoefficients.h"
#include "protocol/MessageIds.h"

namespace quorvel {

namespace voq {

// Message ids of the panel's commands.
namespace id = msg::voq;

// Operating mode: status word bits 28-31, all clear for Automatic.
enum class Mode : std::uint8_t {
  Automatic,
  IntensiveDisinfection,
  External,
  ManualEmptying,
  StartUp
};
inline constexpr std::uint32_t kModeMask = 0xF0000000u;
std::uint32_t WithMode(std::uint32_t status, Mode mode);

// Limits of the numeric fields and their messages.
inline constexpr std::uint16_t kProbeLevelLimit = 3300;          // mV, exclusive
inline constexpr std::uint16_t kPressureLevelLimit = 8000;       // mbar, exclusive
inline constexpr std::uint16_t kPressureHysteresisLimit = 1000;  // exclusive
inline constexpr std::string_view kProbeLevelMessage =
    "SubProbe trigger level must be lower than 3300mV";
inline constexpr std::string_view kHysteresisMessage = "Hysteresis must be lower than level";
inline constexpr std::string_view kPressureLevelMessage =
    "Pressure switching leve must be lower than 8000mbar";
inline constexpr std::string_view kPressureHysteresisMessage =
    "Pressure switching leve must be lower than 1000 ppt";
inline constexpr std::string_view kPulsePeriodMessage = "Pulse period less than length";
inline constexpr std::string_view kPulseLengthMessage = "Pulse length larger than period";
inline constexpr std::string_view kSamplingDelayMessage = "Sampling delay larger than pulse length";
inline constexpr std::string_view kInvalidNumberMessage = "Invalid number";
// Calibrate writes the whole 0x39 record: it waits for a number in every coefficient field and for
// the device's own record (coefficient d and the pulse settings are sent back as it reported them).
inline constexpr std::string_view kCalibrateNeedsNumbers =
    "Calibration not sent: enter a number for ";
inline constexpr std::string_view kCalibrateNeedsRecord =
    "Calibration not sent: the device has not reported its sensor record yet, so coefficient d "
    "and the pulse settings are unknown.";
inline constexpr std::string_view kCalibrateSent = "Calibration sent: ";

// Calibration coefficients of the biocide sensor: a signed 32-bit raw number in the device, a real
// number on the screen.
using Coefficient = SensorCoefficient;  // a, b and c
double CoefficientFromRaw(Coefficient c, std::int32_t raw);
// Raw value of 'x' (rounded half up, truncated toward zero); nothing when it leaves 32 bits.
std::optional<std::int32_t> RawFromCoefficient(Coefficient c, float x);
// The "%f" text a coefficient field shows.
std::string FormatCoefficient(Coefficient c, std::int32_t raw);
// "c must be between 0.000000 and 0.003672": the numbers a field takes (no sign) that keep the raw
// value within 32 bits.
std::string CoefficientRangeMessage(Coefficient c);

// A coefficient field's text: decimal digits with at most one separator, a point or a comma.
struct DecimalText {
  bool ok = false;
  float value = 0;       // when ok
  std::string examined;  // the text with the commas examined so far turned into points
};
DecimalText ParseDecimal(std::string_view text);

}  // namespace voq

class VOQPanelLogic final : public PanelLogic {
 public:
  // 'dialogId' is 316, 328, 319 or 329; the dialog decides what the shared numbers 1100 and
  // 1101 are.
  // 'clock' must outlive the logic.
  VOQPanelLogic(CVOQDoc& doc, int dialogId, const ComputerClock& clock);

  Commands InitialRequests() const override;
  std::vector<int> RefreshIds() const override;
  ControlUpdates Refresh(int id) const override;
  std::optional<SliderRange> SliderRangeOf(int id) const override;

  PanelAction Clicked(int id, bool checked) override;
  PanelAction Scrolled(int id, int position) override;
  PanelAction FieldLeft(int id, std::string_view text) override;

  // What RefreshControl(id) sends after showing 'id': for the clock (1132), while the device
  // reports an unset clock and the panel has not set it yet, the current UTC time and a request to
  // read it back. Refresh(1132) shows "Invalid" until then, the device time in local time after.
  Commands SentOnRefresh(int id);
  bool ClockSet() const { return clockSet_; }

 private:
  ControlUpdates RefreshStatus() const;
  ControlUpdates RefreshCoefficient(int editId) const;
  ControlUpdates RefreshClock() const;
  PanelAction CoefficientLeft(int editId, std::string_view text);
  PanelAction Calibrate() const;
  PanelAction TriggerDelayLeft(int editId, std::string_view text, std::size_t word);

  CVOQDoc& doc_;
  const int dialogId_;
  const ComputerClock& clock_;
  bool clockSet_ = false;
  // The number each coefficient field last showed, refreshed or accepted: leaving a field the user
  // did not edit changes nothing, so a value too small or too large for the six digits of "%f"
  // survives. Empty while the field holds no number: neither reported by the device nor typed.
  mutable std::array<std::string, 3> shownCoefficient_;
  // Fields the user gave a number; shown even before the device reports its record.
  std::array<bool, 3> enteredCoefficient_{};
  // The probe mode the radios 1096 and 1097 show: the panel's own clicks set them, nothing else.
  std::optional<std::uint16_t> shownProbeMode_;
};

}  // namespace quorvel
