// What the program knows per device type, one row a type: its name, the document template of its
// window, the control-panel dialog and chart layout per view style, the band set of its chart and
// the settings naming its firmware folders. The link, the documents, the chart and the firmware
// code each read their column; a new family is one new row. Depends on nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel {

// Device type codes of the identification record.
namespace device_type {
inline constexpr std::uint16_t kPalvaMotion = 1;
inline constexpr std::uint16_t kBiocideSensor = 2;
inline constexpr std::uint16_t kVOQ = 3;
inline constexpr std::uint16_t kVOQFrontend = 4;
inline constexpr std::uint16_t kVOQLight = 5;
inline constexpr std::uint16_t kVOQLightFrontend = 6;
inline constexpr std::uint16_t kUnknown7 = 7;
inline constexpr std::uint16_t kVOQAtmos = 8;
}  // namespace device_type

// The application's document templates, in registration order.
enum class DocTemplate { PalvaMotion = 0, ChemSensor = 1, VOQ = 2 };
inline constexpr int kTemplateCount = 3;

// The limit bands a family's chart draws behind its curves (the tables live with the chart).
enum class BandSet : std::uint8_t { None, PalvaMotion, VOQ, VOQLight };

// View styles: 0 development, 1 service, 2 production, 3 presentation.
inline constexpr int kViewStyleCount = 4;

struct DeviceRow {
  std::uint16_t type;
  std::string_view name;  // empty: the type reads "Unknown"
  bool hasWindow;         // false: the identification opens no window (front ends)
  DocTemplate docTemplate;
  std::array<int, kViewStyleCount> panelDialogByStyle;
  bool refreshesPanel;  // the document passes control refreshes on to its panel
  BandSet bands;
  std::array<char, kViewStyleCount> chartLayoutByStyle;  // 'A'..'H'
  // Settings ("Settings" section) naming the firmware folders; empty when the type has none.
  std::string_view mainFirmwareSetting;
  std::string_view frontEndFirmwareSetting;
  std::uint16_t frontEndType;  // the type code the front end identifies with; 0 without one
};

// Where a type's main controller and front end keep their firmware: the fit check before an erase
// uses it when a bootloader announces no memory layout of its own (the front end's never does).
struct FirmwareFlash {
  std::uint16_t type;
  std::uint32_t mainStart, mainSize;
  std::uint32_t frontEndStart, frontEndSize;  // size 0: no front end
};
// The row of a type code, or nullptr.
const FirmwareFlash* FirmwareFlashOf(std::uint16_t type);

// The chart layout of types without a row of their own and of unknown view styles.
inline constexpr char kDefaultChartLayout = 'A';
inline constexpr std::string_view kUnknownDeviceTypeName = "Unknown";

// The rows in force: the program's own, or a test's (ScopedDeviceCatalogue).
std::span<const DeviceRow> DeviceRows();
// The row of a type code, or nullptr.
const DeviceRow* FindDeviceRow(std::uint16_t type);

// Whether a device type carries a front-end controller of its own: a row with a frontEndType (the
// VOQ and the VOQLight). Type 7, a VOQ that reports itself wrongly, answers as the VOQ. Whoever
// asks whether to query, show or program a front end asks this.
bool HasFrontEnd(std::uint16_t type);

// The name of a device type code of the identification record; "Unknown" for codes without one.
std::string_view DeviceTypeName(std::uint16_t type);
// The control-panel dialog of a device type in a view style; 'current' for types without a window.
int PanelDialogFor(std::uint16_t deviceType, int viewStyle, int current);
// The chart layout letter of a device type in a view style.
char ChartLayoutFor(std::uint16_t deviceType, int viewStyle);

// Puts other rows in force while it lives (tests; one at a time, outside any running link).
class ScopedDeviceCatalogue {
 public:
  explicit ScopedDeviceCatalogue(std::span<const DeviceRow> rows);
  ~ScopedDeviceCatalogue();
  ScopedDeviceCatalogue(const ScopedDeviceCatalogue&) = delete;
  ScopedDeviceCatalogue& operator=(const ScopedDeviceCatalogue&) = delete;

 private:
  const std::span<const DeviceRow> rows_;
  const std::span<const DeviceRow>* previous_;
};

}  // namespace quorvel
