#pragma once
// Resampling of a bitmap to another size with the kernel of a filter.
#include <cstdint>

#include "image/IEBitmap.h"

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

/// A copy of Source (ie24RGB or ie8g, alpha channel included) resampled to NewWidth x NewHeight
/// with the filter's kernel; false when the copy cannot be allocated.
bool IEResampleBitmap(const TIEBitmap& Source, TIEBitmap& Dest, int NewWidth, int NewHeight, TResampleFilter Filter);
