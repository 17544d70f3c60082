/*
 * Checks how TColorQuantizer makes a palette of at most N entries from a bitmap and maps colours
 * to entry numbers. The source decides the route: few colours get exact entries, gray images a
 * ramp, many colours a cut into boxes, and indexed bitmaps keep their own palette. An index is
 * compared through the ColorMap of the same object, as it means nothing for another one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "png/ColorQuantizer.h"
#include "png/PNGTestUtil.h"

using namespace pngtest;

TEST(ColorQuantizer, FewColoursGetAnExactPalette) {
    TIEBitmap B;
    const TRGB A = CreateRGB(255, 0, 0), C = CreateRGB(0, 0, 254), D = CreateRGB(1, 2, 3);
    FillRGB(B, {{A, C, D, A}, {D, D, C, A}});
    // Three is exactly the number of colours, so no entry may be wasted on a duplicate.
    for (int N : {3, 255, 256}) {
        TColorQuantizer Q(B, N);
        EXPECT_FALSE(Q.IsGrayScale());
        std::set<int> Entries;
        for (TRGB X : {A, C, D}) {
            const int i = Q.RGBIndex(X);
            ASSERT_LT(i, N);
            EXPECT_EQ(Q.ColorMap()[i], X);
            Entries.insert(i);
        }
        EXPECT_EQ(Entries.size(), 3u);
        EXPECT_EQ(Q.RGBIndex(CreateRGB(250, 10, 5)), Q.RGBIndex(A)) << "an unknown colour takes the nearest entry";
    }
}

TEST(ColorQuantizer, GrayImagesUseTheGrayRamp) {
    TIEBitmap B;
    FillRGB(B, {{CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(77, 77, 77)}});
    TColorQuantizer Q256(B, 256);
    ASSERT_TRUE(Q256.IsGrayScale());
    for (int g = 0; g < 256; ++g) {
        EXPECT_EQ(Q256.GrayIndex(std::uint8_t(g)), g);
        EXPECT_EQ(Q256.ColorMap()[g], CreateRGB(std::uint8_t(g), std::uint8_t(g), std::uint8_t(g)));
    }
    // 255 entries: entry i is trunc(256 / 255 * i), which never reaches 255.
    TColorQuantizer Q255(B, 255);
    EXPECT_EQ(Q255.ColorMap()[254].r, 254);
    EXPECT_EQ(Q255.ColorMap()[128].r, 128);
    EXPECT_EQ(Q255.GrayIndex(255), 254);
    TColorQuantizer Q4(B, 4);
    // Four entries step by 256 / 4 = 64, giving 0, 64, 128 and 192. Gray 100 is 28 away from 128
    // and 36 from 64; white takes entry 3 as the nearest.
    EXPECT_EQ(Q4.ColorMap()[3].r, 192);
    EXPECT_EQ(Q4.GrayIndex(100), 2);  // 128 is nearer than 64
    EXPECT_EQ(Q4.RGBIndex(CreateRGB(255, 255, 255)), 3);

    TIEBitmap G(3, 2, ie8g);
    EXPECT_TRUE(TColorQuantizer(G, 256).IsGrayScale());
}

TEST(ColorQuantizer, ManyColoursAreCutIntoBoxes) {
    TIEBitmap B;
    FillGradient(B, 32, 32);
    // Starts above any possible mean, so the first N passes and each larger palette must then
    // lower the error.
    double LastError = 1e9;
    for (int N : {2, 16, 256}) {
        TColorQuantizer Q(B, N);
        std::set<int> Used;
        long long Error = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const TRGB C = B.ScanLineRGB(y)[x];
                const int i = Q.RGBIndex(C);
                ASSERT_GE(i, 0);
                ASSERT_LT(i, N);
                Used.insert(i);
                const TRGB M = Q.ColorMap()[i];
                Error += std::abs(M.r - C.r) + std::abs(M.g - C.g) + std::abs(M.b - C.b);
            }
        EXPECT_EQ(int(Used.size()), N) << "every box holds colours of the image";
        // The colours fill a 248 x 248 square of red and green evenly, so N boxes leave a mean
        // distance of roughly 125 / sqrt(N) per pixel.
        const double Mean = double(Error) / 1024;
        // For N = 16 the estimate is 125 / 4, about 31, and the limit 180 / 4 + 4 = 49.
        EXPECT_LT(Mean, 180.0 / std::sqrt(double(N)) + 4) << N;
        EXPECT_LT(Mean, LastError);
        LastError = Mean;
    }
}

TEST(ColorQuantizer, IndexedImagesKeepTheirPalette) {
    TIEBitmap B(2, 1, ie8p);
    for (int i = 0; i < 256; ++i) B.SetPalette(i, CreateRGB(std::uint8_t(i), 0, 0));
    B.SetPalette(200, CreateRGB(5, 0, 0));  // a duplicate of entry 5
    TColorQuantizer Q(B, 256);
    EXPECT_FALSE(Q.IsGrayScale());
    EXPECT_EQ(Q.ColorMap()[77], CreateRGB(77, 0, 0));
    EXPECT_EQ(Q.RGBIndex(CreateRGB(77, 0, 0)), 77);
    // Of two equal entries the lower one is found, 5 and not 200.
    EXPECT_EQ(Q.RGBIndex(CreateRGB(5, 0, 0)), 5);
    TColorQuantizer Q255(B, 255);
    // Entry 255 is out of reach here, so the colour goes to its nearest neighbour, one step of red
    // away.
    EXPECT_EQ(Q255.RGBIndex(CreateRGB(255, 0, 0)), 254) << "only the first 255 entries are usable";
}
