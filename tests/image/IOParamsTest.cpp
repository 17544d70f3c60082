/*
 * Pins down what a TIOParamsVals holds after construction, after its grouped setters, after
 * ResetInfo and after SetDefaultParams. Size and DPI depend on whether an owner is attached, so a
 * fake owner supplies a size and records the DPI handed to it. The other tests run without an
 * owner.
 */
#include <gtest/gtest.h>

#include "image/IOParams.h"

namespace {

// Reports a fixed 40 x 30 bitmap. The view fields start at 0, so a later 300 proves the DPI was
// passed on; an axis whose flag is false keeps its old value.
struct FakeOwner : TIOParamsOwner {
    bool GetPlatformBitmapSize(int& W, int& H) override {
        W = 40;
        H = 30;
        return true;
    }
    void PassDpiToView(int X, int Y, bool SetX, bool SetY) override {
        if (SetX) ViewX = X;
        if (SetY) ViewY = Y;
    }
    int ViewX = 0, ViewY = 0;
};

TEST(IOParams, Defaults) {
    FakeOwner Owner;
    TIOParamsVals P(&Owner);
    EXPECT_EQ(P.BitsPerSample, 8);
    EXPECT_EQ(P.SamplesPerPixel, 3);
    EXPECT_EQ(P.PNG_Compression, 5);
    EXPECT_EQ(P.PNG_Filter, ioPNG_FILTER_NONE);
    EXPECT_EQ(P.GIF_Action, ioGIF_DrawBackground);
    EXPECT_EQ(P.GIF_Version, "GIF89a");
    EXPECT_EQ(P.ImageIndex(), 0);
    EXPECT_EQ(P.GIF_ImageIndex(), 0);
    EXPECT_EQ(P.ImageCount(), 0);
    EXPECT_EQ(P.GIF_ImageCount(), 0);
    EXPECT_EQ(P.DpiX(), 300);
    EXPECT_EQ(P.DpiY(), 300);
    EXPECT_EQ(Owner.ViewX, 300);  // the DPI setters pass the value on
    EXPECT_EQ(P.Width, 40);
    EXPECT_EQ(P.Height, 30);
    EXPECT_EQ(P.ColorMap(), nullptr);
}

TEST(IOParams, GroupSettersKeepIndicesAndCountsInStep) {
    TIOParamsVals P;
    // Setting the index through the GIF name must also move the general, TIFF and CUR indices.
    P.SetGIF_ImageIndex(4);
    EXPECT_EQ(P.ImageIndex(), 4);
    EXPECT_EQ(P.TIFF_ImageIndex, 4);
    EXPECT_EQ(P.CUR_ImageIndex, 4);
    P.SetImageIndex(2);
    EXPECT_EQ(P.GIF_ImageIndex(), 2);
    P.SetImageCount(7);
    EXPECT_EQ(P.GIF_ImageCount(), 7);
    EXPECT_EQ(P.AVI_FrameCount, 7);
    EXPECT_EQ(P.MEDIAFILE_FrameCount, 7);
}

TEST(IOParams, ResetInfoClearsMetadataOnly) {
    TIOParamsVals P;
    P.GIF_Comments = {"a", "b"};
    P.PNG_TextKeys = {"k"};
    P.PNG_TextValues = {"v"};
    P.SetImageIndex(3);
    P.SetImageCount(5);
    P.ResetInfo();
    EXPECT_TRUE(P.GIF_Comments.empty());
    EXPECT_TRUE(P.PNG_TextKeys.empty());
    EXPECT_TRUE(P.PNG_TextValues.empty());
    EXPECT_EQ(P.GIF_ImageIndex(), 3);
    EXPECT_EQ(P.GIF_ImageCount(), 5);
}

TEST(IOParams, WithoutOwnerSizeAndDpiSurviveDefaults) {
    TIOParamsVals P;
    P.Width = 11;
    P.Height = 12;
    P.SetDpiX(72);
    P.SetDpiY(96);
    // Moved off the default of 8, so the reset below is visible.
    P.BitsPerSample = 4;
    const TRGB Map[2] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)};
    P.SetColorMap(Map, 2);
    // With no owner to ask, 11 x 12 and 72/96 stay, while the two-entry colour map is dropped.
    P.SetDefaultParams();
    EXPECT_EQ(P.Width, 11);
    EXPECT_EQ(P.Height, 12);
    EXPECT_EQ(P.DpiX(), 72);
    EXPECT_EQ(P.DpiY(), 96);
    EXPECT_EQ(P.BitsPerSample, 8);
    EXPECT_EQ(P.ColorMapCount, 0);
    EXPECT_EQ(P.ColorMap(), nullptr);
}

}  // namespace
