#include "app/BlackBackground.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "image/IEErrors.h"

namespace {

// Stretch[m][c] = round(c * 255 / m) for 0 <= c <= m, halves up: the channel brought back to
// full strength once the pixel's brightness m has moved into its alpha. Row 0 holds only
// Stretch[0][0] = 0, the black of a pixel whose three channels are 0.
using TStretchTable = std::array<std::array<std::uint8_t, 256>, 256>;

const TStretchTable& Stretch() {
    static const TStretchTable Table = [] {
        TStretchTable T{};
        for (unsigned m = 1; m < 256; ++m)
            for (unsigned c = 0; c <= m; ++c) T[m][c] = std::uint8_t((c * 510 + m) / (2 * m));
        return T;
    }();
    return Table;
}

// round(a * m / 255); a * m / 255 is never exactly a half, 255 being odd.
inline std::uint8_t ScaledAlpha(unsigned a, unsigned m) { return std::uint8_t((a * m + 127) / 255); }

// The frame as ie24RGB with an alpha channel of its size; the pixels stay as they were when
// storage for either is lacking.
TIEBitmap& PrepareAlpha(TIEBitmap& Frame) {
    if (Frame.PixelFormat() != ie24RGB) {
        const int W = Frame.Width(), H = Frame.Height();
        Frame.SetPixelFormat(ie24RGB);
        if (Frame.PixelFormat() != ie24RGB || Frame.Width() != W || Frame.Height() != H)
            throw EIEError("not enough memory to remove the black background");
    }
    TIEBitmap* Alpha = Frame.AlphaChannel();
    if (!Alpha || Alpha->Width() != Frame.Width() || Alpha->Height() != Frame.Height() || Alpha->PixelFormat() != ie8g)
        throw EIEError("not enough memory to remove the black background");
    return *Alpha;
}

// One row in place; returns whether every pixel of it stayed opaque. Black needs no case of
// its own: m = 0 gives alpha 0 and Stretch[0][0] = 0, so the loop runs without branches.
bool RemoveBlackFromRow(TRGB* Px, std::uint8_t* A, int Width, const TStretchTable& T) {
    unsigned AllAlpha = 255;
    for (int x = 0; x < Width; ++x) {
        TRGB& P = Px[x];
        const unsigned m = std::max({P.r, P.g, P.b});
        const auto& Row = T[m];
        P.r = Row[P.r];
        P.g = Row[P.g];
        P.b = Row[P.b];
        A[x] = ScaledAlpha(A[x], m);
        AllAlpha &= A[x];
    }
    return AllAlpha == 255;
}

}  // namespace

void RemoveBlackBackground(TIEBitmap& Frame) {
    if (Frame.IsEmpty()) return;
    TIEBitmap& Alpha = PrepareAlpha(Frame);
    const TStretchTable& T = Stretch();
    bool Opaque = true;
    for (int y = 0; y < Frame.Height(); ++y)
        Opaque &= RemoveBlackFromRow(Frame.ScanLineRGB(y), Alpha.ScanLine8(y), Frame.Width(), T);
    Alpha.SetFull(Opaque);
}
