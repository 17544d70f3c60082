/*
 * Exercises the layer stack of an image view: creation, current-layer choice, removal, alpha
 * handling and selection. Tests build a stack through the helpers, change it through the view,
 * then read pixels back through the layers' bitmaps. GetIEBitmap means the bitmap of the current
 * layer, so its result has to be fetched again after each switch, add or removal. Layers filled
 * with their own index let a test tell which layer ended up where.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "image/IEBitmap.h"
#include "io/ImageIO.h"
#include "processing/ImageProc.h"
#include "processing/Layers.h"

namespace {

// Background-filled pixels are compared with this value, as a new view's background is clBtnFace.
const TRGB kButtonFace = TColor2TRGB(ColorToRGB(clBtnFace));

// Gives the current image W x H 24-bit pixels of one colour (and Update, as loads do).
void Paint(TIEImageView& View, int W, int H, TRGB Colour) {
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(View.GetIEBitmap()->Allocate(W, H, ie24RGB));
    View.GetIEBitmap()->Fill(static_cast<double>(TRGB2TColor(Colour)));
    View.Update();
}

// A view with N layers, layer i filled with (i, i, i); the top one is current.
void MakeStack(TIEImageView& View, int N) {
    // Layer 0 comes from Paint. Each LayersAdd then makes its new layer current, so the Fill after
    // it reaches that layer and no other.
    Paint(View, 4, 4, TRGB{0, 0, 0});
    for (int i = 1; i < N; ++i) {
        View.LayersAdd();
        View.GetIEBitmap()->Fill(static_cast<double>(TRGB2TColor(TRGB{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)})));
    }
}

// Reads back the index MakeStack painted, which identifies a layer even after removals have
// shifted its position.
std::uint8_t Tag(const TIELayer* L) { return L->Bitmap->GetPixels_ie24RGB(0, 0).r; }

TEST(ImageView, NewViewHasOneEmptyPlatformBitmapLayer) {
    TIEImageView View;
    ASSERT_EQ(View.GetLayersCount(), 1);
    EXPECT_EQ(View.LayersCurrent(), 0);
    EXPECT_EQ(View.GetIEBitmap(), View.GetLayer(0)->Bitmap);
    EXPECT_TRUE(View.GetIEBitmap()->IsEmpty());
    EXPECT_EQ(View.GetIEBitmap()->PixelFormat(), ie24RGB);
    ASSERT_NE(View.GetFBitmap(), nullptr);
    // The platform bitmap wraps the very image object the layer holds, hence the comparison of
    // addresses.
    EXPECT_EQ(&View.GetFBitmap()->Image(), View.GetIEBitmap());
    EXPECT_EQ(View.Background(), clBtnFace);
    EXPECT_EQ(View.DPIX(), 300);
    EXPECT_EQ(View.DPIY(), 300);
    EXPECT_THROW(View.GetLayer(1), std::out_of_range);
}

TEST(ImageView, ImageCreatesItsComponentsAtOnceAndTheyFollowTheCurrentLayer) {
    TIEImage Image;
    TIEImageIO* IO = Image.GetImageIO();
    TIEImageProc* Proc = Image.GetImageProc();
    EXPECT_EQ(IO->IEBitmap(), Image.GetIEBitmap());
    EXPECT_EQ(Proc->AttachedIEBitmap(), Image.GetIEBitmap());
    EXPECT_EQ(IO->AttachedView(), &Image);
    Paint(Image, 2, 2, TRGB{1, 2, 3});
    // Adding a layer changes the current bitmap; both components must point to it without being
    // attached again.
    Image.LayersAdd();
    EXPECT_EQ(IO->IEBitmap(), Image.GetLayer(1)->Bitmap);
    EXPECT_EQ(Proc->AttachedIEBitmap(), Image.GetLayer(1)->Bitmap);
    Image.SetLayersCurrent(0);
    EXPECT_EQ(IO->IEBitmap(), Image.GetLayer(0)->Bitmap);
    // Layer 0 is uniform, so its average is its own colour. An average taken from the added layer
    // would give the background instead.
    EXPECT_EQ(Proc->CalcAverageRGB(), (TRGB{1, 2, 3}));
}

TEST(ImageView, LayersAddGivesABackgroundFilledLayerWithoutAlpha) {
    TIEImageView View;
    Paint(View, 40, 30, CreateRGB(9, 8, 7));
    // Alpha on layer 0 makes the later checks meaningful: the new layer takes over the size, but
    // not this channel.
    View.GetIEBitmap()->AlphaChannel()->Fill(100);
    TIEBitmap* First = View.GetIEBitmap();
    EXPECT_EQ(View.LayersAdd(), 1);
    ASSERT_EQ(View.GetLayersCount(), 2);
    EXPECT_EQ(View.LayersCurrent(), 1);
    TIEBitmap* Added = View.GetIEBitmap();
    EXPECT_NE(Added, First);
    EXPECT_EQ(Added, View.GetLayer(1)->Bitmap);
    EXPECT_EQ(Added->Width(), 40);
    EXPECT_EQ(Added->Height(), 30);
    EXPECT_EQ(Added->PixelFormat(), ie24RGB);
    EXPECT_FALSE(Added->HasAlphaChannel());
    // (39, 29) is the last pixel of 40 x 30, so the fill has to reach the far corner.
    EXPECT_EQ(Added->GetPixels_ie24RGB(39, 29), kButtonFace);
    EXPECT_EQ(Added->Location(), ieTBitmap);
    EXPECT_NE(View.GetFBitmap(), nullptr);
    const TIELayer* L = View.GetLayer(1);
    EXPECT_EQ(L->Operation, ielNormal);
    EXPECT_EQ(L->PosX, 0);
    EXPECT_EQ(L->Transparency, 255);
    EXPECT_EQ(L->Opacity, 1.0);
    EXPECT_NE(L->GUID(), View.GetLayer(0)->GUID());
    // Layer 0 keeps its image and alpha.
    EXPECT_EQ(First->GetPixels_ie24RGB(0, 0), CreateRGB(9, 8, 7));
    ASSERT_TRUE(First->HasAlphaChannel());
    EXPECT_EQ(First->AlphaChannelOpt()->GetPixels_ie8(39, 29), 100);
}

TEST(ImageView, SetLayersCurrentIgnoresInvalidIndicesWithoutNotifying) {
    TIEImageView View;
    MakeStack(View, 3);
    int Notified = 0;
    // The address of the counter serves as the key under which the handler is registered and later
    // removed.
    View.RegisterBitmapChangeEvent(&Notified, [&](bool) { ++Notified; });
    // With three layers, -1 and 3 are out of range and 2 is already current, so none of the three
    // calls is a change.
    for (int Index : {-1, 3, 2}) View.SetLayersCurrent(Index);
    EXPECT_EQ(Notified, 0);
    EXPECT_EQ(View.LayersCurrent(), 2);
    View.SetLayersCurrent(0);
    EXPECT_EQ(Notified, 1);
    EXPECT_EQ(View.GetIEBitmap(), View.GetLayer(0)->Bitmap);
    // The handler refers to Notified, which is destroyed before View because it was declared
    // later, so it must be removed here.
    View.RemoveBitmapChangeEvent(&Notified);
}

TEST(ImageView, UnselectableLayersPassTheChoiceDown) {
    TIEImageView View;
    MakeStack(View, 3);
    // Starting at 0 makes landing on 1 a real move and not just the old choice kept.
    View.SetLayersCurrent(0);
    View.GetLayer(2)->Selectable = false;
    View.SetLayersCurrent(2);
    EXPECT_EQ(View.LayersCurrent(), 1);
    View.SetLayersCurrent(0);
    View.GetLayer(1)->Selectable = false;
    // Layers 2 and 1 both refuse, so the request falls through two steps, from 2 to 1 to 0.
    View.SetLayersCurrent(2);
    EXPECT_EQ(View.LayersCurrent(), 0);
    View.SetLayersCurrent(1);  // passed down to 0 again
    EXPECT_EQ(View.LayersCurrent(), 0);
    // With the constraint off, Selectable is disregarded and layer 2 becomes current although it
    // is still marked unselectable.
    View.LayersSelectConstrains = false;
    View.SetLayersCurrent(2);
    EXPECT_EQ(View.LayersCurrent(), 2);
    EXPECT_EQ(View.GetIEBitmap(), View.GetLayer(2)->Bitmap);
}

struct RemoveCase {
    const char* Name;
    int Layers;
    int Current;
    int Remove;
    std::vector<int> WantTags;  // the layers left, by their original index
    // A tag, not a position: with four layers, current 3 and layer 0 removed, the tag stays 3
    // while the position becomes 2.
    int WantCurrentTag;
};

class LayersRemoveTest : public ::testing::TestWithParam<RemoveCase> {};

// Checks the order of the remaining layers by tag, then that the current index and the view's
// bitmap agree on the same layer.
TEST_P(LayersRemoveTest, KeepsTheStackAndTheCurrentLayerConsistent) {
    const RemoveCase& C = GetParam();
    TIEImageView View;
    MakeStack(View, C.Layers);
    View.SetLayersCurrent(C.Current);
    View.LayersRemove(C.Remove);
    ASSERT_EQ(View.GetLayersCount(), int(C.WantTags.size()));
    for (int i = 0; i < View.GetLayersCount(); ++i) EXPECT_EQ(Tag(View.GetLayer(i)), C.WantTags[std::size_t(i)]);
    EXPECT_EQ(Tag(View.GetLayer(View.LayersCurrent())), C.WantCurrentTag);
    EXPECT_EQ(View.GetIEBitmap(), View.GetLayer(View.LayersCurrent())->Bitmap);
}

// Removing a layer below the current one lowers the current index by one. Removing the current one
// keeps the index if a layer lies above: with 1 of 4 removed, index 1 now holds tag 2. At the top
// the index drops, from 3 to 2. The last layer can't be removed, and invalid indices do nothing.
// Case names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rules, LayersRemoveTest,
    ::testing::Values(RemoveCase{"OnlyLayerStays", 1, 0, 0, {0}, 0},
                      RemoveCase{"BelowCurrentKeepsTheSameLayer", 4, 3, 0, {1, 2, 3}, 3},
                      RemoveCase{"CurrentTopGivesTheNewTop", 4, 3, 3, {0, 1, 2}, 2},
                      RemoveCase{"CurrentMiddleGivesTheOneAbove", 4, 1, 1, {0, 2, 3}, 2},
                      RemoveCase{"AboveCurrentKeepsIt", 4, 1, 2, {0, 1, 3}, 1},
                      RemoveCase{"NegativeIgnored", 3, 2, -1, {0, 1, 2}, 2},
                      RemoveCase{"PastTheEndIgnored", 3, 2, 3, {0, 1, 2}, 2}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(ImageView, LayersRemoveTakesTheMaskLayerAlong) {
    TIEImageView View;
    MakeStack(View, 4);
    // The flag makes layer 2 the mask of the layer directly beneath it, layer 1. Removing layer 1
    // therefore removes two layers, leaving tags 0 and 3, and the current index goes from 3 to 1.
    View.GetLayer(2)->IsMask = true;
    EXPECT_EQ(View.GetLayer(1)->GetLayerMask(), View.GetLayer(2));
    View.LayersRemove(1);
    ASSERT_EQ(View.GetLayersCount(), 2);
    EXPECT_EQ(Tag(View.GetLayer(0)), 0);
    EXPECT_EQ(Tag(View.GetLayer(1)), 3);
    EXPECT_EQ(Tag(View.GetLayer(View.LayersCurrent())), 3);
}

TEST(ImageView, LayersCopyToAlphaOfTheCurrentLayerUsesItsOwnGrey) {
    TIEImageView View;
    ASSERT_TRUE(View.GetIEBitmap()->Allocate(3, 2, ie24RGB));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Gives 5, 45, 85, 125, 165 and 205: a different grey for each pixel, so swapped rows
            // or columns would show.
            const std::uint8_t v = std::uint8_t(40 * (y * 3 + x) + 5);
            View.GetIEBitmap()->SetPixels_ie24RGB(x, y, TRGB{v, v, v});
        }
    View.LayersCopyToAlpha(0);
    const TIEBitmap& B = *View.GetIEBitmap();
    ASSERT_TRUE(B.HasAlphaChannel());
    EXPECT_EQ(B.AlphaChannelOpt()->PixelFormat(), ie8g);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const std::uint8_t v = std::uint8_t(40 * (y * 3 + x) + 5);
            EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(x, y), v);
            // Source and target are the same layer here, so the colour must survive while the
            // alpha is written.
            EXPECT_EQ(B.GetPixels_ie24RGB(x, y), (TRGB{v, v, v}));
        }
}

TEST(ImageView, LayersCopyToAlphaCutsAndPadsToTheTargetLayer) {
    TIEImageView View;
    ASSERT_TRUE(View.GetIEBitmap()->Allocate(20, 5, ie24RGB));
    View.GetIEBitmap()->Fill(0);
    View.LayersAdd();
    // Gives the upper layer a size of its own, so source (10 x 10) and target (20 x 5) differ in
    // both directions.
    ASSERT_TRUE(View.GetIEBitmap()->Allocate(10, 10, ie24RGB));
    View.Update();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Grey from colour: (21 r + 71 g + 8 b) div 100 with r = g = b gives the value back.
            const std::uint8_t v = std::uint8_t(10 * y + x + 1);
            // The values run from 1 to 100, never 0, so copied pixels can't be mistaken for
            // padding.
            View.GetIEBitmap()->SetPixels_ie24RGB(x, y, TRGB{v, v, v});
        }
    View.LayersCopyToAlpha(0);
    const TIEBitmap* A = View.GetLayer(0)->Bitmap->AlphaChannelOpt();
    ASSERT_NE(A, nullptr);
    ASSERT_EQ(A->Width(), 20);
    ASSERT_EQ(A->Height(), 5);
    // Column 9 of row 4 holds 50 and column 10 holds the padding 0; source rows 5 to 9 have no
    // place in the target.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(A->GetPixels_ie8(x, y), x < 10 ? 10 * y + x + 1 : 0) << x << "," << y;
    EXPECT_FALSE(View.GetIEBitmap()->HasAlphaChannel());
    // Unlike SetLayersCurrent and LayersRemove, which ignore a bad index, this call throws.
    EXPECT_THROW(View.LayersCopyToAlpha(2), std::out_of_range);
}

TEST(ImageView, ClearDropsTheAlphaOfTheCurrentLayerOnly) {
    TIEImageView View;
    Paint(View, 5, 4, CreateRGB(1, 1, 1));
    View.GetIEBitmap()->AlphaChannel()->Fill(10);
    View.LayersAdd();
    Paint(View, 5, 4, CreateRGB(2, 2, 2));
    View.GetIEBitmap()->AlphaChannel()->Fill(20);
    // Clear keeps the 5 x 4 size and repaints with the background; the layer below must keep both
    // its colour and its alpha of 10.
    View.Clear();
    EXPECT_FALSE(View.GetIEBitmap()->HasAlphaChannel());
    EXPECT_EQ(View.GetIEBitmap()->Width(), 5);
    EXPECT_EQ(View.GetIEBitmap()->GetPixels_ie24RGB(4, 3), kButtonFace);
    const TIEBitmap* Lower = View.GetLayer(0)->Bitmap;
    EXPECT_EQ(Lower->GetPixels_ie24RGB(0, 0), CreateRGB(1, 1, 1));
    ASSERT_TRUE(Lower->HasAlphaChannel());
    EXPECT_EQ(Lower->AlphaChannelOpt()->GetPixels_ie8(0, 0), 10);
}

TEST(ImageView, PlatformBitmapCarriesColourOnlyAndItsAssignKeepsTheLayersAlpha) {
    TIEImageView Source, Target;
    Paint(Source, 3, 2, CreateRGB(200, 100, 50));
    // An alpha of 0 in the source would be noticed at once if the platform bitmap carried it
    // along; the target's 77 must remain.
    Source.GetIEBitmap()->AlphaChannel()->Fill(0);
    Paint(Target, 3, 2, CreateRGB(1, 2, 3));
    Target.LayersAdd();  // a layer made from the initial platform bitmap
    TIEBitmap* Layer = Target.GetIEBitmap();
    Layer->AlphaChannel()->Fill(77);
    Layer->Assign(*Source.GetFBitmap());
    EXPECT_EQ(Layer->GetPixels_ie24RGB(2, 1), CreateRGB(200, 100, 50));
    ASSERT_TRUE(Layer->HasAlphaChannel());
    EXPECT_EQ(Layer->AlphaChannelOpt()->GetPixels_ie8(2, 1), 77);
}

TEST(ImageView, RemoveAlphaChannelMergesWithTheBackground) {
    TIEImageView View;
    View.SetBackGround(clWhite);
    Paint(View, 1, 1, CreateRGB(10, 20, 30));
    // At alpha 128 over white, red becomes (10 * 128 + 255 * 127) / 255, about 132; green and blue
    // come to 137 and 142 in the same way.
    View.GetIEBitmap()->AlphaChannel()->Fill(128);
    View.RemoveAlphaChannel(true);
    EXPECT_FALSE(View.GetIEBitmap()->HasAlphaChannel());
    EXPECT_EQ(View.GetIEBitmap()->GetPixels_ie24RGB(0, 0), CreateRGB(132, 137, 142));
}

TEST(ImageView, UpdateResizesAStaleAlphaChannel) {
    TIEImageView View;
    Paint(View, 4, 4, CreateRGB(1, 1, 1));
    TIEBitmap& B = *View.GetIEBitmap();
    B.AlphaChannel()->Fill(3);
    TIEImageView Other;
    Paint(Other, 6, 2, CreateRGB(5, 5, 5));
    B.Assign(*Other.GetFBitmap());  // the colour changes size, the alpha stays 4 x 4
    // Assign alone leaves colour and alpha at different sizes; Update brings the alpha to 6 x 2.
    // Pixel (5, 1) lies outside the old 4 x 4 area and must read as opaque. The selection mask has
    // to follow the new width too.
    View.Update();
    ASSERT_TRUE(B.HasAlphaChannel());
    EXPECT_EQ(B.AlphaChannelOpt()->Width(), 6);
    EXPECT_EQ(B.AlphaChannelOpt()->Height(), 2);
    EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(5, 1), 255);
    EXPECT_EQ(View.SelectionMask().Width, 6);
}

TEST(ImageView, PlaceCurrentLayerMovesIt) {
    TIEImageView View;
    MakeStack(View, 2);
    // Only the current layer, 1, moves, and negative offsets are kept as given.
    View.PlaceCurrentLayer(7, -3);
    EXPECT_EQ(View.GetLayer(1)->PosX, 7);
    EXPECT_EQ(View.GetLayer(1)->PosY, -3);
    EXPECT_EQ(View.GetLayer(0)->PosX, 0);
}

TEST(ImageView, SelectionTravelsWithItsLayer) {
    TIEImageView View;
    MakeStack(View, 2);
    View.SetSelected(true);
    // Each layer has its own mask and SelectionMask gives the current layer's. The two marks sit
    // at different points, so a mask shared by both layers would show up after a switch.
    View.SelectionMask().SetPixel(1, 1, 255);
    View.SetLayersCurrent(0);
    EXPECT_TRUE(View.SelectionMask().IsEmpty());
    View.SelectionMask().SetPixel(3, 3, 255);
    View.SetLayersCurrent(1);
    EXPECT_EQ(View.SelectionMask().GetPixel(1, 1), 255);
    EXPECT_EQ(View.SelectionMask().GetPixel(3, 3), 0);
    View.SetLayersCurrent(0);
    EXPECT_EQ(View.SelectionMask().GetPixel(3, 3), 255);
}

}  // namespace
