// The Biocide Sensor control panel without its widgets: what dialog 326 shows from a
// CChemSensorDoc and what each user action stores in it and sends to the device.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "doc/ChemSensorDoc.h"
#include "panels/ComputerClock.h"
#include "panels/PanelCommon.h"
#include "panels/SensorCoefficients.h"
#include "protocol/MessageIds.h"

namespace quorvel {

namespace cs {

// Message ids of the panel's commands.
namespace id = msg::cs;

// The light brightness is raw 0..4095 (4095 = full light); slider and text work in percent.
inline constexpr std::uint16_t kFullBrightness = 4095;
std::uint32_t BrightnessPercent(std::uint16_t raw);
std::uint16_t BrightnessFromSliderPosition(int position);

// Calibration coefficients: the device keeps a signed 32-bit raw number, the panel shows and takes
// a real number. Each coefficient has its own scale.
using Coefficient = SensorCoefficient;
double CoefficientValue(Coefficient c, std::int32_t raw);
// "%Le" of the value (exponent form, six digits after the point), whatever the C locale is.
std::string FormatCoefficient(Coefficient c, std::int32_t raw);
// A coefficient field's text as a single-precision number: wholly one decimal number, with a
// point or a comma as the decimal mark (a German technician types "0,5") and an optional
// exponent, as the panel shows it. Nothing for any other text ("1,5x", "0x10", "inf").
std::optional<float> ParseCoefficient(std::string_view text);
// The raw number for 'value': scaled, increased by 0.5 and truncated toward zero. Nothing when it
// falls outside the signed 32-bit range (or 'value' is not finite): such a number is refused.
std::optional<std::int32_t> CoefficientRaw(Coefficient c, double value);

// The device clock bytes (year - 2000, month, day, hour, minute, second, UTC) as a time value.
// Out-of-range fields carry over as in the C run time's conversion: month 0 is the December and
// day 0 the last day of the month before.
std::int64_t DeviceClockToUtc(const std::array<std::uint8_t, 6>& clock);
// The clock write's three words for a UTC time: the six bytes, the first in the low half.
std::array<std::uint16_t, 3> DeviceClockWords(std::int64_t utcSeconds);
// "UTC +1:00" for a standard bias of -60 minutes, "UTC -5:00" for 300.
std::string TimeZoneText(int standardBiasMinutes);

}  // namespace cs

class CSPanelLogic final : public PanelLogic {
 public:
  // Calibrate reads the coefficient edits through 'fieldText' (the edit's text by control id).
  using FieldTextReader = std::function<std::string(int editId)>;

  CSPanelLogic(CChemSensorDoc& doc, const ComputerClock& clock, FieldTextReader fieldText)
      : doc_(doc), clock_(clock), fieldText_(std::move(fieldText)) {}

  Commands InitialRequests() const override;
  // The clock texts are not among them: until the device reports its clock they show the form's
  // "Invalid time", "Invalid date" and "UTC +1".
  std::vector<int> RefreshIds() const override;
  ControlUpdates Refresh(int id) const override;
  std::optional<SliderRange> SliderRangeOf(int id) const override;

  // What RefreshControl(id) sends after showing 'id': the first report of an unset device clock
  // sets it from the computer's UTC time and asks for it back, once per panel.
  Commands SentOnRefresh(int id);
  bool ClockSet() const { return clockSet_; }

  PanelAction Clicked(int id, bool checked) override;
  PanelAction Scrolled(int id, int position) override;
  PanelAction FieldLeft(int id, std::string_view text) override;

 private:
  bool ClockUnset() const;
  ControlUpdates RefreshClock() const;
  PanelAction Calibrate(MessageId sensorId);

  CChemSensorDoc& doc_;
  const ComputerClock& clock_;
  FieldTextReader fieldText_;
  bool clockSet_ = false;
};

}  // namespace quorvel
