#include "image/IEBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "image/IEGlobalSettings.h"
#include "image/IEMask.h"

int IEBitCount(TIEPixelFormat Format) {
    static constexpr int kBits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
    return Format <= ie32RGB ? kBits[Format] : 0;
}

int IEChannelCount(TIEPixelFormat Format) {
    static constexpr int kChannels[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
    return Format <= ie32RGB ? kChannels[Format] : 0;
}

namespace {

int Gray(int r, int g, int b) {
    const TIEGlobalSettings& S = IEGlobalSettings();
    return (r * S.RedToGrayCoef + g * S.GreenToGrayCoef + b * S.BlueToGrayCoef) / 100;
}

std::int64_t DefaultMinFileSize() {
    const TIEGlobalSettings& S = IEGlobalSettings();
    if (S.DefMinFileSize >= 0) return S.DefMinFileSize;
    const std::int64_t Phys = TIEGlobalSettings::PhysicalMemory();
    if (Phys > 0) return static_cast<std::int64_t>(static_cast<double>(Phys) / 1.1);
    return 33554432;
}

constexpr std::uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// One source row as 24-bit colours, for the conversions that go through RGB.
void RowToRGB(const TIEBitmap& Src, int y, TRGB* Out) {
    const int W = Src.Width();
    const std::uint8_t* P = Src.ScanLine8(y);
    switch (Src.PixelFormat()) {
        case ie1g:
            for (int x = 0; x < W; ++x) {
                const std::uint8_t v = (P[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                Out[x] = TRGB{v, v, v};
            }
            break;
        case ie8p:
            for (int x = 0; x < W; ++x) Out[x] = Src.GetPalette(P[x]);
            break;
        case ie8g:
            for (int x = 0; x < W; ++x) Out[x] = TRGB{P[x], P[x], P[x]};
            break;
        case ie16g: {
            const auto* Q = reinterpret_cast<const std::uint16_t*>(P);
            for (int x = 0; x < W; ++x) {
                const std::uint8_t v = std::uint8_t(Q[x] >> 8);
                Out[x] = TRGB{v, v, v};
            }
            break;
        }
        case ie24RGB: std::memcpy(Out, P, std::size_t(W) * 3); break;
        case ie32f: {
            const auto* Q = reinterpret_cast<const float*>(P);
            for (int x = 0; x < W; ++x) {
                const float f = std::clamp(Q[x], 0.0f, 1.0f);
                const std::uint8_t v = std::uint8_t(std::lround(f * 255.0f));
                Out[x] = TRGB{v, v, v};
            }
            break;
        }
        case ieCMYK:
            for (int x = 0; x < W; ++x) {
                const int c = P[4 * x], m = P[4 * x + 1], yy = P[4 * x + 2], k = P[4 * x + 3];
                Out[x] = TRGB{std::uint8_t((255 - yy) * (255 - k) / 255), std::uint8_t((255 - m) * (255 - k) / 255),
                              std::uint8_t((255 - c) * (255 - k) / 255)};
            }
            break;
        case ie48RGB: {
            const auto* Q = reinterpret_cast<const TRGB48*>(P);
            for (int x = 0; x < W; ++x)
                Out[x] = TRGB{std::uint8_t(Q[x].b >> 8), std::uint8_t(Q[x].g >> 8), std::uint8_t(Q[x].r >> 8)};
            break;
        }
        case ieCIELab:
            // Lightness only: enough for a readable preview of a format this system never produces.
            for (int x = 0; x < W; ++x) {
                const std::uint8_t v = P[3 * x];
                Out[x] = TRGB{v, v, v};
            }
            break;
        case ie32RGB: {
            const auto* Q = reinterpret_cast<const TRGBA*>(P);
            for (int x = 0; x < W; ++x) Out[x] = TRGB{Q[x].b, Q[x].g, Q[x].r};
            break;
        }
        case ienull: break;
    }
}

void RGBToRow(const TRGB* In, int W, TIEPixelFormat F, std::uint8_t* P) {
    switch (F) {
        case ie8g:
            for (int x = 0; x < W; ++x) P[x] = std::uint8_t(Gray(In[x].r, In[x].g, In[x].b));
            break;
        case ie16g: {
            auto* Q = reinterpret_cast<std::uint16_t*>(P);
            for (int x = 0; x < W; ++x) Q[x] = std::uint16_t(Gray(In[x].r, In[x].g, In[x].b) * 257);
            break;
        }
        case ie24RGB: std::memcpy(P, In, std::size_t(W) * 3); break;
        case ie32f: {
            auto* Q = reinterpret_cast<float*>(P);
            for (int x = 0; x < W; ++x) Q[x] = float(Gray(In[x].r, In[x].g, In[x].b)) / 255.0f;
            break;
        }
        case ieCMYK:
            for (int x = 0; x < W; ++x) {
                const int c = 255 - In[x].r, m = 255 - In[x].g, yy = 255 - In[x].b;
                const int k = std::min({c, m, yy});
                const int d = 255 - k;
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
                P[3 * x] = std::uint8_t(Gray(In[x].r, In[x].g, In[x].b));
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and storage

TIEBitmap::TIEBitmap() { fMinFileSize = DefaultMinFileSize(); }

TIEBitmap::TIEBitmap(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) : TIEBitmap() {
    Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
}

std::unique_ptr<TIEBitmap> TIEBitmap::CreateAsAlphaChannel(int ImageWidth, int ImageHeight, TIELocation ImageLocation) {
    auto A = std::make_unique<TIEBitmap>();
    A->fIsAlpha = true;
    A->fLocation = ImageLocation == ieTBitmap ? ieMemory : ImageLocation;
    A->Allocate(ImageWidth, ImageHeight, ie8g);
    A->Fill(255);
    return A;
}

TIEBitmap::~TIEBitmap() { ReleaseRows(); }

std::int64_t TIEBitmap::CalcRowLen(int Width, int BitCount, int BitAlignment) {
    if (BitAlignment <= 0) BitAlignment = 32;
    return ((std::int64_t(Width) * BitCount + BitAlignment - 1) / BitAlignment) * (BitAlignment / 8);
}

void TIEBitmap::ReleaseRows() {
    std::free(fMemoryBlock);
    fMemoryBlock = nullptr;
    fMemory = nullptr;
}

void TIEBitmap::FreeImage(bool freeAlpha) {
    ReleaseRows();
    fRGBPalette.reset();
    fRGBPaletteLen = 0;
    fWidth = fHeight = 0;
    fRowLen = 0;
    if (freeAlpha) fAlphaChannel.reset();
}

bool TIEBitmap::Allocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) {
    if (fLocation == ieTBitmap && ImagePixelFormat == ie16g) ImagePixelFormat = ie8g;
    if (!fFullReallocate && ImageWidth == fWidth && ImageHeight == fHeight && ImagePixelFormat == fPixelFormat &&
        fMemory) {
        fFull = false;
        return true;
    }
    FreeImage(true);
    fFullReallocate = false;
    fFull = false;
    if (ImageWidth <= 0 || ImageHeight <= 0 || ImagePixelFormat == ienull || ImagePixelFormat > ie32RGB) return false;
    if (fLocation == ieTBitmap) {
        switch (ImagePixelFormat) {
            case ie1g: case ie8p: case ie8g: case ie24RGB: case ie32RGB: break;
            default: return false;
        }
    }
    const int Bits = IEBitCount(ImagePixelFormat);
    const std::int64_t RowLen = CalcRowLen(ImageWidth, Bits, fBitAlignment);
    const std::int64_t Size = RowLen * ImageHeight;
    if (Size <= 0 || Size > IEGlobalSettings().MaxBitmapBytes) return false;
    if (fLocation == ieTBitmap) {
        const std::int64_t Phys = TIEGlobalSettings::PhysicalMemory();
        if (Phys > 0 && Size > Phys) return false;
    }
    auto* Block = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(Size + 128)));
    if (!Block) return false;
    std::unique_ptr<TRGB[]> Palette;
    if (ImagePixelFormat == ie8p) {
        Palette.reset(new (std::nothrow) TRGB[256]);
        if (!Palette) {
            std::free(Block);
            return false;
        }
    }
    fMemoryBlock = Block;
    fMemory = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(Block) + 63) & ~std::uintptr_t(63));
    fRGBPalette = std::move(Palette);
    fRGBPaletteLen = fRGBPalette ? 256 : 0;
    fWidth = ImageWidth;
    fHeight = ImageHeight;
    fPixelFormat = ImagePixelFormat;
    fBitCount = Bits;
    fChannelCount = IEChannelCount(ImagePixelFormat);
    fRowLen = RowLen;
    if (fLocation != ieTBitmap) fLocation = Size <= fMinFileSize ? ieMemory : ieFile;
    return true;
}

void TIEBitmap::SetLocation(TIELocation Value) {
    if (Value == fLocation) return;
    if (Value == ieTBitmap) {
        if (fIsAlpha) return;
        if (!IsEmpty()) {
            switch (fPixelFormat) {
                case ie1g: case ie8p: case ie8g: case ie24RGB: case ie32RGB: break;
                case ie16g: SetPixelFormat(ie8g); break;
                default: SetPixelFormat(ie24RGB); break;
            }
        } else if (fPixelFormat == ienull) {
            // A new platform bitmap is 24-bit, even when it has no pixels yet.
            fPixelFormat = ie24RGB;
            fBitCount = 24;
            fChannelCount = 3;
        }
        fLocation = ieTBitmap;
        fVclBitmap = std::make_unique<TBitmap>(*this);
        return;
    }
    // All placements keep their rows in memory; only the platform view goes away.
    fLocation = Value;
    fVclBitmap.reset();
}

void TIEBitmap::SetWidth(int Value) {
    if (Value != fWidth) Resize(Value, fHeight, 0, 255);
}

void TIEBitmap::SetHeight(int Value) {
    if (Value != fHeight) Resize(fWidth, Value, 0, 255);
}

// ---------------------------------------------------------------------------------------------
// Rows and pixels

void* TIEBitmap::GetScanLine(int Row) {
    if (fOrigin == ieboTOPLEFT) Row = fHeight - 1 - Row;
    return fMemory + std::int64_t(fHeight - 1 - Row) * fRowLen;
}

bool TIEBitmap::GetPixels_ie1g(int x, int y) const { return (ScanLine8(y)[x >> 3] & (0x80 >> (x & 7))) != 0; }

void TIEBitmap::SetPixels_ie1g(int x, int y, bool Value) {
    std::uint8_t& B = ScanLine8(y)[x >> 3];
    const std::uint8_t Bit = std::uint8_t(0x80 >> (x & 7));
    if (Value) B |= Bit;
    else {
        B &= std::uint8_t(~Bit);
        fFull = false;
    }
}

std::uint8_t TIEBitmap::GetPixels_ie8(int x, int y) const { return ScanLine8(y)[x]; }

void TIEBitmap::SetPixels_ie8(int x, int y, std::uint8_t Value) {
    ScanLine8(y)[x] = Value;
    if (Value != 255) fFull = false;
}

TRGB TIEBitmap::GetPixels_ie24RGB(int x, int y) const { return ScanLineRGB(y)[x]; }
TRGB* TIEBitmap::GetPPixels_ie24RGB(int x, int y) { return ScanLineRGB(y) + x; }

void TIEBitmap::SetPixels_ie24RGB(int x, int y, TRGB Value) {
    ScanLineRGB(y)[x] = Value;
    if (!(Value.r == 255 && Value.g == 255 && Value.b == 255)) fFull = false;
}

std::uint8_t TIEBitmap::GetAlpha(int x, int y) {
    if (fIsAlpha) return GetPixels_ie8(x, y);
    return AlphaChannel()->GetPixels_ie8(x, y);
}

void TIEBitmap::SetAlpha(int x, int y, std::uint8_t Value) {
    if (fIsAlpha) {
        SetPixels_ie8(x, y, Value);
        return;
    }
    AlphaChannel()->SetPixels_ie8(x, y, Value);
    if (Value != 255) fFull = false;
}

// ---------------------------------------------------------------------------------------------
// Palette

TRGB TIEBitmap::GetPalette(int Index) const {
    if (Index < 0 || Index >= fRGBPaletteLen) return TRGB{};
    return fRGBPalette[Index];
}

void TIEBitmap::SetPalette(int Index, TRGB Value) {
    if (Index < 0 || Index >= fRGBPaletteLen) return;
    fRGBPalette[Index] = Value;
}

void TIEBitmap::CopyPaletteTo(TIEBaseBitmap& Dest) const {
    auto* D = dynamic_cast<TIEBitmap*>(&Dest);
    if (!D || D == this) return;
    if (!fRGBPalette) {
        if (D->fRGBPalette) D->fPaletteUsed = 256;
        D->fRGBPalette.reset();
        D->fRGBPaletteLen = 0;
        return;
    }
    D->fRGBPalette.reset(new TRGB[std::size_t(fRGBPaletteLen)]);
    std::copy_n(fRGBPalette.get(), fRGBPaletteLen, D->fRGBPalette.get());
    D->fRGBPaletteLen = fRGBPaletteLen;
    D->fPaletteUsed = fPaletteUsed;
}

// ---------------------------------------------------------------------------------------------
// Whole image

void TIEBitmap::Fill(double Value) {
    if (IsEmpty()) return;
    const std::int64_t v = static_cast<std::int64_t>(Value);
    const std::size_t Block = std::size_t(fRowLen) * std::size_t(fHeight);
    switch (fPixelFormat) {
        case ie1g:
            std::memset(fMemory, v == 0 ? 0 : 255, Block);
            fFull = v != 0;
            break;
        case ie8p:
        case ie8g:
            std::memset(fMemory, int(v & 0xFF), Block);
            fFull = (v & 0xFF) == 255;
            break;
        case ie16g: {
            const std::uint16_t s = std::uint16_t(v & 0xFFFF);
            for (int y = 0; y < fHeight; ++y) std::fill_n(static_cast<std::uint16_t*>(GetScanLine(y)), fWidth, s);
            fFull = s == 65535;
            break;
        }
        case ie24RGB: {
            const TRGB C = TColor2TRGB(TColor(v));
            TRGB* First = ScanLineRGB(0);
            std::fill_n(First, fWidth, C);
            for (int y = 1; y < fHeight; ++y) std::memcpy(GetScanLine(y), First, std::size_t(fWidth) * 3);
            fFull = C.r == 255 && C.g == 255 && C.b == 255;
            break;
        }
        case ie32f: {
            const float f = float(Value);
            for (int y = 0; y < fHeight; ++y) std::fill_n(static_cast<float*>(GetScanLine(y)), fWidth, f);
            fFull = Value == 1.0;
            break;
        }
        case ie48RGB: {
            const TRGB C = TColor2TRGB(TColor(v));
            const TRGB48 P{std::uint16_t(C.r * 257), std::uint16_t(C.g * 257), std::uint16_t(C.b * 257)};
            for (int y = 0; y < fHeight; ++y) std::fill_n(static_cast<TRGB48*>(GetScanLine(y)), fWidth, P);
            fFull = C.r == 255 && C.g == 255 && C.b == 255;
            break;
        }
        case ie32RGB: {
            const TRGB C = TColor2TRGB(TColor(v));
            const TRGBA P{C.b, C.g, C.r, 255};
            for (int y = 0; y < fHeight; ++y) std::fill_n(static_cast<TRGBA*>(GetScanLine(y)), fWidth, P);
            fFull = C.r == 255 && C.g == 255 && C.b == 255;
            break;
        }
        default:
            std::memset(fMemory, int(v & 0xFF), Block);
            break;
    }
}

void TIEBitmap::CopyRowsFrom(const TIEBitmap& Src) {
    if (IsEmpty() || Src.IsEmpty()) return;
    const int H = std::min(fHeight, Src.fHeight);
    const std::int64_t N = std::min(fRowLen, Src.fRowLen);
    if (fRowLen == Src.fRowLen && fHeight == Src.fHeight && fOrigin == Src.fOrigin) {
        std::memcpy(fMemory, Src.fMemory, std::size_t(fRowLen) * std::size_t(fHeight));
        return;
    }
    for (int y = 0; y < H; ++y) std::memcpy(GetScanLine(y), Src.GetScanLine(y), std::size_t(N));
}

void TIEBitmap::Assign(const TIEBaseBitmap& Source) {
    const auto* Src = dynamic_cast<const TIEBitmap*>(&Source);
    if (!Src || Src == this) return;
    fBitAlignment = Src->fBitAlignment;
    fFullReallocate = true;
    FreeImage(true);
    if (Src->IsEmpty()) {
        fPixelFormat = Src->fPixelFormat;
        fBitCount = Src->fBitCount;
        fChannelCount = Src->fChannelCount;
        fFullReallocate = true;
    } else if (Allocate(Src->fWidth, Src->fHeight, Src->fPixelFormat)) {
        const TIEBitmapOrigin Keep = fOrigin;
        fOrigin = Src->fOrigin;
        CopyRowsFrom(*Src);
        fOrigin = Keep;
    }
    fFull = Src->fFull;
    if (!fIsAlpha) {
        if (Src->fAlphaChannel) {
            AlphaChannel()->Assign(*Src->fAlphaChannel);
        } else {
            fAlphaChannel.reset();
        }
    }
    Src->CopyPaletteTo(*this);
    fDefaultDitherMethod = Src->fDefaultDitherMethod;
    fOrigin = Src->fOrigin;
    fFullReallocate = true;
}

void TIEBitmap::AssignImage(const TIEBaseBitmap& Source) {
    const auto* Src = dynamic_cast<const TIEBitmap*>(&Source);
    if (!Src || Src == this) return;
    std::unique_ptr<TIEBitmap> KeepAlpha = std::move(fAlphaChannel);
    fBitAlignment = Src->fBitAlignment;
    fFullReallocate = true;
    FreeImage(true);
    if (!Src->IsEmpty() && Allocate(Src->fWidth, Src->fHeight, Src->fPixelFormat)) {
        const TIEBitmapOrigin Keep = fOrigin;
        fOrigin = Src->fOrigin;
        CopyRowsFrom(*Src);
        fOrigin = Keep;
    }
    fAlphaChannel = std::move(KeepAlpha);
    Src->CopyPaletteTo(*this);
    fDefaultDitherMethod = Src->fDefaultDitherMethod;
    fOrigin = Src->fOrigin;
    fFull = false;
    fFullReallocate = true;
}

void TIEBitmap::Assign(const TBitmap& Source) { CopyFromTBitmap(Source); }

void TIEBitmap::CopyFromTBitmap(const TBitmap& Source) {
    const TIEBitmap& Src = Source.Image();
    if (&Src == this) return;
    if (fLocation == ieTBitmap) {
        // The platform object takes the colour pixels; this bitmap's alpha, palette and Full stay.
        std::unique_ptr<TIEBitmap> KeepAlpha = std::move(fAlphaChannel);
        std::unique_ptr<TRGB[]> KeepPalette = std::move(fRGBPalette);
        const int KeepPaletteLen = fRGBPaletteLen;
        const std::uint32_t KeepUsed = fPaletteUsed;
        const bool KeepFull = fFull;
        TIEPixelFormat F = Src.PixelFormat();
        if (F != ie1g && F != ie24RGB && F != ie32RGB) F = ie24RGB;
        fFullReallocate = true;
        if (!Src.IsEmpty() && Allocate(Src.Width(), Src.Height(), F)) {
            if (F == Src.PixelFormat()) {
                CopyRowsFrom(Src);
            } else {
                for (int y = 0; y < fHeight; ++y) RowToRGB(Src, y, ScanLineRGB(y));
            }
        } else {
            FreeImage(false);
        }
        fAlphaChannel = std::move(KeepAlpha);
        fRGBPalette = std::move(KeepPalette);
        fRGBPaletteLen = KeepPaletteLen;
        fPaletteUsed = KeepUsed;
        fFull = KeepFull;
        fFullReallocate = true;
        return;
    }
    TIEPixelFormat F = Src.PixelFormat();
    if (F == ie8g) F = ie8p;  // an 8-bit platform bitmap always has a palette (a gray ramp here)
    fFullReallocate = true;
    if (Src.IsEmpty() || !Allocate(Src.Width(), Src.Height(), F)) {
        FreeImage(true);
        fFull = false;
        return;
    }
    CopyRowsFrom(Src);
    if (F == ie8p) {
        if (Src.PixelFormat() == ie8p) {
            Src.CopyPaletteTo(*this);
        } else {
            for (int i = 0; i < 256; ++i) fRGBPalette[i] = TRGB{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
            fPaletteUsed = 256;
        }
    }
    fFull = false;
}

void TIEBitmap::Resize(int NewWidth, int NewHeight, double FillValue, std::uint8_t NewAlpha) {
    if (NewWidth == fWidth && NewHeight == fHeight) return;
    if (NewWidth <= 0 || NewHeight <= 0) {
        FreeImage(true);
        return;
    }
    TIEBitmap Old;
    const TIEPixelFormat F = fPixelFormat == ienull ? ie24RGB : fPixelFormat;
    std::unique_ptr<TIEBitmap> OldAlpha = std::move(fAlphaChannel);
    MoveRowsTo(Old);
    if (!Allocate(NewWidth, NewHeight, F)) return;
    if (Old.fRGBPalette) {
        fRGBPalette = std::move(Old.fRGBPalette);
        fRGBPaletteLen = Old.fRGBPaletteLen;
        fPaletteUsed = Old.fPaletteUsed;
    }
    Fill(FillValue);
    if (!Old.IsEmpty()) {
        const int H = std::min(fHeight, Old.fHeight);
        const std::int64_t Bytes = (std::int64_t(std::min(fWidth, Old.fWidth)) * fBitCount) / 8;
        const int RestBits = (std::min(fWidth, Old.fWidth) * fBitCount) % 8;
        for (int y = 0; y < H; ++y) {
            std::uint8_t* D = ScanLine8(y);
            const std::uint8_t* S = Old.ScanLine8(y);
            std::memcpy(D, S, std::size_t(Bytes));
            if (RestBits) {
                const std::uint8_t Mask = std::uint8_t(0xFF << (8 - RestBits));
                D[Bytes] = std::uint8_t((S[Bytes] & Mask) | (D[Bytes] & ~Mask));
            }
        }
    }
    fFull = false;
    if (OldAlpha && !fIsAlpha) {
        OldAlpha->Resize(NewWidth, NewHeight, NewAlpha, 0);
        fAlphaChannel = std::move(OldAlpha);
        fAlphaChannel->fFull = false;
    }
}

void TIEBitmap::MoveRowsTo(TIEBitmap& Old) {
    // The rows change hands without being copied; this bitmap is left empty.
    std::swap(Old.fMemory, fMemory);
    std::swap(Old.fMemoryBlock, fMemoryBlock);
    Old.fWidth = fWidth;
    Old.fHeight = fHeight;
    Old.fRowLen = fRowLen;
    Old.fPixelFormat = fPixelFormat;
    Old.fBitCount = fBitCount;
    Old.fOrigin = fOrigin;
    Old.fRGBPalette = std::move(fRGBPalette);
    Old.fRGBPaletteLen = fRGBPaletteLen;
    Old.fPaletteUsed = fPaletteUsed;
    fRGBPaletteLen = 0;
    fWidth = fHeight = 0;
    fRowLen = 0;
    fFullReallocate = true;
}

void TIEBitmap::ConvertTo(TIEPixelFormat Target) {
    TIEBitmap Old;
    std::unique_ptr<TIEBitmap> Alpha = std::move(fAlphaChannel);
    const int W = fWidth, H = fHeight;
    MoveRowsTo(Old);
    if (!Allocate(W, H, Target)) {
        fAlphaChannel = std::move(Alpha);
        return;
    }
    fAlphaChannel = std::move(Alpha);
    const TIEPixelFormat From = Old.fPixelFormat;
    std::vector<TRGB> Tmp(static_cast<std::size_t>(W));

    if (Target == ie1g) {
        std::memset(fMemory, 0, std::size_t(fRowLen) * std::size_t(H));
        if (From == ie1g) {
            CopyRowsFrom(Old);
        } else if (fDefaultDitherMethod == ieOrdered) {
            for (int y = 0; y < H; ++y) {
                RowToRGB(Old, y, Tmp.data());
                std::uint8_t* D = ScanLine8(y);
                for (int x = 0; x < W; ++x)
                    if ((Gray(Tmp[x].r, Tmp[x].g, Tmp[x].b) >> 2) > kBayer8[y & 7][x & 7]) D[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
            }
        } else {
            // Automatic threshold: the gray level of the image's mean colour, means taken row by row.
            std::int64_t TR = 0, TG = 0, TB = 0;
            for (int y = 0; y < H; ++y) {
                RowToRGB(Old, y, Tmp.data());
                std::int64_t SR = 0, SG = 0, SB = 0;
                for (int x = 0; x < W; ++x) {
                    SR += Tmp[x].r;
                    SG += Tmp[x].g;
                    SB += Tmp[x].b;
                }
                TR += SR / W;
                TG += SG / W;
                TB += SB / W;
            }
            const int T = Gray(int(TR / H), int(TG / H), int(TB / H));
            for (int y = 0; y < H; ++y) {
                RowToRGB(Old, y, Tmp.data());
                std::uint8_t* D = ScanLine8(y);
                for (int x = 0; x < W; ++x)
                    if (Gray(Tmp[x].r, Tmp[x].g, Tmp[x].b) >= T) D[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
            }
        }
        return;
    }

    if (Target == ie8p) {
        fPaletteUsed = 256;
        if (From == ie1g) {
            fRGBPalette[0] = TRGB{0, 0, 0};
            fRGBPalette[1] = TRGB{255, 255, 255};
            for (int i = 2; i < 256; ++i) fRGBPalette[i] = TRGB{};
            fPaletteUsed = 2;
            for (int y = 0; y < H; ++y) {
                const std::uint8_t* S = Old.ScanLine8(y);
                std::uint8_t* D = ScanLine8(y);
                for (int x = 0; x < W; ++x) D[x] = (S[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
            }
            return;
        }
        if (From == ie8g || From == ie16g) {
            for (int i = 0; i < 256; ++i) fRGBPalette[i] = TRGB{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
            for (int y = 0; y < H; ++y) {
                RowToRGB(Old, y, Tmp.data());
                std::uint8_t* D = ScanLine8(y);
                for (int x = 0; x < W; ++x) D[x] = Tmp[x].r;
            }
            return;
        }
        // A 3-3-2 palette: every colour maps without a search.
        for (int i = 0; i < 256; ++i)
            fRGBPalette[i] = TRGB{std::uint8_t((i & 3) * 255 / 3), std::uint8_t(((i >> 2) & 7) * 255 / 7),
                                  std::uint8_t(((i >> 5) & 7) * 255 / 7)};
        for (int y = 0; y < H; ++y) {
            RowToRGB(Old, y, Tmp.data());
            std::uint8_t* D = ScanLine8(y);
            for (int x = 0; x < W; ++x)
                D[x] = std::uint8_t(((Tmp[x].r * 7 + 127) / 255) << 5 | ((Tmp[x].g * 7 + 127) / 255) << 2 |
                                    ((Tmp[x].b * 3 + 127) / 255));
        }
        return;
    }

    if (Target == ie8g && From == ie16g) {
        for (int y = 0; y < H; ++y) {
            const auto* S = static_cast<const std::uint16_t*>(Old.GetScanLine(y));
            std::uint8_t* D = ScanLine8(y);
            for (int x = 0; x < W; ++x) D[x] = std::uint8_t(S[x] >> 8);
        }
        return;
    }
    if (Target == ie16g && From == ie8g) {
        for (int y = 0; y < H; ++y) {
            const std::uint8_t* S = Old.ScanLine8(y);
            auto* D = static_cast<std::uint16_t*>(GetScanLine(y));
            for (int x = 0; x < W; ++x) D[x] = std::uint16_t(S[x] * 257);
        }
        return;
    }
    for (int y = 0; y < H; ++y) {
        if (Target == ie24RGB) {
            RowToRGB(Old, y, ScanLineRGB(y));
        } else {
            RowToRGB(Old, y, Tmp.data());
            RGBToRow(Tmp.data(), W, Target, ScanLine8(y));
        }
    }
}

void TIEBitmap::SetPixelFormat(TIEPixelFormat Value) {
    if (Value == fPixelFormat) return;
    if (IsEmpty() || Value == ienull) {
        if (Value == ienull) FreeImage(true);
        fPixelFormat = Value;
        fBitCount = IEBitCount(Value);
        fChannelCount = IEChannelCount(Value);
        fFullReallocate = true;
        return;
    }
    if (fLocation == ieTBitmap && Value == ie16g) Value = ie8g;
    if (Value == fPixelFormat) return;
    const bool KeepFull = fFull;
    ConvertTo(Value);
    fFull = fIsAlpha ? false : KeepFull;
}

// ---------------------------------------------------------------------------------------------
// Alpha channel

TIEBitmap* TIEBitmap::AlphaChannel() {
    if (fIsAlpha) return nullptr;
    if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
    return fAlphaChannel.get();
}

void TIEBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
    if (fIsAlpha || !fAlphaChannel) return;
    if (Merge && fPixelFormat == ie24RGB && fAlphaChannel->Width() == fWidth && fAlphaChannel->Height() == fHeight) {
        const TRGB Bg = TColor2TRGB(BackgroundColor);
        for (int y = 0; y < fHeight; ++y) {
            TRGB* P = ScanLineRGB(y);
            const std::uint8_t* A = fAlphaChannel->ScanLine8(y);
            for (int x = 0; x < fWidth; ++x) {
                const std::int64_t a = std::int64_t(A[x]) << 10;
                // bg + ((p - bg) * (a << 10)) >> 18, the shift rounding towards minus infinity
                P[x].r = std::uint8_t(Bg.r + (((std::int64_t(P[x].r) - Bg.r) * a) >> 18));
                P[x].g = std::uint8_t(Bg.g + (((std::int64_t(P[x].g) - Bg.g) * a) >> 18));
                P[x].b = std::uint8_t(Bg.b + (((std::int64_t(P[x].b) - Bg.b) * a) >> 18));
            }
        }
    }
    fAlphaChannel.reset();
}

void TIEBitmap::SyncFull() {
    fFull = true;
    if (IsEmpty()) return;
    const std::size_t Bytes = std::size_t((std::int64_t(fWidth) * fBitCount + 7) / 8);
    for (int y = 0; y < fHeight; ++y) {
        const std::uint8_t* P = ScanLine8(y);
        for (std::size_t i = 0; i < Bytes; ++i)
            if (P[i] != 255) {
                fFull = false;
                return;
            }
    }
}

void TIEBitmap::CopyToTIEMask(TIEMask& Dest) const {
    int Bits;
    if (fPixelFormat == ie8g) Bits = 8;
    else if (fPixelFormat == ie1g) Bits = 1;
    else return;
    Dest.AllocateBits(fWidth, fHeight, Bits);
    if (!IsEmpty()) {
        const std::size_t N = std::size_t(std::min(Dest.Rowlen, fRowLen));
        for (int y = 0; y < fHeight; ++y) std::memcpy(Dest.GetScanLine(y), GetScanLine(y), N);
    }
    Dest.Full = fFull;
}

void TIEBitmap::CopyFromTIEMask(const TIEMask* Source) {
    if (!Source) {
        Fill(255);
        return;
    }
    TIEPixelFormat F;
    if (Source->BitsPerPixel == 8) F = ie8g;
    else if (Source->BitsPerPixel == 1) F = ie1g;
    else return;
    if (!Allocate(Source->Width, Source->Height, F)) return;
    auto& Src = const_cast<TIEMask&>(*Source);
    const std::size_t N = std::size_t(std::min(Src.Rowlen, fRowLen));
    for (int y = 0; y < fHeight; ++y) std::memcpy(GetScanLine(y), Src.GetScanLine(y), N);
    fFull = Source->Full;
}
