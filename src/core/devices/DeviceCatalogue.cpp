/*
 * Answers questions about device types from one constant table: display name, command-line key,
 * panel dialog, chart layout, firmware type and front end. Lookups reach the table through an
 * atomic pointer to a span and scan the rows in force in order. A code without a row yields a
 * fallback such as null, "Unknown" or the caller's own value, so callers can pass codes straight
 * from a device. ScopedDeviceCatalogue swaps that pointer and puts the old one back, which
 * redirects the lookups without touching the table.
 */
#include "devices/DeviceCatalogue.h"

#include <atomic>
#include <vector>

namespace quorvel {
namespace {

namespace dt = device_type;
constexpr FlashSpan kMainFlash{.start = 0x08000000, .size = 256 * 1024};  // 128 pages of 2 KiB
// Shares its start address with kMainFlash because the two spans describe different controllers;
// this one ends before 0x08020000, the main one before 0x08040000.
constexpr FlashSpan kFrontEndFlash{.start = 0x08000000,
                                   .size = 128 * 1024};  // the front end's STM32

// Type 7 is a VOQ that reports itself wrongly: a window with the VOQLight's panels but no name, no
// key, no panel refresh, no bands, layout A and no folders of its own; it takes the VOQ's firmware.
constexpr DeviceRow kRows[] = {
    {.type = dt::kPalvaMotion,
     .name = "PALVA Motion",
     .key = "pm",
     .hasWindow = true,
     .docTemplate = DocTemplate::PalvaMotion,
     .panelDialogByStyle = {pm::kDialog, pm::kServiceDialog, pm::kDialog, pm::kDialog},
     .refreshesPanel = true,
     .bands = BandSet::PalvaMotion,
     .chartLayoutByStyle = {'A', 'B', 'A', 'A'},
     .mainFirmwareSetting = "PMFirmwarePath",
     .mainFirmwareFolder = "PM",
     .mainFlash = kMainFlash,
     .install = {.buttonId = 1102, .versionTextId = 1110, .text = "PM"}},
    {.type = dt::kBiocideSensor,
     .name = "Biocide Sensor",
     .key = "cs",
     .hasWindow = true,
     .docTemplate = DocTemplate::ChemSensor,
     .panelDialogByStyle = {cs::kDialog, cs::kDialog, cs::kDialog, cs::kDialog},
     .refreshesPanel = true,
     .chartLayoutByStyle = {'C', 'C', 'C', 'C'},
     .mainFirmwareSetting = "CSFirmwarePath",
     .mainFirmwareFolder = "CS",
     .mainFlash = kMainFlash},
    {.type = dt::kVOQ,
     .name = "VOQ",
     .key = "voq",
     .hasWindow = true,
     .docTemplate = DocTemplate::VOQ,
     .panelDialogByStyle = {voq::kDialog, voq::kServiceDialog, voq::kDialog,
                            voq::kPresentationDialog},
     .refreshesPanel = true,
     .bands = BandSet::VOQ,
     .chartLayoutByStyle = {'D', 'E', 'D', 'H'},
     .mainFirmwareSetting = "VOQFirmwarePath",
     .mainFirmwareFolder = "VOQ",
     .frontEndFirmwareSetting = "VOQFrontendPath",
     .frontEndFirmwareFolder = "VOQFE",
     .frontEndType = dt::kVOQFrontend,
     .mainFlash = kMainFlash,
     .frontEndFlash = kFrontEndFlash,
     .install = {.buttonId = 1103, .versionTextId = 1105, .text = "VOQ"}},
    {.type = dt::kVOQFrontend, .name = "VOQ Frontend"},
    {.type = dt::kVOQLight,
     .name = "VOQLight",
     .key = "voqlight",
     .hasWindow = true,
     .docTemplate = DocTemplate::VOQ,
     .panelDialogByStyle = {voq::kLightDialog, voq::kLightServiceDialog, voq::kLightDialog,
                            voq::kLightDialog},
     .refreshesPanel = true,
     .bands = BandSet::VOQLight,
     .chartLayoutByStyle = {'F', 'G', 'F', 'H'},
     .mainFirmwareSetting = "VOQLightFirmwarePath",
     .mainFirmwareFolder = "VOQLight",
     .frontEndFirmwareSetting = "VOQLightFrontendPath",
     .frontEndFirmwareFolder = "VOQLightFE",
     .frontEndType = dt::kVOQLightFrontend,
     .mainFlash = kMainFlash,
     .frontEndFlash = kFrontEndFlash,
     .install = {.buttonId = 1104, .versionTextId = 1106, .text = "VOQLight"}},
    {.type = dt::kVOQLightFrontend, .name = "VOQLight Frontend"},
    {.type = dt::kUnknown7,
     .hasWindow = true,
     .docTemplate = DocTemplate::VOQ,
     .panelDialogByStyle = {voq::kLightDialog, voq::kLightServiceDialog, voq::kLightDialog,
                            voq::kLightDialog},
     .firmwareOf = dt::kVOQ},
    {.type = dt::kVOQAtmos,
     .name = "VOQ Atmos",
     .key = "voqatmos",
     .hasWindow = true,
     .docTemplate = DocTemplate::VOQ,
     .panelDialogByStyle = {voq::kDialog, voq::kServiceDialog, voq::kDialog,
                            voq::kPresentationDialog},
     .refreshesPanel = true,
     .chartLayoutByStyle = {'D', 'E', 'D', 'H'},
     .mainFirmwareSetting = "VOQAtmosFirmwarePath",
     .mainFirmwareFolder = "VOQAtmos",
     .frontEndFirmwareSetting = "VOQFrontendPath",  // the VOQ's front end
     .frontEndFirmwareFolder = "VOQFE",
     .frontEndType = dt::kVOQFrontend,
     .mainFlash = kMainFlash,
     .frontEndFlash = kFrontEndFlash,
     .install = {.buttonId = 1109, .versionTextId = 1111, .text = "VOQ Atmos"}},
};

// A named object with static lifetime, because gRows holds the address of a span rather than the
// span itself.
constexpr std::span<const DeviceRow> kProgramRows{kRows};
// Read by any thread; replaced only by tests.
std::atomic<const std::span<const DeviceRow>*> gRows{&kProgramRows};

}  // namespace

std::span<const DeviceRow> DeviceRows() {
  // The acquire load pairs with the release in ScopedDeviceCatalogue, so a reader that sees a new
  // pointer also sees the span behind it. The span is copied out, but its rows stay where they are
  // and must outlive their use.
  return *gRows.load(std::memory_order_acquire);
}

const DeviceRow* FindDeviceRow(std::uint16_t type) {
  // The first match wins, so a type code must appear in one row only; a second row with the same
  // code would never be found.
  for (const DeviceRow& row : DeviceRows())
    if (row.type == type) return &row;
  return nullptr;
}

const DeviceRow* FindDeviceRowByKey(std::string_view key) {
  // Rows without a key hold an empty one, so an empty search would otherwise match the first of
  // them, the VOQ Frontend row.
  if (key.empty()) return nullptr;
  for (const DeviceRow& row : DeviceRows())
    if (row.key == key) return &row;
  return nullptr;
}

std::string FamilyKeyList(std::string_view last) {
  // Collected first because the separator before the final key differs, and keyless rows at the
  // end of the table would hide which key is final.
  std::vector<std::string_view> keys;
  for (const DeviceRow& row : DeviceRows())
    if (!row.key.empty()) keys.push_back(row.key);
  std::string list;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // With five keys, i = 1 to 3 put ", " in front and i = 4 puts 'last'. A single key gets no
    // separator, and no keys give an empty string.
    if (i > 0) list += i + 1 == keys.size() ? last : std::string_view(", ");
    list += keys[i];
  }
  return list;
}

// Follows firmwareOf one step only, so the row it names must be the one that holds the firmware
// data. Type 7 gives 3; a code without a row comes back unchanged.
std::uint16_t FirmwareTypeOf(std::uint16_t type) {
  const DeviceRow* row = FindDeviceRow(type);
  return row != nullptr && row->firmwareOf != 0 ? row->firmwareOf : type;
}

bool HasFrontEnd(std::uint16_t type) {
  // Resolved through the firmware type first: type 7 has no frontEndType itself, but becomes 3,
  // whose row names type 4, so the answer is true. Type 4 itself gives false.
  const DeviceRow* row = FindDeviceRow(FirmwareTypeOf(type));
  return row != nullptr && row->frontEndType != 0;
}

std::string_view DeviceTypeName(std::uint16_t type) {
  const DeviceRow* row = FindDeviceRow(type);
  // The second test covers rows that exist without a name, such as type 7.
  return row != nullptr && !row->name.empty() ? row->name : kUnknownDeviceTypeName;
}

int PanelDialogFor(std::uint16_t deviceType, int viewStyle, int current) {
  const DeviceRow* row = FindDeviceRow(deviceType);
  if (row == nullptr || !row->hasWindow) return current;
  // An unknown style falls back to style 0 here, so a type with a window still gets one of its own
  // dialogs: type 3 with style 9 gives 316.
  if (viewStyle < 0 || viewStyle >= kViewStyleCount) viewStyle = 0;
  return row->panelDialogByStyle[static_cast<std::size_t>(viewStyle)];
}

char ChartLayoutFor(std::uint16_t deviceType, int viewStyle) {
  // Unlike PanelDialogFor, an unknown style does not fall back to style 0: type 2 with style 4
  // gives 'A', not its own 'C'. The check also keeps the array index below in range.
  if (viewStyle < 0 || viewStyle >= kViewStyleCount) return kDefaultChartLayout;
  const DeviceRow* row = FindDeviceRow(deviceType);
  return row != nullptr ? row->chartLayoutByStyle[static_cast<std::size_t>(viewStyle)]
                        : kDefaultChartLayout;
}

// Publishes the address of its own member, so rows_ must be declared, and thus initialised, before
// previous_. The caller's row array must outlive this object.
ScopedDeviceCatalogue::ScopedDeviceCatalogue(std::span<const DeviceRow> rows)
    : rows_(rows), previous_(gRows.exchange(&rows_, std::memory_order_acq_rel)) {}

ScopedDeviceCatalogue::~ScopedDeviceCatalogue() {
  // Restores what was in force at construction, so nested instances must end in reverse order;
  // otherwise gRows could be left pointing into a destroyed object.
  gRows.store(previous_, std::memory_order_release);
}

}  // namespace quorvel
