#include "png/PNGReader.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/IEGlobalSettings.h"
#include "image/IEPixel.h"

namespace {

struct TReadContext {
    TStream* Stream = nullptr;
    bool* Aborting = nullptr;
    png_infop* Info = nullptr;     // the info structure, once it exists
    std::int64_t StreamBytes = 0;  // bytes from the start position to the end of the stream
};

// Ancillary chunks and decompressed text stay below this; so do libpng's small allocations.
constexpr std::size_t kChunkMax = 8u << 20;

// libpng reserves a chunk's whole declared length before it reads the chunk, and the length is
// whatever the file says (up to 2 GiB), so a few bytes could claim gigabytes. No single block
// may exceed what the data or the image can need: a chunk no longer than the stream, or one row
// of the widest pixels libpng decodes (8 bytes) with its padding.
png_voidp PNGMallocFn(png_structp Png, png_alloc_size_t Size) {
    const auto* Ctx = static_cast<const TReadContext*>(png_get_mem_ptr(Png));
    const png_uint_32 W = Ctx->Info && *Ctx->Info ? png_get_image_width(Png, *Ctx->Info) : 0;
    const std::uint64_t RowBound = (std::uint64_t(W) + 8) * 8 + 64;
    if (Size > kChunkMax && Size > std::uint64_t(std::max<std::int64_t>(Ctx->StreamBytes, 0)) && Size > RowBound)
        return nullptr;
    return std::malloc(Size);
}

void PNGFreeFn(png_structp, png_voidp Block) { std::free(Block); }

// libpng is C: nothing may unwind through its frames. Errors set Aborting and leave libpng by
// longjmp to the setjmp in DecodePNG.
[[noreturn]] void PNGErrorFn(png_structp Png, png_const_charp) {
    *static_cast<TReadContext*>(png_get_error_ptr(Png))->Aborting = true;
    png_longjmp(Png, 1);
}

void PNGWarningFn(png_structp, png_const_charp) {}

// A short stream is a libpng error; the try block has ended (and holds nothing) before
// png_error jumps over this frame.
void PNGReadFn(png_structp Png, png_bytep Data, size_t Length) {
    auto* Ctx = static_cast<TReadContext*>(png_get_io_ptr(Png));
    bool Short = false;
    try {
        std::size_t Done = 0;
        while (Done < Length) {
            const std::int64_t N = Ctx->Stream->Read(Data + Done, std::int64_t(Length - Done));
            if (N <= 0) break;
            Done += std::size_t(N);
        }
        Short = Done != Length;
    } catch (...) {
        Short = true;
    }
    if (Short) png_error(Png, "unexpected end of stream");
}

struct TPNGReadPair {  // created together, destroyed together
    png_structp fPng = nullptr;
    png_infop fInfo = nullptr;
    TPNGReadPair() = default;
    TPNGReadPair(const TPNGReadPair&) = delete;
    TPNGReadPair& operator=(const TPNGReadPair&) = delete;
    ~TPNGReadPair() {
        if (fPng) png_destroy_read_struct(&fPng, fInfo ? &fInfo : nullptr, nullptr);
    }
};

enum TRowMode { rmDirect, rmRGBA, rmIndexed1 };

// What the header and the transforms make of the rows libpng delivers.
struct TPNGLayout {
    png_uint_32 W = 0, H = 0;
    int Depth = 0, ColorType = 0;
    bool Native = false;      // 8/16-bit grey and indices kept as they are
    bool Interlaced = false;
    int Passes = 1;
    TIEPixelFormat Format = ie24RGB;
    TRowMode Mode = rmDirect;
    std::size_t RowBytes = 0;  // of one row as libpng delivers it
    TIEBitmap* Alpha = nullptr;  // the bitmap's alpha channel, for RGBA rows
    TRGB Entry0, Entry1;       // the two colours of 1-bit indexed rows
};

// The state of one read. It lives in ReadPNGStream's frame, above DecodePNG's setjmp, so a jump
// out of libpng leaves all of it to the ordinary destructors.
struct TReadJob {
    TReadContext Ctx;
    TPNGReadPair Pair;
    TIEBitmap* Bitmap = nullptr;
    TIOParamsVals* Params = nullptr;
    TProgressRec* Progress = nullptr;
    bool Preview = false;
    TPNGLayout Layout;
    std::vector<png_byte> Buffer;  // RGBA rows or packed 1-bit index rows
};

// round(Ppm / 100 * 2.54) = round(Ppm * 127 / 5000), halves to the even neighbour, exactly.
int PpmToDpi(png_uint_32 Ppm) {
    const std::uint64_t n = std::uint64_t(Ppm) * 127;
    std::uint64_t q = n / 5000;
    const std::uint64_t r = n % 5000;
    if (r > 2500 || (r == 2500 && (q & 1))) ++q;
    return int(q);
}

std::uint8_t BackgroundSample(png_uint_16 v, int BitDepth) { return std::uint8_t(BitDepth == 16 ? v >> 8 : v & 0xFF); }

void StoreText(TIOParamsVals& Params, png_textp Text, int NumText) {
    Params.PNG_TextKeys.clear();
    Params.PNG_TextValues.clear();
    for (int i = 0; i < NumText; ++i) {
        Params.PNG_TextKeys.emplace_back(Text[i].key ? Text[i].key : "");
        Params.PNG_TextValues.emplace_back(Text[i].text ? Text[i].text : "");
    }
}

void StorePalette(TIOParamsVals& Params, png_colorp Plte, int Count) {
    TRGB Map[256];
    Count = std::clamp(Count, 0, 256);
    for (int i = 0; i < Count; ++i) Map[i] = CreateRGB(Plte[i].red, Plte[i].green, Plte[i].blue);
    Params.SetColorMap(Map, Count);
}

void StoreHeader(TIOParamsVals& Params, int Width, int Height, int BitDepth, int ColorType, png_uint_32 PpmX,
                 png_uint_32 PpmY, bool Interlaced) {
    Params.SetImageCount(1);
    Params.Width = Params.OriginalWidth = Width;
    Params.Height = Params.OriginalHeight = Height;
    Params.BitsPerSample = BitDepth;
    switch (ColorType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: Params.SamplesPerPixel = 2; break;
        case PNG_COLOR_TYPE_RGB: Params.SamplesPerPixel = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: Params.SamplesPerPixel = 4; break;
        default: Params.SamplesPerPixel = 1; break;
    }
    const int DpiX = PpmToDpi(PpmX), DpiY = PpmToDpi(PpmY);
    Params.SetDpiX(DpiX ? DpiX : IEGlobalSettings().DefaultDPIX);
    Params.SetDpiY(DpiY ? DpiY : IEGlobalSettings().DefaultDPIY);
    Params.FreeColorMap();
    Params.PNG_Interlaced = Interlaced;
}

// Sizes of what the decode will reserve, checked before anything is reserved.
bool FitsStorage(std::int64_t Bytes) { return Bytes >= 0 && Bytes <= IEGlobalSettings().MaxBitmapBytes; }

// Counts a row and reports its percentage when it differs from the last one of this pass
// (Last -1: none yet). The percentage is Done * 100 / Total in integers, so the last row gives 100
// where the double per1 can fall just short of it.
void ReportRow(TProgressRec& P, std::int64_t& Done, std::int64_t Total, int& Last) {
    P.val = int(std::min<std::int64_t>(++Done, INT32_MAX));
    if (!P.fOnProgress) return;
    const int p = int(Done * 100 / Total);
    if (p == Last) return;
    Last = p;
    P.fOnProgress(P.Sender, p);
}

// Refuses the datastream: it is marked unreadable and the decode stops.
bool Refuse(TReadJob& J) {
    *J.Ctx.Aborting = true;
    return false;
}

// Limits, the read callback and the chunks up to the first image data.
void StartRead(TReadJob& J) {
    png_structp Png = J.Pair.fPng;
    // The widest image any bitmap could hold: one row of 1-bit pixels within the storage limit.
    const std::int64_t MaxDim = std::clamp<std::int64_t>(IEGlobalSettings().MaxBitmapBytes * 8, 1, 0x7FFFFFFF);
    png_set_user_limits(Png, png_uint_32(MaxDim), png_uint_32(MaxDim));
    png_set_chunk_cache_max(Png, 1000);
    png_set_chunk_malloc_max(Png, kChunkMax);
    png_set_read_fn(Png, &J.Ctx, PNGReadFn);
    png_read_info(Png, J.Pair.fInfo);
}

// IHDR, the text and the background colour; false when the width is refused.
bool ReadHeader(TReadJob& J) {
    png_structp Png = J.Pair.fPng;
    png_infop Info = J.Pair.fInfo;
    TPNGLayout& L = J.Layout;
    int Interlace = 0, Compression = 0, Filter = 0;
    png_get_IHDR(Png, Info, &L.W, &L.H, &L.Depth, &L.ColorType, &Interlace, &Compression, &Filter);

    png_textp Text = nullptr;
    int NumText = 0;
    png_get_text(Png, Info, &Text, &NumText);
    StoreText(*J.Params, Text, NumText);
    png_color_16p Bk = nullptr;
    const int d = L.Depth;
    if (png_get_bKGD(Png, Info, &Bk) && Bk)
        J.Params->PNG_Background = CreateRGB(BackgroundSample(Bk->red, d), BackgroundSample(Bk->green, d),
                                             BackgroundSample(Bk->blue, d));

    // libpng reserves rows of up to 8 bytes a pixel while it decodes; refuse widths whose rows
    // could not be stored before it does.
    return FitsStorage(std::int64_t(L.W) * 8) || Refuse(J);
}

// The transforms that turn every colour type into the rows the bitmap stores: 8-bit BGR (with
// RGBA rows when there is alpha), 1-bit rows as they are, or, natively, 8/16-bit grey and indices.
void SetTransforms(TReadJob& J) {
    png_structp Png = J.Pair.fPng;
    TPNGLayout& L = J.Layout;
    const int d = L.Depth, t = L.ColorType;
    L.Native = J.Params->IsNativePixelFormat && (d == 8 || d == 16) &&
               (t == PNG_COLOR_TYPE_GRAY || t == PNG_COLOR_TYPE_PALETTE);
    if (L.Native) {
        if (d == 16) png_set_swap(Png);
    } else {
        if ((t == PNG_COLOR_TYPE_PALETTE && d > 1 && d <= 8) || (t == PNG_COLOR_TYPE_GRAY && d > 1 && d < 8))
            png_set_expand(Png);
        if (d == 16) png_set_strip_16(Png);
        if (d > 1 && d < 8) png_set_packing(Png);
        if ((t == PNG_COLOR_TYPE_GRAY || t == PNG_COLOR_TYPE_GRAY_ALPHA) && d > 1) png_set_gray_to_rgb(Png);
        if (d > 1) {
            png_set_bgr(Png);
            png_set_tRNS_to_alpha(Png);
        }
    }
    L.Passes = png_set_interlace_handling(Png);
    png_read_update_info(Png, J.Pair.fInfo);
}

// The header, resolution and palette into the parameters.
void StoreInfo(TReadJob& J) {
    png_structp Png = J.Pair.fPng;
    png_infop Info = J.Pair.fInfo;
    TPNGLayout& L = J.Layout;
    const png_uint_32 PpmX = png_get_x_pixels_per_meter(Png, Info), PpmY = png_get_y_pixels_per_meter(Png, Info);
    png_colorp Plte = nullptr;
    int NumPlte = 0;
    if (L.ColorType == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(Png, Info, &Plte, &NumPlte);
    L.Interlaced = png_get_interlace_type(Png, Info) != PNG_INTERLACE_NONE;
    StoreHeader(*J.Params, int(L.W), int(L.H), L.Depth, L.ColorType, PpmX, PpmY, L.Interlaced);
    if (Plte) StorePalette(*J.Params, Plte, NumPlte);
}

// The bitmap format and how rows reach it; false when libpng's rows would not match it.
bool ChooseRowMode(TReadJob& J) {
    TPNGLayout& L = J.Layout;
    const int d = L.Depth, t = L.ColorType;
    const int Channels = png_get_channels(J.Pair.fPng, J.Pair.fInfo);
    L.RowBytes = png_get_rowbytes(J.Pair.fPng, J.Pair.fInfo);
    std::size_t WantRowBytes = std::size_t(L.W) * 3;
    if (d == 1 && t != PNG_COLOR_TYPE_PALETTE) {
        L.Format = ie1g;
        WantRowBytes = (std::size_t(L.W) + 7) / 8;
    } else if (d == 1) {
        L.Mode = rmIndexed1;
        WantRowBytes = (std::size_t(L.W) + 7) / 8;
    } else if (L.Native) {
        L.Format = t == PNG_COLOR_TYPE_PALETTE ? ie8p : d == 8 ? ie8g : ie16g;
        WantRowBytes = std::size_t(L.W) * std::size_t(d / 8);
    } else if (Channels == 4) {
        L.Mode = rmRGBA;
        WantRowBytes = std::size_t(L.W) * 4;
    }
    // Every row goes into memory sized for the target format; anything else libpng would produce
    // is refused here rather than written past a row.
    const int WantChannels = L.Mode == rmRGBA ? 4 : L.Mode == rmDirect && L.Format == ie24RGB ? 3 : 1;
    return (L.RowBytes == WantRowBytes && Channels == WantChannels) || Refuse(J);
}

// The alpha channel of the bitmap at its full size, not Full; null when it cannot be had.
TIEBitmap* FullSizeAlpha(TIEBitmap& B) {
    TIEBitmap* Alpha = B.AlphaChannel();
    if (!Alpha || Alpha->Width() != B.Width() || Alpha->Height() != B.Height()) return nullptr;
    Alpha->SetFull(false);
    return Alpha;
}

// The rows of one 1-bit indexed row in the buffer (interlaced rows keep their own).
std::size_t IndexedRowBytes(png_uint_32 W) { return std::size_t(W) / 8 + 1; }

// The bitmap, its palette and alpha channel, and the row buffer; false when any is refused.
bool AllocateRows(TReadJob& J) {
    TPNGLayout& L = J.Layout;
    const std::int64_t BufferRows = L.Interlaced ? std::int64_t(L.H) : 1;
    const std::int64_t BufferBytes = L.Mode == rmRGBA       ? std::int64_t(L.W) * 4 * BufferRows
                                     : L.Mode == rmIndexed1 ? std::int64_t(IndexedRowBytes(L.W)) * BufferRows
                                                            : 0;
    const std::int64_t BitmapBytes = TIEBitmap::CalcRowLen(int(L.W), IEBitCount(L.Format)) * std::int64_t(L.H);
    const bool NeedsAlpha = L.Mode == rmRGBA || (L.Native && L.ColorType == PNG_COLOR_TYPE_PALETTE);
    const std::int64_t AlphaBytes = NeedsAlpha ? TIEBitmap::CalcRowLen(int(L.W), 8) * std::int64_t(L.H) : 0;
    if (!FitsStorage(BufferBytes) || !FitsStorage(BitmapBytes) || !FitsStorage(AlphaBytes)) return Refuse(J);

    TIEBitmap& B = *J.Bitmap;
    const TIOParamsVals& Params = *J.Params;
    if (!B.Allocate(int(L.W), int(L.H), L.Format) || B.Width() != int(L.W) || B.Height() != int(L.H) ||
        B.PixelFormat() != L.Format)
        return Refuse(J);
    if (L.Format == ie8p) {
        B.SetPaletteUsed(1u << L.Depth);
        for (int i = 0; i < std::min(Params.ColorMapCount, B.GetPaletteLen()); ++i) B.SetPalette(i, Params.ColorMap()[i]);
    }
    if (L.Mode == rmRGBA && !(L.Alpha = FullSizeAlpha(B))) return Refuse(J);
    J.Buffer.assign(std::size_t(BufferBytes), 0);
    // Only the palette's own entries are read; a missing one shows as black.
    L.Entry0 = Params.ColorMapCount > 0 ? Params.ColorMap()[0] : TRGB{};
    L.Entry1 = Params.ColorMapCount > 1 ? Params.ColorMap()[1] : TRGB{};
    return true;
}

// Reads row y of the current pass into the bitmap (and its alpha channel).
void ReadRow(TReadJob& J, png_uint_32 y) {
    const TPNGLayout& L = J.Layout;
    png_structp Png = J.Pair.fPng;
    TIEBitmap& B = *J.Bitmap;
    switch (L.Mode) {
        case rmDirect: png_read_row(Png, B.ScanLine8(int(y)), nullptr); break;
        case rmRGBA: {
            png_bytep Src = J.Buffer.data() + (L.Interlaced ? L.RowBytes * y : 0);
            png_read_row(Png, Src, nullptr);
            std::uint8_t* Dst = B.ScanLine8(int(y));
            std::uint8_t* A = L.Alpha->ScanLine8(int(y));
            for (png_uint_32 x = 0; x < L.W; ++x, Src += 4, Dst += 3) {
                Dst[0] = Src[0];
                Dst[1] = Src[1];
                Dst[2] = Src[2];
                A[x] = Src[3];
            }
            break;
        }
        case rmIndexed1: {
            png_bytep Src = J.Buffer.data() + (L.Interlaced ? IndexedRowBytes(L.W) * y : 0);
            png_read_row(Png, Src, nullptr);
            TRGB* Dst = B.ScanLineRGB(int(y));
            for (png_uint_32 x = 0; x < L.W; ++x) Dst[x] = IEGetBit(Src, int(x)) ? L.Entry1 : L.Entry0;
            break;
        }
    }
}

// Every row of every pass, with progress; stops at an abort.
void ReadRows(TReadJob& J) {
    const TPNGLayout& L = J.Layout;
    TProgressRec& P = *J.Progress;
    const bool& Aborting = *J.Ctx.Aborting;
    const std::int64_t Total = std::int64_t(L.H) * L.Passes;
    std::int64_t Done = 0;
    P.per1 = 100.0 / double(Total);
    P.val = 0;
    for (int Pass = 0; Pass < L.Passes && !Aborting; ++Pass) {
        int Last = -1;
        for (png_uint_32 y = 0; y < L.H && !Aborting; ++y) {
            ReadRow(J, y);
            ReportRow(P, Done, Total, Last);
        }
    }
}

// A native indexed image's tRNS entries become its alpha channel.
void StorePaletteAlpha(TReadJob& J) {
    const TPNGLayout& L = J.Layout;
    png_bytep Trans = nullptr;
    int NumTrans = 0;
    if (!L.Native || L.ColorType != PNG_COLOR_TYPE_PALETTE ||
        !png_get_tRNS(J.Pair.fPng, J.Pair.fInfo, &Trans, &NumTrans, nullptr) || !Trans || NumTrans <= 0)
        return;
    TIEBitmap& B = *J.Bitmap;
    TIEBitmap* Alpha = FullSizeAlpha(B);
    if (!Alpha) {
        Refuse(J);
        return;
    }
    for (png_uint_32 y = 0; y < L.H; ++y) {
        const std::uint8_t* Src = B.ScanLine8(int(y));
        std::uint8_t* A = Alpha->ScanLine8(int(y));
        for (png_uint_32 x = 0; x < L.W; ++x) A[x] = Src[x] < NumTrans ? Trans[Src[x]] : 255;
    }
}

// Drives libpng for one datastream; false when libpng failed (Aborting is then set). The steps
// keep their state in the job, outside this frame; none of them holds an object with a
// destructor while libpng runs, so a jump back to the setjmp here skips no cleanup.
bool DecodePNG(TReadJob& J) {
    if (setjmp(png_jmpbuf(J.Pair.fPng))) return false;
    StartRead(J);
    if (!ReadHeader(J)) return true;
    SetTransforms(J);
    StoreInfo(J);
    if (J.Preview || !ChooseRowMode(J) || !AllocateRows(J)) return true;
    ReadRows(J);
    if (!*J.Ctx.Aborting) png_read_end(J.Pair.fPng, J.Pair.fInfo);
    StorePaletteAlpha(J);
    return true;
}

}  // namespace

void ReadPNGStream(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview) {
    bool LocalAbort = false;
    TReadJob J;
    J.Ctx.Stream = &Stream;
    J.Ctx.Aborting = Progress.Aborting ? Progress.Aborting : &LocalAbort;
    J.Ctx.Info = &J.Pair.fInfo;
    J.Bitmap = &Bitmap;
    J.Params = &Params;
    J.Progress = &Progress;
    J.Preview = Preview;
    try {
        J.Ctx.StreamBytes = Stream.Size() - Stream.Position();
        J.Pair.fPng = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &J.Ctx, PNGErrorFn, PNGWarningFn, &J.Ctx,
                                               PNGMallocFn, PNGFreeFn);
        if (J.Pair.fPng) J.Pair.fInfo = png_create_info_struct(J.Pair.fPng);
        if (!J.Pair.fPng || !J.Pair.fInfo || !DecodePNG(J)) *J.Ctx.Aborting = true;
    } catch (...) {
        // A progress hook or an allocation that threw: the read counts as failed.
        *J.Ctx.Aborting = true;
    }
}

bool IsPNGStream(TStream& Stream) {
    png_byte Sig[8]{};
    const std::int64_t N = Stream.Read(Sig, 8);
    if (N > 0) Stream.Seek(-N, soCurrent);
    return N >= 4 && png_sig_cmp(Sig, 0, 4) == 0;
}
