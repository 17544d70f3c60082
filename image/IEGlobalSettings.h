#pragma once
// Process-wide settings of the imaging layer. Written at start-up (and by tests),
// only read while images are being processed.
#include <cstdint>

class TStream;

/// Decodes the LZW raster of one GIF image into Width x Height index bytes.
/// Success leaves the stream after the data's block terminator; failure puts it back where it was.
using TGIFLZWDecompFunc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced, std::uint8_t* FData);
/// Placeholder for the GIF encoder hook; nothing here writes GIF.
using TGIFLZWCompFunc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced, const std::uint8_t* FData, int BitsPerPixel);

class TIEGlobalSettings {
public:
    TIEGlobalSettings();

    int DefaultDPIX = 300;
    int DefaultDPIY = 300;
    int RedToGrayCoef = 21;
    int GreenToGrayCoef = 71;
    int BlueToGrayCoef = 8;
    TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC = nullptr;
    TGIFLZWCompFunc DefGIF_LZWCOMPFUNC = nullptr;
    /// Byte size above which rows would go to a file mapping; -1: unset (see TIEBitmap::MinFileSize).
    std::int64_t DefMinFileSize = -1;
    bool AutoFragmentBitmap = true;
    bool AutoLocateOnDisk = true;
    /// Largest pixel block (bytes) one bitmap may reserve. Linux over-commits memory, so a huge
    /// request would "succeed" and kill the process later; beyond this Allocate fails instead.
    /// Default: one eighth of the physical memory.
    std::int64_t MaxBitmapBytes = 0;

    /// Total physical memory in bytes (0 when unknown).
    static std::int64_t PhysicalMemory();
};

/// The one settings object of the process.
TIEGlobalSettings& IEGlobalSettings();
