// The drawing port of the chart: everything the plots draw goes through a Canvas, so the plot
// logic runs without a window system. The Qt view implements it with QPainter on its off-screen
// pixmap and on the widget; tests record the calls.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend constexpr bool operator==(Rgb, Rgb) = default;
};

struct ChartPoint {
  int x = 0;
  int y = 0;
  friend constexpr bool operator==(ChartPoint, ChartPoint) = default;
};

// Left and top inclusive, right and bottom exclusive, as window rectangles are. A rectangle with
// no width or height covers nothing.
struct ChartRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  constexpr int Width() const { return right - left; }
  constexpr int Height() const { return bottom - top; }
  friend constexpr bool operator==(const ChartRect&, const ChartRect&) = default;
};

// The four chart fonts; the view creates them scaled by the layout's scale factor.
enum class ChartFont : std::uint8_t {
  Label,    // base height 12, default weight: units and tick labels
  Name,     // base height 14, semibold: channel names
  Value,    // base height 18, normal: the value of a value box
  Readout,  // base height 20, bold: the readout beside a curve
};

struct ChartFontSpec {
  int baseHeight;
  int weight;  // 0 default, 400 normal, 600 semibold, 700 bold
};

constexpr ChartFontSpec ChartFontBase(ChartFont font) {
  switch (font) {
    case ChartFont::Label:
      return {12, 0};
    case ChartFont::Name:
      return {14, 600};
    case ChartFont::Value:
      return {18, 400};
    case ChartFont::Readout:
      return {20, 700};
  }
  return {12, 0};
}

// Cell height of a chart font in pixels at a chart scale.
constexpr int ChartFontHeight(ChartFont font, double chartScale) {
  return static_cast<int>(ChartFontBase(font).baseHeight * chartScale + 0.5);
}

// Pixels of a text line above and below its baseline.
struct TextExtent {
  int ascent = 0;
  int descent = 0;
  constexpr int Height() const { return ascent + descent; }
};

// The extent assumed when no font answers: the cell at the chart scale, four fifths above the
// baseline.
constexpr TextExtent ChartFontExtent(ChartFont font, double chartScale) {
  const int cell = ChartFontHeight(font, chartScale);
  const int ascent = (cell * 4 + 2) / 5;
  return {ascent, cell - ascent};
}

// Where the anchor point of a text lies on the text.
enum class TextAlign : std::uint8_t {
  LeftBaseline,   // anchor at the start of the baseline
  RightBaseline,  // anchor at the end of the baseline
  CentreTop,      // anchor at the horizontal centre of the top of the text cell
  CentreBottom,   // anchor at the horizontal centre of the bottom of the text cell
};

// How wide and high a text comes out in a chart font at the chart's scale, in pixels: the layout
// makes room for the names the device gives its channels. The view answers with its font metrics.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  virtual int TextWidth(std::string_view text, ChartFont font) const = 0;
  // The line extent of a chart font at the chart's scale: the layout stacks lines by it.
  virtual TextExtent Extent(ChartFont font) const = 0;
};

// Texts are UTF-8 and drawn with a transparent background.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void FillRect(const ChartRect& rect, Rgb colour) = 0;
  // Solid line with both end points drawn.
  virtual void Line(ChartPoint from, ChartPoint to, Rgb colour, int width) = 0;
  virtual void Pixel(int x, int y, Rgb colour) = 0;
  virtual void Text(int x, int y, std::string_view text, ChartFont font, TextAlign align,
                    Rgb colour) = 0;
};

}  // namespace quorvel
