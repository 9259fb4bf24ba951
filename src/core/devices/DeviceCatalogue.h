// What the program knows per device type, one row a type: its name and command-line key, the
// document template of its window, the control-panel dialog and chart layout per view style, the
// band set of its chart, its firmware folders and its front end. The link, the documents, the
// chart, the firmware code, the settings and the command lines each read their column; a new
// family is one new row. Depends on nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "devices/PanelDialogIds.h"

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

// The button of the bootloader-mode installation that offers a family's firmware.
struct InstallButton {
  int buttonId = 0;  // 0: the installation does not offer the family
  int versionTextId = 0;
  std::string_view text{};  // "PM", "VOQ", ...
};

// A row names every member that differs from these defaults, which are those of a type that only
// has a name (the front ends).
struct FlashSpan {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

struct DeviceRow {
  std::uint16_t type = 0;
  std::string_view name{};  // empty: the type reads "Unknown"
  // The family's word on the command lines (--simulate, --target, --family); empty: none.
  std::string_view key{};
  bool hasWindow = false;  // false: the identification opens no window
  DocTemplate docTemplate = DocTemplate::VOQ;
  std::array<int, kViewStyleCount> panelDialogByStyle{};  // devices/PanelDialogIds.h
  bool refreshesPanel = false;  // the document passes control refreshes on to its panel
  BandSet bands = BandSet::None;
  std::array<char, kViewStyleCount> chartLayoutByStyle{'A', 'A', 'A', 'A'};  // 'A'..'H'
  // The settings ("Settings" section) naming the firmware folders, and the folder under the
  // installation's "Binaries" each names while nothing is stored; empty when the type has none.
  // The paths dialog captions a folder after the row's name, or its front end's.
  std::string_view mainFirmwareSetting{};
  std::string_view mainFirmwareFolder{};
  std::string_view frontEndFirmwareSetting{};
  std::string_view frontEndFirmwareFolder{};
  std::uint16_t frontEndType = 0;  // the type code the front end identifies with; 0 without one
  // Where the main controller and the front end keep their firmware: the fit check before an
  // erase uses it when a bootloader announces no memory layout of its own (the front end's never
  // does). Size 0: not known.
  FlashSpan mainFlash{};
  FlashSpan frontEndFlash{};
  InstallButton install{};
  // A type that reports itself wrongly: the type whose firmware, flash and front end it has.
  std::uint16_t firmwareOf = 0;
};

// The chart layout of types without a row of their own and of unknown view styles.
inline constexpr char kDefaultChartLayout = 'A';
inline constexpr std::string_view kUnknownDeviceTypeName = "Unknown";

// The rows in force: the program's own, or a test's (ScopedDeviceCatalogue).
std::span<const DeviceRow> DeviceRows();
// The row of a type code, or nullptr.
const DeviceRow* FindDeviceRow(std::uint16_t type);
// The row of a family's command-line key ("voq"), or nullptr.
const DeviceRow* FindDeviceRowByKey(std::string_view key);
// Every key in row order, for messages: "pm, cs, voq, voqlight" + 'last' + "voqatmos".
std::string FamilyKeyList(std::string_view last);

// The type whose firmware a device of 'type' takes: its row's firmwareOf (type 7, a VOQ that
// reports itself wrongly, takes the VOQ's), else 'type' itself.
std::uint16_t FirmwareTypeOf(std::uint16_t type);

// Whether a device type carries a front-end controller of its own: a row with a frontEndType, or
// one that takes such a type's firmware. Whoever asks whether to query, show or program a front
// end asks this.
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
