// The PALVA Motion control panel without its widgets: what dialogs 310 and 318 show from a
// CPalvaMotionDoc and what each user action stores in it and sends to the device.
#pragma once

#include <cstdint>

#include "doc/PalvaMotionDoc.h"
#include "panels/PanelCommon.h"
#include "protocol/MessageIds.h"

namespace quorvel {

namespace pm {

// Message ids of the panel's commands.
namespace id = msg::pm;

// Operating mode: status word bits 29-31, all clear for Automatic.
enum class Mode : std::uint8_t { Automatic, External, Test, StartUp };
inline constexpr std::uint32_t kModeMask = 0xE0000000u;
// 'status' with bits 29-31 replaced by 'mode'; the other 29 bits as they were.
std::uint32_t WithMode(std::uint32_t status, Mode mode);

// Up and Down of the service dialog: the motor power in steps of five, within 0..100.
std::uint16_t PowerUp(std::uint16_t power);
std::uint16_t PowerDown(std::uint16_t power);

// The buzzer is set by its period in µs and shown as a frequency in Hz: position 250 (top) is
// 10000 Hz, position 10000 (bottom) 250 Hz.
inline constexpr SliderRange kBuzzerSlider{250, 10000};
struct BuzzerSetting {
  std::uint16_t frequency;  // Hz
  std::uint16_t period;     // µs
};
BuzzerSetting BuzzerFromSliderPosition(int position);
// The frequency a reported period shows (10000 Hz for a period of 0), kept to 16 bits.
std::uint16_t BuzzerFrequency(std::uint16_t period);
int BuzzerSliderPosition(std::uint16_t period);

}  // namespace pm

class PMPanelLogic final : public PanelLogic {
 public:
  explicit PMPanelLogic(CPalvaMotionDoc& doc) : doc_(doc) {}

  Commands InitialRequests() const override;
  std::vector<int> RefreshIds() const override;
  ControlUpdates Refresh(int id) const override;
  std::optional<SliderRange> SliderRangeOf(int id) const override;

  PanelAction Clicked(int id, bool checked) override;
  PanelAction Pressed(int id) override;
  PanelAction Released(int id) override;
  PanelAction Scrolled(int id, int position) override;
  PanelAction FieldLeft(int id, std::string_view text) override;

 private:
  ControlUpdates RefreshStatus() const;
  PanelAction SendMotorPowerIfOn(ControlUpdates updates, std::vector<int> refresh) const;

  CPalvaMotionDoc& doc_;
};

}  // namespace quorvel
