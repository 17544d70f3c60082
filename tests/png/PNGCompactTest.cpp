// The compact writer mode: the smallest exact form of a truecolour request, which must decode
// to exactly the pixels of the default truecolour file.
#include <gtest/gtest.h>

#include "image/IEErrors.h"
#include "png/PNGTestUtil.h"
#include "png/PNGWriter.h"

using namespace pngtest;

namespace {

// A W x 1 bitmap cycling through N distinct colours (N <= W).
// W x H pixels of N colours: pixel x of the first row in colour x % N, the other rows in colours
// drawn at random, rows enough for the indexed form to pay for its palette.
void FillColours(TIEBitmap& B, int W, int N, int H = 64) {
    B.Allocate(W, H, ie24RGB);
    std::uint32_t Seed = 12345;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Seed = Seed * 1664525u + 1013904223u;
            const int i = y == 0 ? x % N : int((Seed >> 16) % std::uint32_t(N));
            B.ScanLineRGB(y)[x] = CreateRGB(std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i * 7));
        }
}

const TChunk* Find(const std::vector<TChunk>& Cs, const std::string& Type) {
    for (const TChunk& C : Cs)
        if (C.Type == Type) return &C;
    return nullptr;
}

// Writes B (with Mask) in the default and the compact mode; checks that both decode to the same
// RGBA and that pngcheck accepts the compact file; returns the compact file.
TBytes WriteCompactChecked(TIEBitmap& B, TIEMask* Mask, bool Interlaced = false) {
    TIOParamsVals Default, Compact;
    Default.BitsPerSample = Compact.BitsPerSample = 4;  // what the split job asks for
    Default.PNG_Interlaced = Compact.PNG_Interlaced = Interlaced;
    Compact.PNG_Compact = true;
    const TBytes Plain = Write(B, Default, Mask).Bytes;
    const TBytes Small = Write(B, Compact, Mask).Bytes;
    EXPECT_LE(Small.size(), Plain.size()) << "the compact file is larger than the default";
    const TDecoded A = DecodeSimplified(Plain), C = DecodeSimplified(Small);
    EXPECT_TRUE(A.Ok && C.Ok);
    EXPECT_EQ(A.Width, C.Width);
    EXPECT_EQ(A.Height, C.Height);
    EXPECT_TRUE(A.RGBA == C.RGBA) << "the compact file decodes to other pixels";
    const std::string Check = RunPngcheck(Small);
    EXPECT_NE(Check.find("No errors"), std::string::npos) << Check;
    return Small;
}

}  // namespace

struct DepthCase {
    int Colours, Width, WantDepth;
};

class PNGCompactDepth : public ::testing::TestWithParam<DepthCase> {};

// Rows that end inside a byte, on a pixel of a colour other than the first, check the packing
// of the last pixels.
TEST_P(PNGCompactDepth, PaletteOfJustTheColoursAtTheSmallestDepth) {
    const DepthCase& C = GetParam();
    TIEBitmap B;
    FillColours(B, C.Width, C.Colours);
    for (bool Interlaced : {false, true}) {
        const TBytes F = WriteCompactChecked(B, nullptr, Interlaced);
        const TIHDR H = Header(F);
        EXPECT_EQ(H.ColorType, 3);
        EXPECT_EQ(H.BitDepth, C.WantDepth);
        EXPECT_EQ(H.Interlace, Interlaced ? 1 : 0);
        const auto Cs = Chunks(F);
        ASSERT_NE(Find(Cs, "PLTE"), nullptr);
        EXPECT_EQ(Find(Cs, "PLTE")->Data.size(), std::size_t(3 * C.Colours));
        EXPECT_EQ(Find(Cs, "tRNS"), nullptr) << "an opaque picture needs no tRNS";
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, PNGCompactDepth,
                         ::testing::Values(DepthCase{1, 301, 1}, DepthCase{2, 10, 1}, DepthCase{3, 5, 2},
                                           DepthCase{4, 7, 2}, DepthCase{5, 7, 4}, DepthCase{16, 19, 4},
                                           DepthCase{17, 17, 8}, DepthCase{256, 259, 8}));

TEST(PNGCompact, MoreThan256OpaqueValuesAreRGB) {
    TIEBitmap B;
    FillColours(B, 300, 257, 1);
    EXPECT_EQ(Header(WriteCompactChecked(B, nullptr)).ColorType, 2);
    // A mask that does not say Full but holds only opaque bytes is opaque all the same.
    TIEMask M;
    MakeMask(M, 300, 1, {});
    M.Full = false;
    EXPECT_EQ(Header(WriteCompactChecked(B, &M)).ColorType, 2);
    MakeMask(M, 300, 1, {{5, 0, 0}});
    EXPECT_EQ(Header(WriteCompactChecked(B, &M)).ColorType, 6);
}

TEST(PNGCompact, TransparencyTableHoldsOnlyTheNonOpaqueEntries) {
    // Ten colours. Colour 3 occurs only under alpha 0 and 128, colour 9 opaque and under alpha 0: every RGBA value is an entry of its own, so colour and alpha decode
    // exactly as the truecolour file has them.
    TIEBitmap B;
    FillColours(B, 20, 10, 200);
    TIEMask M;
    MakeMask(M, 20, 200, {});
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 20; ++x) {
            const int Colour = B.ScanLineRGB(y)[x].r;  // the colour's number
            if (Colour == 3) M.SetPixel(x, y, (x + y) % 2 ? 0 : 128);
            if (Colour == 9 && (x + y) % 2) M.SetPixel(x, y, 0);
        }
    M.SetPixel(3, 0, 0), M.SetPixel(13, 0, 128), M.SetPixel(19, 0, 0), M.SetPixel(9, 0, 255);
    M.SyncFull();
    const TBytes F = WriteCompactChecked(B, &M);
    const auto Cs = Chunks(F);
    EXPECT_EQ(Header(F).ColorType, 3);
    ASSERT_NE(Find(Cs, "tRNS"), nullptr);
    const TBytes& T = Find(Cs, "tRNS")->Data;
    ASSERT_EQ(T.size(), 3u);
    for (std::uint8_t a : T) EXPECT_LT(a, 255);
    // Three values that are not opaque, then the nine opaque colours.
    EXPECT_EQ(Find(Cs, "PLTE")->Data.size(), 3u * 12);
    EXPECT_EQ(Header(F).BitDepth, 4);
}

TEST(PNGCompact, BackgroundChunkOnlyForAColourOfThePalette) {
    TIEBitmap B;
    const auto TwoColours = [&B](TRGB A, TRGB C) { FillRGB(B, std::vector<std::vector<TRGB>>(64, std::vector<TRGB>(32, A))); B.ScanLineRGB(7)[3] = C; };
    TwoColours(CreateRGB(0, 0, 0), CreateRGB(9, 9, 9));
    auto Cs = Chunks(WriteCompactChecked(B, nullptr));
    ASSERT_NE(Find(Cs, "bKGD"), nullptr);
    EXPECT_EQ(Find(Cs, "bKGD")->Data, TBytes{0});  // black, the default background, is entry 0
    TwoColours(CreateRGB(8, 8, 8), CreateRGB(9, 9, 9));
    Cs = Chunks(WriteCompactChecked(B, nullptr));
    EXPECT_EQ(Find(Cs, "bKGD"), nullptr);
    EXPECT_NE(Find(Cs, "pHYs"), nullptr);
}

// Only truecolour requests are compacted: the gray, 1-bit and quantized forms stay as they are.
TEST(PNGCompact, OtherRequestsAreWrittenAsWithoutIt) {
    TIEBitmap B;
    FillGradient(B, 9, 5);
    for (int Bits : {1, 8}) {
        TIOParamsVals P, Q;
        P.SamplesPerPixel = Q.SamplesPerPixel = 1;
        P.BitsPerSample = Q.BitsPerSample = Bits;
        Q.PNG_Compact = true;
        EXPECT_EQ(Write(B, P).Bytes, Write(B, Q).Bytes) << Bits << " bits";
    }
}

TEST(PNGCompact, EmptyBitmapFailsAsTheDefaultDoes) {
    TIEBitmap B;
    TIOParamsVals P;
    P.PNG_Compact = true;
    EXPECT_THROW(Write(B, P), EInvalidGraphic);
}
