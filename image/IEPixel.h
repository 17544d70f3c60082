#pragma once
// Per-pixel helpers that every pixel loop of the imaging layer shares: the grey level of a colour
// (the process-wide weights) and the bits of 1-bit rows (the leftmost pixel in the high bit).
#include <cstdint>

#include "image/IEColor.h"
#include "image/IEGlobalSettings.h"

/// The weighted sum RedToGrayCoef r + GreenToGrayCoef g + BlueToGrayCoef b: 100 times the grey
/// level before it is rounded down.
inline int IEGraySum(TRGB C) {
    const TIEGlobalSettings& S = IEGlobalSettings();
    return C.r * S.RedToGrayCoef + C.g * S.GreenToGrayCoef + C.b * S.BlueToGrayCoef;
}

/// The grey level of a colour: IEGraySum div 100.
inline int IEGray(TRGB C) { return IEGraySum(C) / 100; }

/// The colour whose three samples are v.
constexpr TRGB IEGrayRGB(std::uint8_t v) { return TRGB{v, v, v}; }

/// True when the three samples are equal.
constexpr bool IEIsGray(TRGB C) { return C.r == C.g && C.g == C.b; }

/// The mask of pixel x within its byte of a 1-bit row.
constexpr std::uint8_t IEBitMask(int x) { return std::uint8_t(0x80u >> (x & 7)); }

/// Pixel x of a 1-bit row.
inline bool IEGetBit(const std::uint8_t* Row, int x) { return (Row[x >> 3] & IEBitMask(x)) != 0; }

/// Sets (v true) or clears pixel x of a 1-bit row.
inline void IESetBit(std::uint8_t* Row, int x, bool v) {
    if (v) Row[x >> 3] |= IEBitMask(x);
    else Row[x >> 3] &= std::uint8_t(~IEBitMask(x));
}
