/*
 * Checks how two image layers are combined, from the blend of a single pixel up to the flattening
 * of a whole layer stack. The pixel tests call IEBlend directly. The two-layer tests build small
 * layers with MakeLayer, pass them to IELayersMerge and read the destination back pixel by pixel,
 * comparing it with a hand-worked value or with IEBlend itself, so a wrong blend also weakens the
 * tests built on it. The last group drives LayersMerge on a view, where the number of layers, the
 * current layer and the bitmap pointers matter as much as the colours. Each test makes its own
 * layers, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "image/IEBitmap.h"
#include "image/IEGlobalSettings.h"
#include "processing/ImageProc.h"
#include "processing/LayerMerge.h"
#include "processing/Layers.h"

namespace {

using TPixelFn = std::function<TRGB(int x, int y)>;

// A layer of its own (no view), W x H, coloured by Colour, with alpha Alpha(x, y) when given.
std::unique_ptr<TIELayer> MakeLayer(int W, int H, const TPixelFn& Colour, std::function<int(int, int)> Alpha = {},
                                    int X = 0, int Y = 0) {
    auto L = std::make_unique<TIELayer>(nullptr, nullptr, false);
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a pointer. A failed allocation is reported, but the pixel writes below
    // still run.
    EXPECT_TRUE(L->Bitmap->Allocate(W, H, ie24RGB));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) L->Bitmap->SetPixels_ie24RGB(x, y, Colour(x, y));
    // An empty Alpha skips this block, so no alpha is written at all. That is a different input
    // from Flat(255), which writes an explicit opaque alpha, and the tests use both forms.
    if (Alpha)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) L->Bitmap->SetAlpha(x, y, std::uint8_t(Alpha(x, y)));
    // The position is set last and plays no part in the fill above: Colour and Alpha receive
    // coordinates inside the layer, not in the stack.
    L->PosX = X;
    L->PosY = Y;
    return L;
}

TPixelFn Solid(TRGB C) {
    // C is captured by value because the returned function outlives this call's parameter.
    return [C](int, int) { return C; };
}

std::function<int(int, int)> Flat(int A) {
    // MakeLayer narrows the result to a byte, so A must lie in 0 to 255; 256 would wrap round to
    // 0.
    return [A](int, int) { return A; };
}

// A bitmap without an alpha channel counts as opaque. Tests can therefore compare alpha values
// whether or not the merge kept a channel, and check HasAlphaChannel separately where its absence
// matters.
int AlphaAt(const TIEBitmap& B, int x, int y) { return B.HasAlphaChannel() ? B.AlphaChannelOpt()->GetPixels_ie8(x, y) : 255; }

const TRGB kRed = CreateRGB(255, 0, 0), kGreen = CreateRGB(0, 255, 0), kBlue = CreateRGB(0, 0, 255);

// ---- IEBlend ---------------------------------------------------------------------------------

struct BlendCase {
    // Used as the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* Name;
    TIERenderOperation Op;
    TRGB Upper, Lower;
    // The row handed to the blend. Its parity decides the even and odd stereo cases; the other
    // cases pass 0.
    int Row;
    TRGB Want;
};

class IEBlendTest : public ::testing::TestWithParam<BlendCase> {};

// Each case runs twice, through the three-byte and the four-byte pixel form, and both must give
// the same colour. The blend writes its result into the lower pixel, so b and b4 are input and
// output at once. The alpha bytes differ (11 above, 22 below) to show that the lower one survives
// and the upper one is not copied.
TEST_P(IEBlendTest, GivesTheOperationsResultAndKeepsAlphaBytes) {
    const BlendCase& C = GetParam();
    TRGB b = C.Lower;
    IEBlend(C.Upper, b, C.Op, C.Row);
    EXPECT_EQ(b, C.Want);
    // The braces fill the pixel in the order blue, green, red, alpha, the reverse of CreateRGB's
    // arguments.
    const TRGBA a4{C.Upper.b, C.Upper.g, C.Upper.r, 11};
    TRGBA b4{C.Lower.b, C.Lower.g, C.Lower.r, 22};
    IEBlendRGBA(a4, b4, C.Op, C.Row);
    EXPECT_EQ(b4, (TRGBA{C.Want.b, C.Want.g, C.Want.r, 22}));
}

// The wanted values pin down rounding and clamping as well as the formula. Screen of 128 and 128
// is exactly 191.75 and must give 191. Mul divides by 256, so 255 x 255 gives 254. Div treats a
// zero divisor as 1, so 9 stays 9. Negation is 255 - |255 - u - l|: 200 and 200 give 110.
// Subtractive is u + l - 256, not below 0: 200 and 100 give 44. Stamp of 128 lands one above the
// lower value, 0 becoming 1, and stops at 255. An operation number outside the known ones leaves
// the lower pixel untouched.
INSTANTIATE_TEST_SUITE_P(
    Operations, IEBlendTest,
    ::testing::Values(
        BlendCase{"ScreenOfBlackIsTheLower", ielScreen, CreateRGB(0, 0, 0), CreateRGB(10, 128, 255), 0, CreateRGB(10, 128, 255)},
        BlendCase{"ScreenOfWhiteIsWhite", ielScreen, CreateRGB(255, 255, 255), CreateRGB(0, 77, 200), 0, CreateRGB(255, 255, 255)},
        BlendCase{"ScreenOfHalves", ielScreen, CreateRGB(128, 128, 0), CreateRGB(128, 0, 128), 0, CreateRGB(191, 128, 128)},
        BlendCase{"Normal", ielNormal, CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 0, CreateRGB(1, 2, 3)},
        BlendCase{"AddSaturates", ielAdd, CreateRGB(200, 10, 0), CreateRGB(100, 20, 0), 0, CreateRGB(255, 30, 0)},
        BlendCase{"SubIsTheDistance", ielSub, CreateRGB(10, 200, 0), CreateRGB(30, 50, 0), 0, CreateRGB(20, 150, 0)},
        BlendCase{"DivByAtLeastOne", ielDiv, CreateRGB(0, 2, 10), CreateRGB(9, 9, 9), 0, CreateRGB(9, 4, 0)},
        BlendCase{"MulShifts", ielMul, CreateRGB(255, 128, 0), CreateRGB(255, 128, 7), 0, CreateRGB(254, 64, 0)},
        BlendCase{"OR", ielOR, CreateRGB(0x0F, 0xF0, 0x55), CreateRGB(0x33, 0x33, 0x33), 0, CreateRGB(0x3F, 0xF3, 0x77)},
        BlendCase{"AND", ielAND, CreateRGB(0x0F, 0xF0, 0x55), CreateRGB(0x33, 0x33, 0x33), 0, CreateRGB(0x03, 0x30, 0x11)},
        BlendCase{"XOR", ielXOR, CreateRGB(0x0F, 0xF0, 0x55), CreateRGB(0x33, 0x33, 0x33), 0, CreateRGB(0x3C, 0xC3, 0x66)},
        BlendCase{"MAX", ielMAX, CreateRGB(1, 200, 3), CreateRGB(100, 2, 3), 0, CreateRGB(100, 200, 3)},
        BlendCase{"MIN", ielMIN, CreateRGB(1, 200, 3), CreateRGB(100, 2, 3), 0, CreateRGB(1, 2, 3)},
        BlendCase{"Average", ielAverage, CreateRGB(1, 2, 255), CreateRGB(2, 5, 0), 0, CreateRGB(1, 3, 127)},
        BlendCase{"Negation", ielNegation, CreateRGB(100, 200, 0), CreateRGB(100, 200, 0), 0, CreateRGB(200, 110, 0)},
        BlendCase{"Exclusion", ielExclusion, CreateRGB(255, 128, 0), CreateRGB(0, 128, 200), 0, CreateRGB(255, 128, 200)},
        BlendCase{"Subtractive", ielSubtractive, CreateRGB(200, 100, 0), CreateRGB(100, 100, 255), 0, CreateRGB(44, 0, 0)},
        BlendCase{"RedOnly", ielRed, CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 0, CreateRGB(1, 5, 6)},
        BlendCase{"GreenOnly", ielGreen, CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 0, CreateRGB(4, 2, 6)},
        BlendCase{"BlueOnly", ielBlue, CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 0, CreateRGB(4, 5, 3)},
        // grey(255, 0, 0) = 53, grey(0, 100, 200) = (7100 + 1600) div 100 = 87
        BlendCase{"StereoBW", ielStereoBW, CreateRGB(0, 100, 200), CreateRGB(255, 0, 0), 0, CreateRGB(53, 87, 87)},
        BlendCase{"StereoColor", ielStereoColor, CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 0, CreateRGB(4, 2, 3)},
        BlendCase{"StereoEvenOnEvenRow", ielStereoEven, CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 2, CreateRGB(1, 2, 3)},
        BlendCase{"StereoEvenOnOddRow", ielStereoEven, CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 3, CreateRGB(4, 5, 6)},
        BlendCase{"StereoOddOnOddRow", ielStereoOdd, CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 1, CreateRGB(1, 2, 3)},
        BlendCase{"StereoOddOnEvenRow", ielStereoOdd, CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 0, CreateRGB(4, 5, 6)},
        BlendCase{"BeyondTheLastLeavesTheLower", TIERenderOperation(44), CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), 0, CreateRGB(4, 5, 6)},
        // Limits of the operations chosen from the published blend modes.
        BlendCase{"OverlayKeepsBlackAndWhiteBelow", ielOverlay, CreateRGB(90, 200, 3), CreateRGB(0, 255, 0), 0, CreateRGB(0, 255, 0)},
        BlendCase{"HardLightFollowsTheExtremesAbove", ielHardLight, CreateRGB(0, 255, 0), CreateRGB(90, 90, 90), 0, CreateRGB(0, 255, 0)},
        BlendCase{"ColorDodgeOfBlackIsTheLower", ielColorEdge, CreateRGB(0, 0, 255), CreateRGB(10, 200, 1), 0, CreateRGB(10, 200, 255)},
        BlendCase{"ColorBurnOfWhiteIsTheLower", ielColorBurn, CreateRGB(255, 255, 0), CreateRGB(10, 200, 254), 0, CreateRGB(10, 200, 0)},
        BlendCase{"StampOfMidGreyIsTheLower", ielStamp, CreateRGB(128, 128, 128), CreateRGB(0, 100, 255), 0, CreateRGB(1, 101, 255)}),
    [](const auto& I) { return std::string(I.param.Name); });

// Taking hue, saturation, lightness or luma from a colour and putting it back into the same colour
// must change nothing, so any difference is a conversion error. The list includes black, white and
// a mid grey, where hue is undefined and saturation is zero or could divide by zero.
TEST(IEBlend, ColourModelOperationsOfAColourOverItselfKeepIt) {
    const std::vector<TRGB> Colours = {CreateRGB(0, 0, 0),     CreateRGB(255, 255, 255), CreateRGB(200, 30, 90),
                                       CreateRGB(12, 250, 130), CreateRGB(128, 128, 128), CreateRGB(1, 2, 254)};
    for (TIERenderOperation Op : {ielHue, ielSaturation, ielColor, ielLuminosity, ielLuminosity2})
        for (const TRGB& C : Colours) {
            TRGB b = C;
            IEBlend(C, b, Op, 0);
            EXPECT_EQ(b, C) << int(Op) << " on " << int(C.r) << "," << int(C.g) << "," << int(C.b);
        }
}

TEST(IEBlend, LightnessAndLumaComeFromTheUpperColour) {
    struct TCase {
        TRGB Upper, Lower;
        TIERenderOperation Op;
        TRGB Expected;
    };
    // White and black force lightness to its ends, where hue and saturation no longer show. In the
    // grey-over-red case, pure red has lightness (255 + 0) / 2 = 127.5, which must round up to
    // 128. In the hue case, blue and red share full saturation and the same lightness, so only the
    // hue changes and the result is pure blue.
    for (const TCase& C : {
             TCase{CreateRGB(255, 255, 255), CreateRGB(200, 30, 90), ielLuminosity, CreateRGB(255, 255, 255)},
             TCase{CreateRGB(0, 0, 0), CreateRGB(200, 30, 90), ielLuminosity, CreateRGB(0, 0, 0)},
             // Luma 0.299 x 200 + 0.587 x 30 + 0.114 x 90 = 87.67 over a grey (no chroma).
             TCase{CreateRGB(200, 30, 90), CreateRGB(10, 10, 10), ielLuminosity2, CreateRGB(88, 88, 88)},
             // Hue and saturation of a grey upper colour make the lower one grey of its own lightness.
             TCase{CreateRGB(90, 90, 90), CreateRGB(255, 0, 0), ielColor, CreateRGB(128, 128, 128)},
             TCase{CreateRGB(0, 0, 255), CreateRGB(255, 0, 0), ielHue, CreateRGB(0, 0, 255)},
         }) {
        TRGB b = C.Lower;
        IEBlend(C.Upper, b, C.Op, 0);
        EXPECT_EQ(b, C.Expected) << "operation " << int(C.Op);
    }
}

// ---- IELayersMerge: layers at (0, 0) of one size ---------------------------------------------

TPixelFn LowerRamp() {
    // The products must fit in a byte to stay a ramp. The largest column used here is 4 and the
    // largest row 2, giving 160 and 120. Both ramps vary by column and row so that swapped or
    // shifted coordinates show up.
    return [](int x, int y) { return CreateRGB(std::uint8_t(x * 40), std::uint8_t(y * 60), 7); };
}
TPixelFn UpperRamp() {
    return [](int x, int y) { return CreateRGB(100, std::uint8_t(x * 30), std::uint8_t(255 - y * 50)); };
}

class EqualLayersTest : public ::testing::TestWithParam<TIERenderOperation> {};

// The expected colour is computed by calling IEBlend on the two source pixels, so this checks that
// the merge hands over the right pixels, operation and row. The row matters for ielStereoOdd,
// where y = 1 takes the upper layer and y = 0 and 2 the lower.
TEST_P(EqualLayersTest, WithoutAlphaTheResultIsTheBlendAndOpaque) {
    auto Lo = MakeLayer(5, 3, LowerRamp());
    auto Up = MakeLayer(5, 3, UpperRamp());
    Up->Operation = GetParam();
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
    ASSERT_EQ(D.Width(), 5);
    ASSERT_EQ(D.Height(), 3);
    EXPECT_EQ(D.PixelFormat(), ie24RGB);
    EXPECT_FALSE(D.HasAlphaChannel());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            TRGB Want = LowerRamp()(x, y);
            IEBlend(UpperRamp()(x, y), Want, GetParam(), y);
            EXPECT_EQ(D.GetPixels_ie24RGB(x, y), Want) << x << "," << y;
        }
    EXPECT_EQ(Lo->Bitmap->GetPixels_ie24RGB(4, 2), LowerRamp()(4, 2));  // the layers stay as they were
}

INSTANTIATE_TEST_SUITE_P(Operations, EqualLayersTest,
                         ::testing::Values(ielNormal, ielScreen, ielMul, ielStereoOdd, ielLuminosity));

// Both layers carry an alpha channel filled with 255, yet the result must have none: a fully
// opaque result drops the channel.
TEST(IELayersMerge, ScreenOfOpaqueRedOverBlueIsMagenta) {
    auto Lo = MakeLayer(2, 2, Solid(kBlue), Flat(255));
    auto Up = MakeLayer(2, 2, Solid(kRed), Flat(255));
    Up->Operation = ielScreen;
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfHermite, clBlack, false);
    EXPECT_EQ(D.GetPixels_ie24RGB(1, 1), CreateRGB(255, 0, 255));
    EXPECT_FALSE(D.HasAlphaChannel());
}

// With zero upper coverage the lower colour must come back exactly, even at alpha 1, where
// dividing by the tiny total alpha could magnify an error. At column 0 neither layer covers, so
// there is no weight to divide by and the stored colour is the plain blend, with alpha 0.
TEST(IELayersMerge, TransparentUpperLeavesTheLowerOrTheBlendWhereNothingCovers) {
    const int Alphas[4] = {0, 1, 100, 255};
    auto Lo = MakeLayer(4, 1, LowerRamp(), [&](int x, int) { return Alphas[x]; });
    auto Up = MakeLayer(4, 1, UpperRamp(), Flat(0));
    Up->Operation = ielScreen;
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
    ASSERT_TRUE(D.HasAlphaChannel());
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(AlphaAt(D, x, 0), Alphas[x]);
        TRGB Want = LowerRamp()(x, 0);
        if (Alphas[x] == 0) IEBlend(UpperRamp()(x, 0), Want, ielScreen, 0);
        EXPECT_EQ(D.GetPixels_ie24RGB(x, 0), Want) << x;
    }
}

TEST(IELayersMerge, HalfCoverageOverOpaqueRoundsToTheNearest) {
    const int U[] = {0, 255, 100, 37, 200, 1};
    const int L[] = {255, 0, 200, 250, 3, 254};
    auto Lo = MakeLayer(6, 1, [&](int x, int) { return CreateRGB(std::uint8_t(L[x]), 0, 0); }, Flat(255));
    auto Up = MakeLayer(6, 1, [&](int x, int) { return CreateRGB(std::uint8_t(U[x]), 0, 0); }, Flat(128));
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
    EXPECT_FALSE(D.HasAlphaChannel());  // A = 1 everywhere
    for (int x = 0; x < 6; ++x) {
        // Integer arithmetic gives the nearest value without floating point: the sum is doubled
        // and half of 510 is added before the division. For u = 100 and l = 200, 128 x 100 + 127 x
        // 200 = 38200, or 149.8 after dividing by 255; here (76400 + 255) / 510 gives 150. No tie
        // can occur because 255 is odd.
        const int Twice = 2 * (128 * U[x] + 127 * L[x]);  // (128 u + 127 l) / 255 is never a half
        EXPECT_EQ(D.GetPixels_ie24RGB(x, 0).r, (Twice + 255) / 510) << x;
    }
}

TEST(IELayersMerge, ExactHalvesRoundToEven) {
    // Opacity 0.5 over an opaque lower layer: aU = k = 0.5 and A = 1, so colours are (u + l) / 2.
    const int U[] = {1, 3, 5, 4, 254, 7};
    // The sums with U are odd in five of the six columns, giving exact halves: 0.5 goes to 0, 1.5
    // and 2.5 both go to 2, 3.5 to 4 and 254.5 to 254. Rounding halves up would fail at 0.5, 2.5
    // and 254.5.
    const int L[] = {0, 0, 0, 3, 255, 7};
    const int Want[] = {0, 2, 2, 4, 254, 7};
    auto Lo = MakeLayer(6, 1, [&](int x, int) { return CreateRGB(0, std::uint8_t(L[x]), 0); });
    // One column wider than the lower layer, so that column 6 shows the upper layer alone. There
    // the alpha is truncated, 127.5 to 127, while the overlap rounds.
    auto Up = MakeLayer(7, 1, [&](int x, int) { return CreateRGB(0, std::uint8_t(x < 6 ? U[x] : 0), 0); });
    Up->Opacity = 0.5;
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(D.GetPixels_ie24RGB(x, 0).g, Want[x]) << x;
        EXPECT_EQ(AlphaAt(D, x, 0), 255) << x;
    }
    EXPECT_EQ(AlphaAt(D, 6, 0), 127);  // upper alone: trunc(255 x 0.5)
}

TEST(IELayersMerge, TransparencyCapsAndOpacityScalesTheAlpha) {
    // The lower layer covers column 0 only, the upper columns 0 and 1.
    auto Lo = MakeLayer(1, 1, Solid(kRed), Flat(200));
    auto Up = MakeLayer(2, 1, Solid(kBlue), Flat(255));
    Lo->Opacity = 0.25;
    Up->Transparency = 100;
    Up->Opacity = 0.5;
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
    // Transparency caps the alpha first and Opacity then scales it. Here aU and aL both come to
    // about 0.196, k is about 0.158 and A about 0.354. The pixel therefore gets alpha 90 and the
    // colour (114, 0, 141): each layer's share is its weight divided by A.
    const double aU = 100 / 255.0 * 0.5, aL = 200 / 255.0 * 0.25, k = (1 - aU) * aL, A = aU + k;
    EXPECT_EQ(AlphaAt(D, 0, 0), int(std::nearbyint(A * 255)));
    EXPECT_EQ(D.GetPixels_ie24RGB(0, 0), CreateRGB(std::uint8_t(std::nearbyint(255 * k / A)), 0,
                                                   std::uint8_t(std::nearbyint(255 * aU / A))));
    EXPECT_EQ(AlphaAt(D, 1, 0), 50);  // trunc(min(255, 100) x 0.5)
    EXPECT_EQ(D.GetPixels_ie24RGB(1, 0), kBlue);
}

// ---- Extents ----------------------------------------------------------------------------------

struct ExtentCase {
    const char* Name;
    int LX, LY, UX, UY;
    // Cropped is set on the upper layer and limits it to the lower layer's area; Tight is passed
    // as the last argument of the merge and trims the destination to the union of both layers.
    bool Cropped, Tight;
    int WantW, WantH;
};

class MergeExtentTest : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(MergeExtentTest, DestinationSize) {
    const ExtentCase& C = GetParam();
    auto Lo = MakeLayer(10, 10, Solid(kRed), {}, C.LX, C.LY);
    auto Up = MakeLayer(10, 10, Solid(kBlue), {}, C.UX, C.UY);
    Up->Cropped = C.Cropped;
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, C.Tight);
    EXPECT_EQ(D.Width(), C.WantW);
    EXPECT_EQ(D.Height(), C.WantH);
    EXPECT_EQ(Lo->PosX, C.LX);  // the shifts work on copies
    EXPECT_EQ(Up->PosX, C.UX);
}

// With loose bounds the destination starts at the stack origin, so layers at 20 and 30 need 30 +
// 10 = 40 columns, 20 of them empty; tight bounds keep only columns 20 to 39. Negative positions
// move both layers until nothing lies below zero: a lower layer at (-3, -2) pushes the upper one
// to (3, 2), giving 3 + 10 by 2 + 10, or 13 x 12.
INSTANTIATE_TEST_SUITE_P(
    Positions, MergeExtentTest,
    ::testing::Values(ExtentCase{"UpperRight", 0, 0, 5, 0, false, false, 15, 10},
                      ExtentCase{"UpperLeftShiftsTheLower", 0, 0, -5, 0, false, false, 15, 10},
                      ExtentCase{"UpperLeftCropped", 0, 0, -5, 0, true, false, 10, 10},
                      ExtentCase{"TightBoundsIgnoreCropping", 0, 0, -5, 0, true, true, 15, 10},
                      ExtentCase{"ApartLoose", 20, 20, 30, 20, false, false, 40, 30},
                      ExtentCase{"ApartTight", 20, 20, 30, 20, false, true, 20, 10},
                      ExtentCase{"LowerNegativeShiftsBoth", -3, -2, 0, 0, false, false, 13, 12},
                      ExtentCase{"CroppedBelowAndRight", 0, 0, 4, 6, true, false, 10, 10}),
    [](const auto& I) { return std::string(I.param.Name); });

// Column x of the destination: its colour's red and its alpha.
std::vector<std::pair<int, int>> Row0(const TIEBitmap& D) {
    std::vector<std::pair<int, int>> R;
    for (int x = 0; x < D.Width(); ++x) R.emplace_back(D.GetPixels_ie24RGB(x, 0).r, AlphaAt(D, x, 0));
    return R;
}

TEST(IELayersMerge, OffsetColumnsComeFromTheLayersThatCoverThem) {
    // Lower opaque red 10; upper at half coverage with red = 100 + its own column.
    auto Lo = MakeLayer(10, 10, Solid(CreateRGB(10, 0, 0)), Flat(255));
    auto Up = MakeLayer(10, 10, [](int x, int) { return CreateRGB(std::uint8_t(100 + x), 0, 0); }, Flat(128), 5, 0);
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
    ASSERT_EQ(D.Width(), 15);
    const auto R = Row0(D);
    // Three zones: columns 0 to 4 show the lower layer alone, 5 to 9 mix the two, and 10 to 14
    // show the upper layer alone with its own alpha of 128. In column 5, u is 100 and (128 x 100 +
    // 127 x 10) / 255 = 55.2, so the wanted red is 55.
    for (int x = 0; x < 15; ++x) {
        const int u = 100 + (x - 5);
        if (x < 5) EXPECT_EQ(R[std::size_t(x)], std::make_pair(10, 255)) << x;
        else if (x < 10) EXPECT_EQ(R[std::size_t(x)], std::make_pair((2 * (128 * u + 127 * 10) + 255) / 510, 255)) << x;
        else EXPECT_EQ(R[std::size_t(x)], std::make_pair(u, 128)) << x;
    }
}

TEST(IELayersMerge, NegativeUpperShiftsTheLowerOrIsCutWhenCropped) {
    auto Lo = MakeLayer(10, 10, Solid(CreateRGB(10, 0, 0)), Flat(255));
    auto Up = MakeLayer(10, 10, [](int x, int) { return CreateRGB(std::uint8_t(100 + x), 0, 0); }, {}, -5, 0);
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
    ASSERT_EQ(D.Width(), 15);
    // Both layers move right by 5, so the upper layer's column 0 lands in destination column 0 and
    // covers ten columns; the lower layer shows only in the last five.
    for (int x = 0; x < 15; ++x) EXPECT_EQ(D.GetPixels_ie24RGB(x, 3).r, x < 10 ? 100 + x : 10) << x;

    // Now nothing is shifted. The upper layer's columns 0 to 4 fall outside the lower layer and
    // are cut, so destination column 0 shows its column 5, red 105. D is reused, so it must also
    // shrink from 15 columns to 10.
    Up->Cropped = true;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
    ASSERT_EQ(D.Width(), 10);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(D.GetPixels_ie24RGB(x, 3).r, x < 5 ? 105 + x : 10) << x;
}

TEST(IELayersMerge, UncoveredAreasAreBackgroundWithAlphaZero) {
    auto Lo = MakeLayer(10, 10, Solid(kRed), {}, 20, 20);
    auto Up = MakeLayer(10, 10, Solid(kBlue), {}, 30, 20);
    const TColor Bg = 0x00123456;
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, Bg, false);
    ASSERT_EQ(D.Width(), 40);
    ASSERT_EQ(D.Height(), 30);
    ASSERT_TRUE(D.HasAlphaChannel());
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool Covered = y >= 20 && x >= 20;
            EXPECT_EQ(AlphaAt(D, x, y), Covered ? 255 : 0) << x << "," << y;
            // The background colour is stored even where alpha is 0, so a reader that ignores
            // alpha still sees it. TColor and TRGB order their channels differently, hence the
            // conversion before comparing.
            EXPECT_EQ(D.GetPixels_ie24RGB(x, y), Covered ? (x < 30 ? kRed : kBlue) : TColor2TRGB(Bg)) << x << "," << y;
        }
}

// Tight bounds cut off the empty stack row 0, which makes destination and stack rows differ by
// one. Row 0 of the result is stack row 1, an odd row, and so stays red; counting destination rows
// instead would swap the two colours.
TEST(IELayersMerge, StereoRowsCountInStackCoordinates) {
    auto Lo = MakeLayer(3, 4, Solid(kRed), {}, 0, 1);
    auto Up = MakeLayer(3, 4, Solid(kBlue), {}, 0, 1);
    Up->Operation = ielStereoEven;
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, true);
    ASSERT_EQ(D.Height(), 4);
    // Destination row r is stack row r + 1.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(D.GetPixels_ie24RGB(1, r), (r + 1) % 2 == 0 ? kBlue : kRed) << r;
}

TEST(IELayersMerge, MaskLimitsTheUpperLayer) {
    // Lower: columns 0-1; upper: columns 0-3; mask at column 1: values 255, 0, 255, 255.
    auto Lo = MakeLayer(2, 1, Solid(kRed), Flat(255));
    auto Up = MakeLayer(4, 1, Solid(kBlue), Flat(255));
    auto Mask = std::make_unique<TIELayer>(nullptr, nullptr, false);
    ASSERT_TRUE(Mask->Bitmap->Allocate(4, 1, ie8g));
    const std::uint8_t M[4] = {255, 0, 255, 255};
    std::memcpy(Mask->Bitmap->ScanLine8(0), M, 4);
    Mask->IsMask = true;
    // The mask spans columns 1 to 4, so its value 0 falls on column 2 and its last value on column
    // 4, outside both layers. The destination stays 4 wide: a mask does not enlarge it.
    Mask->PosX = 1;
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, Mask.get(), D, rfNone, clBlack, false);
    ASSERT_EQ(D.Width(), 4);
    EXPECT_EQ(D.GetPixels_ie24RGB(0, 0), kRed);  // left of the mask: no upper coverage
    EXPECT_EQ(AlphaAt(D, 0, 0), 255);
    EXPECT_EQ(D.GetPixels_ie24RGB(1, 0), kBlue);
    EXPECT_EQ(AlphaAt(D, 2, 0), 0);  // upper alone, masked out
    EXPECT_EQ(D.GetPixels_ie24RGB(3, 0), kBlue);
    EXPECT_EQ(AlphaAt(D, 3, 0), 255);
}

TEST(IELayersMerge, ResizedLayersAreResampledToTheirDisplaySize) {
    auto Lo = MakeLayer(2, 2, Solid(CreateRGB(40, 80, 120)), Flat(200));
    Lo->ResizedWidth = 5;
    Lo->ResizedHeight = 3;
    auto Up = MakeLayer(2, 1, [](int x, int) { return x ? kBlue : kRed; }, Flat(255));
    Up->ResizedWidth = 4;
    Up->ResizedHeight = 2;
    // The resized upper layer fills rows 5 and 6, so the height is 5 + 2 = 7 and rows 3 and 4 are
    // covered by neither layer. Sizes and positions count in display pixels, not bitmap pixels.
    Up->PosY = 5;
    for (TResampleFilter F : {rfNone, rfHermite, rfLanczos3, rfBicubic, rfWICFant}) {
        TIEBitmap D;
        IELayersMerge(*Lo, *Up, nullptr, D, F, clBlack, false);
        ASSERT_EQ(D.Width(), 5) << int(F);
        ASSERT_EQ(D.Height(), 7) << int(F);
        // A uniform layer stays uniform under every kernel, alpha included.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(D.GetPixels_ie24RGB(x, y), CreateRGB(40, 80, 120)) << int(F);
                EXPECT_EQ(AlphaAt(D, x, y), 200) << int(F);
            }
        // Doubling two columns to four puts the red source column in 0 and 1 and the blue one in 2
        // and 3. The checked columns sit on either side of that edge; smoothing filters would
        // blend there.
        if (F == rfNone) {  // nearest pixel
            EXPECT_EQ(D.GetPixels_ie24RGB(1, 6), kRed);
            EXPECT_EQ(D.GetPixels_ie24RGB(2, 5), kBlue);
        }
    }
    // Resampling must work on a copy, since the loop merges the same layers again with the next
    // filter.
    EXPECT_EQ(Lo->Bitmap->Width(), 2);
}

TEST(IELayersMerge, OneBitLayersReadAsBlackAndWhite) {
    auto Lo = std::make_unique<TIELayer>(nullptr, nullptr, false);
    ASSERT_TRUE(Lo->Bitmap->Allocate(8, 1, ie1g));
    // 0xA5 is 10100101 in binary. The highest bit is the leftmost pixel, so the row reads white,
    // black, white, black, black, white, black, white; the uneven middle catches a wrong order
    // within each half.
    Lo->Bitmap->ScanLine8(0)[0] = 0xA5;
    auto Up = MakeLayer(8, 1, Solid(kRed), Flat(0));
    // The upper layer is fully transparent and the lower one opaque, so the red must not reach the
    // result even with ielMAX.
    Up->Operation = ielMAX;
    TIEBitmap D;
    IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(D.GetPixels_ie24RGB(x, 0), ((0xA5 >> (7 - x)) & 1) ? CreateRGB(255, 255, 255) : CreateRGB(0, 0, 0)) << x;
}

TEST(IELayersMerge, FarPositionsLeaveAnEmptyDestinationInsteadOfAllocating) {
    auto Lo = MakeLayer(10, 10, Solid(kRed));
    // The first position asks for about 2^30 columns. The other two sit at the limits of int,
    // where negating INT_MIN or adding the width to INT_MAX would overflow, so the extent has to
    // be worked out in a wider type.
    for (const auto& [X, Y] : std::vector<std::pair<int, int>>{{1 << 30, 0}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}}) {
        auto Up = MakeLayer(10, 10, Solid(kBlue), {}, X, Y);
        // D starts with pixels in it, so IsEmpty proves that the merge cleared it rather than left
        // it alone.
        TIEBitmap D(3, 3, ie24RGB);
        IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, false);
        EXPECT_TRUE(D.IsEmpty()) << X;
        if (X == INT_MIN) {  // the shifted lower layer is as far away with tight bounds
            IELayersMerge(*Lo, *Up, nullptr, D, rfNone, clBlack, true);
            EXPECT_TRUE(D.IsEmpty());
        }
    }
}

TEST(IELayersMerge, DestinationMayBeTheLowerLayersBitmap) {
    auto Lo = MakeLayer(3, 2, Solid(kBlue), Flat(255));
    auto Up = MakeLayer(3, 2, Solid(kRed), Flat(255));
    Up->Operation = ielScreen;
    // The destination is also an input here, so the lower pixels must be read before they are
    // replaced. Screen of red over blue gives magenta; lower pixels lost too early would give
    // another colour.
    IELayersMerge(*Lo, *Up, nullptr, *Lo->Bitmap, rfNone, clBlack, false);
    EXPECT_EQ(Lo->Bitmap->GetPixels_ie24RGB(2, 1), CreateRGB(255, 0, 255));
}

// ---- Merging the layers of a view -------------------------------------------------------------

// A 2 x 1 stack: opaque red; green over the right pixel only; blue over the left pixel only.
void MakeRGBStack(TIEImageView& View) {
    TIEBitmap& B = *View.GetIEBitmap();
    // ASSERT leaves only this helper, not the calling test, which would go on with an incomplete
    // stack.
    ASSERT_TRUE(B.Allocate(2, 1, ie24RGB));
    B.Fill(static_cast<double>(TRGB2TColor(kRed)));
    View.Update();
    // LayersAdd makes the new layer current, so GetIEBitmap must be called again after it; B still
    // refers to the bottom bitmap.
    View.LayersAdd();
    View.GetIEBitmap()->Fill(static_cast<double>(TRGB2TColor(kGreen)));
    View.GetIEBitmap()->SetAlpha(0, 0, 0);
    View.LayersAdd();
    View.GetIEBitmap()->Fill(static_cast<double>(TRGB2TColor(kBlue)));
    View.GetIEBitmap()->SetAlpha(1, 0, 0);
}

// The first merge screens green over red, which gives yellow in the right pixel and leaves red on
// the left. Blue then moves down from index 2 to 1, so the second call with the same indices
// merges it too. The merged layer becomes current, and the view's bitmap and image processor must
// follow it to the bitmap now in use, or they would point at a replaced one.
TEST(LayersMerge, FlattensAStackFromTheBottomUp) {
    TIEImageView View;
    MakeRGBStack(View);
    View.GetLayer(1)->Operation = ielScreen;  // the merged layer keeps none of this
    View.LayersMerge(0, 1, true);
    ASSERT_EQ(View.GetLayersCount(), 2);
    EXPECT_EQ(View.LayersCurrent(), 0);
    EXPECT_EQ(View.GetIEBitmap(), View.GetLayer(0)->Bitmap);
    EXPECT_EQ(View.GetLayer(0)->Operation, ielNormal);
    EXPECT_EQ(View.GetIEBitmap()->GetPixels_ie24RGB(1, 0), CreateRGB(255, 255, 0));
    View.LayersMerge(0, 1, true);
    ASSERT_EQ(View.GetLayersCount(), 1);
    const TIEBitmap& B = *View.GetIEBitmap();
    EXPECT_EQ(B.GetPixels_ie24RGB(0, 0), kBlue);
    EXPECT_EQ(B.GetPixels_ie24RGB(1, 0), CreateRGB(255, 255, 0));
    EXPECT_FALSE(B.HasAlphaChannel());
    EXPECT_EQ(B.Location(), ieTBitmap);
    EXPECT_EQ(View.GetImageProc()->AttachedIEBitmap(), &B);
}

TEST(LayersMerge, WithoutRemovingTheUpperTheStackKeepsItsSize) {
    TIEImageView View;
    MakeRGBStack(View);
    TIEBitmap* Upper = View.GetLayer(1)->Bitmap;
    // The indices are given in reverse on purpose: the result still goes into the lower of the
    // two, layer 0. The upper layer keeps the very same bitmap object, and the current layer moves
    // from 2 to 0.
    View.LayersMerge(1, 0, false);
    ASSERT_EQ(View.GetLayersCount(), 3);
    EXPECT_EQ(View.GetLayer(1)->Bitmap, Upper);
    EXPECT_EQ(View.GetLayer(0)->Bitmap->GetPixels_ie24RGB(1, 0), kGreen);
    EXPECT_EQ(View.LayersCurrent(), 0);
}

TEST(LayersMerge, UpperPairsMergeToTheirBoundsAndPosition) {
    TIEImageView View;
    MakeRGBStack(View);
    View.GetLayer(1)->PosX = 10;
    View.GetLayer(1)->PosY = 4;
    View.GetLayer(2)->PosX = 11;
    View.GetLayer(2)->PosY = 5;
    // The layers span columns 10 to 12 and rows 4 to 5, so the merged bitmap is 3 x 2 and takes
    // the position (10, 4). A merge measured from the stack origin would give 13 x 6 instead.
    View.LayersMerge(1, 2, true);
    ASSERT_EQ(View.GetLayersCount(), 2);
    const TIELayer* M = View.GetLayer(1);
    EXPECT_EQ(M->PosX, 10);
    EXPECT_EQ(M->PosY, 4);
    EXPECT_EQ(M->Bitmap->Width(), 3);
    EXPECT_EQ(M->Bitmap->Height(), 2);
    EXPECT_EQ(View.LayersCurrent(), 1);
}

// Valid indices are 0 to 2, so 3 is the first one too high. Equal indices are not an error but do
// nothing. The checks at the end cover all three calls: the count is unchanged and the view still
// shows its current layer's bitmap.
TEST(LayersMerge, BadIndicesChangeNothing) {
    TIEImageView View;
    MakeRGBStack(View);
    EXPECT_THROW(View.LayersMerge(0, 3, true), std::out_of_range);
    EXPECT_THROW(View.LayersMerge(-1, 0, true), std::out_of_range);
    View.LayersMerge(1, 1, true);
    EXPECT_EQ(View.GetLayersCount(), 3);
    EXPECT_EQ(View.GetIEBitmap(), View.GetLayer(View.LayersCurrent())->Bitmap);
}

}  // namespace
