// Application looks: the commands 205 to 219 choose a widget style and a palette. The numbers stay
// those of the stored "ApplicationLook" setting; what each one shows is this table.
#pragma once

#include <QPalette>
#include <QString>

namespace quorvel {

enum class LookPalette { Standard, Sand, Blue, Black, Silver, Aqua };

struct AppLook {
  int id;
  const char* label;  // menu text
  const char* style;  // a QStyleFactory key that every Qt build has
  LookPalette palette;
};

// The looks offered in the menu, in menu order. Ids 211 to 214, and any id not listed, show the
// family of 215 to 218 with the palette chosen last among those (blue until one was chosen).
inline constexpr AppLook kAppLooks[] = {
    {205, "&Klassisch", "Windows", LookPalette::Standard},
    {206, "&Flach", "Fusion", LookPalette::Standard},
    {207, "&System", "Windows", LookPalette::Silver},
    {208, "Flach, &silbern", "Fusion", LookPalette::Silver},
    {209, "Flach, &sandfarben", "Fusion", LookPalette::Sand},
    {210, "&Standard", "Fusion", LookPalette::Standard},
    {215, "Familie: &blau", "Fusion", LookPalette::Blue},
    {216, "Familie: &schwarz", "Fusion", LookPalette::Black},
    {217, "Familie: s&ilbern", "Fusion", LookPalette::Silver},
    {218, "Familie: &aqua", "Fusion", LookPalette::Aqua},
    {219, "&Modern", "Fusion", LookPalette::Standard},
};

inline constexpr int kFirstFamilyLook = 215;
inline constexpr int kLastFamilyLook = 218;

// The table row of 'id', or nullptr for an id the table does not list.
const AppLook* FindAppLook(int id);

// What 'id' shows, given the family palette chosen last. Ids outside the table (stored values
// included) fall back to the family look with 'familyPalette'.
AppLook ResolveAppLook(int id, LookPalette familyPalette);

// The palette for 'p' on top of 'standard' (the style's own palette).
QPalette MakeLookPalette(LookPalette p, const QPalette& standard);

}  // namespace quorvel
