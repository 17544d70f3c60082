// libFuzzer target for the PNG reader. Every input is read twice (preview, then whole); an image
// that reads is written back with the PNG writer and read again, and must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>

#include "image/IEErrors.h"
#include "image/IEGlobalSettings.h"
#include "image/IEMask.h"
#include "image/IEPixel.h"
#include "platform/Stream.h"
#include "png/PNGReader.h"
#include "png/PNGWriter.h"

namespace {

// The trap ends the process at once and, unlike assert, still works when NDEBUG is defined, so a
// broken check surfaces as a crash on that input.
[[noreturn]] void Fail() { __builtin_trap(); }

void Check(bool Ok) {
    if (!Ok) Fail();
}

// Our own storage guard must fire well before the fuzzer's memory limit does.
bool Setup() {
    IEGlobalSettings().MaxBitmapBytes = std::int64_t(64) << 20;
    // The value exists only so that a function-local static can be initialised from it, which runs
    // the setup once per process.
    return true;
}

// Returns false when the reader raised the abort flag. No exception is caught here, so one that
// leaves the reader ends the run as a crash.
bool ReadBytes(const std::uint8_t* Data, std::size_t Size, TIEBitmap& B, TIOParamsVals& P, bool Preview) {
    TMemoryStream S(Data, std::int64_t(Size));
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    int Last = -1;
    // Percentages are checked for range only, not for order; the last one is kept for the test
    // after the read.
    Progress.fOnProgress = [&Last](void*, int Percent) {
        Check(Percent >= 0 && Percent <= 100);
        Last = Percent;
    };
    ReadPNGStream(S, B, P, Progress, Preview);
    // Last starts at -1, so a whole read that succeeds without reporting anything fails here too.
    // Previews and aborted reads may stop at another value.
    if (!Aborting && !Preview) Check(Last == 100);
    return !Aborting;
}

// Returns the encoded file by value, so it outlives the local stream. Only EInvalidGraphic is
// turned into a trap here; other exceptions pass through.
std::vector<std::uint8_t> WriteBytes(TIEBitmap& B, TIOParamsVals& P, TIEMask* Mask) {
    TMemoryStream S;
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    try {
        WritePNGStream(S, B, P, Progress, Mask);
    } catch (const EInvalidGraphic&) {
        Fail();  // a bitmap that was just read must be writable
    }
    Check(!Aborting);
    return S.Bytes();
}

bool Bit(const TIEBitmap& B, int x, int y) { return IEGetBit(B.ScanLine8(y), x); }

// A bitmap without an alpha channel counts as opaque everywhere, so images with and without one
// can be compared by the same loops.
std::uint8_t Alpha(TIEBitmap& B, int x, int y) {
    TIEBitmap* A = B.AlphaChannelOpt();
    return A ? A->ScanLine8(y)[x] : 255;
}

// Writes B with the given sample layout and reads the file back into Out.
void RoundTrip(TIEBitmap& B, const TIOParamsVals& From, int Samples, int Bits, bool Native, TIEBitmap& Out,
               TIOParamsVals& Back) {
    // The writer gets fresh parameters, with only the layout and the values that should survive
    // the trip copied over.
    TIOParamsVals P;
    P.SamplesPerPixel = Samples;
    P.BitsPerSample = Bits;
    P.SetDpiX(From.DpiX());
    P.SetDpiY(From.DpiY());
    P.PNG_Interlaced = From.PNG_Interlaced;
    P.PNG_Background = From.PNG_Background;
    P.PNG_TextKeys = From.PNG_TextKeys;
    P.PNG_TextValues = From.PNG_TextValues;
    TIEMask Mask;
    // M stays null for a bitmap without alpha, which tells the writer that there is no mask.
    TIEMask* M = nullptr;
    if (TIEBitmap* A = B.AlphaChannelOpt()) {
        A->CopyToTIEMask(Mask);
        M = &Mask;
    }
    const std::vector<std::uint8_t> File = WriteBytes(B, P, M);
    // This has to be set before the read, because it decides whether the pixels come back in the
    // file's own format or as ie24RGB or ie1g.
    Back.IsNativePixelFormat = Native;
    Check(ReadBytes(File.data(), File.size(), Out, Back, false));
    Check(Out.Width() == B.Width() && Out.Height() == B.Height());
    // If either resolution exceeds 1000000, neither is compared.
    if (From.DpiX() <= 1000000 && From.DpiY() <= 1000000) Check(Back.DpiX() == From.DpiX() && Back.DpiY() == From.DpiY());
    Check(Back.PNG_Interlaced == From.PNG_Interlaced);
}

void CheckTrueColour(TIEBitmap& B, const TIOParamsVals& P) {
    TIEBitmap Out;
    TIOParamsVals Back;
    RoundTrip(B, P, 3, 8, false, Out, Back);
    Check(Out.PixelFormat() == ie24RGB && Out.HasAlphaChannel() == B.HasAlphaChannel());
    Check(Back.PNG_Background == P.PNG_Background);
    for (int y = 0; y < B.Height(); ++y) {
        // Only the pixel bytes are compared, not whatever pads the row: a width of 5 compares 15
        // bytes.
        Check(std::memcmp(Out.ScanLine8(y), B.ScanLine8(y), std::size_t(B.Width()) * 3) == 0);
        for (int x = 0; x < B.Width(); ++x) Check(Alpha(Out, x, y) == Alpha(B, x, y));
    }
}

// One sample per pixel: exact whenever the image fits a palette (or is gray).
void CheckIndexed(TIEBitmap& B, const TIOParamsVals& P) {
    const bool Transparent = B.HasAlphaChannel();
    // Colours under transparent pixels are counted as well, so the set can be larger than what the
    // palette needs, which only makes the exact comparison rarer.
    std::set<std::uint32_t> Colours;
    bool Gray = true;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const TRGB C = B.ScanLineRGB(y)[x];
            Colours.insert(TRGB2Int(C));
            Gray = Gray && IEIsGray(C);
        }
    TIEBitmap Out;
    TIOParamsVals Back;
    RoundTrip(B, P, 1, 8, false, Out, Back);
    Check(Out.PixelFormat() == ie24RGB && Out.HasAlphaChannel() == Transparent);
    Check(Back.SamplesPerPixel == 1 && Back.BitsPerSample == 8);
    // Transparent gray output goes through a 255-entry gray ramp that lacks white.
    const bool Exact = Transparent ? (Gray ? !Colours.count(0xFFFFFF) : Colours.size() <= 255) : Gray || Colours.size() <= 256;
    // With transparency, 255 distinct non-gray colours still demand an exact match and 256 do not;
    // without it the limit is 256. Beyond the limit only alpha is compared, as colours may have
    // been reduced.
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const bool Opaque = Alpha(B, x, y) == 255;
            // Partial alpha does not survive in this layout: 254 must come back as 0, and only 255
            // stays 255.
            Check(Alpha(Out, x, y) == (Opaque ? 255 : 0));
            if (Exact && Opaque) Check(Out.ScanLineRGB(y)[x] == B.ScanLineRGB(y)[x]);
        }
}

void CheckOneBit(TIEBitmap& B, const TIOParamsVals& P) {
    TIEBitmap Out;
    TIOParamsVals Back;
    RoundTrip(B, P, 1, 1, false, Out, Back);
    Check(Out.PixelFormat() == ie1g);
    // Comparing single bits ignores the unused ones at the end of a row: a width of 10 takes two
    // bytes and leaves six bits over.
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) Check(Bit(Out, x, y) == Bit(B, x, y));
}

void CheckNative(TIEBitmap& B, const TIOParamsVals& P) {
    TIEBitmap Out;
    TIOParamsVals Back;
    // Gray of 16 bits is written with 16 bits per sample, and ie8g and ie8p with 8.
    const int Bits = B.PixelFormat() == ie16g ? 16 : 8;
    RoundTrip(B, P, 1, Bits, true, Out, Back);
    const bool Transparent = B.HasAlphaChannel();
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            switch (B.PixelFormat()) {
                case ie8g: Check(Out.PixelFormat() == ie8g && Out.ScanLine8(y)[x] == B.ScanLine8(y)[x]); break;
                case ie16g: {
                    Check(Out.PixelFormat() == ie16g);
                    std::uint16_t a, b;
                    // Copying the two bytes avoids reading a 16-bit value through a byte pointer,
                    // which could break alignment and aliasing rules.
                    std::memcpy(&a, B.ScanLine8(y) + 2 * x, 2);
                    std::memcpy(&b, Out.ScanLine8(y) + 2 * x, 2);
                    // For example, 0x12F3 must come back as 0x1200.
                    Check(b == (a & 0xFF00));  // eight significant bits are written
                    break;
                }
                case ie8p: {
                    Check(Out.PixelFormat() == ie8p);
                    const std::uint8_t i = B.ScanLine8(y)[x];
                    if (!Transparent) {
                        // Without transparency the palette order must hold too, so both the index
                        // and its colour are compared.
                        Check(Out.ScanLine8(y)[x] == i && Out.GetPalette(i) == B.GetPalette(i));
                        break;
                    }
                    // Entry 0 is the transparent background; colours of the first 255 entries stay.
                    const bool Opaque = Alpha(B, x, y) == 255;
                    Check(Alpha(Out, x, y) == (Opaque ? 255 : 0));
                    // Indexes may shift to make room for entry 0, so colours are looked up through
                    // each bitmap's own palette. Pixels using index 255 are exempt.
                    if (Opaque && i < 255) Check(Out.GetPalette(Out.ScanLine8(y)[x]) == B.GetPalette(i));
                    break;
                }
                default: Fail();
            }
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool Ready = Setup();
    (void)Ready;

    {
        TMemoryStream S(Data, std::int64_t(Size));
        const bool Signature = IsPNGStream(S);
        // The signature test must leave the stream at its start, so that a reader can follow it on
        // the same stream.
        Check(S.Position() == 0);
        // The size test comes first and keeps the byte comparisons from reading past a short
        // input, for which the expected answer is false.
        Check(Signature == (Size >= 4 && Data[0] == 137 && Data[1] == 80 && Data[2] == 78 && Data[3] == 71));
        TIEBitmap B;
        TIOParamsVals P;
        // The result is ignored because a preview must leave the bitmap empty whether or not it
        // aborted.
        ReadBytes(Data, Size, B, P, true);
        Check(B.IsEmpty());
    }

    // The last byte picks the native formats now and then; it is still part of the PNG data.
    const bool Native = Size > 0 && (Data[Size - 1] & 7) == 5;
    TIEBitmap B;
    TIOParamsVals P;
    P.IsNativePixelFormat = Native;
    // Rejecting a malformed input is a normal outcome; the checks below need a completely read
    // image.
    if (!ReadBytes(Data, Size, B, P, false)) return 0;
    Check(B.Width() == P.Width && B.Height() == P.Height && !B.IsEmpty());
    // An alpha channel may remain only if it is not marked full, which lets the checks below treat
    // its presence as real transparency.
    if (TIEBitmap* A = B.AlphaChannelOpt()) Check(A->Width() == B.Width() && A->Height() == B.Height() && !A->Full());

    switch (B.PixelFormat()) {
        case ie24RGB:
            CheckTrueColour(B, P);
            // The indexed check inserts every pixel's colour into a set, so this bounds its cost;
            // 256 by 256 pixels is the largest square accepted. The product is taken in 64 bits so
            // that it cannot overflow int.
            if (std::int64_t(B.Width()) * B.Height() <= 65536) CheckIndexed(B, P);
            break;
        case ie1g: CheckOneBit(B, P); break;
        case ie8g:
        case ie16g:
        case ie8p:
            // These formats may appear only when native output was requested, whereas ie1g is
            // accepted either way.
            Check(Native);
            CheckNative(B, P);
            break;
        default: Fail();
    }
    return 0;
}
