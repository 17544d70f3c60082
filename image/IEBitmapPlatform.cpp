// The glue between a bitmap and the platform bitmap object that views its colour pixels
// (the ieTBitmap location).
#include <memory>

#include "image/IEBitmap.h"
#include "image/IEBitmapConvert.h"
#include "image/IEPixel.h"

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
                for (int y = 0; y < fHeight; ++y) IERowToRGB(Src, y, ScanLineRGB(y));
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
            for (int i = 0; i < 256; ++i) fRGBPalette[i] = IEGrayRGB(std::uint8_t(i));
            fPaletteUsed = 256;
        }
    }
    fFull = false;
}
