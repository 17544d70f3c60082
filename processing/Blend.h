#pragma once
// The blend operations: how an upper layer's colour combines with the colour below it.
#include <cstdint>

#include "image/IEColor.h"

/// How an upper layer's colour combines with the colour below it (a layer's Operation).
enum TIERenderOperation : std::uint8_t {
    ielNormal = 0,
    ielAdd = 1,
    ielSub = 2,
    ielDiv = 3,
    ielMul = 4,
    ielOR = 5,
    ielAND = 6,
    ielXOR = 7,
    ielMAX = 8,
    ielMIN = 9,
    ielAverage = 10,
    ielScreen = 11,
    ielNegation = 12,
    ielExclusion = 13,
    ielOverlay = 14,
    ielHardLight = 15,
    ielSoftLight = 16,
    ielXFader = 17,
    ielColorEdge = 18,
    ielColorBurn = 19,
    ielInverseColorDodge = 20,
    ielInverseColorBurn = 21,
    ielSoftDodge = 22,
    ielSoftBurn = 23,
    ielReflect = 24,
    ielGlow = 25,
    ielFreeze = 26,
    ielEat = 27,
    ielSubtractive = 28,
    ielInterpolation = 29,
    ielStamp = 30,
    ielRed = 31,
    ielGreen = 32,
    ielBlue = 33,
    ielHue = 34,
    ielSaturation = 35,
    ielColor = 36,
    ielLuminosity = 37,
    ielStereoBW = 38,
    ielStereoColor = 39,
    ielStereoColorDubois = 40,
    ielStereoEven = 41,
    ielStereoOdd = 42,
    ielLuminosity2 = 43,
};

/// Replaces b by the blend of the upper colour a over it. Row is the stack row (the stereo
/// interleaving operations read it). Operations above ielLuminosity2 leave b unchanged.
void IEBlend(const TRGB& a, TRGB& b, TIERenderOperation Operation, int Row);
/// IEBlend along a row: Out[i] becomes Lower[i] with Upper[i] blended over it, for i < Count.
/// Out may be Lower.
void IEBlendRow(const TRGB* Upper, const TRGB* Lower, TRGB* Out, int Count, TIERenderOperation Operation, int Row);
/// IEBlend on four-byte colours; both alpha bytes stay as they are.
void IEBlendRGBA(const TRGBA& a, TRGBA& b, TIERenderOperation Operation, int Row);
