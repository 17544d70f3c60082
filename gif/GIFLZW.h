#pragma once
// The LZW decoder of GIF image data.
#include <cstdint>

class TStream;

/// Decodes the raster that starts at the stream's position (the LZW minimum code size byte) into
/// Width x Height index bytes of FData (pixel (x, y) at y * Width + x), undoing interlacing.
/// Success: the stream stands after the data's block terminator (or at its end). Failure: the
/// stream is put back where it was; pixels decoded before the failure stay in FData.
void GIFLZWDecompress(TStream& Stream, int Height, int Width, bool Interlaced, std::uint8_t* FData);
