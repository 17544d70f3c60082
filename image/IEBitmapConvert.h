#pragma once
// Row conversions between a bitmap's pixel format and 24-bit colour, shared by the format
// conversion of TIEBitmap, the platform bitmap glue and the layer merge.
#include "image/IEBitmap.h"
#include "image/IEColor.h"

/// Row y of Src as Src.Width() 24-bit colours (grey formats give grey colours, 1-bit black or
/// white, ie32f clamped to 0..1, ieCIELab its lightness only).
void IERowToRGB(const TIEBitmap& Src, int y, TRGB* Out);
