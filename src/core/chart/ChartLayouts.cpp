/*
 * Holds the chart layouts as compile-time tables and picks one by device type and view style. A
 * device and style give a layout name, the name gives a table, and a channel id then finds its
 * entry there. Other code can also ask for the unit and full scale a channel is shown in, so that
 * its numbers agree with the chart. Nothing here changes at run time, so the references handed out
 * stay valid.
 */
#include "chart/ChartLayouts.h"

#include <array>

#include "chart/AxisScaling.h"
#include "chart/ChannelCatalogue.h"
#include "chart/ChannelIds.h"
#include "devices/DeviceCatalogue.h"

namespace quorvel {
namespace {

constexpr bool kStepUp = true;
constexpr bool kKeep = false;

// 0x800080 splits into 0x80, 0x00 and 0x80; each cast keeps the low eight bits of its shift.
constexpr Rgb C(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
          static_cast<std::uint8_t>(rgb)};
}

// The maximum comes before the minimum, and both are in the device's unit even with kStepUp, since
// the plot divides them itself. Weight is a share of the chart height relative to the other rows.
constexpr ChartLayoutEntry Row(std::uint16_t id, double max, double min, std::uint32_t colour,
                               int width, float weight, bool stepUp = kKeep) {
  return {id, max, min, C(colour), width, PlotKind::Row, weight, 0, stepUp};
}

// The linked id has to belong to a Row of the same table: overlays are placed only while their row
// is, so one without a row would get no place. It takes no height, hence the weight of 0.
constexpr ChartLayoutEntry Overlay(std::uint16_t id, double max, double min, std::uint32_t colour,
                                   int width, std::uint16_t linkedTo, bool stepUp = kKeep) {
  return {id, max, min, C(colour), width, PlotKind::Overlay, 0.0F, linkedTo, stepUp};
}

// A box draws no curve, but its axis still counts: the span between the limits decides the
// decimals of the number.
constexpr ChartLayoutEntry Box(std::uint16_t id, double max, double min, std::uint32_t colour,
                               bool stepUp = kKeep) {
  return {id, max, min, C(colour), 1, PlotKind::Box, 0.0F, 0, stepUp};
}

// Rows stack from top to bottom in table order, while an overlay may stand before its row, as
// kMot13A does. The row weights add up to 9, so of 900 pixels to share kAm95 and kMotI get 200
// each and the other five rows 100.
constexpr std::array kLayoutA{
    Box(ch::kCpI, 33, 0, 0x000000),
    Row(ch::kWLevel, 2000, 1300, 0x800080, 1, 1),
    Overlay(ch::kMot13A, 6, 0, 0x000080, 1, ch::kMotI),
    Row(ch::kFetTemp, 80, 25, 0x008080, 1, 1),
    Row(ch::kAm95, 330, 0, 0x000080, 1, 2),
    Overlay(ch::kAm100, 330, 0, 0x008000, 1, ch::kAm95),
    Row(ch::kValI, 100, 0, 0xFF0000, 1, 1),
    Overlay(ch::kAuxI, 100, 0, 0x800000, 1, ch::kValI),
    Row(ch::kMotI, 6000, 0, 0x0000FF, 1, 2, kStepUp),
    Row(ch::kMotU, 33000, 0, 0x800000, 1, 1, kStepUp),
    Box(ch::kCpuTemp, 100, 0, 0xFF00FF),
    Row(ch::k3V3A, 3350, 3250, 0x000000, 1, 1),
};

// kWLevel runs from 0 to 3300 here and from 1300 to 2000 in layout A, so the same change in level
// moves this curve less for an equal row height.
constexpr std::array kLayoutB{
    Row(ch::kWLevel, 3300, 0, 0x800080, 3, 1),
    Box(ch::kFetTemp, 80, 25, 0x008080),
    Row(ch::kAm95, 330, 0, 0x000080, 3, 2),
    Overlay(ch::kAm100, 330, 0, 0x008000, 3, ch::kAm95),
    Row(ch::kValI, 100, 0, 0xFF0000, 3, 1),
    Row(ch::kMotI, 6000, 0, 0x0000FF, 3, 2, kStepUp),
    Box(ch::kMotU, 33000, 0, 0x800000, kStepUp),
};

// Curves sharing a row keep their own axes, and only the row's ticks are drawn: mid-height in the
// first row means 1650 for kUH2O2 but 1250 for kH2O2.
constexpr std::array kLayoutC{
    Row(ch::kUH2O2, 3300, 0, 0x000080, 1, 4),
    Overlay(ch::kH2O2, 2500, 0, 0xFF0000, 1, ch::kUH2O2),
    Overlay(ch::kUPhen, 3300, 0, 0x008000, 1, ch::kUH2O2),
    Box(ch::kPhen, 2500, 0, 0xFF00FF),
    Row(ch::kSigma, 3300, 0, 0x800000, 1, 4),
    Row(ch::kIHExc, 40, 0, 0x008000, 1, 1),
    Overlay(ch::kIPExc, 40, 0, 0x0000FF, 1, ch::kIHExc),
    Row(ch::kTAmb, 45, 20, 0x000000, 1, 1),
    Box(ch::kCpuTemp, 100, 0, 0xFF00FF),
    Box(ch::k3V3A, 4000, 0, 0xFFFF00),
    Box(ch::kVBat, 4000, 0, 0x000000),
};

// The five overlays on kMixHigh put six names in one row. At 30 pixels or more from name to name
// they need over 150 pixels, and a lower row drops the units first and then names from the last
// overlay up.
constexpr std::array kLayoutD{
    Box(ch::kMot13A, 6, 0, 0x000080),
    Box(ch::kFetTemp, 80, 25, 0x008080),
    Row(ch::kValveWI, 250, 0, 0xFF0000, 1, 2),
    Overlay(ch::kValveCA, 250, 0, 0x800000, 1, ch::kValveWI),
    Overlay(ch::kValveCH, 250, 0, 0x00FF00, 1, ch::kValveWI),
    Overlay(ch::kValveAC, 250, 0, 0x008000, 1, ch::kValveWI),
    Row(ch::kMotI, 2000, 0, 0x0000FF, 1, 2, kStepUp),
    Overlay(ch::kMotU, 37000, 0, 0x800000, 1, ch::kMotI, kStepUp),
    Box(ch::kCpuTemp, 100, 0, 0xFF00FF),
    Box(ch::k3V3A, 4000, 0, 0xFFFF00),
    Box(ch::k3V3AI, 4000, 0, 0xFF0000),
    Box(ch::kUH2O2, 3300, 0, 0x000080),
    Box(ch::kH2O2, 2000, 0, 0xFF0000),
    Box(ch::kTUvDiode, 45, 15, 0xFF0000),
    Box(ch::kIHExc, 40, 0, 0x008000),
    Row(ch::kMixHigh, 3300, 0, 0x800000, 1, 3),
    Overlay(ch::kMixLow, 3300, 0, 0x0000FF, 1, ch::kMixHigh),
    Overlay(ch::kAirCush, 3300, 0, 0x008000, 1, ch::kMixHigh),
    Overlay(ch::kMixOverfl, 3300, 0, 0xFF00FF, 1, ch::kMixHigh),
    Overlay(ch::kChemHose, 3300, 0, 0x00FF00, 1, ch::kMixHigh),
    Overlay(ch::kChemPump, 3300, 0, 0x000000, 1, ch::kMixHigh),
    Row(ch::kPress, 3000, 0, 0xFF0000, 1, 3),
};

// kValveWI has a row to itself with a limit of 250; the other three valve channels share one that
// ends at 100, where small values stand out more.
constexpr std::array kLayoutE{
    Box(ch::kMot13A, 6, 0, 0x000080),
    Box(ch::kFetTemp, 80, 25, 0x008080),
    Row(ch::kValveWI, 250, 0, 0xFF0000, 1, 2),
    Row(ch::kValveCA, 100, 0, 0x800000, 1, 2),
    Overlay(ch::kValveCH, 100, 0, 0x00FF00, 1, ch::kValveCA),
    Overlay(ch::kValveAC, 100, 0, 0x008000, 1, ch::kValveCA),
    Row(ch::kMotI, 5000, 0, 0x0000FF, 1, 2, kStepUp),
    Overlay(ch::kMotU, 37000, 0, 0x800000, 1, ch::kMotI, kStepUp),
    Row(ch::kMixHigh, 3500, 0, 0x800000, 1, 3),
    Overlay(ch::kMixLow, 3500, 0, 0x0000FF, 1, ch::kMixHigh),
    Overlay(ch::kAirCush, 3500, 0, 0x008000, 1, ch::kMixHigh),
    Overlay(ch::kMixOverfl, 3500, 0, 0xFF00FF, 1, ch::kMixHigh),
    Overlay(ch::kChemHose, 3500, 0, 0x00FF00, 1, ch::kMixHigh),
    Overlay(ch::kChemPump, 3500, 0, 0x000000, 1, ch::kMixHigh),
    Box(ch::kPress, 3000, 0, 0xFF0000),
};

constexpr std::array kLayoutF{
    Row(ch::kValveCA, 100, 0, 0x800000, 1, 1),
    Overlay(ch::kValveCH, 100, 0, 0x00FF00, 1, ch::kValveCA),
    Box(ch::kCpuTemp, 100, 0, 0xFF00FF),
    Box(ch::k3V3A, 4000, 0, 0xFFFF00),
    Box(ch::k3V3AI, 4000, 0, 0xFF0000),
    Row(ch::kChemHose, 3500, 0, 0xFF00FF, 1, 1),
    Overlay(ch::kChemPump, 3500, 0, 0x000000, 1, ch::kChemHose),
    Row(ch::kVol, 3300, 0, 0xFF0000, 1, 1),
    Box(ch::kVtot, 55000, 0, 0x000000),
};

// The rows and overlays match layout F. kVtot is stepped up only here, so its limit of 55000
// becomes 55 if a larger unit exists.
constexpr std::array kLayoutG{
    Row(ch::kValveCA, 100, 0, 0x800000, 1, 1),
    Overlay(ch::kValveCH, 100, 0, 0x00FF00, 1, ch::kValveCA),
    Row(ch::kChemHose, 3500, 0, 0xFF00FF, 1, 1),
    Overlay(ch::kChemPump, 3500, 0, 0x000000, 1, ch::kChemHose),
    Row(ch::kVol, 3300, 0, 0xFF0000, 1, 1),
    Box(ch::kVtot, 55000, 0, 0xFF0000, kStepUp),
};

// With a single row the weight has no effect and the row takes the whole chart height. The ticks
// belong to kH2O2, the reverse of layout C, where it is the overlay.
constexpr std::array kLayoutH{
    Row(ch::kH2O2, 2000, 0, 0xFF0000, 3, 1),
    Overlay(ch::kUH2O2, 3300, 0, 0x000080, 3, ch::kH2O2),
    Box(ch::kPress, 3000, 0, 0xFF0000),
};

// The first element doubles as the fallback for unknown names, so reordering changes what those
// show. Names have to be unique, as the search stops at the first match.
constexpr std::array kLayouts{
    ChartLayout{'A', 1.0, kLayoutA}, ChartLayout{'B', 1.2, kLayoutB},
    ChartLayout{'C', 1.0, kLayoutC}, ChartLayout{'D', 1.0, kLayoutD},
    ChartLayout{'E', 1.0, kLayoutE}, ChartLayout{'F', 1.0, kLayoutF},
    ChartLayout{'G', 1.0, kLayoutG}, ChartLayout{'H', 2.0, kLayoutH},
};

constexpr const ChartLayout& LayoutByName(char name) {
  for (const ChartLayout& layout : kLayouts) {
    if (layout.name == name) return layout;
  }
  return kLayouts.front();
}

}  // namespace

const ChartLayout& ChooseChartLayout(std::uint16_t deviceType, int viewStyle) {
  return LayoutByName(ChartLayoutFor(deviceType, viewStyle));
}

std::span<const ChartLayout> AllChartLayouts() {
  return kLayouts;
}

// Returns null when the layout does not show the channel, so callers have to test the result; the
// pointer refers into the layout's own entries.
const ChartLayoutEntry* FindLayoutEntry(const ChartLayout& layout, std::uint16_t channelId) {
  for (const ChartLayoutEntry& entry : layout.entries) {
    if (entry.channelId == channelId) return &entry;
  }
  return nullptr;
}

// Asks all view styles instead of the current one, so the answer for a channel stays the same when
// the user changes the view. A single layout with the flag is enough, and layouts without the
// channel are passed over.
bool ChartStepsUp(std::uint16_t deviceType, std::uint16_t channelId) {
  // Has to cover every style that ChartLayoutFor tells apart, or a step-up used only in a further
  // style goes unnoticed.
  constexpr int kViewStyles = 4;
  for (int style = 0; style < kViewStyles; ++style) {
    const ChartLayoutEntry* entry =
        FindLayoutEntry(ChooseChartLayout(deviceType, style), channelId);
    if (entry != nullptr && entry->stepUp) return true;
  }
  return false;
}

ChannelUnitScale ShownUnitScale(std::uint16_t deviceType, std::uint16_t channelId,
                                std::uint16_t unitType, double fullScale) {
  constexpr double kMillisPerUnit = 1000.0;
  ChannelUnitScale shown{std::string(UnitText(unitType)), fullScale};
  if (ChartStepsUp(deviceType, channelId)) {
    // Unit and scale change as a pair: a full scale of 5000 becomes 5 in the larger unit. If the
    // unit has no larger one, both stay as they were despite the flag, just as in the plot.
    if (const auto larger = StepUpUnit(shown.unit)) {
      shown.unit = std::string(*larger);
      shown.fullScale /= kMillisPerUnit;
    }
  }
  return shown;
}

}  // namespace quorvel
