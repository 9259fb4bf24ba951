// The calibration coefficients a-d of the chemical sensors, which the Biocide Sensor and the VOQ
// panels show and take. The device keeps each as a signed 32-bit raw number r; the panels show
// x = r * reference / scale. Each panel keeps the order of operations it has always used, so the
// scales here are the exact products and the panels divide them as they need.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace quorvel {

enum class SensorCoefficient : std::uint8_t { A, B, C, D };

// Scales: a 4095 * 2^16 (268369920), b 3300 * 2^28 (885837004800), c 3300^2 * 2^40
// (1.197368162648064e19), d 3300^3 * 2^40 (3.951314936738611e22); references: 5000, 5000,
// 5000 * 4095, 5000 * 4095^2. Every product is exact in double precision.
struct CoefficientScale {
  double scale;
  double reference;
};

namespace coefficient_detail {
inline constexpr double kTwo16 = 65536.0, kTwo28 = 268435456.0, kTwo40 = 1099511627776.0;
inline constexpr double kAdcMax = 4095.0, kMillivolts = 3300.0, kReference = 5000.0;
inline constexpr double kScaleC = kMillivolts * kMillivolts * kTwo40;
inline constexpr double kReferenceC = kReference * kAdcMax;
inline constexpr CoefficientScale kScales[] = {
    {kAdcMax * kTwo16, kReference},
    {kMillivolts * kTwo28, kReference},
    {kScaleC, kReferenceC},
    {kScaleC * kMillivolts, kReferenceC* kAdcMax},
};
}  // namespace coefficient_detail

constexpr const CoefficientScale& ScaleOf(SensorCoefficient c) {
  return coefficient_detail::kScales[static_cast<std::size_t>(c)];
}

// 'raw' truncated toward zero as a signed 32-bit number; nothing outside that range or for NaN.
inline std::optional<std::int32_t> TruncatedRaw(double raw) {
  constexpr double kBelow = static_cast<double>(std::numeric_limits<std::int32_t>::min()) - 1.0;
  constexpr double kAbove = static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0;
  if (!(raw > kBelow && raw < kAbove)) return std::nullopt;
  return static_cast<std::int32_t>(raw);
}

}  // namespace quorvel
