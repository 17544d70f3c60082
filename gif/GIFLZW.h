#pragma once
// The LZW decoder of GIF image data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Stream.h"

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

// Zero bytes kept behind the gathered data: the bit reader always loads four bytes, and a code
// that starts in the last data byte may reach into them.
inline constexpr std::size_t kTailPad = 8;

/// A byte buffer filled from a stream, with kTailPad zero bytes behind its count.
class TIEByteArray {
public:
    /// Reserves room for Capacity bytes; false when the memory cannot be had.
    bool Reserve(std::size_t Capacity) {
        if (Capacity <= fCapacity) return true;
        std::unique_ptr<std::uint8_t[]> Block(new (std::nothrow) std::uint8_t[Capacity + kTailPad]);
        if (!Block) return false;
        if (fCount) std::memcpy(Block.get(), fData.get(), fCount);
        fData = std::move(Block);
        fCapacity = Capacity;
        std::memset(fData.get() + fCount, 0, kTailPad);
        return true;
    }

    /// Appends up to Count bytes read from Stream (fewer at its end); returns how many, or -1
    /// when the buffer could not grow within Limit bytes.
    std::int64_t AppendFromStream(TStream& Stream, std::int64_t Count, std::size_t Limit) {
        if (Count <= 0) return 0;
        const std::size_t Want = fCount + std::size_t(Count);
        if (Want > Limit) return -1;
        if (Want > fCapacity && !Reserve(std::min(Limit, std::max(Want, fCapacity * 2)))) return -1;
        std::int64_t Got = 0;
        while (Got < Count) {
            const std::int64_t N = Stream.Read(fData.get() + fCount + Got, Count - Got);
            if (N <= 0) break;
            Got += N;
        }
        fCount += std::size_t(Got);
        std::memset(fData.get() + fCount, 0, kTailPad);
        return Got;
    }

    const std::uint8_t* Data() const { return fData.get(); }
    std::size_t Count() const { return fCount; }

private:
    std::unique_ptr<std::uint8_t[]> fData;
    std::size_t fCount = 0;
    std::size_t fCapacity = 0;
};

/// One image's data as the decoder reads it: its code size byte, then its sub-blocks joined.
/// Gathered from the stream first, it decodes anywhere, the stream no longer needed.
struct TGIFLZWData {
    std::int64_t Start = 0;         ///< the code size byte's position
    std::int64_t End = 0;           ///< where the stream stood after the data (Start when not gathered)
    bool Gathered = false;          ///< false: no valid code size, or the data needs more than the budget
    bool CutShort = false;          ///< the stream ended inside the data
    std::uint8_t MinCodeSize = 0;
    TIEByteArray Data;
};

/// Reads the data at the stream's position as GIFLZWDecompress does. True when it was gathered:
/// the stream then stands after it; otherwise the stream is put back.
bool GIFLZWGather(TStream& Stream, TGIFLZWData& Out);

/// Decodes gathered data as GIFLZWDecompress decodes it, into FData, with what it found in
/// Result. False where GIFLZWDecompress puts its stream back (nothing gathered, or a failure).
bool GIFLZWDecodeGathered(const TGIFLZWData& In, int Height, int Width, bool Interlaced, std::uint8_t* FData,
                          TGIFLZWResult& Result);
