#pragma once
// Blending of one colour over another and the merge of two layers into one bitmap.
#include <cstdint>

#include "image/IEBitmap.h"
#include "image/IEColor.h"

class TIELayer;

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

/// Resampling filters for layers shown at a size other than their bitmap's.
enum TResampleFilter : std::uint8_t {
    rfNone = 0,
    rfTriangle = 1,
    rfHermite = 2,
    rfBell = 3,
    rfBSpline = 4,
    rfLanczos3 = 5,
    rfMitchell = 6,
    rfNearest = 7,
    rfLinear = 8,
    rfFastLinear = 9,
    rfBilinear = 10,
    rfBicubic = 11,
    rfProjectBW = 12,
    rfProjectWB = 13,
    rfWICNearestNeighbor = 14,
    rfWICLinear = 15,
    rfWICCubic = 16,
    rfWICFant = 17,
};

/// Replaces b by the blend of the upper colour a over it. Row is the stack row (the stereo
/// interleaving operations read it). Operations above ielLuminosity2 leave b unchanged.
void IEBlend(const TRGB& a, TRGB& b, TIERenderOperation Operation, int Row);
/// IEBlend on four-byte colours; both alpha bytes stay as they are.
void IEBlendRGBA(const TRGBA& a, TRGBA& b, TIERenderOperation Operation, int Row);

/// Draws Upper (with its Operation) over Lower into Destination, which becomes an ie24RGB
/// bitmap covering both layers (only their common bounding box with TightBounds) with an alpha
/// channel, removed again when every pixel is opaque. LayerMask, when given, limits the upper
/// layer's coverage by its 8-bit values. Filter resamples layers whose Width x Height differs from
/// their bitmap's. Uncovered pixels get Background with alpha 0. The layers are not changed.
/// When a resized layer or the destination cannot be allocated, the destination is left empty.
void IELayersMerge(const TIELayer& Lower, const TIELayer& Upper, const TIELayer* LayerMask, TIEBitmap& Destination,
                   TResampleFilter Filter, TColor Background, bool TightBounds);

/// A copy of Source (ie24RGB or ie8g, alpha channel included) resampled to NewWidth x NewHeight
/// with the filter's kernel; false when the copy cannot be allocated.
bool IEResampleBitmap(const TIEBitmap& Source, TIEBitmap& Dest, int NewWidth, int NewHeight, TResampleFilter Filter);
