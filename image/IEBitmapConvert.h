#pragma once
#include <cstdint>
// Conversions between pixel formats that other parts share: a row as 24-bit colours (the format
// conversion of TIEBitmap, the platform bitmap glue, the layer merge) and a converted copy.
#include <memory>

#include "image/IEBitmap.h"
#include "image/IEColor.h"

/// Row y of Src as Src.Width() 24-bit colours (grey formats give grey colours, 1-bit black or
/// white, ie32f clamped to 0..1, ieCIELab its lightness only).
void IERowToRGB(const TIEBitmap& Src, int y, TRGB* Out);

/// Red, green, blue and alpha bytes per pixel into Rgba (Width * 4 bytes) from a row of Width
/// colours (blue, green, red: an ie24RGB row) and a row of Width alpha bytes; four pixels a
/// step with SSSE3's byte shuffle where the processor has it.
void IEInterleaveAlpha(const std::uint8_t* Bgr, const std::uint8_t* Alpha, int Width, std::uint8_t* Rgba);

/// An independent copy of Source (alpha channel included) converted to Format; null when the
/// copy is empty or not in Format (no storage for it).
std::unique_ptr<TIEBitmap> IEConvertedCopy(const TIEBitmap& Source, TIEPixelFormat Format);
