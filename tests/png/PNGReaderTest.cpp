/*
 * Feeds PNG files held in memory to the reader and checks the bitmap, the parameters and the abort
 * flag it leaves behind. The files are made by MakePNG from a TRawPNG description, by the PNG
 * writer from a bitmap, or chunk by chunk where the header or a length has to be wrong or huge.
 * Tests go through Read, which returns the abort flag and the reported percentages, unless they
 * need a stream or progress hook of their own and call ReadPNGStream directly. Bad input is
 * expected to end as an abort, not as an exception.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <sstream>

#include "image/IEGlobalSettings.h"
#include "platform/Stream.h"
#include "png/PNGReader.h"
#include "png/PNGTestUtil.h"
#include "png/PNGWriter.h"
#include "support/AbortableProgress.h"

using namespace pngtest;

namespace {

// r, g, b, a per pixel of what the reader produced; ie1g shows as 0 / 255 gray.
TBytes Pixels(TIEBitmap& B) {
    TBytes Out;
    TIEBitmap* A = B.AlphaChannelOpt();
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            // Without an alpha channel every pixel shows 255, the same as a channel that is opaque
            // throughout, so a test that cares about the difference must check HasAlphaChannel
            // too.
            const std::uint8_t a = A ? A->ScanLine8(y)[x] : 255;
            if (B.PixelFormat() == ie1g) {
                const std::uint8_t v = B.GetPixels_ie1g(x, y) ? 255 : 0;
                Out.insert(Out.end(), {v, v, v, a});
            } else {
                // Any format other than ie1g is taken as 24-bit rows here, so the native ie8p,
                // ie8g and ie16g bitmaps must not be passed in.
                const TRGB C = B.ScanLineRGB(y)[x];
                Out.insert(Out.end(), {C.r, C.g, C.b, a});
            }
        }
    return Out;
}

// Turns the bytes into text grouped by pixel, such as "1,2,3,255 | 4,5,6,0 | ", so that a failed
// comparison can be read.
std::string Show(const TBytes& B) {
    std::ostringstream S;
    for (std::size_t i = 0; i < B.size(); ++i) S << int(B[i]) << ((i % 4 == 3) ? " | " : ",");
    return S.str();
}

// Rows hold the samples packed as PNG stores them: ten 1-bit pixels take two bytes, and a 16-bit
// sample takes two with the high byte first.
TRawPNG Raw(int W, int H, int Depth, int Type, std::vector<TBytes> Rows) {
    TRawPNG R;
    R.Width = W;
    R.Height = H;
    R.BitDepth = Depth;
    R.ColorType = Type;
    R.Rows = std::move(Rows);
    return R;
}

// Trans gives the alpha of the palette entries from 0 on and may be shorter than the palette; the
// entries past its end are opaque.
TRawPNG WithPalette(TRawPNG R, std::vector<TRGB> Palette, TBytes Trans = {}) {
    R.Palette = std::move(Palette);
    R.Trans = std::move(Trans);
    return R;
}

TRawPNG WithTransGray(TRawPNG R, std::uint16_t Gray) {
    R.TransGray = Gray;
    return R;
}

// Palette entries are kept as r, g, b in TRGB's fields.
TRGB Entry(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return CreateRGB(r, g, b); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// What each kind of file decodes to with the default settings.

struct DecodeCase {
    const char* Name;
    TRawPNG File;
    TIEPixelFormat WantFormat;
    bool WantAlpha;
    // These describe the file, not the bitmap: a 16-bit gray file reports 1 sample of 16 bits even
    // though it is decoded to ie24RGB.
    int WantSamples, WantBits;
    TBytes WantRGBA;
};

class PNGReaderDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PNGReaderDecode, GivesTheWorkingFormatAndPixels) {
    const DecodeCase& C = GetParam();
    // Interlacing changes only the order in which samples are stored, so one description must give
    // the same pixels and format both ways.
    for (bool Interlaced : {false, true}) {
        TRawPNG Made = C.File;
        Made.Interlaced = Interlaced;
        const TBytes File = MakePNG(Made);
        ASSERT_FALSE(File.empty());
        TIEBitmap B;
        TIOParamsVals P;
        ASSERT_FALSE(Read(File, B, P).Aborting) << Interlaced;
        EXPECT_EQ(B.PixelFormat(), C.WantFormat);
        EXPECT_EQ(B.HasAlphaChannel(), C.WantAlpha);
        if (C.WantAlpha) { EXPECT_FALSE(B.AlphaChannel()->Full()) << "Full is false even when every alpha is 255"; }
        EXPECT_EQ(P.SamplesPerPixel, C.WantSamples);
        EXPECT_EQ(P.BitsPerSample, C.WantBits);
        EXPECT_EQ(P.Width, Made.Width);
        EXPECT_EQ(P.OriginalHeight, Made.Height);
        EXPECT_EQ(P.ImageCount(), 1);
        EXPECT_EQ(P.PNG_Interlaced, Interlaced);
        EXPECT_EQ(Show(Pixels(B)), Show(C.WantRGBA)) << (Interlaced ? "interlaced" : "progressive");
    }
}

// A 4-bit gray sample of 8 expands to 8 * 17 = 136, so that 15 reaches 255. A 16-bit sample keeps
// its high byte without rounding: 0x01FF gives 1, not 2. In the case with a single palette entry
// the second pixel has index 1, which lies past the palette and comes out as opaque black.
INSTANTIATE_TEST_SUITE_P(
    Cases, PNGReaderDecode,
    ::testing::Values(
        DecodeCase{"Truecolour8", Raw(2, 2, 8, 2, {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 1, 2, 3}}), ie24RGB, false, 3, 8,
                   {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 255}},
        DecodeCase{"TruecolourAlphaAllOpaque", Raw(2, 1, 8, 6, {{9, 8, 7, 255, 6, 5, 4, 255}}), ie24RGB, true, 4, 8,
                   {9, 8, 7, 255, 6, 5, 4, 255}},
        DecodeCase{"TruecolourAlpha", Raw(2, 1, 8, 6, {{9, 8, 7, 0, 6, 5, 4, 77}}), ie24RGB, true, 4, 8,
                   {9, 8, 7, 0, 6, 5, 4, 77}},
        DecodeCase{"Truecolour16KeepsHighBytes", Raw(2, 1, 16, 2, {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01, 0, 0xFF, 1, 0, 2, 0}}),
                   ie24RGB, false, 3, 16, {0x12, 0xAB, 0xFF, 255, 0, 1, 2, 255}},
        DecodeCase{"TruecolourTRNSBecomesAlpha", [] {
                       // Only a pixel equal to the tRNS colour in all three samples turns
                       // transparent: 4,5,6 gets alpha 0 but keeps its colour, and 1,2,3 stays at
                       // 255. The sample count remains 3, as alpha is not stored per pixel in the
                       // file.
                       TRawPNG R = Raw(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}});
                       R.TransRGB = {{4, 5, 6}};
                       return R;
                   }(), ie24RGB, true, 3, 8, {1, 2, 3, 255, 4, 5, 6, 0}},
        DecodeCase{"Gray8", Raw(3, 1, 8, 0, {{0, 100, 255}}), ie24RGB, false, 1, 8,
                   {0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255}},
        DecodeCase{"Gray8WithTRNS", WithTransGray(Raw(2, 1, 8, 0, {{50, 60}}), 60), ie24RGB, true, 1, 8,
                   {50, 50, 50, 255, 60, 60, 60, 0}},
        DecodeCase{"Gray4Expanded", Raw(3, 1, 4, 0, {{0x0F, 0x80}}), ie24RGB, false, 1, 4,
                   {0, 0, 0, 255, 255, 255, 255, 255, 136, 136, 136, 255}},
        DecodeCase{"Gray16", Raw(2, 1, 16, 0, {{0xAB, 0xCD, 0x01, 0xFF}}), ie24RGB, false, 1, 16,
                   {0xAB, 0xAB, 0xAB, 255, 1, 1, 1, 255}},
        DecodeCase{"GrayAlpha8", Raw(2, 1, 8, 4, {{10, 20, 30, 40}}), ie24RGB, true, 2, 8,
                   {10, 10, 10, 20, 30, 30, 30, 40}},
        DecodeCase{"OneBitGrayStaysOneBit", Raw(10, 2, 1, 0, {{0b10110000, 0b01000000}, {0b00000001, 0b10000000}}), ie1g,
                   false, 1, 1,
                   {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255,
                    0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255,
                    0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,
                    0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        DecodeCase{"OneBitIndexedRedAndBlue",
                   WithPalette(Raw(3, 1, 1, 3, {{0b01000000}}), {Entry(255, 0, 0), Entry(0, 0, 255)}), ie24RGB, false, 1,
                   1, {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255}},
        DecodeCase{"OneBitIndexedWithOneEntryReadsNoFurther",
                   WithPalette(Raw(2, 1, 1, 3, {{0b01000000}}), {Entry(7, 8, 9)}), ie24RGB, false, 1, 1,
                   {7, 8, 9, 255, 0, 0, 0, 255}},
        DecodeCase{"TwoBitIndexedWithTRNS",
                   WithPalette(Raw(4, 1, 2, 3, {{0b00011011}}),
                               {Entry(1, 1, 1), Entry(2, 2, 2), Entry(3, 3, 3), Entry(4, 4, 4)}, {0, 128}),
                   ie24RGB, true, 1, 2, {1, 1, 1, 0, 2, 2, 2, 128, 3, 3, 3, 255, 4, 4, 4, 255}},
        DecodeCase{"EightBitIndexed", WithPalette(Raw(2, 1, 8, 3, {{1, 0}}), {Entry(10, 20, 30), Entry(40, 50, 60)}),
                   ie24RGB, false, 1, 8, {40, 50, 60, 255, 10, 20, 30, 255}}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(PNGReader, PaletteGoesToTheColourMap) {
    const TBytes File = MakePNG(WithPalette(Raw(1, 1, 8, 3, {{0}}), {Entry(10, 20, 30), Entry(40, 50, 60)}));
    TIEBitmap B;
    TIOParamsVals P;
    // One entry left from earlier use must be replaced rather than added to, so the count below is
    // 2 and not 3.
    const TRGB Old[1] = {CreateRGB(1, 1, 1)};
    P.SetColorMap(Old, 1);
    ASSERT_FALSE(Read(File, B, P).Aborting);
    ASSERT_EQ(P.ColorMapCount, 2);
    EXPECT_EQ(P.ColorMap()[1], CreateRGB(40, 50, 60));

    const TBytes Gray = MakePNG(Raw(1, 1, 8, 0, {{0}}));
    ASSERT_FALSE(Read(Gray, B, P).Aborting);
    EXPECT_EQ(P.ColorMapCount, 0) << "a file without palette leaves no colour map behind";
    EXPECT_EQ(P.ColorMap(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Native pixel formats.

TEST(PNGReader, NativeFormatsKeepIndicesAndSixteenBitGray) {
    TIOParamsVals P;
    // The same parameters serve all the reads below, so the flag has to survive each of them.
    P.IsNativePixelFormat = true;
    {
        TIEBitmap B;
        const TBytes File =
            MakePNG(WithPalette(Raw(3, 1, 8, 3, {{2, 0, 1}}), {Entry(1, 2, 3), Entry(4, 5, 6), Entry(7, 8, 9)}, {10, 20}));
        ASSERT_FALSE(Read(File, B, P).Aborting);
        ASSERT_EQ(B.PixelFormat(), ie8p);
        // The bitmap reports a full palette although the file has three entries.
        EXPECT_EQ(B.PaletteUsed(), 256u);
        EXPECT_EQ(B.ScanLine8(0)[0], 2);
        EXPECT_EQ(B.GetPalette(2), CreateRGB(7, 8, 9));
        // Transparency is given for entries 0 and 1 only, so the pixels with indices 2, 0 and 1
        // get alpha 255, 10 and 20.
        ASSERT_TRUE(B.HasAlphaChannel());
        EXPECT_FALSE(B.AlphaChannel()->Full());
        EXPECT_EQ(B.AlphaChannel()->ScanLine8(0)[0], 255) << "index beyond the transparency values";
        EXPECT_EQ(B.AlphaChannel()->ScanLine8(0)[1], 10);
        EXPECT_EQ(B.AlphaChannel()->ScanLine8(0)[2], 20);
    }
    {
        TIEBitmap B;
        ASSERT_FALSE(Read(MakePNG(Raw(2, 1, 16, 0, {{0xAB, 0xCD, 0x01, 0x02}})), B, P).Aborting);
        ASSERT_EQ(B.PixelFormat(), ie16g);
        const auto* Row = static_cast<const std::uint16_t*>(B.GetScanLine(0));
        // The file has the high byte first while the row is read as native 16-bit values, so on a
        // little-endian machine the reader has to swap the bytes.
        EXPECT_EQ(Row[0], 0xABCD);
        EXPECT_EQ(Row[1], 0x0102);
    }
    {
        TIEBitmap B;
        ASSERT_FALSE(Read(MakePNG(WithTransGray(Raw(2, 1, 8, 0, {{5, 6}}), 6)), B, P).Aborting);
        ASSERT_EQ(B.PixelFormat(), ie8g);
        EXPECT_EQ(B.ScanLine8(0)[1], 6);
        EXPECT_FALSE(B.HasAlphaChannel()) << "gray transparency is not applied to native gray";
    }
    {
        TIEBitmap B;  // bit depths below 8 are converted as usual
        ASSERT_FALSE(Read(MakePNG(Raw(2, 1, 4, 0, {{0xF0}})), B, P).Aborting);
        EXPECT_EQ(B.PixelFormat(), ie24RGB);
    }
}

// ---------------------------------------------------------------------------------------------
// Parameters.

struct ReadDpiCase {
    const char* Name;
    std::optional<std::uint32_t> PpmX, PpmY;
    // 1 stands for pixels per metre. 0 gives a ratio only, from which no resolution follows, so
    // the default of 300 is expected.
    int Unit;
    int WantX, WantY;
};

class PNGReaderDpi : public ::testing::TestWithParam<ReadDpiCase> {};

TEST_P(PNGReaderDpi, ConvertsPixelsPerMetre) {
    TRawPNG R = Raw(1, 1, 8, 0, {{0}});
    R.PhysX = GetParam().PpmX;
    R.PhysY = GetParam().PpmY;
    R.PhysUnit = GetParam().Unit;
    TIEBitmap B;
    TIOParamsVals P;
    ASSERT_FALSE(Read(MakePNG(R), B, P).Aborting);
    EXPECT_EQ(P.DpiX(), GetParam().WantX);
    EXPECT_EQ(P.DpiY(), GetParam().WantY);
}

// The result is pixels per metre times 0.0254, rounded: 11811 gives 299.9994 and so 300, 3780
// gives 96.012 and so 96. Both halves are needed in one row, as rounding halves up would also turn
// 63.5 into 64 but would make 191 of 190.5.
INSTANTIATE_TEST_SUITE_P(Cases, PNGReaderDpi,
                         ::testing::Values(ReadDpiCase{"Dpi300", 11811, 11811, 1, 300, 300},
                                           ReadDpiCase{"Dpi96", 3780, 3780, 1, 96, 96},
                                           ReadDpiCase{"Dpi72And150", 2835, 5906, 1, 72, 150},
                                           ReadDpiCase{"HalvesGoToEven", 2500, 7500, 1, 64, 190},  // 63.5 and 190.5
                                           ReadDpiCase{"NoPHYsIsTheDefault", std::nullopt, std::nullopt, 1, 300, 300},
                                           ReadDpiCase{"AspectRatioOnlyIsTheDefault", 3780, 3780, 0, 300, 300}),
                         [](const auto& I) { return std::string(I.param.Name); });

TEST(PNGReader, BackgroundFromBKGD) {
    struct Case {
        TRawPNG File;
        TRGB Want;
    };
    TRawPNG Rgb8 = Raw(1, 1, 8, 2, {{0, 0, 0}});
    Rgb8.BkgdRed = 255, Rgb8.BkgdGreen = 0, Rgb8.BkgdBlue = 0;
    TRawPNG Rgb16 = Raw(1, 1, 16, 2, {{0, 0, 0, 0, 0, 0}});
    // Of 16-bit background samples the high byte is kept: 65535 gives 255 and 0x1234 gives 0x12.
    Rgb16.BkgdRed = 65535, Rgb16.BkgdGreen = 0x1234, Rgb16.BkgdBlue = 0;
    TRawPNG Gray8 = Raw(1, 1, 8, 0, {{0}});
    Gray8.BkgdGray = 77;
    TRawPNG Gray2 = Raw(1, 1, 2, 0, {{0}});
    Gray2.BkgdGray = 3;  // a sample of the image's depth, taken as it is
    TRawPNG Indexed = WithPalette(Raw(1, 1, 8, 3, {{0}}), {Entry(1, 2, 3), Entry(40, 50, 60)});
    // For an indexed image the background is a palette index, so the colour expected is that of
    // entry 1.
    Indexed.BkgdIndex = 1;
    const Case Cases[] = {{Rgb8, CreateRGB(255, 0, 0)},   {Rgb16, CreateRGB(255, 0x12, 0)}, {Gray8, CreateRGB(77, 77, 77)},
                          {Gray2, CreateRGB(3, 3, 3)},     {Indexed, CreateRGB(40, 50, 60)},
                          {Raw(1, 1, 8, 0, {{0}}), CreateRGB(5, 6, 7)}};  // no bKGD: unchanged
    for (const Case& C : Cases) {
        TIEBitmap B;
        TIOParamsVals P;
        // No bKGD chunk in the table yields this colour, so finding it afterwards shows that the
        // reader did not touch the field.
        P.PNG_Background = CreateRGB(5, 6, 7);
        ASSERT_FALSE(Read(MakePNG(C.File), B, P).Aborting);
        EXPECT_EQ(P.PNG_Background, C.Want) << int(P.PNG_Background.r) << "," << int(P.PNG_Background.g) << ","
                                            << int(P.PNG_Background.b);
    }
}

TEST(PNGReader, ReportsOnlyTheTextBeforeTheImageData) {
    TRawPNG R = Raw(1, 1, 8, 0, {{0}});
    R.TextBefore = {{"Title", "before"}, {"Author", "me"}};
    R.TextAfter = {{"Comment", "after"}};
    const TBytes File = MakePNG(R);
    // Makes sure the late text really is in the file; otherwise its absence from the lists below
    // would prove nothing.
    ASSERT_NE(std::string(File.begin(), File.end()).find("after"), std::string::npos);
    TIEBitmap B;
    TIOParamsVals P;
    // Old lists, here even of unequal length, must be replaced by the read so that keys and values
    // pair up again.
    P.PNG_TextKeys = {"old"};
    P.PNG_TextValues = {"old", "older"};
    ASSERT_FALSE(Read(File, B, P).Aborting);
    EXPECT_EQ(P.PNG_TextKeys, (std::vector<std::string>{"Title", "Author"}));
    EXPECT_EQ(P.PNG_TextValues, (std::vector<std::string>{"before", "me"}));
}

TEST(PNGReader, PreviewFillsTheParametersAndLeavesTheBitmap) {
    TRawPNG R = WithPalette(Raw(5, 3, 4, 3, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), {Entry(1, 2, 3)});
    R.PhysX = 3780;
    R.Interlaced = true;
    TIEBitmap B;
    FillRGB(B, {{CreateRGB(1, 2, 3)}});
    TIOParamsVals P;
    // The last argument asks for the preview, which fills the parameters but decodes no rows,
    // hence no percentages.
    const TReadResult Res = Read(MakePNG(R), B, P, true);
    EXPECT_FALSE(Res.Aborting);
    EXPECT_TRUE(Res.Percents.empty());
    EXPECT_EQ(P.Width, 5);
    EXPECT_EQ(P.Height, 3);
    EXPECT_EQ(P.BitsPerSample, 4);
    EXPECT_EQ(P.SamplesPerPixel, 1);
    EXPECT_EQ(P.DpiX(), 96);
    EXPECT_EQ(P.ColorMapCount, 1);
    EXPECT_TRUE(P.PNG_Interlaced);
    // Still the single pixel set above, although the file is 5 x 3.
    ASSERT_EQ(B.Width(), 1);
    EXPECT_EQ(B.ScanLineRGB(0)[0], CreateRGB(1, 2, 3));
}

// ---------------------------------------------------------------------------------------------
// Progress.

// The reported sequence for Height rows and the pass count: a value is reported when it differs
// from the last one of the same pass, and always on a pass's first row.
std::vector<int> WantedPercents(int Height, int Passes) {
    std::vector<int> Out;
    int Val = 0;
    for (int Pass = 0; Pass < Passes; ++Pass) {
        // Starting each pass at -1, which no percentage equals, is what makes the first row of a
        // pass always report.
        int Last = -1;
        for (int y = 0; y < Height; ++y) {
            // Val counts rows over all passes and is raised before use, so the last row gives
            // exactly 100. The division truncates: three rows in one pass give 33, 66 and 100.
            const int p = ++Val * 100 / (Height * Passes);
            if (p != Last) Out.push_back(Last = p);
        }
    }
    return Out;
}

TEST(PNGReader, ProgressRisesOverAllPassesAndReportsOnChange) {
    for (int Height : {1000, 7, 3}) {
        for (bool Interlaced : {false, true}) {
            // An image one pixel wide has no pixels at all in some interlace passes, yet progress
            // counts Height rows for each of the seven.
            TRawPNG R = Raw(1, Height, 8, 0, std::vector<TBytes>(std::size_t(Height), TBytes{9}));
            R.Interlaced = Interlaced;
            TIEBitmap B;
            TIOParamsVals P;
            const TReadResult Res = Read(MakePNG(R), B, P);
            ASSERT_FALSE(Res.Aborting);
            EXPECT_EQ(Res.Percents, WantedPercents(Height, Interlaced ? 7 : 1)) << Height << " " << Interlaced;
            EXPECT_EQ(Res.Percents.back(), 100);
        }
    }
    // With 1000 rows the first row of the second pass has the percentage the first pass ended on.
    const std::vector<int> Seq = WantedPercents(1000, 7);
    // Row 980 is the first to give 14, as 98000 / 7000. Row 1001 opens the second pass with 100100
    // / 7000, again 14, and is reported once more.
    EXPECT_EQ(std::count(Seq.begin(), Seq.end(), 14), 2);
}

// A progress hook that asks for a stop, or throws, ends the read as an abort where it did so.
TEST(PNGReader, ProgressHookThatStopsOrThrowsEndsTheReadAsAbort) {
    TIEBitmap Src;
    FillGradient(Src, 4, 50);
    TIOParamsVals W;
    const TBytes File = Write(Src, W).Bytes;
    for (const bool Throws : {false, true}) {
        SCOPED_TRACE(Throws ? "throws" : "stops");
        TMemoryStream S(File.data(), std::int64_t(File.size()));
        TIEBitmap B;
        TIOParamsVals P;
        TAbortableProgress Progress;
        int Calls = 0;
        Progress.fOnProgress = [&](void*, int) {
            // Four reports pass and the fifth one ends the read. The file has 50 rows, so a reader
            // that carried on regardless would call the hook far more than five times.
            if (++Calls < 5) return;
            if (Throws) throw std::runtime_error("hook");
            *Progress.Aborting = true;
        };
        // In the throwing case the hook leaves the flag alone, so the reader itself must catch the
        // exception and set it.
        EXPECT_NO_THROW(ReadPNGStream(S, B, P, Progress, false));
        EXPECT_TRUE(*Progress.Aborting);
        EXPECT_EQ(Calls, 5);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile input.

TEST(PNGReader, TruncatedImageDataAbortsAndKeepsTheUpperRows) {
    TIEBitmap Src;
    FillGradient(Src, 128, 64);
    TIOParamsVals W;
    // Stored blocks, about 24 KiB: libpng reads image data 8 KiB at a time, so a cut in the
    // middle leaves whole reads before it.
    W.PNG_Compression = 0;
    const TBytes File = Write(Src, W).Bytes;
    const TBytes Cut(File.begin(), File.begin() + std::ptrdiff_t(File.size() / 2));
    TIEBitmap B;
    TIOParamsVals P;
    TReadResult Res;
    EXPECT_NO_THROW(Res = Read(Cut, B, P));
    EXPECT_TRUE(Res.Aborting);
    ASSERT_EQ(B.Width(), 128);
    ASSERT_EQ(B.Height(), 64);
    // Sixteen rows are a cautious count: a row takes 1 + 128 * 3 = 385 bytes, so a single read of
    // 8 KiB covers 21 of them, and the cut lies at about 12 KiB.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 128; ++x) ASSERT_EQ(B.ScanLineRGB(y)[x], Src.ScanLineRGB(y)[x]) << x << "," << y;
}

TEST(PNGReader, EveryPrefixOfAFileAbortsCleanly) {
    TIEBitmap Src;
    FillGradient(Src, 5, 4);
    TIEMask M;
    MakeMask(M, 5, 4, {{1, 1, 0}});
    TIOParamsVals W;
    // Interlacing, a mask and a text entry add passes and chunks, so the prefixes end in more
    // places of the reader.
    W.PNG_Interlaced = true;
    W.PNG_TextKeys = {"k"};
    W.PNG_TextValues = {"v"};
    const TBytes File = Write(Src, W, &M).Bytes;
    // The range runs from the empty stream to a file that lacks only the last byte of IEND's CRC.
    // That last prefix has all its pixels, so the reader must go on to the end of the file before
    // it reports success.
    for (std::size_t n = 0; n < File.size(); ++n) {
        TIEBitmap B;
        TIOParamsVals P;
        EXPECT_TRUE(Read(TBytes(File.begin(), File.begin() + std::ptrdiff_t(n)), B, P).Aborting) << n;
    }
    TIEBitmap B;
    TIOParamsVals P;
    TBytes Longer = File;
    Longer.insert(Longer.end(), {1, 2, 3});
    EXPECT_FALSE(Read(Longer, B, P).Aborting) << "bytes after IEND are not read";
}

TEST(PNGReader, BadCRCAndBadHeaderAbort) {
    TIEBitmap Src;
    FillGradient(Src, 3, 3);
    TIOParamsVals W;
    const TBytes Good = Write(Src, W).Bytes;
    TBytes BadCrc = Good;
    // The signature has 8 bytes, the chunk's length and type another 8 and its data 13, which puts
    // the CRC at offset 29. The header fields stay valid, so only the checksum can give the damage
    // away.
    BadCrc[8 + 8 + 13] ^= 1;  // IHDR's CRC
    TBytes BadDepth = kSignature;
    // The header asks for truecolour at bit depth 3; PNG allows only 8 or 16 there.
    for (const TBytes& C : {ChunkBytes("IHDR", {0, 0, 0, 3, 0, 0, 0, 3, 3, 2, 0, 0, 0}), ChunkBytes("IEND", {})})
        BadDepth.insert(BadDepth.end(), C.begin(), C.end());
    TBytes NotPNG = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0};
    for (const TBytes* F : {&BadCrc, &BadDepth, &NotPNG}) {
        TIEBitmap B;
        TIOParamsVals P;
        EXPECT_TRUE(Read(*F, B, P).Aborting);
    }
}

TEST(PNGReader, OversizedImageIsRefusedBeforeAnythingIsReserved) {
    // The limit is global, so the old value is noted here and put back after the loop for the
    // tests that follow.
    const std::int64_t Keep = IEGlobalSettings().MaxBitmapBytes;
    // This is 1,048,576 bytes. Leaving row padding aside, 550 x 550 needs 907,500 for RGB and
    // 302,500 for alpha, each below the limit, but 1,210,000 as RGBA in one buffer.
    IEGlobalSettings().MaxBitmapBytes = std::int64_t(1) << 20;
    struct Case {
        std::uint32_t W, H;
        std::uint8_t Depth, Type, Interlace;
    };
    // 1024 x 1024 RGB is 3 MiB of bitmap; 550 x 550 interlaced RGBA fits as bitmap and alpha
    // but not as the whole-image buffer; 2^30 wide does not fit one row.
    for (const Case& C : {Case{1024, 1024, 8, 2, 0}, Case{550, 550, 8, 6, 1}, Case{1u << 30, 1, 1, 0, 0},
                          Case{0x7FFFFFFF, 0x7FFFFFFF, 16, 6, 0}}) {
        TBytes File = kSignature;
        // PNG stores width and height with the high byte first.
        const TBytes Ihdr = {std::uint8_t(C.W >> 24), std::uint8_t(C.W >> 16), std::uint8_t(C.W >> 8), std::uint8_t(C.W),
                             std::uint8_t(C.H >> 24), std::uint8_t(C.H >> 16), std::uint8_t(C.H >> 8), std::uint8_t(C.H),
                             C.Depth, C.Type, 0, 0, C.Interlace};
        for (const TBytes& Chunk : {ChunkBytes("IHDR", Ihdr), ChunkBytes("IDAT", {0x78, 0x9C, 0x03, 0x00}), ChunkBytes("IEND", {})})
            File.insert(File.end(), Chunk.begin(), Chunk.end());
        TIEBitmap B;
        // The old picture shows how far the read got. The stub of image data would cause an abort
        // as well, but only after the bitmap had taken the new size.
        FillRGB(B, {{CreateRGB(4, 5, 6)}});
        TIOParamsVals P;
        EXPECT_TRUE(Read(File, B, P).Aborting) << C.W << "x" << C.H;
        ASSERT_EQ(B.Width(), 1) << "the old bitmap is left as it was";
        EXPECT_EQ(B.ScanLineRGB(0)[0], CreateRGB(4, 5, 6));
    }
    IEGlobalSettings().MaxBitmapBytes = Keep;
}

// A memory stream that notes the largest amount of mmapped heap seen while it was read from: libpng
// reads a chunk only after reserving room for it.
class TWatchedStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        // With glibc, hblkhd is the number of bytes malloc holds through mmap, which is how it
        // serves very large requests. Sampling on each read catches a buffer that is reserved
        // before it is filled and freed again before ReadPNGStream returns.
        Peak = std::max<std::size_t>(Peak, mallinfo2().hblkhd);
        return TMemoryStream::Read(Buffer, Count);
    }
    std::size_t Peak = 0;
};

TEST(PNGReader, ChunkLengthBeyondTheStreamReservesNothing) {
    // A text chunk that declares 1.5 GiB in a file of a few dozen bytes.
    TBytes File = kSignature;
    const TBytes Ihdr = ChunkBytes("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    File.insert(File.end(), Ihdr.begin(), Ihdr.end());
    // The length 0x60000000 is 1,610,612,736, still within the 2^31 - 1 that PNG allows, so the
    // number alone is no reason to reject it. Only six bytes follow the type, and the reader has
    // to compare the length with what the stream has left.
    File.insert(File.end(), {0x60, 0, 0, 0, 'i', 'T', 'X', 't', 'k', 0, 0, 0, 0, 'v'});
    const std::size_t Before = mallinfo2().hblkhd;
    TWatchedStream S(File.data(), std::int64_t(File.size()));
    TIEBitmap B;
    TIOParamsVals P;
    TAbortableProgress Progress;
    ReadPNGStream(S, B, P, Progress, false);
    EXPECT_TRUE(*Progress.Aborting);
    // The 64 MiB above the starting value leave room for ordinary buffers and are still far below
    // the declared length.
    EXPECT_LT(S.Peak, Before + (std::size_t(64) << 20));
}

TEST(PNGReader, ReadsThroughShortReads) {
    TIEBitmap Src;
    FillGradient(Src, 7, 6);
    TIOParamsVals W;
    const TBytes File = Write(Src, W).Bytes;
    for (std::int64_t Chunk : {1, 3, 13, 787}) {
        TMemoryStream S(File.data(), std::int64_t(File.size()));
        // The stream now returns at most Chunk bytes per call. With 1, even the signature and the
        // chunk lengths arrive in pieces, so the reader must keep asking until it has enough and
        // not take a short read for the end.
        S.SetMaxReadChunk(Chunk);
        TIEBitmap B;
        TIOParamsVals P;
        TAbortableProgress Progress;
        ReadPNGStream(S, B, P, Progress, false);
        EXPECT_FALSE(*Progress.Aborting) << Chunk;
        EXPECT_EQ(Pixels(B), Pixels(Src)) << Chunk;
    }
}

// ---------------------------------------------------------------------------------------------
// Signature test.

TEST(PNGReader, IsPNGStreamChecksFourBytesAndKeepsThePosition) {
    struct Case {
        TBytes Bytes;
        std::int64_t Start;
        bool Want;
    };
    // With three bytes in front, the same data must pass at position 3 and fail at 0, which shows
    // that the test starts at the current position.
    TBytes WithPrefix = {1, 2, 3};
    WithPrefix.insert(WithPrefix.end(), kSignature.begin(), kSignature.end());
    const Case Cases[] = {
        {kSignature, 0, true},
        {WithPrefix, 3, true},
        {WithPrefix, 0, false},
        {{137, 80, 78, 71, 0, 0, 0, 0}, 0, true},  // only the first four bytes are compared
        {{137, 80, 78, 71}, 0, true},
        {{137, 80, 78}, 0, false},
        {{'G', 'I', 'F', '8', '9', 'a', 0, 0}, 0, false},
        {{}, 0, false},
    };
    for (const Case& C : Cases) {
        TMemoryStream S(C.Bytes.data(), std::int64_t(C.Bytes.size()));
        S.SetPosition(C.Start);
        EXPECT_EQ(IsPNGStream(S), C.Want) << C.Bytes.size() << " at " << C.Start;
        // The position must be restored whatever the answer, even when fewer than four bytes could
        // be read, so that the caller can pass the stream on to a reader.
        EXPECT_EQ(S.Position(), C.Start);
    }
}
