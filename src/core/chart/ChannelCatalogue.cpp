/*
 * Answers lookups by channel id, unit code and device type from constant tables. Band data is
 * layered: arrays of bands are shared by channel entries, entries form one table per device
 * family, and a device type reaches its table through its catalogue row's band set. Each layer
 * only points at the one below through spans, so the arrays have to keep static storage and be
 * defined before their users. Results are views or pointers into these tables, which callers may
 * keep but do not own.
 */
#include "chart/ChannelCatalogue.h"

#include <array>

#include "chart/ChannelIds.h"
#include "devices/DeviceCatalogue.h"

namespace quorvel {
namespace {

struct ChannelNameEntry {
  std::uint16_t channelId;
  std::string_view name;
};

constexpr std::array kChannelNames{
    ChannelNameEntry{ch::kCpI, "CP I"},
    ChannelNameEntry{ch::kWLevel, "W. Level"},
    ChannelNameEntry{ch::kMot13A, "Mot 13A"},
    ChannelNameEntry{ch::kFetTemp, "FET Temp"},
    ChannelNameEntry{ch::kAm95, "AM 95"},
    ChannelNameEntry{ch::kAm100, "AM 100"},
    ChannelNameEntry{ch::kValI, "Val I"},
    ChannelNameEntry{ch::kAuxI, "Aux I"},
    ChannelNameEntry{ch::kMotI, "Mot I"},
    ChannelNameEntry{ch::kMotU, "Mot U"},
    ChannelNameEntry{ch::kCpuTemp, "CPU Temp"},
    ChannelNameEntry{ch::k3V3A, "3V3A"},
    ChannelNameEntry{ch::kUH2O2, "UH2O2"},
    ChannelNameEntry{ch::kH2O2, "H2O2"},
    ChannelNameEntry{ch::kTUvDiode, "T UV-Diode"},
    ChannelNameEntry{ch::kTAmb, "T amb"},
    ChannelNameEntry{ch::kIHExc, "IH exc"},
    ChannelNameEntry{ch::kValveWI, "Valve WI"},
    ChannelNameEntry{ch::kValveCA, "Valve CA"},
    ChannelNameEntry{ch::kValveCH, "Valve CH"},
    ChannelNameEntry{ch::kValveAC, "Valve AC"},
    ChannelNameEntry{ch::kMixHigh, "Mix. high"},
    ChannelNameEntry{ch::kMixLow, "Mix. low"},
    ChannelNameEntry{ch::kAirCush, "Air Cush"},
    ChannelNameEntry{ch::kMixOverfl, "Mix. Overfl."},
    ChannelNameEntry{ch::kChemHose, "Chem. Hose"},
    ChannelNameEntry{ch::kChemPump, "Chem. Pump"},
    ChannelNameEntry{ch::kPress, "Press"},
    ChannelNameEntry{ch::k3V3AI, "3V3AI"},
    ChannelNameEntry{ch::kVol, "Vol"},
    ChannelNameEntry{ch::kVtot, "Vtot"},
    ChannelNameEntry{ch::kUPhen, "UPhen"},
    ChannelNameEntry{ch::kPhen, "Phen"},
    ChannelNameEntry{ch::kIPExc, "IP exc"},
    ChannelNameEntry{ch::kSigma, "Sigma"},
    ChannelNameEntry{ch::kVBat, "VBAT"},
};

// Indexed by unit code; code 0 has no unit.
constexpr std::array<std::string_view, 10> kUnitTexts{
    kUnknownCatalogueText, "mV", "A", "mA", "uA", "\u00B0C", "%", "ppm", "mbar", "mL",
};

// Bands shared by several channels of a table.
constexpr std::array kValveBands{ChannelBand{0, 80, 100}, ChannelBand{3, 0, 20},
                                 ChannelBand{2, 60, 80}};
// Limits are whole numbers with a gap between neighbours, so a value such as 50.5 lies in neither
// band.
constexpr std::array kAmBands{ChannelBand{1, 0, 50}, ChannelBand{2, 51, 330}};
constexpr std::array kLevelProbeBands{ChannelBand{2, 2700, 2800}};
constexpr std::array kChemHoseBands{ChannelBand{2, 2900, 3000}};

constexpr std::array kPalvaMotorBands{ChannelBand{3, 0, 100}, ChannelBand{4, 500, 1000},
                                      ChannelBand{0, 4000, 8000}};
// These four bands cover 0 to 3300 without overlap, so unlike an overlapping set their order does
// not affect the picture.
constexpr std::array kPalvaWaterLevelBands{ChannelBand{3, 0, 74}, ChannelBand{1, 75, 882},
                                           ChannelBand{2, 883, 3000}, ChannelBand{0, 3001, 3300}};
// BandsFor takes the first entry with a matching id, so a second entry for the same channel would
// have no effect.
constexpr std::array kPalvaMotionEntries{
    ChannelBandEntry{ch::kMotI, kPalvaMotorBands},
    ChannelBandEntry{ch::kAm95, kAmBands},
    ChannelBandEntry{ch::kAm100, kAmBands},
    ChannelBandEntry{ch::kWLevel, kPalvaWaterLevelBands},
    ChannelBandEntry{ch::kValI, kValveBands},
};

constexpr std::array kVoqMotorBands{ChannelBand{3, 0, 100}, ChannelBand{4, 200, 500},
                                    ChannelBand{0, 5000, 8000}};
// This inlet has limits of its own; the other valves in the table below share kValveBands, and a
// change there also reaches the other families that use it.
constexpr std::array kVoqWaterInletBands{ChannelBand{0, 250, 350}, ChannelBand{3, 0, 20},
                                         ChannelBand{2, 120, 200}};
constexpr std::array kVoqEntries{
    ChannelBandEntry{ch::kMotI, kVoqMotorBands},
    ChannelBandEntry{ch::kValveWI, kVoqWaterInletBands},
    ChannelBandEntry{ch::kValveCA, kValveBands},
    ChannelBandEntry{ch::kValveCH, kValveBands},
    ChannelBandEntry{ch::kValveAC, kValveBands},
    ChannelBandEntry{ch::kMixHigh, kLevelProbeBands},
    ChannelBandEntry{ch::kMixLow, kLevelProbeBands},
    ChannelBandEntry{ch::kAirCush, kLevelProbeBands},
    ChannelBandEntry{ch::kMixOverfl, kLevelProbeBands},
    ChannelBandEntry{ch::kChemPump, kLevelProbeBands},
    ChannelBandEntry{ch::kChemHose, kChemHoseBands},
};

// Uses the same band arrays as the full VOQ table for these channels. A channel without an entry,
// such as kMotI, gets an empty span and so no bands.
constexpr std::array kVoqLightEntries{
    ChannelBandEntry{ch::kValveCA, kValveBands},
    ChannelBandEntry{ch::kValveCH, kValveBands},
    ChannelBandEntry{ch::kChemPump, kLevelProbeBands},
    ChannelBandEntry{ch::kChemHose, kChemHoseBands},
};

// Namespace-scope objects, because ChannelBandTableOf hands out their addresses; a local table
// would leave callers with a dangling pointer.
constexpr ChannelBandTable kPalvaMotionBandTable{kPalvaMotionEntries};
constexpr ChannelBandTable kVoqBandTable{kVoqEntries};
constexpr ChannelBandTable kVoqLightBandTable{kVoqLightEntries};

}  // namespace

// A linear search in which the first match wins; an id missing from the table yields "?" rather
// than an empty name.
std::string_view ChannelName(std::uint16_t channelId) {
  for (const ChannelNameEntry& entry : kChannelNames) {
    if (entry.channelId == channelId) return entry.name;
  }
  return kUnknownCatalogueText;
}

// The code is the index, so the order of kUnitTexts must follow UnitType: 5 picks the degree sign
// text. Code 0 finds "?" in the table itself, while 10 and above are stopped by the size check.
std::string_view UnitText(std::uint16_t unitType) {
  return unitType < kUnitTexts.size() ? kUnitTexts[unitType] : kUnknownCatalogueText;
}

// An unknown device type and a known one without bands both end as nullptr, so callers cannot tell
// them apart here.
const ChannelBandTable* ChannelBandTableFor(std::uint16_t deviceType) {
  const DeviceRow* row = FindDeviceRow(deviceType);
  return row != nullptr ? ChannelBandTableOf(row->bands) : nullptr;
}

const ChannelBandTable* ChannelBandTableOf(BandSet set) {
  // Without a default label, compilers can warn when a new BandSet value is not handled; a value
  // outside the enumerators falls through to nullptr.
  switch (set) {
    case BandSet::PalvaMotion:
      return &kPalvaMotionBandTable;
    case BandSet::VOQ:
      return &kVoqBandTable;
    case BandSet::VOQLight:
      return &kVoqLightBandTable;
    case BandSet::None:
      break;
  }
  return nullptr;
}

}  // namespace quorvel
