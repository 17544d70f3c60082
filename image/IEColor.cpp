#include "image/IEColor.h"

TColor ColorToRGB(TColor Color) {
    if ((Color & 0xFF000000u) == 0) return Color;
    // The system colours of a classic light desktop theme.
    switch (Color & 0xFFu) {
        case 0x05: return 0x00FFFFFF;  // window
        case 0x08: return 0x00000000;  // window text
        case 0x0F: return 0x00F0F0F0;  // button face
        case 0x10: return 0x00A0A0A0;  // button shadow
        case 0x12: return 0x00000000;  // button text
        case 0x14: return 0x00FFFFFF;  // button highlight
        default: return 0x00000000;
    }
}

TRGB TColor2TRGB(TColor Color) {
    const TColor C = ColorToRGB(Color);
    return TRGB{std::uint8_t((C >> 16) & 0xFF), std::uint8_t((C >> 8) & 0xFF), std::uint8_t(C & 0xFF)};
}
