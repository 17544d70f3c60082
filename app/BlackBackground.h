#pragma once
// Turning the pure black background of a composed frame into transparency.
#include "image/IEBitmap.h"

/// Makes Frame's black transparent while every pixel keeps its look over black, in place. For
/// each pixel of colour (r, g, b) and alpha a, with m = max(r, g, b): alpha becomes
/// round(a * m / 255) and each channel c becomes round(c * 255 / m) (halves round up); a pixel
/// with m = 0 becomes transparent black. Pure black goes, pure colours and white stay, dark
/// colours turn partly transparent. Frame ends as ie24RGB with an alpha channel whose Full flag
/// tells whether every pixel stayed opaque. An empty frame is left as it is. Throws EIEError
/// when there is no storage for the alpha channel or the 24-bit form; the frame is then not fit
/// to be written.
void RemoveBlackBackground(TIEBitmap& Frame);
