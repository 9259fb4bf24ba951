/*
 * Turns a look number into a widget style and a palette. ResolveAppLook searches the table through
 * FindAppLook and falls back to a Fusion look with the family palette it is given; MakeLookPalette
 * lays the colours of a palette choice over the style's own palette. No state is kept between
 * calls, so the caller supplies both the family palette and the standard one.
 */
#include "gui/app/AppLook.h"

namespace quorvel {
namespace {

struct PaletteColours {
  LookPalette palette;
  QRgb window, base, button, text, highlight;
};

constexpr PaletteColours kPaletteColours[] = {
    {LookPalette::Sand, 0xf1ebdc, 0xfffdf7, 0xe7dfca, 0x1e1e1e, 0x8a6d3b},
    {LookPalette::Blue, 0xdbe6f4, 0xffffff, 0xc9daf0, 0x10233f, 0x2f62b0},
    {LookPalette::Black, 0x2d2d30, 0x1e1e1e, 0x3e3e42, 0xf1f1f1, 0x3d7ad6},
    {LookPalette::Silver, 0xe6e8ec, 0xffffff, 0xd9dce2, 0x1b1b1b, 0x5a6f8c},
    {LookPalette::Aqua, 0xd8eef1, 0xffffff, 0xc3e3e8, 0x0f2e33, 0x1f8494},
};

// Disabled text lies this far from the background towards the enabled text: readable, yet plainly
// dimmer than enabled text on light and dark palettes alike.
constexpr double kDisabledTextShare = 0.45;

// A share of 0 gives 'from', 1 gives 'towards'. Adding 0.5 before the truncating cast rounds to
// the nearest value. Sand's disabled text in red: 30 towards, 241 from, 241 - 211 * 0.45 + 0.5 =
// 146.55, so 146.
QColor Mix(const QColor& towards, const QColor& from, double share) {
  auto channel = [share](int a, int b) { return static_cast<int>(b + (a - b) * share + 0.5); };
  return QColor(channel(towards.red(), from.red()), channel(towards.green(), from.green()),
                channel(towards.blue(), from.blue()));
}

}  // namespace

const AppLook* FindAppLook(int id) {
  for (const AppLook& look : kAppLooks)
    if (look.id == id) return &look;
  return nullptr;
}

AppLook ResolveAppLook(int id, LookPalette familyPalette) {
  if (const AppLook* look = FindAppLook(id)) return *look;
  // The result keeps the id that was asked for, with an empty label, rather than the id of the
  // family look it resembles.
  return AppLook{id, "", "Fusion", familyPalette};
}

QPalette MakeLookPalette(LookPalette p, const QPalette& standard) {
  for (const PaletteColours& c : kPaletteColours) {
    if (c.palette != p) continue;
    QPalette palette = standard;
    const QColor text(c.text);
    palette.setColor(QPalette::Window, QColor(c.window));
    palette.setColor(QPalette::Base, QColor(c.base));
    palette.setColor(QPalette::AlternateBase, QColor(c.window));
    palette.setColor(QPalette::Button, QColor(c.button));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::ToolTipBase, QColor(c.base));
    palette.setColor(QPalette::Highlight, QColor(c.highlight));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // setColor above set every colour group alike; the disabled state gets colours of its own.
    const QColor disabledText = Mix(text, QColor(c.window), kDisabledTextShare);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor(c.window));
    palette.setColor(QPalette::Disabled, QPalette::Highlight,
                     Mix(QColor(c.highlight), QColor(c.window), kDisabledTextShare));
    palette.setColor(QPalette::Disabled, QPalette::Light, QColor(c.window));
    return palette;
  }
  // Standard has no row in the colour table, so it ends here with the style's palette unchanged.
  return standard;
}

}  // namespace quorvel
