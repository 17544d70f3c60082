#pragma once
// Sample arithmetic shared by the blend operations, the resampling and the layer merge.
#include <cmath>
#include <cstdint>

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

/// Nearest integer, halves to even (the default rounding mode), clamped to a byte.
inline std::uint8_t RoundByte(double v) {
    v = std::nearbyint(v);
    if (!(v > 0)) return 0;  // also NaN
    return v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}
