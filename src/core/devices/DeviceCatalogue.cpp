#include "devices/DeviceCatalogue.h"

#include <atomic>

namespace quorvel {
namespace {

namespace dt = device_type;
constexpr std::array<int, kViewStyleCount> kNoDialog{0, 0, 0, 0};
constexpr std::array<char, kViewStyleCount> kLayoutA{'A', 'A', 'A', 'A'};

// Type 7 has a VOQ-family window but no name, no panel refresh, no bands and layout A; the front
// ends (4, 6) only have names.
constexpr DeviceRow kRows[] = {
    {dt::kPalvaMotion,
     "PALVA Motion",
     true,
     DocTemplate::PalvaMotion,
     {310, 318, 310, 310},
     true,
     BandSet::PalvaMotion,
     {'A', 'B', 'A', 'A'},
     "PMFirmwarePath",
     "",
     0},
    {dt::kBiocideSensor,
     "Biocide Sensor",
     true,
     DocTemplate::ChemSensor,
     {326, 326, 326, 326},
     true,
     BandSet::None,
     {'C', 'C', 'C', 'C'},
     "CSFirmwarePath",
     "",
     0},
    {dt::kVOQ,
     "VOQ",
     true,
     DocTemplate::VOQ,
     {316, 328, 316, 317},
     true,
     BandSet::VOQ,
     {'D', 'E', 'D', 'H'},
     "VOQFirmwarePath",
     "VOQFrontendPath",
     dt::kVOQFrontend},
    {dt::kVOQFrontend, "VOQ Frontend", false, DocTemplate::VOQ, kNoDialog, false, BandSet::None,
     kLayoutA, "", "", 0},
    {dt::kVOQLight,
     "VOQLight",
     true,
     DocTemplate::VOQ,
     {319, 329, 319, 319},
     true,
     BandSet::VOQLight,
     {'F', 'G', 'F', 'H'},
     "VOQLightFirmwarePath",
     "VOQLightFrontendPath",
     dt::kVOQLightFrontend},
    {dt::kVOQLightFrontend, "VOQLight Frontend", false, DocTemplate::VOQ, kNoDialog, false,
     BandSet::None, kLayoutA, "", "", 0},
    {dt::kUnknown7,
     "",
     true,
     DocTemplate::VOQ,
     {319, 329, 319, 319},
     false,
     BandSet::None,
     kLayoutA,
     "",
     "",
     0},
    {dt::kVOQAtmos,
     "VOQ Atmos",
     true,
     DocTemplate::VOQ,
     {316, 328, 316, 317},
     true,
     BandSet::None,
     {'D', 'E', 'D', 'H'},
     "VOQAtmosFirmwarePath",
     "VOQFrontendPath",
     dt::kVOQFrontend},
};

constexpr std::span<const DeviceRow> kProgramRows{kRows};
// Read by any thread; replaced only by tests.
std::atomic<const std::span<const DeviceRow>*> gRows{&kProgramRows};

}  // namespace

std::span<const DeviceRow> DeviceRows() {
  return *gRows.load(std::memory_order_acquire);
}

namespace {
constexpr std::uint32_t kFlashStart = 0x08000000;
constexpr std::uint32_t kMainFlash = 256 * 1024;      // 128 pages of 2 KiB
constexpr std::uint32_t kFrontEndFlash = 128 * 1024;  // the front end's STM32
constexpr FirmwareFlash kFirmwareFlash[] = {
    {dt::kPalvaMotion, kFlashStart, kMainFlash, 0, 0},
    {dt::kBiocideSensor, kFlashStart, kMainFlash, 0, 0},
    {dt::kVOQ, kFlashStart, kMainFlash, kFlashStart, kFrontEndFlash},
    {dt::kVOQLight, kFlashStart, kMainFlash, kFlashStart, kFrontEndFlash},
    {dt::kUnknown7, kFlashStart, kMainFlash, kFlashStart, kFrontEndFlash},
    {dt::kVOQAtmos, kFlashStart, kMainFlash, kFlashStart, kFrontEndFlash},
};
}  // namespace

const FirmwareFlash* FirmwareFlashOf(std::uint16_t type) {
  for (const FirmwareFlash& f : kFirmwareFlash)
    if (f.type == type) return &f;
  return nullptr;
}

const DeviceRow* FindDeviceRow(std::uint16_t type) {
  for (const DeviceRow& row : DeviceRows())
    if (row.type == type) return &row;
  return nullptr;
}

bool HasFrontEnd(std::uint16_t type) {
  const DeviceRow* row = FindDeviceRow(type == dt::kUnknown7 ? dt::kVOQ : type);
  return row != nullptr && row->frontEndType != 0;
}

std::string_view DeviceTypeName(std::uint16_t type) {
  const DeviceRow* row = FindDeviceRow(type);
  return row != nullptr && !row->name.empty() ? row->name : kUnknownDeviceTypeName;
}

int PanelDialogFor(std::uint16_t deviceType, int viewStyle, int current) {
  const DeviceRow* row = FindDeviceRow(deviceType);
  if (row == nullptr || !row->hasWindow) return current;
  if (viewStyle < 0 || viewStyle >= kViewStyleCount) viewStyle = 0;
  return row->panelDialogByStyle[static_cast<std::size_t>(viewStyle)];
}

char ChartLayoutFor(std::uint16_t deviceType, int viewStyle) {
  if (viewStyle < 0 || viewStyle >= kViewStyleCount) return kDefaultChartLayout;
  const DeviceRow* row = FindDeviceRow(deviceType);
  return row != nullptr ? row->chartLayoutByStyle[static_cast<std::size_t>(viewStyle)]
                        : kDefaultChartLayout;
}

ScopedDeviceCatalogue::ScopedDeviceCatalogue(std::span<const DeviceRow> rows)
    : rows_(rows), previous_(gRows.exchange(&rows_, std::memory_order_acq_rel)) {}

ScopedDeviceCatalogue::~ScopedDeviceCatalogue() {
  gRows.store(previous_, std::memory_order_release);
}

}  // namespace quorvel
