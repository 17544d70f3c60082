/*
 * Exercises TIEImageProc on small images whose results can be worked out by hand: averages,
 * channel extraction, fills, undo snapshots and pixel format conversion. Most tests put pixels
 * into a TIEImageView, call the processor that the view owns and read the view's bitmap
 * afterwards. Others use a processor of their own, attached to a bitmap, to a view or to nothing,
 * because ownership changes the undo default. Selections, alpha channels and the finish and
 * progress callbacks are checked as side conditions of these operations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/IEBitmap.h"
#include "image/IEColor.h"
#include "processing/ImageProc.h"
#include "processing/Layers.h"

namespace {

// Gives the view's current image W x H 24-bit pixels, row by row.
void SetImage(TIEImageView& View, int W, int H, const std::vector<TRGB>& Pixels) {
    // Pixels must hold at least W * H entries, as the index y * W + x is not checked. A failed
    // allocation leaves only this helper, and the calling test goes on. Update comes last, when
    // the new pixels are in place.
    TIEBitmap& B = *View.GetIEBitmap();
    ASSERT_TRUE(B.Allocate(W, H, ie24RGB));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) B.SetPixels_ie24RGB(x, y, Pixels[std::size_t(y * W + x)]);
    View.Update();
}

// The byte order in memory is blue, green, red, so pure red is 00 00 FF. Rows of TRGB can serve
// directly as 24-bit scan lines only while this layout holds.
TEST(CreateRGB, StoresBlueGreenRed) {
    const TRGB C = CreateRGB(255, 0, 0);
    std::uint8_t Bytes[3];
    std::memcpy(Bytes, &C, 3);
    EXPECT_EQ(Bytes[0], 0x00);
    EXPECT_EQ(Bytes[1], 0x00);
    EXPECT_EQ(Bytes[2], 0xFF);
    const TRGB D = CreateRGB(1, 2, 3);
    EXPECT_EQ(D.r, 1);
    EXPECT_EQ(D.g, 2);
    EXPECT_EQ(D.b, 3);
}

struct AverageCase {
    const char* Name;
    std::vector<TRGB> Pixels;  // one row
    TRGB Want;
};

class CalcAverageRGBTest : public ::testing::TestWithParam<AverageCase> {};

// All rows are one pixel high, so the number of pixels is also the width. The sum of each
// component is divided separately and the fraction is dropped.
TEST_P(CalcAverageRGBTest, AveragesEachComponentRoundingDown) {
    TIEImageView View;
    SetImage(View, int(GetParam().Pixels.size()), 1, GetParam().Pixels);
    // The alpha channel plays no part: a transparent image averages like an opaque one.
    View.GetIEBitmap()->AlphaChannel()->Fill(0);
    EXPECT_EQ(View.GetImageProc()->CalcAverageRGB(), GetParam().Want);
}

// The ramp sums to 33, 63 and 93 over three pixels and divides evenly. One blue step over two
// pixels is 0.5 and becomes 0, and 255 over two is 127.5 and becomes 127.
INSTANTIATE_TEST_SUITE_P(
    Rows, CalcAverageRGBTest,
    ::testing::Values(
        AverageCase{"Ramp", {CreateRGB(10, 20, 30), CreateRGB(11, 21, 31), CreateRGB(12, 22, 32)}, CreateRGB(11, 21, 31)},
        AverageCase{"HalfBlueRoundsDown", {CreateRGB(0, 0, 1), CreateRGB(0, 0, 0)}, CreateRGB(0, 0, 0)},
        AverageCase{"RedAndBlack", {CreateRGB(255, 0, 0), CreateRGB(0, 0, 0)}, CreateRGB(127, 0, 0)}),
    [](const auto& I) { return std::string(I.param.Name); });

// The average is taken over the palette's colours, not over the indices: (100 + 0) / 2, (0 + 50) /
// 2 and (0 + 200) / 2 give 50, 25, 100. The image stays converted after the call, so a caller that
// needs the palette has to keep a copy.
TEST(CalcAverageRGB, ConvertsAPaletteImageToRGBForGood) {
    TIEImageView View;
    TIEBitmap& B = *View.GetIEBitmap();
    ASSERT_TRUE(B.Allocate(2, 1, ie8p));
    B.SetPalette(0, CreateRGB(100, 0, 0));
    B.SetPalette(1, CreateRGB(0, 50, 200));
    B.ScanLine8(0)[0] = 0;
    B.ScanLine8(0)[1] = 1;
    EXPECT_EQ(View.GetImageProc()->CalcAverageRGB(), CreateRGB(50, 25, 100));
    EXPECT_EQ(View.GetIEBitmap()->PixelFormat(), ie24RGB);
    EXPECT_EQ(View.GetIEBitmap()->GetPixels_ie24RGB(1, 0), CreateRGB(0, 50, 200));
}

// No pixels means nothing to divide by, so black is the defined answer. It holds for a view that
// was never given an image and for a processor that was never attached to anything.
TEST(CalcAverageRGB, EmptyImageAveragesBlack) {
    TIEImageView View;
    EXPECT_EQ(View.GetImageProc()->CalcAverageRGB(), CreateRGB(0, 0, 0));
    TIEImageProc Bare;
    EXPECT_EQ(Bare.CalcAverageRGB(), CreateRGB(0, 0, 0));
}

// A 4 x 3 image with a selection of two pixels whose bounding box also holds unselected ones.
class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The selected pixels are (1, 1) at index 5 and (2, 2) at index 10. Their bounding box
        // also covers (2, 1) and (1, 2), which keep the grey value 10 and would betray code that
        // works on the whole box.
        std::vector<TRGB> P(12, CreateRGB(10, 10, 10));
        P[1 * 4 + 1] = CreateRGB(100, 0, 0);
        P[2 * 4 + 2] = CreateRGB(0, 100, 0);
        SetImage(View, 4, 3, P);
        View.SetSelected(true);
        View.SelectionMask().SetPixel(1, 1, 255);
        View.SelectionMask().SetPixel(2, 2, 255);
    }
    TIEImageView View;
};

// Two pixels count: (100 + 0) / 2 is 50 for red and for green. Averaging the whole bounding box
// would give 30, 30, 5 instead.
TEST_F(SelectionTest, AverageCountsSelectedPixelsOnly) {
    EXPECT_EQ(View.GetImageProc()->CalcAverageRGB(), CreateRGB(50, 50, 0));
}

// Each pixel gets its own alpha, from 0 up to 20 * 11 = 220, so a changed or moved value can be
// told apart. Both the colours outside the selection and the alpha everywhere must stay as they
// were.
TEST_F(SelectionTest, FillWritesSelectedPixelsOnlyAndKeepsAlpha) {
    TIEBitmap* A = View.GetIEBitmap()->AlphaChannel();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) A->SetPixels_ie8(x, y, std::uint8_t(20 * (y * 4 + x)));
    View.GetImageProc()->Fill(CreateRGB(1, 2, 3));
    const TIEBitmap& B = *View.GetIEBitmap();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool Selected = (x == 1 && y == 1) || (x == 2 && y == 2);
            const TRGB Before = (x == 1 && y == 1) ? CreateRGB(100, 0, 0) : (x == 2 && y == 2) ? CreateRGB(0, 100, 0) : CreateRGB(10, 10, 10);
            EXPECT_EQ(B.GetPixels_ie24RGB(x, y), Selected ? CreateRGB(1, 2, 3) : Before) << x << "," << y;
            EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(x, y), 20 * (y * 4 + x)) << x << "," << y;
        }
}

// A channel and the level expected for it, taken from the one colour that fills the source image.
struct ChannelCase {
    TIEChannel Channel;
    std::uint8_t Want;
};

class GetRGBChannelTest : public ::testing::TestWithParam<ChannelCase> {};

// The result repeats the channel's value in all three components. The source has an alpha channel
// with 77 throughout, which must neither be carried into the result nor be altered in the source.
TEST_P(GetRGBChannelTest, GreyImageOfTheChannelWithoutAlphaSourceUnchanged) {
    TIEImageView View;
    SetImage(View, 2, 2, {CreateRGB(10, 200, 30), CreateRGB(10, 200, 30), CreateRGB(10, 200, 30), CreateRGB(10, 200, 30)});
    View.GetIEBitmap()->AlphaChannel()->Fill(77);
    const std::unique_ptr<TIEBitmap> C = View.GetImageProc()->GetRGBChannel(GetParam().Channel);
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(C->PixelFormat(), ie24RGB);
    EXPECT_EQ(C->Width(), 2);
    EXPECT_EQ(C->Height(), 2);
    EXPECT_FALSE(C->HasAlphaChannel());
    const std::uint8_t v = GetParam().Want;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(C->GetPixels_ie24RGB(x, y), (TRGB{v, v, v}));
            EXPECT_EQ(View.GetIEBitmap()->GetPixels_ie24RGB(x, y), CreateRGB(10, 200, 30));
            EXPECT_EQ(View.GetIEBitmap()->AlphaChannelOpt()->GetPixels_ie8(x, y), 77);
        }
}

// The three components of the source colour differ, so picking the wrong channel gives a wrong
// level.
INSTANTIATE_TEST_SUITE_P(Channels, GetRGBChannelTest,
                         ::testing::Values(ChannelCase{iecRed, 10}, ChannelCase{iecGreen, 200}, ChannelCase{iecBlue, 30}));

// The value 3 lies just past the valid channels. The caller gets a null pointer, yet OnFinishWork
// is still called once and progress jumps straight to 100, so code waiting for the end is not left
// hanging.
TEST(GetRGBChannel, InvalidChannelReturnsNoneAndStillFinishes) {
    TIEImageView View;
    SetImage(View, 1, 1, {CreateRGB(1, 2, 3)});
    TIEImageProc& Proc = *View.GetImageProc();
    int Finished = 0;
    std::vector<int> Progress;
    Proc.OnFinishWork = [&](void*) { ++Finished; };
    Proc.OnProgress = [&](void*, int P) { Progress.push_back(P); };
    EXPECT_EQ(Proc.GetRGBChannel(static_cast<TIEChannel>(3)), nullptr);
    EXPECT_EQ(Finished, 1);
    EXPECT_EQ(Progress, std::vector<int>{100});
}

// Four rows give a report of 0, 25, 50 and 75 as the rows are taken, and a closing 100. The finish
// callback comes once for the whole call, not once per row.
TEST(GetRGBChannel, ReportsRowsThenFinishes) {
    TIEImageView View;
    SetImage(View, 1, 4, std::vector<TRGB>(4, CreateRGB(5, 5, 5)));
    TIEImageProc& Proc = *View.GetImageProc();
    std::vector<int> Progress;
    int Finished = 0;
    Proc.OnProgress = [&](void*, int P) { Progress.push_back(P); };
    Proc.OnFinishWork = [&](void*) { ++Finished; };
    ASSERT_NE(Proc.GetRGBChannel(iecBlue), nullptr);
    EXPECT_EQ(Progress, (std::vector<int>{0, 25, 50, 75, 100}));
    EXPECT_EQ(Finished, 1);
}

// An empty source is not an error: the result is a bitmap without pixels, whereas an invalid
// channel gives a null pointer.
TEST(GetRGBChannel, EmptyImageGivesEmptyBitmap) {
    TIEImageView View;
    const std::unique_ptr<TIEBitmap> C = View.GetImageProc()->GetRGBChannel(iecRed);
    ASSERT_NE(C, nullptr);
    EXPECT_TRUE(C->IsEmpty());
}

// The values 0 to 250 in steps of 50 differ for each pixel, so a fill that resets alpha or writes
// the same value everywhere is noticed.
TEST(Fill, KeepsEveryAlphaValue) {
    TIEImageView View;
    SetImage(View, 3, 2, std::vector<TRGB>(6, CreateRGB(9, 9, 9)));
    TIEBitmap* A = View.GetIEBitmap()->AlphaChannel();
    for (int i = 0; i < 6; ++i) A->SetPixels_ie8(i % 3, i / 3, std::uint8_t(i * 50));
    View.GetImageProc()->Fill(CreateRGB(255, 0, 0));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(View.GetIEBitmap()->GetPixels_ie24RGB(i % 3, i / 3), CreateRGB(255, 0, 0));
        EXPECT_EQ(View.GetIEBitmap()->AlphaChannelOpt()->GetPixels_ie8(i % 3, i / 3), i * 50);
    }
}

// Pure red turns into grey 53 and not 85, the plain mean of the components, so the conversion
// weights them. The format stays 8-bit grey.
TEST(Fill, GreyImageTakesTheGreyOfTheColour) {
    TIEImageView View;
    ASSERT_TRUE(View.GetIEBitmap()->Allocate(3, 2, ie8g));
    View.GetIEBitmap()->Fill(0);
    View.GetImageProc()->Fill(CreateRGB(255, 0, 0));
    EXPECT_EQ(View.GetIEBitmap()->PixelFormat(), ie8g);  // nothing is converted
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(View.GetIEBitmap()->GetPixels_ie8(x, y), 53);
}

// Full green has a red component of 0 and clears all bits, although it is a bright colour.
// Starting from set bits makes the clearing visible, and 11 pixels leave a partly used last byte
// in each row.
TEST(Fill, OneBitImageTakesTheRedComponentOnly) {
    TIEImageView View;
    TIEBitmap& B = *View.GetIEBitmap();
    ASSERT_TRUE(B.Allocate(11, 2, ie1g));
    B.Fill(1);
    TIEImageProc& Proc = *View.GetImageProc();
    Proc.Fill(CreateRGB(0, 255, 0));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 11; ++x) EXPECT_FALSE(B.GetPixels_ie1g(x, y)) << x;
    Proc.Fill(CreateRGB(255, 0, 0));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 11; ++x) EXPECT_TRUE(B.GetPixels_ie1g(x, y)) << x;
}

// Pixels 3 to 17 begin inside the first byte, cover the second completely and end inside the
// third. The bits next to both ends share bytes with selected pixels and must keep their value.
TEST(Fill, OneBitSelectionChangesOnlyItsBits) {
    TIEImageView View;
    TIEBitmap& B = *View.GetIEBitmap();
    ASSERT_TRUE(B.Allocate(20, 1, ie1g));
    B.Fill(0);
    View.Update();
    View.SetSelected(true);
    for (int x = 3; x <= 17; ++x) View.SelectionMask().SetPixel(x, 0, 255);
    View.GetImageProc()->Fill(CreateRGB(255, 255, 255));
    for (int x = 0; x < 20; ++x) EXPECT_EQ(B.GetPixels_ie1g(x, 0), x >= 3 && x <= 17) << x;
}

// A TColor holds red in its lowest byte, so 0x00332211 is red 0x11, green 0x22, blue 0x33.
// clBtnFace is a system colour and not a literal one, so it has to go through ColorToRGB before it
// is split into components.
TEST(Fill, ColorFormResolvesSystemColours) {
    TIEImageView View;
    SetImage(View, 2, 2, std::vector<TRGB>(4, CreateRGB(0, 0, 0)));
    View.GetImageProc()->Fill(TColor(0x00332211));
    EXPECT_EQ(View.GetIEBitmap()->GetPixels_ie24RGB(1, 1), CreateRGB(0x11, 0x22, 0x33));
    View.GetImageProc()->Fill(clBtnFace);
    EXPECT_EQ(View.GetIEBitmap()->GetPixels_ie24RGB(0, 0), TColor2TRGB(ColorToRGB(clBtnFace)));
}

// The second fill replaces the first snapshot, so the count stays at one. The snapshot shows red,
// the state before the last fill, while its caption names the green that was then filled in.
TEST(Undo, OwnedComponentKeepsOneSnapshotOfTheImageBeforeTheLastFill) {
    TIEImageView View;
    SetImage(View, 2, 2, std::vector<TRGB>(4, CreateRGB(7, 7, 7)));
    TIEImageProc& Proc = *View.GetImageProc();
    EXPECT_TRUE(Proc.AutoUndo);
    Proc.Fill(CreateRGB(255, 0, 0));
    Proc.Fill(CreateRGB(0, 255, 0));
    ASSERT_EQ(Proc.UndoCount(), 1);
    EXPECT_EQ(Proc.UndoCaption(0), "Fill (0, 255, 0)");
    EXPECT_EQ(Proc.UndoSource(0), ieuImage);
    EXPECT_EQ(Proc.UndoLayer(0), 0);
    EXPECT_EQ(Proc.UndoBitmap(0).GetPixels_ie24RGB(1, 1), CreateRGB(255, 0, 0));
}

// An image one pixel wide is filled without a snapshot even in a view. A processor without an
// owner starts with AutoUndo off, but its fill still reaches the attached bitmap.
TEST(Undo, NoSnapshotForTinyImagesOrUnownedComponents) {
    TIEImageView View;
    SetImage(View, 1, 5, std::vector<TRGB>(5, CreateRGB(7, 7, 7)));
    View.GetImageProc()->Fill(CreateRGB(1, 1, 1));
    EXPECT_EQ(View.GetImageProc()->UndoCount(), 0);

    TIEBitmap B(4, 4, ie24RGB);
    TIEImageProc Bare;
    EXPECT_FALSE(Bare.AutoUndo);
    Bare.SetAttachedIEBitmap(&B);
    Bare.Fill(CreateRGB(1, 1, 1));
    EXPECT_EQ(Bare.UndoCount(), 0);
    EXPECT_EQ(B.GetPixels_ie24RGB(3, 3), CreateRGB(1, 1, 1));
}

// A starting format, the set of allowed formats and the outcome. WantFormat is checked in failing
// cases too, where the bitmap must keep its old format.
struct FormatCase {
    const char* Name;
    TIEPixelFormat From;
    TIEPixelFormatSet Allowed;
    bool AutoConvert;
    bool WantResult;
    TIEPixelFormat WantFormat;
};

class MakeConsistentBitmapTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MakeConsistentBitmapTest, ConvertsToTheFirstAllowedCandidate) {
    const FormatCase& C = GetParam();
    TIEBitmap B(3, 2, C.From);
    // A palette image gets distinct colours here, as its entries are what a conversion to RGB
    // reads.
    if (C.From == ie8p)
        for (int i = 0; i < 256; ++i) B.SetPalette(i, CreateRGB(std::uint8_t(i), 0, 0));
    TIEImageProc Proc;
    Proc.AutoConvertFormat = C.AutoConvert;
    Proc.SetAttachedIEBitmap(&B);
    EXPECT_EQ(Proc.MakeConsistentBitmap(C.Allowed), C.WantResult);
    EXPECT_EQ(B.PixelFormat(), C.WantFormat);
}

// Build the allowed set as a bit mask with one bit per pixel format.
constexpr TIEPixelFormatSet Set(TIEPixelFormat A) { return IEPixelFormatBit(A); }
constexpr TIEPixelFormatSet Set(TIEPixelFormat A, TIEPixelFormat B) { return IEPixelFormatBit(A) | IEPixelFormatBit(B); }

// An empty set counts as no restriction. When several formats are allowed, the order of preference
// depends on the source: one bit goes to grey before RGB, and RGB goes to a palette before grey.
// With conversion switched off, a format outside the set gives false and the bitmap is left alone.
INSTANTIATE_TEST_SUITE_P(
    Table, MakeConsistentBitmapTest,
    ::testing::Values(FormatCase{"EmptySetAllowsAll", ie1g, 0, true, true, ie1g},
                      FormatCase{"AlreadyAllowed", ie8g, Set(ie8g, ie24RGB), true, true, ie8g},
                      FormatCase{"OneBitToRGB", ie1g, Set(ie24RGB), true, true, ie24RGB},
                      FormatCase{"OneBitPrefersGrey", ie1g, Set(ie24RGB, ie8g), true, true, ie8g},
                      FormatCase{"PaletteToRGB", ie8p, Set(ie24RGB), true, true, ie24RGB},
                      FormatCase{"RGBPrefersPaletteOverGrey", ie24RGB, Set(ie8g, ie8p), true, true, ie8p},
                      FormatCase{"NoCandidateFallsBackFromTheTop", ie1g, Set(ie8p, ie32RGB), true, true, ie32RGB},
                      FormatCase{"NoAutoConvert", ie1g, Set(ie24RGB), false, false, ie1g}),
    [](const auto& I) { return std::string(I.param.Name); });

// After LayersAdd the processor must report the view's new current bitmap, so it may not hold on
// to the one it saw when it was attached. Attaching the same view a second time must not disturb
// this.
TEST(ImageProc, FollowsTheViewsCurrentLayerAndForgetsADestroyedView) {
    auto View = std::make_unique<TIEImageView>();
    TIEImageProc Proc(View.get());
    Proc.SetAttachedView(View.get());
    EXPECT_EQ(Proc.AttachedIEBitmap(), View->GetIEBitmap());
    View->LayersAdd();
    EXPECT_EQ(Proc.AttachedIEBitmap(), View->GetIEBitmap());
    // The view goes away while the processor still lives. Afterwards the view pointer is null, but
    // a bitmap is still attached, and averaging it gives black instead of touching freed memory.
    View.reset();
    EXPECT_EQ(Proc.AttachedView(), nullptr);
    ASSERT_NE(Proc.AttachedIEBitmap(), nullptr);
    EXPECT_EQ(Proc.CalcAverageRGB(), CreateRGB(0, 0, 0));
}

}  // namespace
