#pragma once
// Shared helpers of the GIF tests: running the decoder and the reader on bytes, and pictures.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFLZW.h"
#include "gif/GIFReader.h"
#include "image/IEBitmap.h"
#include "image/IEMask.h"
#include "image/IOParams.h"
#include "image/IEGlobalSettings.h"
#include "platform/Stream.h"
#include "support/GifBuilder.h"

namespace giftest {

/// Untouched pixels keep this value, shown as '.' in pictures.
constexpr std::uint8_t kSentinel = 0xEE;

/// One character per index (0-9, then a-z), '.' for the sentinel, rows joined with '|'.
inline std::string Picture(const std::uint8_t* P, int W, int H) {
    std::string S;
    for (int y = 0; y < H; ++y) {
        if (y) S += '|';
        for (int x = 0; x < W; ++x) {
            const int V = P[std::size_t(y) * std::size_t(W) + std::size_t(x)];
            S += V == kSentinel ? '.' : V < 10 ? char('0' + V) : V < 36 ? char('a' + V - 10) : '?';
        }
    }
    return S;
}

struct LzwRun {
    std::vector<std::uint8_t> Pixels;
    std::int64_t Pos = 0;  ///< stream position afterwards
    std::string Pic;
};

/// Decodes Bytes (starting at Start) into a W x H buffer pre-filled with the sentinel.
inline LzwRun RunLzw(const std::vector<std::uint8_t>& Bytes, int W, int H, bool Interlaced = false,
                     std::int64_t Start = 0, std::int64_t MaxChunk = 0) {
    TMemoryStream S(Bytes);
    S.SetMaxReadChunk(MaxChunk);
    S.SetPosition(Start);
    LzwRun R;
    R.Pixels.assign(std::size_t(W) * std::size_t(H), kSentinel);
    GIFLZWDecompress(S, H, W, Interlaced, R.Pixels.data());
    R.Pos = S.Position();
    R.Pic = Picture(R.Pixels.data(), W, H);
    return R;
}

/// Installs the default LZW decoder once, as the IO unit's start-up does, for tests of the codec
/// alone (before any parameters copy the hook); a test that sets the hook later keeps its own.
inline void UseDefaultGIFDecoder() {
    static const bool Installed = (IEGlobalSettings().DefGIF_LZWDECOMPFUNC = GIFLZWDecompress) != nullptr;
    (void)Installed;
}

/// Everything one ReadGIFStream call leaves behind.
struct GifRead {
    GifRead() {
        UseDefaultGIFDecoder();
        Params = std::make_unique<TIOParamsVals>();
    }
    TIEBitmap Bitmap;
    std::unique_ptr<TIOParamsVals> Params;
    std::unique_ptr<TIEMask> Mask;
    int Count = -1;
    bool Aborting = false;
    std::vector<int> Progress;
    std::int64_t Pos = 0;
};

struct GifReadOptions {
    int Index = 0;
    bool Preview = false;
    bool NoMask = false;
    std::int64_t MaxChunk = 0;
    int AbortAt = -1;  ///< the progress callback sets the abort flag at this percentage
};

inline void ReadInto(GifRead& R, const std::vector<std::uint8_t>& Bytes, const GifReadOptions& O = {}) {
    TMemoryStream S(Bytes);
    S.SetMaxReadChunk(O.MaxChunk);
    R.Params->SetGIF_ImageIndex(O.Index);
    TProgressRec P;
    P.Aborting = &R.Aborting;
    P.fOnProgress = [&R, &O](void*, int Percent) {
        R.Progress.push_back(Percent);
        if (Percent == O.AbortAt) R.Aborting = true;
    };
    ReadGIFStream(S, R.Bitmap, R.Count, *R.Params, P, O.Preview, R.Mask, O.NoMask);
    R.Pos = S.Position();
}

inline std::unique_ptr<GifRead> ReadGif(const std::vector<std::uint8_t>& Bytes, const GifReadOptions& O = {}) {
    auto R = std::make_unique<GifRead>();
    ReadInto(*R, Bytes, O);
    return R;
}

/// Colours of an ie24RGB or ie1g bitmap as (r, g, b) triples, row by row.
inline std::vector<std::uint8_t> RGBOf(const TIEBitmap& B) {
    std::vector<std::uint8_t> Out;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            TRGB C{};
            if (B.PixelFormat() == ie1g) {
                const std::uint8_t V = B.GetPixels_ie1g(x, y) ? 255 : 0;
                C = TRGB{V, V, V};
            } else if (B.PixelFormat() == ie24RGB) {
                C = B.GetPixels_ie24RGB(x, y);
            }
            Out.insert(Out.end(), {C.r, C.g, C.b});
        }
    return Out;
}

/// Alpha values of a mask as a picture: '#' opaque (255), '.' transparent (0).
inline std::string MaskPicture(TIEMask& M) {
    std::string S;
    for (int y = 0; y < M.Height; ++y) {
        if (y) S += '|';
        for (int x = 0; x < M.Width; ++x) S += M.GetPixel(x, y) == 255 ? '#' : M.GetPixel(x, y) == 0 ? '.' : '?';
    }
    return S;
}

}  // namespace giftest
