#pragma once
// The LZW decoder of GIF image data.
#include <cstdint>

class TStream;

/// Decodes the raster that starts at the stream's position (the LZW minimum code size byte) into
/// Width x Height index bytes of FData (pixel (x, y) at y * Width + x), undoing interlacing.
/// Success: the stream stands after the data's block terminator (or at its end). Failure: the
/// stream is put back where it was; pixels decoded before the failure stay in FData.
void GIFLZWDecompress(TStream& Stream, int Height, int Width, bool Interlaced, std::uint8_t* FData);

/// What the last GIFLZWDecompress call on the calling thread found, for the reader's report of
/// images that are not whole. Set by every call, whatever its outcome.
struct TGIFLZWResult {
    std::uint64_t Pixels = 0;  ///< pixels the data reached (Width x Height or more when it covered the image)
    bool CutShort = false;     ///< the stream ended inside the data: a sub-block or the terminator is missing
    /// Bytes of data after the one that holds the end code's last bit; 0 without an end code.
    std::uint64_t BytesAfterEnd = 0;
};
const TGIFLZWResult& GIFLZWLastResult();
