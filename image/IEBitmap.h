#pragma once
// The raster image of the imaging layer: size, pixel format, rows, a palette for ie8p and an
// optional owned ie8g alpha channel.
#include <cstdint>
#include <memory>

#include "image/IEColor.h"

class TIEMask;
class TBitmap;

enum TIEPixelFormat : std::uint8_t {
    ienull = 0,
    ie1g = 1,
    ie8p = 2,
    ie8g = 3,
    ie16g = 4,
    ie24RGB = 5,
    ie32f = 6,
    ieCMYK = 7,
    ie48RGB = 8,
    ieCIELab = 9,
    ie32RGB = 10,
};

/// Bits per pixel and channels of a format.
int IEBitCount(TIEPixelFormat Format);
int IEChannelCount(TIEPixelFormat Format);

enum TIELocation : std::uint8_t { ieMemory = 0, ieFile = 1, ieTBitmap = 2 };
enum TIEBitmapOrigin : std::uint8_t { ieboBOTTOMLEFT = 0, ieboTOPLEFT = 1 };
enum TIEDitherMethod : std::uint8_t { ieOrdered = 0, ieThreshold = 1, ieDithering = 2 };
enum TIEDataAccessItem : unsigned { iedRead = 1u << 0, iedWrite = 1u << 1 };
using TIEDataAccess = unsigned;

/// Set of pixel formats (bit i = format i).
using TIEPixelFormatSet = std::uint32_t;
constexpr TIEPixelFormatSet IEPixelFormatBit(TIEPixelFormat F) { return TIEPixelFormatSet(1) << F; }

/// The abstract base of bitmaps; its operations are those every bitmap offers.
class TIEBaseBitmap {
public:
    virtual ~TIEBaseBitmap() = default;
    virtual void* GetScanLine(int Row) = 0;
    virtual int GetBitCount() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetWidth() const = 0;
    virtual void SetWidth(int Value) = 0;
    virtual void SetHeight(int Value) = 0;
    virtual TIEPixelFormat GetPixelFormat() const = 0;
    virtual std::int64_t GetRowLen() const = 0;
    virtual TRGB* GetPaletteBuffer() = 0;
    virtual TRGB GetPalette(int Index) const = 0;
    virtual void SetPalette(int Index, TRGB Value) = 0;
    virtual int GetPaletteLen() const = 0;
    virtual std::uint32_t GetPaletteUsed() const = 0;
    virtual void SetPaletteUsed(std::uint32_t Value) = 0;
    virtual bool Allocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) = 0;
    virtual void Assign(const TIEBaseBitmap& Source) = 0;
    virtual void AssignImage(const TIEBaseBitmap& Source) = 0;
    virtual void CopyPaletteTo(TIEBaseBitmap& Dest) const = 0;

    TIEDataAccess Access = iedRead | iedWrite;
};

class TIEBitmap : public TIEBaseBitmap {
public:
    TIEBitmap();
    TIEBitmap(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat);
    /// An alpha channel: ie8g, filled with 255 and Full.
    static std::unique_ptr<TIEBitmap> CreateAsAlphaChannel(int ImageWidth, int ImageHeight, TIELocation ImageLocation);
    TIEBitmap(const TIEBitmap&) = delete;
    TIEBitmap& operator=(const TIEBitmap&) = delete;
    ~TIEBitmap() override;

    // Storage
    /// Reserves rows for the size and format. Returns true at once, keeping pixels, palette and
    /// alpha, when nothing changes; false (bitmap left 0 x 0) on bad arguments or no storage.
    bool Allocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) override;
    void FreeImage(bool freeAlpha);
    bool IsEmpty() const { return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0; }

    // Rows and pixels
    /// First byte of row Row (0 = top).
    void* GetScanLine(int Row) override;
    const void* GetScanLine(int Row) const { return const_cast<TIEBitmap*>(this)->GetScanLine(Row); }
    std::uint8_t* ScanLine8(int Row) { return static_cast<std::uint8_t*>(GetScanLine(Row)); }
    const std::uint8_t* ScanLine8(int Row) const { return static_cast<const std::uint8_t*>(GetScanLine(Row)); }
    TRGB* ScanLineRGB(int Row) { return static_cast<TRGB*>(GetScanLine(Row)); }
    const TRGB* ScanLineRGB(int Row) const { return static_cast<const TRGB*>(GetScanLine(Row)); }

    bool GetPixels_ie1g(int x, int y) const;
    void SetPixels_ie1g(int x, int y, bool Value);
    std::uint8_t GetPixels_ie8(int x, int y) const;
    void SetPixels_ie8(int x, int y, std::uint8_t Value);
    TRGB GetPixels_ie24RGB(int x, int y) const;
    TRGB* GetPPixels_ie24RGB(int x, int y);
    void SetPixels_ie24RGB(int x, int y, TRGB Value);
    std::uint8_t GetAlpha(int x, int y);
    void SetAlpha(int x, int y, std::uint8_t Value);

    // Palette
    TRGB* GetPaletteBuffer() override { return fRGBPalette.get(); }
    const TRGB* GetPaletteBuffer() const { return fRGBPalette.get(); }
    TRGB GetPalette(int Index) const override;
    void SetPalette(int Index, TRGB Value) override;
    int GetPaletteLen() const override { return fRGBPaletteLen; }
    std::uint32_t GetPaletteUsed() const override { return fPaletteUsed; }
    void SetPaletteUsed(std::uint32_t Value) override { fPaletteUsed = Value; }
    void CopyPaletteTo(TIEBaseBitmap& Dest) const override;

    // Whole image
    /// Sets every pixel; Value is read per format (a TColor for ie24RGB).
    void Fill(double Value);
    /// Converts the pixels in place; the alpha channel stays.
    void SetPixelFormat(TIEPixelFormat Value);
    /// An independent copy of Source: pixels, format, alpha channel (or none), palette.
    void Assign(const TIEBaseBitmap& Source) override;
    /// True when this bitmap is all of what Assign(Source) makes: Source's size, and an alpha
    /// channel of its size exactly when Source has one. Assign gives up quietly when the
    /// storage cannot be had; a copy that must be whole is checked with this.
    bool IsWholeCopyOf(const TIEBitmap& Source) const;
    /// As Assign, but this bitmap's own alpha channel stays in place; Full becomes false.
    void AssignImage(const TIEBaseBitmap& Source) override;
    /// Hands this bitmap's pixels (rows, palette, alpha channel and flags) to Dest, which then
    /// holds what Assign would have copied into it, and leaves this one empty: no row is copied.
    /// A Dest on the platform bitmap (ieTBitmap) takes 16-bit grey as Assign does, as a copy.
    void MoveTo(TIEBitmap& Dest);
    /// Takes the colour pixels of a platform bitmap (see TBitmap).
    void Assign(const TBitmap& Source);
    void CopyFromTBitmap(const TBitmap& Source);
    /// Resizes the canvas, content anchored top-left; new pixels get FillValue (a TColor for
    /// ie24RGB, a byte for 8-bit formats) and the alpha channel, when present, NewAlpha.
    void Resize(int NewWidth, int NewHeight, double FillValue, std::uint8_t NewAlpha);

    // Alpha channel
    /// The alpha channel, created 255-filled on first read; null on an alpha channel itself.
    /// Throws std::bad_alloc (the bitmap left without one) when the storage for it cannot be had.
    TIEBitmap* AlphaChannel();
    TIEBitmap* AlphaChannelOpt() const { return fAlphaChannel.get(); }
    bool HasAlphaChannel() const { return fAlphaChannel != nullptr; }
    /// Frees the alpha channel; with Merge on ie24RGB first blends the colours towards BackgroundColor.
    void RemoveAlphaChannel(bool Merge = false, TColor BackgroundColor = 0);
    void SyncFull();
    void CopyToTIEMask(TIEMask& Dest) const;
    /// Takes the mask's size and bits; throws std::bad_alloc (the bitmap left empty) when their
    /// storage cannot be had.
    void CopyFromTIEMask(const TIEMask* Source);

    // The platform bitmap object holding this bitmap's colour pixels (Location ieTBitmap), or null.
    TBitmap* VclBitmap() const { return fVclBitmap.get(); }

    // Properties
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    TIEPixelFormat PixelFormat() const { return fPixelFormat; }
    std::int64_t RowLen() const { return fRowLen; }
    int BitCount() const { return fBitCount; }
    int ChannelCount() const { return fChannelCount; }
    std::uint32_t PaletteUsed() const { return fPaletteUsed; }
    int PaletteLength() const { return fRGBPaletteLen; }
    bool Full() const { return fFull; }
    void SetFull(bool Value) { fFull = Value; }
    bool IsAlpha() const { return fIsAlpha; }
    TIELocation Location() const { return fLocation; }
    void SetLocation(TIELocation Value);
    TIEBitmapOrigin Origin() const { return fOrigin; }
    void SetOrigin(TIEBitmapOrigin Value) { fOrigin = Value; }
    int BitAlignment() const { return fBitAlignment; }
    void SetBitAlignment(int Value) { fBitAlignment = Value; }
    TIEDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
    void SetDefaultDitherMethod(TIEDitherMethod Value) { fDefaultDitherMethod = Value; }
    /// Byte size above which rows would go to a file; the global DefMinFileSize when set.
    std::int64_t MinFileSize() const { return fMinFileSize; }
    void SetMinFileSize(std::int64_t Value) { fMinFileSize = Value; }

    // Base-class slots
    int GetBitCount() const override { return fBitCount; }
    int GetHeight() const override { return fHeight; }
    int GetWidth() const override { return fWidth; }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    TIEPixelFormat GetPixelFormat() const override { return fPixelFormat; }
    std::int64_t GetRowLen() const override { return fRowLen; }

    /// Row length for a width, bit count and alignment (bits).
    static std::int64_t CalcRowLen(int Width, int BitCount, int BitAlignment = 32);

private:
    void CopyRowsFrom(const TIEBitmap& Src);
    void MoveRowsTo(TIEBitmap& Old);
    void ConvertTo(TIEPixelFormat Target);
    void ReleaseRows();

    int fWidth = 0, fHeight = 0;
    TIEPixelFormat fPixelFormat = ienull;
    int fBitCount = 0, fChannelCount = 0;
    std::int64_t fRowLen = 0;
    int fBitAlignment = 32;
    std::uint8_t* fMemory = nullptr;     // first byte of the 64-aligned row block
    std::uint8_t* fMemoryBlock = nullptr; // what the allocator returned
    std::size_t fBlockBytes = 0;          // its size, for giving it back
    std::unique_ptr<TRGB[]> fRGBPalette;
    int fRGBPaletteLen = 0;
    std::uint32_t fPaletteUsed = 256;
    std::unique_ptr<TIEBitmap> fAlphaChannel;
    bool fIsAlpha = false;
    bool fFull = false;
    TIELocation fLocation = ieFile;
    TIEBitmapOrigin fOrigin = ieboBOTTOMLEFT;
    TIEDitherMethod fDefaultDitherMethod = ieThreshold;
    std::int64_t fMinFileSize = -1;
    bool fFullReallocate = true;
    std::unique_ptr<TBitmap> fVclBitmap;
    friend class TBitmap;
};

/// The platform bitmap object: a view of the colour pixels of a TIEBitmap stored in the
/// ieTBitmap location. It never carries alpha. Owned by its TIEBitmap.
class TBitmap {
public:
    explicit TBitmap(TIEBitmap& Owner) : fOwner(&Owner) {}
    int Width() const { return fOwner->Width(); }
    int Height() const { return fOwner->Height(); }
    /// Bits per pixel of the platform format (1, 8, 24 or 32; 0 when empty).
    int BitsPerPixel() const { return fOwner->BitCount(); }
    const void* ScanLine(int Row) const { return fOwner->GetScanLine(Row); }
    const TIEBitmap& Image() const { return *fOwner; }

private:
    TIEBitmap* fOwner;
};
