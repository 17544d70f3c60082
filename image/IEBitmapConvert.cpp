/*
 * Converts bitmap rows between pixel formats and merges colour rows with alpha bytes.
 * SetPixelFormat settles the cases that need no pixel work and hands the rest to ConvertTo, which
 * moves the old rows into a temporary bitmap, allocates the new format and lets ConvertRows choose
 * a converter by source and target. Many pairs meet in a row of 24-bit colours: IERowToRGB decodes
 * any source into it and RGBToRow encodes the targets that need neither dithering nor a palette.
 * IEConvertedCopy runs the same path on a copy, leaving its source alone.
 */
#include "image/IEBitmapConvert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "image/IEPixel.h"
#include "image/IERowsSSSE3.h"

namespace {

#if IE_ROWS_SSSE3
// Four pixels a loop: twelve colour bytes reversed per pixel, four alpha bytes between them.
__attribute__((target("ssse3"))) int InterleaveAlphaSSSE3(const std::uint8_t* Src, const std::uint8_t* A, int W,
                                                           std::uint8_t* D) {
    // An index of -1 makes the shuffle write a zero byte. Each mask leaves zeros where the other
    // puts data, so a plain OR joins colour and alpha.
    const __m128i Colour = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i Alpha = _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
    int x = 0;
    // Each load takes 16 bytes although only 12 are used. Six remaining pixels are 18 bytes,
    // enough; five would be 15, one short. For W = 10 the loop runs at x = 0 and 4 and returns 8,
    // leaving two pixels to the caller.
    for (; x + 6 <= W; x += 4) {
        const __m128i S = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + 3 * std::size_t(x)));
        std::uint32_t a;
        std::memcpy(&a, A + x, 4);
        const __m128i V = _mm_or_si128(_mm_shuffle_epi8(S, Colour), _mm_shuffle_epi8(_mm_cvtsi32_si128(int(a)), Alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(D + 4 * std::size_t(x)), V);
    }
    return x;
}

#endif

}  // namespace

// Reverses the three colour bytes of each pixel and appends its alpha byte, so D needs 4 * W
// bytes. The three stages share x, each going on where the one before stopped.
void IEInterleaveAlpha(const std::uint8_t* Src, const std::uint8_t* A, int W, std::uint8_t* D) {
    int x = 0;
#if IE_ROWS_SSSE3
    if (IEHasSSSE3()) x = InterleaveAlphaSSSE3(Src, A, W, D);
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // The loop below loads from one byte before its pixel, which for pixel 0 would lie before
        // the row. When the vector code has already advanced x, that byte belongs to an earlier
        // pixel.
        if (W > 0 && x == 0) {
            D[0] = Src[2];
            D[1] = Src[1];
            D[2] = Src[0];
            D[3] = A[0];
            x = 1;
        }
        // The four bytes that end with pixel x (the last of the pixel before, then blue, green,
        // red), reversed: red, green, blue, and the alpha byte in place of the fourth. Measured:
        // as fast as the copy in blue-first order it replaces, without libpng's swap after it.
        for (; x < W; ++x) {
            // The load ends with the pixel's own last byte, so even the last pixel of the row
            // reads nothing behind it. The borrowed front byte lands on top after the swap, where
            // the mask clears it for the alpha.
            std::uint32_t V;
            std::memcpy(&V, Src + 3 * std::size_t(x) - 1, 4);
            V = (__builtin_bswap32(V) & 0x00FFFFFFu) | std::uint32_t(A[x]) << 24;
            std::memcpy(D + 4 * std::size_t(x), &V, 4);
        }
    }
    // On little-endian machines x has already reached W here; on others this plain loop does the
    // work.
    for (; x < W; ++x) {
        D[4 * x] = Src[3 * x + 2];
        D[4 * x + 1] = Src[3 * x + 1];
        D[4 * x + 2] = Src[3 * x];
        D[4 * x + 3] = A[x];
    }
}


// Out must have room for Src.Width() entries. Alpha and precision beyond 8 bits are lost, so a
// conversion through this row cannot restore them.
void IERowToRGB(const TIEBitmap& Src, int y, TRGB* Out) {
    const int W = Src.Width();
    const std::uint8_t* P = Src.ScanLine8(y);
    switch (Src.PixelFormat()) {
        case ie1g:
            for (int x = 0; x < W; ++x) Out[x] = IEGrayRGB(IEGetBit(P, x) ? 255 : 0);
            break;
        case ie8p: {
            // GetPalette's rule, without a call per pixel: an index past the palette reads black.
            const TRGB* Pal = Src.GetPaletteBuffer();
            const int Len = Src.GetPaletteLen();
            for (int x = 0; x < W; ++x) Out[x] = P[x] < Len ? Pal[P[x]] : TRGB{};
            break;
        }
        case ie8g:
            for (int x = 0; x < W; ++x) Out[x] = IEGrayRGB(P[x]);
            break;
        case ie16g: {
            const auto* Q = reinterpret_cast<const std::uint16_t*>(P);
            // The high byte undoes a widening by 257 exactly: 200 * 257 = 51400, and 51400 >> 8 is
            // 200 again.
            for (int x = 0; x < W; ++x) Out[x] = IEGrayRGB(std::uint8_t(Q[x] >> 8));
            break;
        }
        case ie24RGB: std::memcpy(Out, P, std::size_t(W) * 3); break;
        case ie32f: {
            const auto* Q = reinterpret_cast<const float*>(P);
            for (int x = 0; x < W; ++x) {
                // Values outside 0..1 are pulled to the nearer end before scaling, since they
                // would not fit a byte. 0.5 becomes 127.5 and rounds to 128.
                const float f = std::clamp(Q[x], 0.0f, 1.0f);
                Out[x] = IEGrayRGB(std::uint8_t(std::lround(f * 255.0f)));
            }
            break;
        }
        case ieCMYK:
            for (int x = 0; x < W; ++x) {
                // Larger values mean more ink. Black scales all three channels: with no other ink,
                // k = 128 gives 255 * 127 / 255 = 127 in each.
                const int c = P[4 * x], m = P[4 * x + 1], yy = P[4 * x + 2], k = P[4 * x + 3];
                Out[x] = TRGB{std::uint8_t((255 - yy) * (255 - k) / 255), std::uint8_t((255 - m) * (255 - k) / 255),
                              std::uint8_t((255 - c) * (255 - k) / 255)};
            }
            break;
        case ie48RGB: {
            const auto* Q = reinterpret_cast<const TRGB48*>(P);
            // TRGB is initialised blue first but TRGB48 red first, so the members are named here
            // and not copied in order.
            for (int x = 0; x < W; ++x)
                Out[x] = TRGB{std::uint8_t(Q[x].b >> 8), std::uint8_t(Q[x].g >> 8), std::uint8_t(Q[x].r >> 8)};
            break;
        }
        case ieCIELab:
            // Lightness only: enough for a readable preview of a format this system never produces.
            for (int x = 0; x < W; ++x) Out[x] = IEGrayRGB(P[3 * x]);
            break;
        case ie32RGB: {
            const auto* Q = reinterpret_cast<const TRGBA*>(P);
            // The fourth byte is dropped; writing ie32RGB sets it to 255 again.
            for (int x = 0; x < W; ++x) Out[x] = TRGB{Q[x].b, Q[x].g, Q[x].r};
            break;
        }
        case ienull: break;
    }
}

namespace {

constexpr std::uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// 24-bit colours into a row of the formats that the conversion reaches through colour.
void RGBToRow(const TRGB* In, int W, TIEPixelFormat F, std::uint8_t* P) {
    // 1-bit and palette targets have no case and would leave the row unwritten; ConvertRows sends
    // them elsewhere before this is reached.
    switch (F) {
        case ie8g:
            for (int x = 0; x < W; ++x) P[x] = std::uint8_t(IEGray(In[x]));
            break;
        case ie16g: {
            auto* Q = reinterpret_cast<std::uint16_t*>(P);
            for (int x = 0; x < W; ++x) Q[x] = std::uint16_t(IEGray(In[x]) * 257);
            break;
        }
        case ie24RGB: std::memcpy(P, In, std::size_t(W) * 3); break;
        case ie32f: {
            auto* Q = reinterpret_cast<float*>(P);
            for (int x = 0; x < W; ++x) Q[x] = float(IEGray(In[x])) / 255.0f;
            break;
        }
        case ieCMYK:
            for (int x = 0; x < W; ++x) {
                const int c = 255 - In[x].r, m = 255 - In[x].g, yy = 255 - In[x].b;
                // The ink common to all three goes into black. Red 200, green 100, blue 50 give c
                // 55, m 155, yy 205, so k = 55 and d = 200, and the stored inks are 0, 127, 191
                // and 55.
                const int k = std::min({c, m, yy});
                const int d = 255 - k;
                // d is 0 for pure black, where the division must not happen; the colour inks are
                // then 0 and black is 255.
                P[4 * x] = std::uint8_t(d ? (c - k) * 255 / d : 0);
                P[4 * x + 1] = std::uint8_t(d ? (m - k) * 255 / d : 0);
                P[4 * x + 2] = std::uint8_t(d ? (yy - k) * 255 / d : 0);
                P[4 * x + 3] = std::uint8_t(k);
            }
            break;
        case ie48RGB: {
            auto* Q = reinterpret_cast<TRGB48*>(P);
            for (int x = 0; x < W; ++x)
                Q[x] = TRGB48{std::uint16_t(In[x].r * 257), std::uint16_t(In[x].g * 257), std::uint16_t(In[x].b * 257)};
            break;
        }
        case ieCIELab:
            for (int x = 0; x < W; ++x) {
                // Only lightness carries over. The two colour bytes get the constant 128, and
                // IERowToRGB does not read them back.
                P[3 * x] = std::uint8_t(IEGray(In[x]));
                P[3 * x + 1] = 128;
                P[3 * x + 2] = 128;
            }
            break;
        case ie32RGB: {
            auto* Q = reinterpret_cast<TRGBA*>(P);
            for (int x = 0; x < W; ++x) Q[x] = TRGBA{In[x].b, In[x].g, In[x].r, 255};
            break;
        }
        default: break;
    }
}


// Every conversion step below reads Src (the old rows) and writes Dst, which is already
// allocated in the target format at the same size.

void CopyRows(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int H = Dst.Height();
    // Padding may differ between the bitmaps, so the shorter row length limits the copy.
    const std::size_t N = std::size_t(std::min(Src.RowLen(), Dst.RowLen()));
    for (int y = 0; y < H; ++y) std::memcpy(Dst.ScanLine8(y), Src.ScanLine8(y), N);
}

// Ordered dithering: a pixel is set where its grey level (in 0..63) beats the Bayer threshold.
void DitherOrdered(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int W = Dst.Width(), H = Dst.Height();
    std::vector<TRGB> Tmp(static_cast<std::size_t>(W));
    for (int y = 0; y < H; ++y) {
        IERowToRGB(Src, y, Tmp.data());
        // Only set bits are written, which relies on ToOneBit having cleared the rows. A grey
        // level of 100 becomes 25 after the shift and beats a threshold of 24 but not one of 25.
        std::uint8_t* D = Dst.ScanLine8(y);
        for (int x = 0; x < W; ++x)
            if ((IEGray(Tmp[x]) >> 2) > kBayer8[y & 7][x & 7]) IESetBit(D, x, true);
    }
}

// The automatic threshold: the grey level of the image's mean colour, means taken row by row.
int MeanGray(const TIEBitmap& Src, std::vector<TRGB>& Tmp) {
    // Tmp is the caller's scratch row and needs W entries. Width and height are used as divisors,
    // so the image must not be empty.
    const int W = Src.Width(), H = Src.Height();
    std::int64_t TR = 0, TG = 0, TB = 0;
    for (int y = 0; y < H; ++y) {
        IERowToRGB(Src, y, Tmp.data());
        std::int64_t SR = 0, SG = 0, SB = 0;
        for (int x = 0; x < W; ++x) {
            SR += Tmp[x].r;
            SG += Tmp[x].g;
            SB += Tmp[x].b;
        }
        // Each row's mean is cut to an integer before it is added: reds of 10, 10 and 11
        // contribute 10. Averaging all pixels at once could give a slightly different threshold.
        TR += SR / W;
        TG += SG / W;
        TB += SB / W;
    }
    return IEGray(CreateRGB(std::uint8_t(TR / H), std::uint8_t(TG / H), std::uint8_t(TB / H)));
}

void ThresholdAtMean(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int W = Dst.Width(), H = Dst.Height();
    std::vector<TRGB> Tmp(static_cast<std::size_t>(W));
    // The threshold needs the whole image, so the source is decoded twice: once for the mean, once
    // for the comparison. With one row of grey 50 and one of 150 only the brighter row is set.
    const int T = MeanGray(Src, Tmp);
    for (int y = 0; y < H; ++y) {
        IERowToRGB(Src, y, Tmp.data());
        std::uint8_t* D = Dst.ScanLine8(y);
        for (int x = 0; x < W; ++x)
            if (IEGray(Tmp[x]) >= T) IESetBit(D, x, true);
    }
}

void ToOneBit(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int H = Dst.Height();
    // The dithering and threshold steps only turn bits on, so every row, padding included, has to
    // start at zero.
    for (int y = 0; y < H; ++y) std::memset(Dst.ScanLine8(y), 0, std::size_t(Dst.RowLen()));
    if (Src.PixelFormat() == ie1g) CopyRows(Src, Dst);
    else if (Dst.DefaultDitherMethod() == ieOrdered) DitherOrdered(Src, Dst);
    else ThresholdAtMean(Src, Dst);
}

// Black and white as palette entries 0 and 1.
void OneBitToPalette(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int W = Dst.Width(), H = Dst.Height();
    TRGB* Pal = Dst.GetPaletteBuffer();
    Pal[0] = IEGrayRGB(0);
    Pal[1] = IEGrayRGB(255);
    for (int i = 2; i < 256; ++i) Pal[i] = TRGB{};
    // Replaces the 256 that ToPalette set just before; the entries from 2 upwards are cleared but
    // remain in the buffer.
    Dst.SetPaletteUsed(2);
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* S = Src.ScanLine8(y);
        std::uint8_t* D = Dst.ScanLine8(y);
        for (int x = 0; x < W; ++x) D[x] = IEGetBit(S, x) ? 1 : 0;
    }
}

// Grey levels as indices into a grey ramp.
void GrayToPalette(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int W = Dst.Width(), H = Dst.Height();
    TRGB* Pal = Dst.GetPaletteBuffer();
    // Entry i is grey i, so a grey level can be stored directly as its index. For 16-bit sources
    // this is the high byte.
    for (int i = 0; i < 256; ++i) Pal[i] = IEGrayRGB(std::uint8_t(i));
    std::vector<TRGB> Tmp(static_cast<std::size_t>(W));
    for (int y = 0; y < H; ++y) {
        IERowToRGB(Src, y, Tmp.data());
        std::uint8_t* D = Dst.ScanLine8(y);
        for (int x = 0; x < W; ++x) D[x] = Tmp[x].r;
    }
}

// A 3-3-2 palette: every colour maps without a search.
void ColorToPalette(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int W = Dst.Width(), H = Dst.Height();
    TRGB* Pal = Dst.GetPaletteBuffer();
    // The index holds blue in its two low bits, green in the next three and red in the top three.
    // Each part is spread over 0..255, so red level 5 reads 5 * 255 / 7 = 182.
    for (int i = 0; i < 256; ++i)
        Pal[i] = TRGB{std::uint8_t((i & 3) * 255 / 3), std::uint8_t(((i >> 2) & 7) * 255 / 7),
                      std::uint8_t(((i >> 5) & 7) * 255 / 7)};
    std::vector<TRGB> Tmp(static_cast<std::size_t>(W));
    for (int y = 0; y < H; ++y) {
        IERowToRGB(Src, y, Tmp.data());
        std::uint8_t* D = Dst.ScanLine8(y);
        // Adding 127 rounds to the nearest level. Red 200, green 100, blue 50 give levels 5, 3 and
        // 1, so the index is 160 + 12 + 1 = 173. The bit positions must match the palette built
        // above.
        for (int x = 0; x < W; ++x)
            D[x] = std::uint8_t(((Tmp[x].r * 7 + 127) / 255) << 5 | ((Tmp[x].g * 7 + 127) / 255) << 2 |
                                ((Tmp[x].b * 3 + 127) / 255));
    }
}

void ToPalette(const TIEBitmap& Src, TIEBitmap& Dst) {
    // Set ahead of the converters, since OneBitToPalette lowers it afterwards.
    Dst.SetPaletteUsed(256);
    switch (Src.PixelFormat()) {
        case ie1g: OneBitToPalette(Src, Dst); break;
        case ie8g:
        case ie16g: GrayToPalette(Src, Dst); break;
        // Everything else goes through the colour palette, ie32f included, although it holds a
        // single grey channel.
        default: ColorToPalette(Src, Dst); break;
    }
}

void NarrowGray16(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int W = Dst.Width(), H = Dst.Height();
    for (int y = 0; y < H; ++y) {
        const auto* S = static_cast<const std::uint16_t*>(Src.GetScanLine(y));
        std::uint8_t* D = Dst.ScanLine8(y);
        // The low byte is cut off without rounding: 0x12FF becomes 0x12.
        for (int x = 0; x < W; ++x) D[x] = std::uint8_t(S[x] >> 8);
    }
}

void WidenGray8(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int W = Dst.Width(), H = Dst.Height();
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* S = Src.ScanLine8(y);
        auto* D = static_cast<std::uint16_t*>(Dst.GetScanLine(y));
        // Repeats the byte in both halves, 0x12 becoming 0x1212, so NarrowGray16 returns the
        // original value.
        for (int x = 0; x < W; ++x) D[x] = std::uint16_t(S[x] * 257);
    }
}

void ThroughRGB(const TIEBitmap& Src, TIEBitmap& Dst) {
    const int W = Dst.Width(), H = Dst.Height();
    std::vector<TRGB> Tmp(static_cast<std::size_t>(W));
    for (int y = 0; y < H; ++y) {
        if (Dst.PixelFormat() == ie24RGB) {
            // The target row is itself made of TRGB entries, so it is decoded in place without the
            // detour through Tmp.
            IERowToRGB(Src, y, Dst.ScanLineRGB(y));
        } else {
            IERowToRGB(Src, y, Tmp.data());
            RGBToRow(Tmp.data(), W, Dst.PixelFormat(), Dst.ScanLine8(y));
        }
    }
}

void ConvertRows(const TIEBitmap& Src, TIEBitmap& Dst) {
    const TIEPixelFormat From = Src.PixelFormat(), To = Dst.PixelFormat();
    // The order matters: 1-bit and palette targets are taken first, whatever the source, because
    // the general route cannot write them. The two grey pairs skip the colour row, which only has
    // 8 bits per channel.
    if (To == ie1g) ToOneBit(Src, Dst);
    else if (To == ie8p) ToPalette(Src, Dst);
    else if (To == ie8g && From == ie16g) NarrowGray16(Src, Dst);
    else if (To == ie16g && From == ie8g) WidenGray8(Src, Dst);
    else ThroughRGB(Src, Dst);
}

}  // namespace

// Assign gives up quietly when storage is short, and SetPixelFormat on an empty bitmap merely
// changes the label. The format could therefore look right without any pixels, hence the second
// test. An empty Source also yields null.
std::unique_ptr<TIEBitmap> IEConvertedCopy(const TIEBitmap& Source, TIEPixelFormat Format) {
    auto Copy = std::make_unique<TIEBitmap>();
    Copy->Assign(Source);
    Copy->SetPixelFormat(Format);
    if (Copy->PixelFormat() != Format || Copy->IsEmpty()) return nullptr;
    return Copy;
}

void TIEBitmap::ConvertTo(TIEPixelFormat Target) {
    TIEBitmap Old;
    // Allocate frees an attached alpha channel, so it waits here and is put back whether or not
    // Allocate succeeds.
    std::unique_ptr<TIEBitmap> Alpha = std::move(fAlphaChannel);
    // Must be read before MoveRowsTo, which sets both to 0.
    const int W = fWidth, H = fHeight;
    MoveRowsTo(Old);
    const bool Allocated = Allocate(W, H, Target);
    fAlphaChannel = std::move(Alpha);
    // On failure the old pixels go away with Old, and this bitmap stays 0 x 0 under its former
    // format.
    if (Allocated) ConvertRows(Old, *this);
}

void TIEBitmap::SetPixelFormat(TIEPixelFormat Value) {
    if (Value == fPixelFormat) return;
    // Without pixels only the format fields change, ready for a later Resize. Choosing ienull for
    // an image with pixels frees it, alpha channel included.
    if (IsEmpty() || Value == ienull) {
        if (Value == ienull) FreeImage(true);
        fPixelFormat = Value;
        fBitCount = IEBitCount(Value);
        fChannelCount = IEChannelCount(Value);
        fFullReallocate = true;
        return;
    }
    if (fLocation == ieTBitmap && Value == ie16g) Value = ie8g;
    // Checked again because a request for ie16g may just have turned into ie8g, the format the
    // bitmap already has.
    if (Value == fPixelFormat) return;
    // Saved because Allocate, called inside ConvertTo, clears the flag. An alpha bitmap does not
    // get it back and has to have it set anew, for example by SyncFull.
    const bool KeepFull = fFull;
    ConvertTo(Value);
    fFull = fIsAlpha ? false : KeepFull;
}
