/*
 * Keeps a raster image as rows in one 64-byte aligned block, and creates, fills, copies, moves and
 * resizes it along with its palette and separate alpha bitmap. Allocate is where new rows come
 * from; Assign, AssignImage, Resize and the mask import call it and then write the pixels. Pixel
 * access goes through GetScanLine, which applies fOrigin, so code working by row number does not
 * depend on storage order. Two flags carry state between calls: fFull marks pixels known to be all
 * at maximum, and fFullReallocate makes the next Allocate build fresh storage.
 */
#include "image/IEBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/IEGlobalSettings.h"
#include "image/IEMask.h"
#include "image/IEPixel.h"
#include "platform/ProcessMemory.h"

// The table is indexed by the enum value, so its order must follow TIEPixelFormat, and the bound
// must move if a format is added after ie32RGB. ienull gives 0, which IsEmpty counts as no image.
int IEBitCount(TIEPixelFormat Format) {
    static constexpr int kBits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
    return Format <= ie32RGB ? kBits[Format] : 0;
}

// Indexed the same way as the table in IEBitCount. Channels do not follow from depth: ie32f has 32
// bits in one channel, ieCMYK 32 bits in four.
int IEChannelCount(TIEPixelFormat Format) {
    static constexpr int kChannels[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
    return Format <= ie32RGB ? kChannels[Format] : 0;
}

namespace {

// A global setting of zero or more wins. A negative one means about ten elevenths of physical
// memory, or 32 MiB when the memory size is not known.
std::int64_t DefaultMinFileSize() {
    const TIEGlobalSettings& S = IEGlobalSettings();
    if (S.DefMinFileSize >= 0) return S.DefMinFileSize;
    const std::int64_t Phys = TIEGlobalSettings::PhysicalMemory();
    if (Phys > 0) return static_cast<std::int64_t>(static_cast<double>(Phys) / 1.1);
    return 33554432;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and storage

TIEBitmap::TIEBitmap() { fMinFileSize = DefaultMinFileSize(); }

// A failed Allocate is not reported here: the object is then an empty 0 x 0 bitmap, which the
// caller can detect with IsEmpty.
TIEBitmap::TIEBitmap(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) : TIEBitmap() {
    Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
}

// Fill sets Full as well as the pixels. When Allocate fails, Fill does nothing and an empty bitmap
// is returned, which AlphaChannel checks for.
std::unique_ptr<TIEBitmap> TIEBitmap::CreateAsAlphaChannel(int ImageWidth, int ImageHeight, TIELocation ImageLocation) {
    auto A = std::make_unique<TIEBitmap>();
    A->fIsAlpha = true;
    // Allocate keeps an ieTBitmap location as it is, so the alpha bitmap has to leave it before
    // allocating.
    A->fLocation = ImageLocation == ieTBitmap ? ieMemory : ImageLocation;
    A->Allocate(ImageWidth, ImageHeight, ie8g);
    A->Fill(255);
    return A;
}

TIEBitmap::~TIEBitmap() { ReleaseRows(); }

// Rounds the row up to whole alignment units and returns bytes. Ten pixels of 24 bits are 240
// bits; with 32-bit alignment that is 8 units, so 32 bytes, the last 2 of them padding.
std::int64_t TIEBitmap::CalcRowLen(int Width, int BitCount, int BitAlignment) {
    if (BitAlignment <= 0) BitAlignment = 32;
    return ((std::int64_t(Width) * BitCount + BitAlignment - 1) / BitAlignment) * (BitAlignment / 8);
}

// The block is given back by the pointer and size the allocator returned, not by fMemory, which
// may lie up to 63 bytes further in. Clearing the fields keeps a later call, such as the
// destructor's, from releasing it twice.
void TIEBitmap::ReleaseRows() {
    IEFreeBlock(fMemoryBlock, fBlockBytes);
    fMemoryBlock = nullptr;
    fBlockBytes = 0;
    fMemory = nullptr;
}

// Format, bit count and location survive, so Resize can later rebuild an image of the same format
// from an empty bitmap.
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
    // The shortcut needs live rows and no pending fFullReallocate. It leaves the pixels alone but
    // still clears Full, so a caller that knows better sets the flag afterwards, as
    // CopyFromTIEMask does.
    if (!fFullReallocate && ImageWidth == fWidth && ImageHeight == fHeight && ImagePixelFormat == fPixelFormat &&
        fMemory) {
        fFull = false;
        return true;
    }
    // Everything old goes before the arguments are checked, so a refused call leaves the bitmap
    // empty. The alpha channel goes too: callers that want to keep it move it out first.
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
    // Also catches an alignment below 8 bits, for which CalcRowLen returns a row length of 0.
    if (Size <= 0) return false;
    if (Size > IEGlobalSettings().MaxBitmapBytes) {
        IENoteStorageShortfall();
        return false;
    }
    if (fLocation == ieTBitmap) {
        const std::int64_t Phys = TIEGlobalSettings::PhysicalMemory();
        if (Phys > 0 && Size > Phys) return false;
    }
    std::size_t BlockBytes = 0;
    // Rounding the start up to 64 uses at most 63 of the 128 extra bytes, so at least 65 remain
    // behind the last row.
    auto* Block = static_cast<std::uint8_t*>(IEAllocateBlock(static_cast<std::size_t>(Size + 128), BlockBytes));
    if (!Block) {
        IENoteStorageShortfall();
        return false;
    }
    // The palette is obtained before any field is set. If it fails, only the local block has to be
    // returned and the bitmap stays consistently empty.
    std::unique_ptr<TRGB[]> Palette;
    if (ImagePixelFormat == ie8p) {
        Palette.reset(new (std::nothrow) TRGB[256]);
        if (!Palette) {
            IENoteStorageShortfall();
            IEFreeBlock(Block, BlockBytes);
            return false;
        }
    }
    fMemoryBlock = Block;
    fBlockBytes = BlockBytes;
    // Rounds up to the next multiple of 64: a block at an address ending in 0x10 gets its first
    // row at 0x40, one already aligned stays put.
    fMemory = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(Block) + 63) & ~std::uintptr_t(63));
    fRGBPalette = std::move(Palette);
    fRGBPaletteLen = fRGBPalette ? 256 : 0;
    fWidth = ImageWidth;
    fHeight = ImageHeight;
    fPixelFormat = ImagePixelFormat;
    fBitCount = Bits;
    fChannelCount = IEChannelCount(ImagePixelFormat);
    fRowLen = RowLen;
    // The location is a label chosen by size; the rows sit in the allocated block in either case.
    if (fLocation != ieTBitmap) fLocation = Size <= fMinFileSize ? ieMemory : ieFile;
    return true;
}

// Added columns become 0 in the image and 255, opaque, in an existing alpha channel.
void TIEBitmap::SetWidth(int Value) {
    if (Value != fWidth) Resize(Value, fHeight, 0, 255);
}

void TIEBitmap::SetHeight(int Value) {
    if (Value != fHeight) Resize(fWidth, Value, 0, 255);
}

// ---------------------------------------------------------------------------------------------
// Rows and pixels

void* TIEBitmap::GetScanLine(int Row) {
    // Row 0 is the top. With four rows stored bottom first, row 0 lies at offset 3 * fRowLen; for
    // a top-left origin the row is flipped here and again below, which gives offset 0. The row
    // number is not checked.
    if (fOrigin == ieboTOPLEFT) Row = fHeight - 1 - Row;
    return fMemory + std::int64_t(fHeight - 1 - Row) * fRowLen;
}

bool TIEBitmap::GetPixels_ie1g(int x, int y) const { return IEGetBit(ScanLine8(y), x); }

void TIEBitmap::SetPixels_ie1g(int x, int y, bool Value) {
    IESetBit(ScanLine8(y), x, Value);
    // The setters can only clear Full. Writing the last missing maximum value does not set it
    // again; SyncFull does that by scanning.
    if (!Value) fFull = false;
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

// Reading alpha from an image without a channel creates one filled with 255, so this can allocate
// and can throw std::bad_alloc.
std::uint8_t TIEBitmap::GetAlpha(int x, int y) {
    if (fIsAlpha) return GetPixels_ie8(x, y);
    return AlphaChannel()->GetPixels_ie8(x, y);
}

void TIEBitmap::SetAlpha(int x, int y, std::uint8_t Value) {
    if (fIsAlpha) {
        SetPixels_ie8(x, y, Value);
        return;
    }
    // SetPixels_ie8 clears the channel's own Full flag; the image's flag is a separate one and is
    // cleared below.
    AlphaChannel()->SetPixels_ie8(x, y, Value);
    if (Value != 255) fFull = false;
}

// ---------------------------------------------------------------------------------------------
// Palette

TRGB TIEBitmap::GetPalette(int Index) const {
    // The length is 0 without a palette, so this test also keeps the null pointer from being read.
    if (Index < 0 || Index >= fRGBPaletteLen) return TRGB{};
    return fRGBPalette[Index];
}

void TIEBitmap::SetPalette(int Index, TRGB Value) {
    if (Index < 0 || Index >= fRGBPaletteLen) return;
    fRGBPalette[Index] = Value;
}

// A destination that is not a TIEBitmap, or is this one, is left alone. A source without a palette
// removes the destination's, so the two agree afterwards.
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
    // The value is cut to an integer for the integer formats; ie32f below uses the unrounded
    // Value, where 1.0 is the maximum.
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
            // The first row is built pixel by pixel and then serves as the pattern for the others;
            // only fWidth * 3 bytes are copied, so row padding is not touched.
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
            // Multiplying by 257 spreads 0..255 over the full 16 bits: 255 becomes 65535.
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
    // Equal row length, height and origin mean an identical layout, so one copy does it. Otherwise
    // rows are matched by number, which also turns the order round between different origins.
    if (fRowLen == Src.fRowLen && fHeight == Src.fHeight && fOrigin == Src.fOrigin) {
        std::memcpy(fMemory, Src.fMemory, std::size_t(fRowLen) * std::size_t(fHeight));
        return;
    }
    for (int y = 0; y < H; ++y) std::memcpy(GetScanLine(y), Src.GetScanLine(y), std::size_t(N));
}

void TIEBitmap::Assign(const TIEBaseBitmap& Source) {
    const auto* Src = dynamic_cast<const TIEBitmap*>(&Source);
    if (!Src || Src == this) return;
    // Set before Allocate, which derives the row length from it; equal alignment is what lets
    // CopyRowsFrom copy the block at once.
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
        // The source's origin is taken for the copy so that both layouts match and no row has to
        // be looked up separately.
        fOrigin = Src->fOrigin;
        CopyRowsFrom(*Src);
        fOrigin = Keep;
    }
    fFull = Src->fFull;
    if (!fIsAlpha) {
        if (Src->fAlphaChannel) {
            // Made empty and copied into: a copy that cannot be had whole is left to
            // IsWholeCopyOf to tell.
            fAlphaChannel = std::make_unique<TIEBitmap>();
            fAlphaChannel->fIsAlpha = true;
            fAlphaChannel->fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
            fAlphaChannel->Assign(*Src->fAlphaChannel);
        } else {
            fAlphaChannel.reset();
        }
    }
    Src->CopyPaletteTo(*this);
    fDefaultDitherMethod = Src->fDefaultDitherMethod;
    fOrigin = Src->fOrigin;
    fFullReallocate = true;
}

void TIEBitmap::MoveTo(TIEBitmap& Dest) {
    if (&Dest == this) return;
    // The platform bitmap views its owner's rows; only 16-bit grey is not one of its formats.
    if ((Dest.fLocation == ieTBitmap && fPixelFormat == ie16g) || Dest.fIsAlpha != fIsAlpha) {
        // Here a hand-over is not possible, so the pixels are copied and this bitmap is emptied
        // afterwards, giving callers the same end state.
        Dest.Assign(*this);
        FreeImage(true);
        return;
    }
    // The palette count as Assign leaves it.
    const std::uint32_t Used = fRGBPalette ? fPaletteUsed : Dest.fRGBPalette ? 256 : Dest.fPaletteUsed;
    // Used is worked out before this line because it looks at Dest's palette, which is freed here,
    // and at this bitmap's, which MoveRowsTo takes away.
    Dest.FreeImage(true);
    MoveRowsTo(Dest);
    // MoveRowsTo has just written this bitmap's own count into Dest, so the computed one must come
    // after it.
    Dest.fPaletteUsed = Used;
    Dest.fChannelCount = fChannelCount;
    Dest.fBitAlignment = fBitAlignment;
    Dest.fFull = fFull;
    Dest.fDefaultDitherMethod = fDefaultDitherMethod;
    Dest.fAlphaChannel = std::move(fAlphaChannel);
    Dest.fFullReallocate = true;
    FreeImage(true);
}

bool TIEBitmap::IsWholeCopyOf(const TIEBitmap& Source) const {
    const auto SameSize = [](const TIEBitmap& A, const TIEBitmap& B) {
        return A.fWidth == B.fWidth && A.fHeight == B.fHeight && A.IsEmpty() == B.IsEmpty();
    };
    const TIEBitmap* Alpha = Source.fAlphaChannel.get();
    const TIEBitmap* Mine = fAlphaChannel.get();
    // Only sizes and the presence of an alpha channel are compared, not pixels: it detects a
    // failed allocation, not different content.
    return SameSize(*this, Source) && (Alpha == nullptr) == (Mine == nullptr) && (!Alpha || SameSize(*Mine, *Alpha));
}

void TIEBitmap::AssignImage(const TIEBaseBitmap& Source) {
    const auto* Src = dynamic_cast<const TIEBitmap*>(&Source);
    if (!Src || Src == this) return;
    // Taken out first, since both FreeImage(true) and Allocate would destroy it. It is put back
    // below unchanged, even when the new image has another size.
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

void TIEBitmap::Resize(int NewWidth, int NewHeight, double FillValue, std::uint8_t NewAlpha) {
    if (NewWidth == fWidth && NewHeight == fHeight) return;
    if (NewWidth <= 0 || NewHeight <= 0) {
        FreeImage(true);
        return;
    }
    TIEBitmap Old;
    const TIEPixelFormat F = fPixelFormat == ienull ? ie24RGB : fPixelFormat;
    // Held aside because Allocate frees any alpha channel still attached. If Allocate fails, the
    // old rows and this channel are released on return.
    std::unique_ptr<TIEBitmap> OldAlpha = std::move(fAlphaChannel);
    MoveRowsTo(Old);
    if (!Allocate(NewWidth, NewHeight, F)) return;
    // Allocate gave an ie8p image a new palette; the old one replaces it so that the kept indices
    // still mean the same colours.
    if (Old.fRGBPalette) {
        fRGBPalette = std::move(Old.fRGBPalette);
        fRGBPaletteLen = Old.fRGBPaletteLen;
        fPaletteUsed = Old.fPaletteUsed;
    }
    Fill(FillValue);
    if (!Old.IsEmpty()) {
        const int H = std::min(fHeight, Old.fHeight);
        // Whole bytes are copied first and leftover bits separately. Thirteen pixels of 1 bit give
        // Bytes 1 and RestBits 5.
        const std::int64_t Bytes = (std::int64_t(std::min(fWidth, Old.fWidth)) * fBitCount) / 8;
        const int RestBits = (std::min(fWidth, Old.fWidth) * fBitCount) % 8;
        for (int y = 0; y < H; ++y) {
            std::uint8_t* D = ScanLine8(y);
            const std::uint8_t* S = Old.ScanLine8(y);
            std::memcpy(D, S, std::size_t(Bytes));
            if (RestBits) {
                // For RestBits 5 the mask is 0xF8: the five high bits, the leftmost pixels, come
                // from the old row and the three low bits keep the fill value.
                const std::uint8_t Mask = std::uint8_t(0xFF << (8 - RestBits));
                D[Bytes] = std::uint8_t((S[Bytes] & Mask) | (D[Bytes] & ~Mask));
            }
        }
    }
    fFull = false;
    if (OldAlpha && !fIsAlpha) {
        // For the channel itself NewAlpha is the pixel fill; its last argument goes unused, since
        // an alpha bitmap has no alpha of its own.
        OldAlpha->Resize(NewWidth, NewHeight, NewAlpha, 0);
        fAlphaChannel = std::move(OldAlpha);
        fAlphaChannel->fFull = false;
    }
}

void TIEBitmap::MoveRowsTo(TIEBitmap& Old) {
    // The rows change hands without being copied; this bitmap is left empty.
    std::swap(Old.fMemory, fMemory);
    std::swap(Old.fMemoryBlock, fMemoryBlock);
    std::swap(Old.fBlockBytes, fBlockBytes);
    // Channel count, alignment, alpha channel, Full and location are not transferred; MoveTo sets
    // those it needs. This bitmap's fPixelFormat also stays as it was.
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

// ---------------------------------------------------------------------------------------------
// Alpha channel

TIEBitmap* TIEBitmap::AlphaChannel() {
    if (fIsAlpha) return nullptr;
    if (!fAlphaChannel) {
        // An empty image gets an empty channel without an exception; the throw is for an image
        // with pixels whose channel could not be allocated.
        std::unique_ptr<TIEBitmap> Made = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
        // An alpha channel smaller than its image would be read past its end.
        if (!IsEmpty() && Made->IsEmpty()) throw std::bad_alloc();
        fAlphaChannel = std::move(Made);
    }
    return fAlphaChannel.get();
}

void TIEBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
    if (fIsAlpha || !fAlphaChannel) return;
    // Without Merge, or when format or sizes do not fit, the colours stay as they are and the
    // channel is just dropped.
    if (Merge && fPixelFormat == ie24RGB && fAlphaChannel->Width() == fWidth && fAlphaChannel->Height() == fHeight) {
        const TRGB Bg = TColor2TRGB(BackgroundColor);
        for (int y = 0; y < fHeight; ++y) {
            TRGB* P = ScanLineRGB(y);
            const std::uint8_t* A = fAlphaChannel->ScanLine8(y);
            for (int x = 0; x < fWidth; ++x) {
                // The shifts by 10 and 18 together divide by 256. Colour 100 over background 200
                // with alpha 128 gives 200 + (-100 * 128 / 256) = 150.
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
    // Counts pixel bytes without alignment padding, whose content is not defined by the pixels:
    // ten 24-bit pixels check 30 bytes of a 32-byte row.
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

// Masks are 8 or 1 bit deep, so for other formats Dest is left untouched.
void TIEBitmap::CopyToTIEMask(TIEMask& Dest) const {
    int Bits;
    if (fPixelFormat == ie8g) Bits = 8;
    else if (fPixelFormat == ie1g) Bits = 1;
    else return;
    Dest.AllocateBits(fWidth, fHeight, Bits);
    if (!IsEmpty()) {
        // The two sides may pad their rows differently; the shorter length stays inside both.
        const std::size_t N = std::size_t(std::min(Dest.Rowlen, fRowLen));
        for (int y = 0; y < fHeight; ++y) std::memcpy(Dest.GetScanLine(y), GetScanLine(y), N);
    }
    Dest.Full = fFull;
}

void TIEBitmap::CopyFromTIEMask(const TIEMask* Source) {
    if (!Source) {
        // No mask means everything is selected: the bitmap keeps its size and format and is filled
        // with 255.
        Fill(255);
        return;
    }
    TIEPixelFormat F;
    if (Source->BitsPerPixel == 8) F = ie8g;
    else if (Source->BitsPerPixel == 1) F = ie1g;
    else return;
    if (!Allocate(Source->Width, Source->Height, F)) {
        // No alpha channel of its image's size: never one that is read past its end.
        if (Source->Width > 0 && Source->Height > 0) throw std::bad_alloc();
        return;
    }
    auto& Src = const_cast<TIEMask&>(*Source);
    const std::size_t N = std::size_t(std::min(Src.Rowlen, fRowLen));
    for (int y = 0; y < fHeight; ++y) std::memcpy(GetScanLine(y), Src.GetScanLine(y), N);
    // Has to follow Allocate, which clears the flag.
    fFull = Source->Full;
}
