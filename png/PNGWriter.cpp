#include "png/PNGWriter.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/IEBitmapConvert.h"
#include "image/IEErrors.h"
#include "image/IEGlobalSettings.h"
#include "image/IEPixel.h"
#include "image/IERowsSSSE3.h"
#include "png/ColorQuantizer.h"
#include "png/ExactPalette.h"
#include "platform/HelperThreads.h"
#include "png/ImageDeflate.h"
#include "platform/ThreadLocal.h"

namespace {

const char* const kCreateError = "Error on creating PNG";

struct TWriteContext {
    TStream* Stream = nullptr;
    bool* Aborting = nullptr;
    char Message[256] = "";  // libpng's reason for its error, if it gave one
};

// libpng is C: nothing may unwind through its frames, so errors leave it by longjmp to the
// setjmp in EncodePNG and become an exception only there. The reason is kept without allocating.
[[noreturn]] void PNGErrorFn(png_structp Png, png_const_charp Message) {
    auto* Ctx = static_cast<TWriteContext*>(png_get_error_ptr(Png));
    if (Ctx && Message) std::snprintf(Ctx->Message, sizeof Ctx->Message, "%s", Message);
    png_longjmp(Png, 1);
}

// The error for libpng's reason: its memory failures ("Out of Memory", zlib's "insufficient
// memory") as such, anything else with the reason in the text.
[[noreturn]] void ThrowLibpngError(const char* Message) {
    std::string Lower(Message);
    std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::string Text = *Message ? std::string(kCreateError) + ": " + Message : std::string(kCreateError);
    if (Lower.find("memory") != std::string::npos) throw EGraphicOutOfMemory(Text);
    throw EInvalidGraphic(Text);
}

void PNGWarningFn(png_structp, png_const_charp) {}

// A stream that takes fewer bytes stops the write through Aborting; libpng itself carries on
// as if the bytes had gone, and the row loop leaves at the next row.
void PNGWriteFn(png_structp Png, png_bytep Data, size_t Length) {
    auto* Ctx = static_cast<TWriteContext*>(png_get_io_ptr(Png));
    std::int64_t Done = -1;
    try {
        Done = Ctx->Stream->Write(Data, std::int64_t(Length));
    } catch (...) {
        Done = -1;
    }
    if (Done != std::int64_t(Length)) *Ctx->Aborting = true;
}

void PNGFlushFn(png_structp) {}

struct TPNGWritePair {  // created together, destroyed together
    png_structp fPng = nullptr;
    png_infop fInfo = nullptr;
    TPNGWritePair() = default;
    TPNGWritePair(const TPNGWritePair&) = delete;
    TPNGWritePair& operator=(const TPNGWritePair&) = delete;
    ~TPNGWritePair() {
        if (fPng) png_destroy_write_struct(&fPng, fInfo ? &fInfo : nullptr);
    }
};

// Everything the encoder needs, made before libpng runs; EncodePNG only reads it (apart from the
// buffers' bytes), so nothing here is touched between the setjmp and a jump back to it.
struct TWriteJob {
    TWriteContext Ctx;
    TPNGWritePair Pair;
    TProgressRec* Progress = nullptr;
    const TIEBitmap* Source = nullptr;    // the caller's bitmap or Copy
    std::unique_ptr<TIEBitmap> Copy;
    std::unique_ptr<TColorQuantizer> Quantizer;
    std::unique_ptr<TExactPalette> Exact;  // the compact indexed form's palette
    bool CompactDiffers = false;          // the compact form is another than the request's own
    bool CompactTrial = true;             // and the request's own form is to be tried beside it
    TIEMask* Mask = nullptr;              // set only when the output carries the mask
    int Width = 0, Height = 0;
    int ColorType = PNG_COLOR_TYPE_RGB;
    int BitDepth = 8;
    bool Interlaced = false;
    int FilterMask = -1;                  // -1: libpng's default
    int Compression = 5;
    TDeflateMethod Method;                // the image data's deflate when the writer does it itself
    png_color Palette[256]{};
    int PaletteCount = 0;
    png_byte Trans[256]{};
    int TransCount = 0;
    png_color_16 Background{};
    bool HasBackground = true;
    png_uint_32 PpmX = 0, PpmY = 0;
    std::vector<std::string> TextStore;   // 8-bit copies the entries point into
    std::vector<png_text> Texts;
    std::vector<png_byte> Row;            // a row in the file's order, for libpng
    bool MaskByPixel = false;             // the mask's rows cannot be used as they are
    std::vector<std::uint8_t> MaskRow;    // then one of them, read pixel by pixel
    TTaskRunner* Pieces = nullptr;        // where the pieces of a large image may go
};

// round(Value / 100), halves to the even neighbour.
int RoundHundredth(int Value) {
    int q = Value / 100;
    const int r = Value % 100;
    if (r > 50 || (r == 50 && (q & 1))) ++q;
    return q;
}

// Pixels per metre for a resolution: round(Dpi * 100 / 2.54) = round(Dpi * 5000 / 127), halves
// to even, computed exactly.
png_uint_32 DpiToPpm(int Dpi) {
    if (Dpi <= 0) return 0;
    const std::int64_t n = std::int64_t(Dpi) * 5000;
    std::int64_t q = n / 127;
    const std::int64_t r2 = (n % 127) * 2;
    if (r2 > 127 || (r2 == 127 && (q & 1))) ++q;
    return png_uint_32(std::min<std::int64_t>(q, 0x7FFFFFFF));
}

bool IsWorkFormat(TIEPixelFormat F) { return F == ie24RGB || F == ie8p || F == ie8g || F == ie16g; }

TRGB PixelColor(const TIEBitmap& B, const std::uint8_t* Row, int x) {
    switch (B.PixelFormat()) {
        case ie24RGB: return reinterpret_cast<const TRGB*>(Row)[x];
        case ie8p: return B.GetPalette(Row[x]);
        case ie8g: return IEGrayRGB(Row[x]);
        case ie16g: {
            std::uint16_t v;
            std::memcpy(&v, Row + 2 * x, 2);
            return IEGrayRGB(std::uint8_t(v >> 8));
        }
        default: return TRGB{};
    }
}

// The writer's own converted copy. Unlike IEConvertedCopy it drops the alpha channel (the writer
// takes transparency from the mask it is given, not from the bitmap), keeps the copy in memory
// and turns a failure into the writer's error.
std::unique_ptr<TIEBitmap> ConvertedCopy(const TIEBitmap& Bitmap, TIEPixelFormat Format) {
    auto Copy = std::make_unique<TIEBitmap>();
    Copy->SetLocation(ieMemory);
    Copy->Assign(Bitmap);
    Copy->RemoveAlphaChannel();
    Copy->SetPixelFormat(Format);
    if (Copy->Width() != Bitmap.Width() || Copy->Height() != Bitmap.Height() || Copy->PixelFormat() != Format)
        throw EGraphicOutOfMemory(kCreateError);
    return Copy;
}

// The 1-bit source: two colours split by gray level, anything else by the bitmap's threshold conversion.
std::unique_ptr<TIEBitmap> MakeOneBit(const TIEBitmap& Bitmap) {
    std::unique_ptr<TIEBitmap> Work;
    const TIEBitmap* Src = &Bitmap;
    if (!IsWorkFormat(Bitmap.PixelFormat())) {
        Work = ConvertedCopy(Bitmap, ie24RGB);
        Src = Work.get();
    }
    const int W = Src->Width(), H = Src->Height();
    TRGB Seen[2]{};
    int Distinct = 0;
    for (int y = 0; y < H && Distinct <= 2; ++y) {
        const std::uint8_t* Row = Src->ScanLine8(y);
        for (int x = 0; x < W; ++x) {
            const TRGB C = PixelColor(*Src, Row, x);
            if (Distinct >= 1 && C == Seen[0]) continue;
            if (Distinct >= 2 && C == Seen[1]) continue;
            if (Distinct == 2) {
                Distinct = 3;
                break;
            }
            Seen[Distinct++] = C;
        }
    }
    if (Distinct != 2) return ConvertedCopy(Bitmap, ie1g);

    // The lighter colour is white; on equal gray levels the larger 24-bit value is.
    const int G0 = RoundHundredth(IEGraySum(Seen[0])), G1 = RoundHundredth(IEGraySum(Seen[1]));
    const TRGB White = (G0 > G1 || (G0 == G1 && TRGB2Int(Seen[0]) > TRGB2Int(Seen[1]))) ? Seen[0] : Seen[1];
    auto Copy = std::make_unique<TIEBitmap>();
    Copy->SetLocation(ieMemory);
    if (!Copy->Allocate(W, H, ie1g)) throw EGraphicOutOfMemory(kCreateError);
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* Row = Src->ScanLine8(y);
        std::uint8_t* Out = Copy->ScanLine8(y);
        std::memset(Out, 0, std::size_t(Copy->RowLen()));
        for (int x = 0; x < W; ++x)
            if (PixelColor(*Src, Row, x) == White) IESetBit(Out, x, true);
    }
    return Copy;
}

// libpng trims a keyword's bad characters itself (with a warning), but a keyword left empty by
// that is an error that would fail the whole write; such pairs are left out instead.
bool KeywordUsable(const std::string& Key) {
    for (unsigned char c : Key) {
        if (c == 0) return false;
        if ((c > 32 && c <= 126) || c >= 161) return true;
    }
    return false;
}

// Alpha bytes of row y; a mask of another shape or depth is read pixel by pixel (0 outside it),
// into Scratch.
const std::uint8_t* MaskBytes(const TWriteJob& J, int y, std::vector<std::uint8_t>& Scratch) {
    if (!J.MaskByPixel) return J.Mask->GetScanLine(y);
    Scratch.resize(std::size_t(J.Width));
    for (int x = 0; x < J.Width; ++x) Scratch[std::size_t(x)] = J.Mask->GetPixel(x, y);
    return Scratch.data();
}

const std::uint8_t* AlphaBytes(const TWriteJob& J, int y, std::vector<std::uint8_t>& Scratch) {
    return J.Mask ? MaskBytes(J, y, Scratch) : nullptr;
}

// Filter and deflate level of each compact form, measured with the split of the benchmark GIFs
// (12 GIFs, 2 133 frames: ffmpeg test sources, a photographic pan with a palette per frame,
// mosaics of such tiles, sprites, flat-colour cartoon frames; --jobs 1, best of 3; the default
// output is 21.66 MB):
// - indexed, filter None: level 5 14.48 MB, 6 13.12 MB, 7 12.86 MB, 8 12.73 MB, 9 12.71 MB; level 7
//   takes about 0.75 of the default split's time, level 9 about 1.4 times it. Sub, Up and Paeth at
//   level 6 give 13.9 to 15.4 MB and the adaptive choice 14.5 MB at level 7, slower: pictures made
//   from a palette have few smooth runs for the filters to predict.
// - truecolour (frames of more than 256 values), filter None: level 5 0.450 MB in the default's
//   time, level 6 0.423 MB at 1.28 times it; Sub, Paeth and the adaptive choice 0.59 to 0.65 MB.
// With the writer's own deflate (bench/deflate_table over the same frames' palette rows):
// libdeflate's level 7 gives about the bytes of zlib's level 7 in well under its time.
constexpr int kCompactIndexedLevel = 7;
constexpr TDeflateMethod kCompactIndexedMethod{idlLibdeflate, 7};
constexpr int kCompactTrueColourLevel = 5;
// An indexed form of this many bytes of the request's rows or more is written without trying the
// request's form beside it, which would deflate four times its bytes: over every frame of the
// conformance suites and the benchmark GIFs (bench/pixel_identity.py), none such was larger than
// the default's; the palette's bytes matter on small frames only.
constexpr std::size_t kCompactTrialBytes = 64 * 1024;

// A mask may lack its Full flag and still be opaque everywhere.
bool HasTransparency(TWriteJob& J) {
    for (int y = 0; y < J.Height; ++y) {
        const std::uint8_t* A = MaskBytes(J, y, J.MaskRow);
        if (std::any_of(A, A + J.Width, [](std::uint8_t a) { return a != 255; })) return true;
    }
    return false;
}

// The smallest exact form of a truecolour request by the measured rule: indexed with just the
// picture's colours when at most 256 distinct RGBA values occur, else the truecolour form the
// request asked for, without its alpha channel when every pixel is opaque.
void PrepareCompact(TWriteJob& J, const TIOWriteSettings& Params) {
    auto Palette = std::make_unique<TExactPalette>();
    bool Fits = J.Height > 0;
    for (int y = 0; y < J.Height && Fits; ++y)
        Fits = Palette->AddRow(J.Source->ScanLineRGB(y), AlphaBytes(J, y, J.MaskRow), J.Width);
    J.FilterMask = PNG_FILTER_NONE;
    const int Level = Params.PNG_CompactCompression;
    const bool OwnLevel = Level < 0 || Level > 9;
    J.Compression = OwnLevel ? kCompactTrueColourLevel : Level;
    J.Method = DeflateMethodOf(J.Compression);
    if (Fits) {
        Palette->Finish();
        for (int i = 0; i < Palette->Count(); ++i) {
            const TRGB C = Palette->Color(i);
            J.Palette[i] = png_color{C.r, C.g, C.b};
        }
        J.PaletteCount = Palette->Count();
        J.TransCount = Palette->TransparentCount();
        for (int i = 0; i < J.TransCount; ++i) J.Trans[i] = Palette->Alpha(i);
        J.ColorType = PNG_COLOR_TYPE_PALETTE;
        J.BitDepth = Palette->BitDepth();
        J.Row.assign(std::size_t(J.Width), 0);
        const int Bg = Palette->IndexOfColor(Params.PNG_Background);
        J.HasBackground = Bg >= 0;
        J.Background = png_color_16{};
        J.Background.index = png_byte(std::max(Bg, 0));
        J.Exact = std::move(Palette);
        J.Compression = OwnLevel ? kCompactIndexedLevel : Level;
        J.Method = OwnLevel ? kCompactIndexedMethod : DeflateMethodOf(Level);
    } else if (J.ColorType == PNG_COLOR_TYPE_RGB_ALPHA && !HasTransparency(J)) {
        J.ColorType = PNG_COLOR_TYPE_RGB;
        J.Mask = nullptr;
    }
}

// Indexed output for one sample per pixel: a palette made by the quantizer (entry 0 transparent
// when the mask is), or grey levels when the picture is grey.
void PrepareIndexed(TWriteJob& J, const TIOWriteSettings& Params, bool MaskTransparent) {
    const int BitsPerSample = Params.BitsPerSample;
    const int N = MaskTransparent ? std::min(1 << BitsPerSample, 255) : 256;
    J.Quantizer = std::make_unique<TColorQuantizer>(*J.Source, N);
    const TRGB* Map = J.Quantizer->ColorMap();
    if (MaskTransparent) {
        // Entry 0 is the transparent background; the colours move up by one.
        J.Palette[0] = png_color{Params.PNG_Background.r, Params.PNG_Background.g, Params.PNG_Background.b};
        for (int i = 0; i < 255; ++i) J.Palette[i + 1] = png_color{Map[i].r, Map[i].g, Map[i].b};
        J.PaletteCount = 256;
        J.TransCount = 1;
        J.ColorType = PNG_COLOR_TYPE_PALETTE;
        J.BitDepth = 8;
        return;
    }
    J.Mask = nullptr;
    if (J.Quantizer->IsGrayScale()) {
        J.ColorType = PNG_COLOR_TYPE_GRAY;
        J.BitDepth = BitsPerSample;
        return;
    }
    for (int i = 0; i < 256; ++i) J.Palette[i] = png_color{Map[i].r, Map[i].g, Map[i].b};
    J.PaletteCount = 256;
    J.ColorType = PNG_COLOR_TYPE_PALETTE;
    // Palette indices are bytes: a 16-bit palette does not exist.
    J.BitDepth = 8;
}

// The colour type and depth the request asks for, with the source copy they need.
void PrepareColourType(TWriteJob& J, TIEBitmap& Bitmap, const TIOWriteSettings& Params) {
    const bool Empty = Bitmap.IsEmpty();
    const bool MaskTransparent = J.Mask && !J.Mask->Full;
    J.Source = &Bitmap;
    if (Params.BitsPerSample == 1) {
        // A request of 1 bit per sample is black and white whatever the sample count.
        if (!Empty && Bitmap.PixelFormat() != ie1g) J.Copy = MakeOneBit(Bitmap);
        J.ColorType = PNG_COLOR_TYPE_GRAY;
        J.BitDepth = 1;
        J.Mask = nullptr;
    } else if (Params.SamplesPerPixel != 1) {
        if (!Empty && Bitmap.PixelFormat() != ie24RGB) J.Copy = ConvertedCopy(Bitmap, ie24RGB);
        J.ColorType = MaskTransparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        J.BitDepth = 8;
        if (!MaskTransparent) J.Mask = nullptr;
    } else {
        if (!Empty && !IsWorkFormat(Bitmap.PixelFormat())) J.Copy = ConvertedCopy(Bitmap, ie24RGB);
        if (J.Copy) J.Source = J.Copy.get();
        PrepareIndexed(J, Params, MaskTransparent);
    }
    if (J.Copy) J.Source = J.Copy.get();
    J.Width = J.Source->IsEmpty() ? 0 : J.Source->Width();
    J.Height = J.Source->IsEmpty() ? 0 : J.Source->Height();
}

// Interlacing, resolution, filters, deflate level and the background chunk.
void PrepareOptions(TWriteJob& J, const TIOWriteSettings& Params) {
    J.Interlaced = Params.PNG_Interlaced;
    J.PpmX = DpiToPpm(Params.DpiX());
    J.PpmY = DpiToPpm(Params.DpiY());
    if (Params.PNG_Filter <= ioPNG_FILTER_ALL) {
        static constexpr int kMasks[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_PAETH, PNG_FILTER_UP,
                                         PNG_FILTER_AVG, PNG_ALL_FILTERS};
        J.FilterMask = kMasks[Params.PNG_Filter];
    }
    J.Compression = Params.PNG_Compression;
    J.Method = DeflateMethodOf(J.Compression);
    if (J.ColorType == PNG_COLOR_TYPE_PALETTE) {
        // A transparent palette starts with the background colour itself.
        J.Background.index = J.TransCount ? 0 : png_byte(J.Quantizer->RGBIndex(Params.PNG_Background));
    } else {
        J.Background.red = Params.PNG_Background.r;
        J.Background.green = Params.PNG_Background.g;
        J.Background.blue = Params.PNG_Background.b;
        J.Background.gray = 0;
    }
}

// The text entries whose keywords libpng can take.
void PrepareTexts(TWriteJob& J, const TIOWriteSettings& Params) {
    const std::size_t NText = std::min(Params.PNG_TextKeys.size(), Params.PNG_TextValues.size());
    J.TextStore.reserve(2 * NText);
    for (std::size_t i = 0; i < NText; ++i) {
        if (!KeywordUsable(Params.PNG_TextKeys[i])) continue;
        J.TextStore.push_back(Params.PNG_TextKeys[i]);
        J.TextStore.push_back(Params.PNG_TextValues[i]);
    }
    for (std::size_t i = 0; i < J.TextStore.size(); i += 2) {
        png_text T{};
        T.compression = PNG_TEXT_COMPRESSION_NONE;
        T.key = J.TextStore[i].data();
        T.text = J.TextStore[i + 1].data();
        T.text_length = std::strlen(T.text);
        J.Texts.push_back(T);
    }
}

// The bytes of one row in the file, without its filter byte.
std::size_t FileRowBytes(const TWriteJob& J) {
    const int Samples = J.ColorType == PNG_COLOR_TYPE_RGB ? 3 : J.ColorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    return (std::size_t(J.Width) * std::size_t(Samples * J.BitDepth) + 7) / 8;
}

// How the mask is read.
void PrepareRows(TWriteJob& J) {
    if (J.Height <= 0 || !J.Mask) return;
    J.Mask->Bits();
    J.MaskByPixel = J.Mask->BitsPerPixel != 8 || J.Mask->Width < J.Width || J.Mask->Height < J.Height;
}

// With Compact (and a request that may be compacted) the compact form.
void Prepare(TWriteJob& J, TIEBitmap& Bitmap, TIOWriteSettings& Params, bool Compact) {
    if (Params.SamplesPerPixel == 1 && Params.BitsPerSample != 1 && Params.BitsPerSample != 8 &&
        Params.BitsPerSample != 16)
        Params.BitsPerSample = 8;
    Compact = Compact && Params.BitsPerSample != 1 && Params.SamplesPerPixel != 1;
    PrepareColourType(J, Bitmap, Params);
    PrepareOptions(J, Params);
    PrepareTexts(J, Params);
    PrepareRows(J);
    if (!Compact) return;
    const int ColorType = J.ColorType, FilterMask = J.FilterMask, Compression = J.Compression;
    const TDeflateMethod Method = J.Method;
    const std::size_t RequestBytes = FileRowBytes(J) * std::size_t(J.Height);
    PrepareCompact(J, Params);
    J.CompactTrial = !J.Exact || RequestBytes < kCompactTrialBytes;
    J.CompactDiffers = J.Exact || J.ColorType != ColorType || J.FilterMask != FilterMask ||
                       J.Compression != Compression || !(J.Method == Method);
}

#if IE_ROWS_SSSE3
// Five pixels a loop: fifteen bytes reversed per pixel (the sixteenth is the next loop's).
__attribute__((target("ssse3"))) int SwapToRGBSSSE3(const std::uint8_t* Src, int W, std::uint8_t* D) {
    const __m128i Order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int x = 0;
    for (; x + 6 <= W; x += 5) {
        const __m128i S = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + 3 * std::size_t(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(D + 3 * std::size_t(x)), _mm_shuffle_epi8(S, Order));
    }
    return x;
}
#endif

// Red, green and blue bytes per pixel, the file's order, from a row of colours (blue, green, red).
void SwapToRGB(const std::uint8_t* Src, int W, std::uint8_t* D) {
    int x = 0;
#if IE_ROWS_SSSE3
    if (IEHasSSSE3()) x = SwapToRGBSSSE3(Src, W, D);
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Four bytes at a time, as in IEInterleaveAlpha: the pixel's three reversed, the fourth
        // byte overwritten by the next pixel.
        for (; x + 1 < W; ++x) {
            std::uint32_t V;
            std::memcpy(&V, Src + 3 * std::size_t(x), 4);
            V = __builtin_bswap32(V) >> 8;
            std::memcpy(D + 3 * std::size_t(x), &V, 4);
        }
    }
    for (; x < W; ++x) {
        D[3 * x] = Src[3 * x + 2];
        D[3 * x + 1] = Src[3 * x + 1];
        D[3 * x + 2] = Src[3 * x];
    }
}

void GrayRow(const TWriteJob& J, const std::uint8_t* Src, std::uint8_t* D) {
    const TIEBitmap& S = *J.Source;
    if (J.BitDepth == 1) {
        std::memcpy(D, Src, FileRowBytes(J));
        return;
    }
    const int Step = J.BitDepth / 8;  // 16-bit output keeps 8 significant bits, low byte 0
    for (int x = 0; x < J.Width; ++x, D += Step) {
        switch (S.PixelFormat()) {
            case ie8g: D[0] = Src[x]; break;
            case ie16g: {
                std::uint16_t v;
                std::memcpy(&v, Src + 2 * x, 2);
                D[0] = png_byte(v >> 8);
                break;
            }
            default: D[0] = png_byte(J.Quantizer->GrayIndex(reinterpret_cast<const TRGB*>(Src)[x].r)); break;
        }
        if (Step == 2) D[1] = 0;
    }
}

void PaletteRow(const TWriteJob& J, int y, const std::uint8_t* Src, std::uint8_t* D, std::vector<std::uint8_t>& Scratch) {
    const TIEBitmap& S = *J.Source;
    const int W = J.Width;
    if (J.Exact) {
        J.Exact->MapRow(reinterpret_cast<const TRGB*>(Src), AlphaBytes(J, y, Scratch), W, D);
    } else if (J.TransCount) {
        const std::uint8_t* A = MaskBytes(J, y, Scratch);
        for (int x = 0; x < W; ++x)
            D[x] = A[x] < 255 ? 0 : png_byte(J.Quantizer->RGBIndex(PixelColor(S, Src, x)) + 1);
    } else if (S.PixelFormat() == ie8p) {
        std::memcpy(D, Src, std::size_t(W));
    } else {
        TRGB Last{};
        int LastIndex = -1;
        for (int x = 0; x < W; ++x) {
            const TRGB C = PixelColor(S, Src, x);
            if (LastIndex < 0 || !(C == Last)) {
                Last = C;
                LastIndex = J.Quantizer->RGBIndex(C);
            }
            D[x] = png_byte(LastIndex);
        }
    }
}

// Row y as the file holds it (FileRowBytes(J) bytes to D), straight from the source's rows. Reads
// J only, so that several threads may build rows of one image at once (Scratch is each one's).
void FileRow(const TWriteJob& J, int y, std::uint8_t* D, std::vector<std::uint8_t>& Scratch) {
    const std::uint8_t* Src = J.Source->ScanLine8(y);
    switch (J.ColorType) {
        case PNG_COLOR_TYPE_RGB: SwapToRGB(Src, J.Width, D); return;
        // In the file's order: libpng then has no order of its own to restore, a pass over every
        // row less.
        case PNG_COLOR_TYPE_RGB_ALPHA: IEInterleaveAlpha(Src, MaskBytes(J, y, Scratch), J.Width, D); return;
        case PNG_COLOR_TYPE_GRAY: GrayRow(J, Src, D); return;
        default: PaletteRow(J, y, Src, D, Scratch); return;
    }
}

// The image data goes through the writer's own deflate unless libpng must filter or interlace
// the rows (requests the split never makes), or the level is not one of 0 to 9.
bool OwnDeflate(const TWriteJob& J) {
    return !J.Interlaced && J.FilterMask == PNG_FILTER_NONE && J.Compression >= 0 && J.Compression <= 9;
}

// Drives libpng up to the image data; false when libpng reported an error. Holds no object with
// a destructor, so a longjmp out of libpng back to the setjmp below skips nothing that needs
// cleaning up.
bool WriteHeader(TWriteJob& J) {
    png_structp Png = J.Pair.fPng;
    png_infop Info = J.Pair.fInfo;
    if (setjmp(png_jmpbuf(Png))) return false;

    // Any bitmap that exists can be written: libpng's default limit of a million pixels is lifted.
    png_set_user_limits(Png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    if (J.PaletteCount) png_set_PLTE(Png, Info, J.Palette, J.PaletteCount);
    if (J.TransCount) png_set_tRNS(Png, Info, J.Trans, J.TransCount, nullptr);
    png_set_IHDR(Png, Info, png_uint_32(J.Width), png_uint_32(J.Height), J.BitDepth, J.ColorType,
                 J.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(Png, Info, J.PpmX, J.PpmY, PNG_RESOLUTION_METER);
    if (J.FilterMask >= 0) png_set_filter(Png, PNG_FILTER_TYPE_BASE, J.FilterMask);
    if (J.HasBackground) png_set_bKGD(Png, Info, &J.Background);
    png_set_compression_level(Png, J.Compression);
    png_set_text(Png, Info, J.Texts.data(), int(J.Texts.size()));
    png_write_info(Png, Info);
    return true;
}

// The rows through libpng, built in the file's order; false when libpng reported an error.
bool WriteRowsWithLibpng(TWriteJob& J) {
    png_structp Png = J.Pair.fPng;
    png_infop Info = J.Pair.fInfo;
    if (setjmp(png_jmpbuf(Png))) return false;
    const int Passes = png_set_interlace_handling(Png);
    TProgressRec& P = *J.Progress;
    bool& Aborting = *J.Ctx.Aborting;
    // The percentage is val * 100 / rows in integers: the double per1 would give 99 after the
    // last of, say, 97 rows.
    const std::int64_t Total = std::int64_t(J.Height) * Passes;
    std::int64_t Done = 0;
    P.per1 = 100.0 / double(Total);
    P.val = 0;
    png_bytep Row = J.Row.data();
    for (int Pass = 0; Pass < Passes && !Aborting; ++Pass) {
        for (int y = 0; y < J.Height; ++y) {
            FileRow(J, y, Row, J.MaskRow);
            png_write_rows(Png, &Row, 1);
            P.val = int(std::min<std::int64_t>(++Done, INT32_MAX));
            if (P.fOnProgress) P.fOnProgress(P.Sender, int(Done * 100 / Total));
            if (Aborting) break;
        }
    }
    if (!Aborting) png_write_end(Png, Info);
    return true;
}

// One chunk straight to the stream, after what libpng wrote before it.
void WriteChunk(TWriteJob& J, const char* Type, const std::uint8_t* Data, std::size_t Size) {
    std::uint8_t Head[8];
    png_save_uint_32(Head, png_uint_32(Size));
    std::memcpy(Head + 4, Type, 4);
    std::uint32_t Crc = libdeflate_crc32(0, Head + 4, 4);
    if (Size) Crc = libdeflate_crc32(Crc, Data, Size);
    std::uint8_t Tail[4];
    png_save_uint_32(Tail, Crc);
    for (const auto& [Bytes, Len] : {std::pair<const std::uint8_t*, std::size_t>{Head, 8}, {Data, Size}, {Tail, 4}}) {
        if (*J.Ctx.Aborting) return;
        // As for libpng's writes: a stream that throws has refused the bytes.
        std::int64_t Done = -1;
        try {
            Done = Len ? J.Ctx.Stream->Write(Bytes, std::int64_t(Len)) : 0;
        } catch (...) {
            Done = -1;
        }
        if (Done != std::int64_t(Len)) *J.Ctx.Aborting = true;
    }
}

// The image data deflated by the writer itself, in IDAT chunks of at most kChunk bytes, then IEND.
void WriteOwnImageData(TWriteJob& J) {
    constexpr std::size_t kChunk = std::size_t(1) << 20;
    TProgressRec& P = *J.Progress;
    bool& Aborting = *J.Ctx.Aborting;
    P.per1 = 100.0 / double(J.Height);
    P.val = 0;
    if (Aborting) return;
    const std::size_t RowBytes = FileRowBytes(J);
    const TRowMaker Rows = [&J, RowBytes](int Y0, int Y1, std::uint8_t* Out) {
        struct TRowScratch {
            std::vector<std::uint8_t> fBytes;
        };
        std::vector<std::uint8_t>& tScratch = PerThread<TRowScratch>().Get().fBytes;
        for (int y = Y0; y < Y1; ++y, Out += RowBytes + 1) {
            Out[0] = 0;  // filter None
            FileRow(J, y, Out + 1, tScratch);
        }
    };
    const TStreamSink Sink = [&](const std::uint8_t* Bytes, std::size_t Size) {
        for (std::size_t At = 0; At < Size && !Aborting; At += kChunk)
            WriteChunk(J, "IDAT", Bytes + At, std::min(kChunk, Size - At));
        return !Aborting;
    };
    int Reported = 0;
    const TRowsDone Done = [&](int Row) {
        while (Reported < Row && !Aborting) {
            P.val = ++Reported;
            if (P.fOnProgress) P.fOnProgress(P.Sender, int(std::int64_t(Reported) * 100 / J.Height));
        }
    };
    const TPieceCut Cut(J.Height, RowBytes + 1);
    if (DeflateImage(Cut, J.Method, J.Compression, Rows, true, J.Pieces, Sink, Done, &Aborting))
        WriteChunk(J, "IEND", nullptr, 0);
}

// Writes the file; false when libpng reported an error.
bool EncodePNG(TWriteJob& J) {
    if (!WriteHeader(J)) return false;
    if (!OwnDeflate(J)) {
        J.Row.assign(FileRowBytes(J), 0);
        return WriteRowsWithLibpng(J);
    }
    try {
        WriteOwnImageData(J);
    } catch (const std::bad_alloc&) {
        throw EGraphicOutOfMemory(kCreateError);
    }
    return true;
}


// A stream that keeps what is written to it up to Limit bytes and refuses what goes beyond.
class TBoundedBuffer : public TStream {
public:
    explicit TBoundedBuffer(std::size_t Limit) : fLimit(Limit) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        if (Count < 0 || fBytes.size() + std::size_t(Count) > fLimit) return 0;
        const auto* P = static_cast<const std::uint8_t*>(Buffer);
        fBytes.insert(fBytes.end(), P, P + Count);
        return Count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return std::int64_t(fBytes.size()); }
    std::int64_t Size() override { return std::int64_t(fBytes.size()); }
    const std::vector<std::uint8_t>& Bytes() const { return fBytes; }

private:
    std::size_t fLimit;
    std::vector<std::uint8_t> fBytes;
};

// Makes J ready to encode Bitmap to Stream (Aborting set when the stream refuses bytes), in the
// compact form when Compact asks for it.
void PrepareJob(TStream& Stream, TIEBitmap& Bitmap, TIOWriteSettings& Params, TProgressRec& Progress, bool* Aborting,
                TIEMask* Mask, bool Compact, TWriteJob& J) {
    J.Ctx.Stream = &Stream;
    J.Ctx.Aborting = Aborting;
    J.Progress = &Progress;
    J.Mask = Mask;
    J.Pieces = THelperScope::Current();
    J.Pair.fPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, &J.Ctx, PNGErrorFn, PNGWarningFn);
    if (!J.Pair.fPng) throw EGraphicOutOfMemory(kCreateError);
    J.Pair.fInfo = png_create_info_struct(J.Pair.fPng);
    if (!J.Pair.fInfo) throw EGraphicOutOfMemory(kCreateError);
    png_set_write_fn(J.Pair.fPng, &J.Ctx, PNGWriteFn, PNGFlushFn);
    try {
        Prepare(J, Bitmap, Params, Compact);
    } catch (const std::bad_alloc&) {
        throw EGraphicOutOfMemory(kCreateError);
    }
}

}  // namespace

void WritePNGStream(TStream& Stream, TIEBitmap& Bitmap, TIOWriteSettings& Params, TProgressRec& Progress, TIEMask* Mask) {
    bool LocalAbort = false;
    bool* Aborting = Progress.Aborting ? Progress.Aborting : &LocalAbort;
    // The form the request asks for. A compact form other than the request's own is kept in
    // memory and the request's own form tried too, as far as it stays smaller: the smaller of
    // the two is written, so that a compact frame (whose palette may cost more than it saves,
    // or whose bytes without alpha may deflate worse) never takes more bytes than the default.
    // A large indexed frame is written at once (see kCompactTrialBytes).
    TBoundedBuffer CompactBytes(std::numeric_limits<std::size_t>::max());
    {
        TWriteJob J;
        PrepareJob(Stream, Bitmap, Params, Progress, Aborting, Mask, Params.PNG_Compact, J);
        if (!J.CompactDiffers || !J.CompactTrial) {
            if (!EncodePNG(J)) ThrowLibpngError(J.Ctx.Message);
            return;
        }
        bool BufferAbort = false;
        J.Ctx.Stream = &CompactBytes;
        J.Ctx.Aborting = &BufferAbort;
        if (!EncodePNG(J)) ThrowLibpngError(J.Ctx.Message);
        if (BufferAbort) throw EGraphicOutOfMemory(kCreateError);
    }
    const std::vector<std::uint8_t>* Best = &CompactBytes.Bytes();
    TBoundedBuffer Default(CompactBytes.Bytes().size() - 1);
    if (!CompactBytes.Bytes().empty()) {
        TProgressRec Quiet;
        bool TrialAbort = false;
        Quiet.Aborting = &TrialAbort;
        TWriteJob J;
        PrepareJob(Default, Bitmap, Params, Quiet, &TrialAbort, Mask, false, J);
        if (EncodePNG(J) && !TrialAbort) Best = &Default.Bytes();
    }
    if (Stream.Write(Best->data(), std::int64_t(Best->size())) != std::int64_t(Best->size())) *Aborting = true;
}
