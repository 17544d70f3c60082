// Pixel format conversions that the bitmap tests do not reach: ordered dithering, the automatic
// threshold on a mixed row, the three palettes of ie8p, the grey depths and the round trips of
// the wide formats.
#include <gtest/gtest.h>

#include <vector>

#include "image/IEBitmap.h"
#include "image/IEBitmapConvert.h"
#include "image/IEPixel.h"

namespace {

// B becomes a W x 1 colour row.
void SetRow(TIEBitmap& B, const std::vector<TRGB>& Colours) {
    // A failed ASSERT returns from this helper alone, so the calling test runs on with whatever B
    // then holds. An empty colour list fails here, because Allocate refuses a width of 0.
    ASSERT_TRUE(B.Allocate(int(Colours.size()), 1, ie24RGB));
    for (std::size_t x = 0; x < Colours.size(); ++x) B.SetPixels_ie24RGB(int(x), 0, Colours[x]);
}

// Reads row 0 through the 24-bit getter, so B has to be back in ie24RGB before the call.
std::vector<TRGB> Colours(const TIEBitmap& B) {
    std::vector<TRGB> Out;
    for (int x = 0; x < B.Width(); ++x) Out.push_back(B.GetPixels_ie24RGB(x, 0));
    return Out;
}

TEST(BitmapConvert, OrderedDitherSetsThePixelsWhoseGreyBeatsTheBayerThreshold) {
    // Grey 128 is 32 on the 0..63 scale; the first Bayer row is 0 32 8 40 2 34 10 42.
    TIEBitmap B;
    SetRow(B, std::vector<TRGB>(8, IEGrayRGB(128)));
    B.SetDefaultDitherMethod(ieOrdered);
    B.SetPixelFormat(ie1g);
    ASSERT_EQ(B.PixelFormat(), ie1g);
    // The comparison is strict: 32 beats 0, 8, 2 and 10 but not 32, 40, 34 or 42, so set and clear
    // pixels alternate. The leftmost pixel sits in the highest bit, which makes the byte 10101010,
    // or 0xAA.
    EXPECT_EQ(B.ScanLine8(0)[0], 0xAA);
}

TEST(BitmapConvert, ThresholdIsTheGreyOfTheMeanColour) {
    // Mean 483 / 4 = 120 (the grey of grey 120): pixels at or above it are set.
    TIEBitmap B;
    SetRow(B, {IEGrayRGB(0), IEGrayRGB(255), IEGrayRGB(100), IEGrayRGB(128)});
    B.SetPixelFormat(ie1g);
    const std::vector<bool> Want = {false, true, false, true};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(B.GetPixels_ie1g(x, 0), Want[std::size_t(x)]) << x;
    // Four pixels fill the high half of the byte from the top bit down, so the low half is
    // padding.
    EXPECT_EQ(B.ScanLine8(0)[0] & 0x0F, 0) << "bits past the width stay clear";
}

TEST(BitmapConvert, PaletteOfOneBitIsBlackAndWhite) {
    TIEBitmap B(10, 1, ie1g);
    B.Fill(0);
    // Pixel 9 lies in the second byte of the row, so the conversion has to step past the first
    // byte to find it.
    B.SetPixels_ie1g(9, 0, true);
    B.SetPixelFormat(ie8p);
    ASSERT_EQ(B.PixelFormat(), ie8p);
    EXPECT_EQ(B.PaletteUsed(), 2u);
    EXPECT_EQ(B.GetPalette(0), IEGrayRGB(0));
    EXPECT_EQ(B.GetPalette(1), IEGrayRGB(255));
    EXPECT_EQ(B.GetPixels_ie8(8, 0), 0);
    EXPECT_EQ(B.GetPixels_ie8(9, 0), 1);
}

TEST(BitmapConvert, PaletteOfGreyIsTheRamp) {
    for (const TIEPixelFormat From : {ie8g, ie16g}) {
        TIEBitmap B(2, 1, ie8g);
        B.SetPixels_ie8(0, 0, 7);
        B.SetPixels_ie8(1, 0, 250);
        // For ie8g the format stays as it is; for ie16g the greys take a detour through 16 bits, 7
        // becoming 0x0707, and must still come out as their own palette index.
        B.SetPixelFormat(From);
        B.SetPixelFormat(ie8p);
        EXPECT_EQ(B.PaletteUsed(), 256u) << From;
        EXPECT_EQ(B.GetPixels_ie8(0, 0), 7) << From;
        EXPECT_EQ(B.GetPixels_ie8(1, 0), 250) << From;
        EXPECT_EQ(B.GetPalette(250), IEGrayRGB(250)) << From;
    }
}

TEST(BitmapConvert, PaletteOfColourIsThreeThreeTwo) {
    TIEBitmap B;
    SetRow(B, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255), CreateRGB(120, 120, 120)});
    B.SetPixelFormat(ie8p);
    // Red takes the top three bits, green the next three and blue the low two, so the full
    // primaries are 224, 28 and 3.
    EXPECT_EQ(B.GetPixels_ie8(0, 0), 7 << 5);
    EXPECT_EQ(B.GetPixels_ie8(1, 0), 7 << 2);
    EXPECT_EQ(B.GetPixels_ie8(2, 0), 3);
    EXPECT_EQ(B.GetPixels_ie8(3, 0), 3 << 5 | 3 << 2 | 1);  // (120 * 7 + 127) / 255 = 3, (120 * 3 + 127) / 255 = 1
    B.SetPixelFormat(ie24RGB);
    EXPECT_EQ(B.GetPixels_ie24RGB(0, 0), CreateRGB(255, 0, 0));
    // Each level is scaled back over 0 to 255: 3 * 255 / 7 = 109 and 1 * 255 / 3 = 85. Grey 120
    // therefore returns as (109, 109, 85), no longer a neutral grey.
    EXPECT_EQ(B.GetPixels_ie24RGB(3, 0), CreateRGB(3 * 255 / 7, 3 * 255 / 7, 85));
}

TEST(BitmapConvert, GreyDepthsWidenAndNarrowExactly) {
    TIEBitmap B(3, 1, ie8g);
    B.SetPixels_ie8(0, 0, 0);
    B.SetPixels_ie8(1, 0, 0x12);
    B.SetPixels_ie8(2, 0, 255);
    B.SetPixelFormat(ie16g);
    // Widening repeats the byte in both halves, so 0x12 gives 0x1212 and 255 reaches the full
    // 0xFFFF.
    EXPECT_EQ(static_cast<const std::uint16_t*>(B.GetScanLine(0))[1], 0x1212);
    EXPECT_EQ(static_cast<const std::uint16_t*>(B.GetScanLine(0))[2], 0xFFFF);
    B.SetPixelFormat(ie8g);
    EXPECT_EQ(B.GetPixels_ie8(1, 0), 0x12);
    EXPECT_EQ(B.GetPixels_ie8(2, 0), 255);
}

// Colours each format keeps exactly: primaries, black, white (and greys for the grey formats).
struct TRoundTrip {
    TIEPixelFormat Format;
    std::vector<TRGB> Colours;
};

TEST(BitmapConvert, WideFormatsRoundTripTheColoursTheyHold) {
    const std::vector<TRGB> Primaries = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255),
                                         IEGrayRGB(0), IEGrayRGB(255)};
    const std::vector<TRGB> Greys = {IEGrayRGB(0), IEGrayRGB(1), IEGrayRGB(77), IEGrayRGB(254), IEGrayRGB(255)};
    // The last two cases use unequal channels, so a swapped channel or a lost low bit shows, which
    // pure primaries could hide.
    const std::vector<TRoundTrip> Cases = {
        {ieCMYK, Primaries}, {ie48RGB, Primaries}, {ie32RGB, Primaries}, {ie32f, Greys}, {ie16g, Greys}, {ieCIELab, Greys},
        {ie48RGB, {CreateRGB(1, 2, 3), CreateRGB(200, 100, 50)}}, {ie32RGB, {CreateRGB(1, 2, 3), CreateRGB(200, 100, 50)}},
    };
    for (const TRoundTrip& C : Cases) {
        TIEBitmap B;
    SetRow(B, C.Colours);
        B.SetPixelFormat(C.Format);
        ASSERT_EQ(B.PixelFormat(), C.Format);
        B.SetPixelFormat(ie24RGB);
        EXPECT_EQ(Colours(B), C.Colours) << "format " << int(C.Format);
    }
}

TEST(BitmapConvert, ConvertedCopyLeavesTheSourceAndKeepsTheAlpha) {
    TIEBitmap B;
    SetRow(B, {CreateRGB(255, 0, 0), CreateRGB(10, 200, 90)});
    B.AlphaChannel()->SetPixels_ie8(1, 0, 7);
    const auto Copy = IEConvertedCopy(B, ie8g);
    ASSERT_NE(Copy, nullptr);
    EXPECT_EQ(B.PixelFormat(), ie24RGB);
    EXPECT_EQ(Copy->GetPixels_ie8(0, 0), 53);  // 21 * 255 / 100
    ASSERT_TRUE(Copy->HasAlphaChannel());
    EXPECT_EQ(Copy->AlphaChannelOpt()->GetPixels_ie8(1, 0), 7);
    // An empty source yields null rather than an empty bitmap, so a caller has to test the result.
    EXPECT_EQ(IEConvertedCopy(TIEBitmap(), ie24RGB), nullptr);
}

}  // namespace
