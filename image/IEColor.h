#pragma once
// Colour records and the conversions between their integer forms.
#include <cstdint>

#pragma pack(push, 1)
/// One 24-bit pixel or palette entry, stored blue, green, red.
struct TRGB {
    std::uint8_t b = 0, g = 0, r = 0;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};
/// One ie32RGB pixel: blue, green, red, alpha.
struct TRGBA {
    std::uint8_t b = 0, g = 0, r = 0, a = 0;
    friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
/// One ie48RGB pixel: red, green, blue, 16 bits each.
struct TRGB48 {
    std::uint16_t r = 0, g = 0, b = 0;
    friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6);

/// The platform colour integer 0x00BBGGRR (red in the low byte). The high byte
/// 0xFF marks a system colour whose value the platform resolves (ColorToRGB).
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x00000000;
constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clBtnFace = 0xFF00000F;

/// Resolves a system colour to its current RGB value; other colours pass unchanged.
TColor ColorToRGB(TColor Color);

/// TColor to TRGB (system colours resolved first).
TRGB TColor2TRGB(TColor Color);
/// TRGB to TColor (0x00BBGGRR).
constexpr TColor TRGB2TColor(TRGB C) { return TColor(C.r) | (TColor(C.g) << 8) | (TColor(C.b) << 16); }

/// A TRGB carried in a 32-bit integer: the three bytes read little-endian (b | g << 8 | r << 16).
constexpr std::uint32_t TRGB2Int(TRGB C) { return std::uint32_t(C.b) | (std::uint32_t(C.g) << 8) | (std::uint32_t(C.r) << 16); }
constexpr TRGB Int2TRGB(std::uint32_t V) {
    return TRGB{std::uint8_t(V & 0xFF), std::uint8_t((V >> 8) & 0xFF), std::uint8_t((V >> 16) & 0xFF)};
}

/// Builds a colour from red, green and blue.
constexpr TRGB CreateRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return TRGB{b, g, r}; }
