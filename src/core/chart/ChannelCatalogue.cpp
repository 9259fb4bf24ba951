#include "chart/ChannelCatalogue.h"

#include <array>

#include "devices/DeviceCatalogue.h"

namespace quorvel {
namespace {

struct ChannelNameEntry {
  std::uint16_t channelId;
  std::string_view name;
};

constexpr std::array kChannelNames{
    ChannelNameEntry{0x2000, "CP I"},         ChannelNameEntry{0x2200, "W. Level"},
    ChannelNameEntry{0x2300, "Mot 13A"},      ChannelNameEntry{0x2400, "FET Temp"},
    ChannelNameEntry{0x2500, "AM 95"},        ChannelNameEntry{0x2600, "AM 100"},
    ChannelNameEntry{0x2700, "Val I"},        ChannelNameEntry{0x2800, "Aux I"},
    ChannelNameEntry{0x2900, "Mot I"},        ChannelNameEntry{0x2A00, "Mot U"},
    ChannelNameEntry{0x2B00, "CPU Temp"},     ChannelNameEntry{0x3800, "3V3A"},
    ChannelNameEntry{0x4000, "UH2O2"},        ChannelNameEntry{0x4100, "H2O2"},
    ChannelNameEntry{0x4200, "T UV-Diode"},   ChannelNameEntry{0x4300, "T amb"},
    ChannelNameEntry{0x4400, "IH exc"},       ChannelNameEntry{0x4600, "Valve WI"},
    ChannelNameEntry{0x4800, "Valve CA"},     ChannelNameEntry{0x5000, "Valve CH"},
    ChannelNameEntry{0x5200, "Valve AC"},     ChannelNameEntry{0x5400, "Mix. high"},
    ChannelNameEntry{0x5600, "Mix. low"},     ChannelNameEntry{0x5800, "Air Cush"},
    ChannelNameEntry{0x6000, "Mix. Overfl."}, ChannelNameEntry{0x6200, "Chem. Hose"},
    ChannelNameEntry{0x6400, "Chem. Pump"},   ChannelNameEntry{0x6800, "Press"},
    ChannelNameEntry{0x6900, "3V3AI"},        ChannelNameEntry{0x7100, "Vol"},
    ChannelNameEntry{0x7200, "Vtot"},         ChannelNameEntry{0x7300, "UPhen"},
    ChannelNameEntry{0x7400, "Phen"},         ChannelNameEntry{0x7500, "IP exc"},
    ChannelNameEntry{0x7600, "Sigma"},        ChannelNameEntry{0x7700, "VBAT"},
};

// Indexed by unit code; code 0 has no unit.
constexpr std::array<std::string_view, 10> kUnitTexts{
    kUnknownCatalogueText, "mV", "A", "mA", "uA", "\u00B0C", "%", "ppm", "mbar", "mL",
};

// Bands shared by several channels of a table.
constexpr std::array kValveBands{ChannelBand{0, 80, 100}, ChannelBand{3, 0, 20},
                                 ChannelBand{2, 60, 80}};
constexpr std::array kAmBands{ChannelBand{1, 0, 50}, ChannelBand{2, 51, 330}};
constexpr std::array kLevelProbeBands{ChannelBand{2, 2700, 2800}};
constexpr std::array kChemHoseBands{ChannelBand{2, 2900, 3000}};

constexpr std::array kPalvaMotorBands{ChannelBand{3, 0, 100}, ChannelBand{4, 500, 1000},
                                      ChannelBand{0, 4000, 8000}};
constexpr std::array kPalvaWaterLevelBands{ChannelBand{3, 0, 74}, ChannelBand{1, 75, 882},
                                           ChannelBand{2, 883, 3000}, ChannelBand{0, 3001, 3300}};
constexpr std::array kPalvaMotionEntries{
    ChannelBandEntry{0x2900, kPalvaMotorBands}, ChannelBandEntry{0x2500, kAmBands},
    ChannelBandEntry{0x2600, kAmBands},         ChannelBandEntry{0x2200, kPalvaWaterLevelBands},
    ChannelBandEntry{0x2700, kValveBands},
};

constexpr std::array kVoqMotorBands{ChannelBand{3, 0, 100}, ChannelBand{4, 200, 500},
                                    ChannelBand{0, 5000, 8000}};
constexpr std::array kVoqWaterInletBands{ChannelBand{0, 250, 350}, ChannelBand{3, 0, 20},
                                         ChannelBand{2, 120, 200}};
constexpr std::array kVoqEntries{
    ChannelBandEntry{0x2900, kVoqMotorBands},   ChannelBandEntry{0x4600, kVoqWaterInletBands},
    ChannelBandEntry{0x4800, kValveBands},      ChannelBandEntry{0x5000, kValveBands},
    ChannelBandEntry{0x5200, kValveBands},      ChannelBandEntry{0x5400, kLevelProbeBands},
    ChannelBandEntry{0x5600, kLevelProbeBands}, ChannelBandEntry{0x5800, kLevelProbeBands},
    ChannelBandEntry{0x6000, kLevelProbeBands}, ChannelBandEntry{0x6400, kLevelProbeBands},
    ChannelBandEntry{0x6200, kChemHoseBands},
};

constexpr std::array kVoqLightEntries{
    ChannelBandEntry{0x4800, kValveBands},
    ChannelBandEntry{0x5000, kValveBands},
    ChannelBandEntry{0x6400, kLevelProbeBands},
    ChannelBandEntry{0x6200, kChemHoseBands},
};

constexpr ChannelBandTable kPalvaMotionBandTable{kPalvaMotionEntries};
constexpr ChannelBandTable kVoqBandTable{kVoqEntries};
constexpr ChannelBandTable kVoqLightBandTable{kVoqLightEntries};

}  // namespace

std::string_view ChannelName(std::uint16_t channelId) {
  for (const ChannelNameEntry& entry : kChannelNames) {
    if (entry.channelId == channelId) return entry.name;
  }
  return kUnknownCatalogueText;
}

std::string_view UnitText(std::uint16_t unitType) {
  return unitType < kUnitTexts.size() ? kUnitTexts[unitType] : kUnknownCatalogueText;
}

const ChannelBandTable* ChannelBandTableFor(std::uint16_t deviceType) {
  const DeviceRow* row = FindDeviceRow(deviceType);
  return row != nullptr ? ChannelBandTableOf(row->bands) : nullptr;
}

const ChannelBandTable* ChannelBandTableOf(BandSet set) {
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
