// What the tool knows about measurement channels by their id: display names, unit texts and the
// limit bands each device family draws behind a channel's curve. All of it is constant tables.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "devices/DeviceCatalogue.h"

namespace quorvel {

// Unit codes of word 5 of a channel description.
enum class UnitType : std::uint16_t {
  Millivolt = 1,
  Ampere = 2,
  Milliampere = 3,
  Microampere = 4,
  DegreeCelsius = 5,
  Percent = 6,
  Ppm = 7,
  Millibar = 8,
  Millilitre = 9,
};

// Text shown for a channel id or unit code the tables do not know.
inline constexpr std::string_view kUnknownCatalogueText = "?";

// Display name of a channel id ("W. Level" for 0x2200), or "?".
std::string_view ChannelName(std::uint16_t channelId);
// Unit text of a unit code ("°C" in UTF-8 for 5), or "?" outside 1..9.
std::string_view UnitText(std::uint16_t unitType);

// One limit band of a channel, in the unit the device describes the channel in; kind 0..4 picks
// the fill colour.
struct ChannelBand {
  std::int32_t kind;
  float low;
  float high;

  friend constexpr bool operator==(const ChannelBand&, const ChannelBand&) = default;
};

struct ChannelBandEntry {
  std::uint16_t channelId;
  std::span<const ChannelBand> bands;  // in drawing order: a later band covers an earlier one
};

// The bands of one device family, by channel id.
struct ChannelBandTable {
  std::span<const ChannelBandEntry> entries;

  // The bands of the first entry for this id; empty when the table has none.
  constexpr std::span<const ChannelBand> BandsFor(std::uint16_t channelId) const {
    for (const ChannelBandEntry& entry : entries) {
      if (entry.channelId == channelId) return entry.bands;
    }
    return {};
  }
};

// The band table of a device type (its catalogue row's band set), or nullptr for a family whose
// chart shows no bands.
const ChannelBandTable* ChannelBandTableFor(std::uint16_t deviceType);
const ChannelBandTable* ChannelBandTableOf(BandSet set);

}  // namespace quorvel
