/*
 * Compares the catalogue's lookups with literal expected values: channel id to name, unit code to
 * text, and device type plus channel id to value bands. A band lookup takes two steps, first the
 * device type's table, which may be null, then the channel's bands in it; a helper joins both.
 * Table sizes and band order are compared exactly, so a band table that gains an entry needs its
 * count changed here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "chart/ChannelCatalogue.h"

namespace quorvel {
namespace {

// The low byte counts too: 0x2200 is known, yet 0x2202 gives "?".
TEST(ChannelCatalogue, NamesChannelsByFullIdAndUnknownOnesQuestionMark) {
  const struct {
    std::uint16_t id;
    std::string_view name;
  } cases[] = {
      {0x2000, "CP I"}, {0x2200, "W. Level"},   {0x2B00, "CPU Temp"}, {0x6000, "Mix. Overfl."},
      {0x7700, "VBAT"}, {0x4200, "T UV-Diode"}, {0x2100, "?"},        {0x2202, "?"},
      {0x00FF, "?"},    {0x0000, "?"},          {0xFF00, "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChannelName(c.id), c.name) << std::hex << c.id;
  }
}

// The degree sign as UTF-8 bytes, then C.
constexpr std::string_view kDegreeCelsiusUtf8 =
    "\xC2\xB0"
    "C";

TEST(ChannelCatalogue, UnitTextsCoverCodesOneToNine) {
  // The index is the code, so the first and last entries test codes 0 and 10, just outside the
  // range on either side.
  const std::string_view expected[] = {"?", "mV",  "A",    "mA", "uA", kDegreeCelsiusUtf8,
                                       "%", "ppm", "mbar", "mL", "?"};
  for (std::uint16_t code = 0; code < std::size(expected); ++code) {
    EXPECT_EQ(UnitText(code), expected[code]) << code;
  }
  EXPECT_EQ(UnitText(0xFFFF), "?");
  EXPECT_EQ(UnitText(static_cast<std::uint16_t>(UnitType::DegreeCelsius)), kDegreeCelsiusUtf8);
}

TEST(ChannelCatalogue, BandTablesExistForPalvaMotionVoqAndVoqLightOnly) {
  const ChannelBandTable* palva = ChannelBandTableFor(1);
  const ChannelBandTable* voq = ChannelBandTableFor(3);
  const ChannelBandTable* voqLight = ChannelBandTableFor(5);
  ASSERT_NE(palva, nullptr);
  ASSERT_NE(voq, nullptr);
  ASSERT_NE(voqLight, nullptr);
  // One entry stands for one channel: 5, 11 and 4 are also the numbers of ids whose bands the last
  // test lists.
  EXPECT_EQ(palva->entries.size(), 5u);
  EXPECT_EQ(voq->entries.size(), 11u);
  EXPECT_EQ(voqLight->entries.size(), 4u);
  for (std::uint16_t type : {0, 2, 4, 6, 7, 8, 0xFFFF}) {
    EXPECT_EQ(ChannelBandTableFor(type), nullptr) << type;
  }
}

std::vector<ChannelBand> Bands(std::uint16_t deviceType, std::uint16_t channelId) {
  // The table is dereferenced without a null check, so deviceType must be one that has a table: 1,
  // 3 or 5.
  const auto bands = ChannelBandTableFor(deviceType)->BandsFor(channelId);
  return {bands.begin(), bands.end()};
}

TEST(ChannelCatalogue, BandsKeepTheirDrawingOrderPerFamily) {
  using B = std::vector<ChannelBand>;
  // Comparing vectors includes the order, so kind 0 must come before kind 3 although its limits
  // are higher.
  const B valve{{0, 80, 100}, {3, 0, 20}, {2, 60, 80}};
  const B levelProbe{{2, 2700, 2800}};
  const B chemHose{{2, 2900, 3000}};

  EXPECT_EQ(Bands(1, 0x2200), (B{{3, 0, 74}, {1, 75, 882}, {2, 883, 3000}, {0, 3001, 3300}}));
  EXPECT_EQ(Bands(1, 0x2900), (B{{3, 0, 100}, {4, 500, 1000}, {0, 4000, 8000}}));
  EXPECT_EQ(Bands(1, 0x2500), (B{{1, 0, 50}, {2, 51, 330}}));
  EXPECT_EQ(Bands(1, 0x2600), Bands(1, 0x2500));
  EXPECT_EQ(Bands(1, 0x2700), valve);

  EXPECT_EQ(Bands(3, 0x2900), (B{{3, 0, 100}, {4, 200, 500}, {0, 5000, 8000}}));
  EXPECT_EQ(Bands(3, 0x4600), (B{{0, 250, 350}, {3, 0, 20}, {2, 120, 200}}));
  for (std::uint16_t id : {0x4800, 0x5000, 0x5200}) EXPECT_EQ(Bands(3, id), valve) << id;
  for (std::uint16_t id : {0x5400, 0x5600, 0x5800, 0x6000, 0x6400}) {
    EXPECT_EQ(Bands(3, id), levelProbe) << id;
  }
  EXPECT_EQ(Bands(3, 0x6200), chemHose);

  for (std::uint16_t id : {0x4800, 0x5000}) EXPECT_EQ(Bands(5, id), valve) << id;
  EXPECT_EQ(Bands(5, 0x6400), levelProbe);
  EXPECT_EQ(Bands(5, 0x6200), chemHose);

  // Channels a family's table does not list have no bands.
  EXPECT_TRUE(Bands(5, 0x5200).empty());
  // Device types 1 and 3 do list 0x2900, so an empty result shows that type 5 does not borrow from
  // their tables.
  EXPECT_TRUE(Bands(5, 0x2900).empty());
  EXPECT_TRUE(Bands(1, 0x4800).empty());
  EXPECT_TRUE(Bands(3, 0x2201).empty());
}

}  // namespace
}  // namespace quorvel
