// A Canvas that remembers every call, for tests of what the chart draws.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "chart/Canvas.h"

namespace quorvel::test {

// Stores each drawing call as a plain record in the list for its kind, so that a test can look at
// the result afterwards. Order is kept within a list but not between them: whether a line came
// before a fill cannot be told. The records pile up until Clear empties all four lists.
class RecordingCanvas : public Canvas {
 public:
  struct Fill {
    ChartRect rect;
    Rgb colour;
  };
  struct Stroke {
    ChartPoint from;
    ChartPoint to;
    Rgb colour;
    int width;
  };
  struct Dot {
    int x;
    int y;
    Rgb colour;
  };
  struct Label {
    int x;
    int y;
    std::string text;
    ChartFont font;
    TextAlign align;
    Rgb colour;
  };

  void FillRect(const ChartRect& rect, Rgb colour) override { fills.push_back({rect, colour}); }
  void Line(ChartPoint from, ChartPoint to, Rgb colour, int width) override {
    lines.push_back({from, to, colour, width});
  }
  void Pixel(int x, int y, Rgb colour) override { pixels.push_back({x, y, colour}); }
  void Text(int x, int y, std::string_view text, ChartFont font, TextAlign align,
            Rgb colour) override {
    // Copies the text, since the view may point to characters that are gone when the test looks.
    texts.push_back({x, y, std::string(text), font, align, colour});
  }

  void Clear() {
    fills.clear();
    lines.clear();
    pixels.clear();
    texts.clear();
  }

  // The leftmost x any call touched; INT_MAX when nothing was drawn.
  int LeftmostX() const {
    // Starts at the largest value so that the first shape replaces it. Labels do not count.
    int left = kNothing;
    for (const Fill& f : fills) left = std::min(left, f.rect.left);
    for (const Stroke& s : lines) left = std::min({left, s.from.x, s.to.x});
    for (const Dot& d : pixels) left = std::min(left, d.x);
    return left;
  }

  // Gives the first label with exactly this text, or null. The pointer leads into 'texts' and is
  // good only until the next Text or Clear.
  const Label* FindText(std::string_view text) const {
    for (const Label& label : texts) {
      if (label.text == text) return &label;
    }
    return nullptr;
  }

  static constexpr int kNothing = 2147483647;

  std::vector<Fill> fills;
  std::vector<Stroke> lines;
  std::vector<Dot> pixels;
  std::vector<Label> texts;
};

}  // namespace quorvel::test
