/*
 * Pins down the storage contract of TIEBitmap and TIEMask: row layout, allocation, pixel format
 * changes, and above all what becomes of the alpha channel and the Full flag in each operation. An
 * alpha channel is itself a TIEBitmap, created opaque when AlphaChannel is first called, while
 * HasAlphaChannel and AlphaChannelOpt merely look. The tests build small bitmaps, run one
 * operation and read single pixels back. They are independent of each other except for the global
 * settings, which the memory budget test changes and restores. The last test compares a moved
 * bitmap with an assigned copy through a flat record of their contents.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/IEBitmap.h"
#include "image/IEGlobalSettings.h"
#include "image/IEMask.h"

namespace {

// RowLen is the expected byte count of a row five pixels wide, rounded up to a multiple of 4:
// 24-bit needs 15 and gets 16, 1-bit needs 1 and gets 4, 16-bit needs 10 and gets 12.
struct RowLenCase {
    TIEPixelFormat Format;
    std::int64_t RowLen;
};

class RowLenTest : public ::testing::TestWithParam<RowLenCase> {};

TEST_P(RowLenTest, FiveByThreePadsRowsTo32Bits) {
    TIEBitmap B(5, 3, GetParam().Format);
    EXPECT_EQ(B.RowLen(), GetParam().RowLen);
    // Rows are stored bottom-up: row 0 lies (Height - 1) x RowLen after the last row.
    auto* Top = static_cast<std::uint8_t*>(B.GetScanLine(0));
    auto* Bottom = static_cast<std::uint8_t*>(B.GetScanLine(2));
    EXPECT_EQ(Top - Bottom, 2 * B.RowLen());
    // Row 2 has the lowest address, so this is the alignment of the pixel block itself. Other rows
    // follow at multiples of RowLen and need not be 64-byte aligned.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Bottom) % 64, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, RowLenTest,
                         ::testing::Values(RowLenCase{ie24RGB, 16}, RowLenCase{ie1g, 4}, RowLenCase{ie8g, 8},
                                           RowLenCase{ie16g, 12}, RowLenCase{ie32RGB, 20}),
                         [](const auto& I) { return "Format" + std::to_string(int(I.param.Format)); });

TEST(Bitmap, AlphaChannelCreatedOnReadIsOpaqueAndFull) {
    TIEBitmap B(4, 2, ie24RGB);
    EXPECT_FALSE(B.HasAlphaChannel());
    TIEBitmap* A = B.AlphaChannel();
    ASSERT_NE(A, nullptr);
    EXPECT_TRUE(B.HasAlphaChannel());
    EXPECT_EQ(A->PixelFormat(), ie8g);
    EXPECT_EQ(A->Width(), 4);
    EXPECT_TRUE(A->Full());
    EXPECT_TRUE(A->IsAlpha());
    EXPECT_EQ(A->AlphaChannel(), nullptr);  // an alpha channel gets none of its own
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(A->GetPixels_ie8(x, y), 255);
}

// Full() is a stored flag, not a scan of the pixels. False can therefore mean "not known to be
// full", and code that needs the exact answer after using setters has to call SyncFull first.
TEST(Bitmap, FullFlagFollowsFillSettersAndSync) {
    TIEBitmap B(3, 3, ie24RGB);
    TIEBitmap* A = B.AlphaChannel();
    A->Fill(0);
    EXPECT_FALSE(A->Full());
    A->Fill(255);
    EXPECT_TRUE(A->Full());
    A->SetPixels_ie8(1, 1, 254);
    EXPECT_FALSE(A->Full());
    A->SetPixels_ie8(1, 1, 255);
    EXPECT_FALSE(A->Full());  // setters only clear; SyncFull recomputes
    A->SyncFull();
    EXPECT_TRUE(A->Full());
}

TEST(Bitmap, AllocateWithSameShapeKeepsPixelsAndAlpha) {
    TIEBitmap B(6, 4, ie24RGB);
    B.Fill(0x00332211);
    B.AlphaChannel()->Fill(7);
    ASSERT_TRUE(B.Allocate(6, 4, ie24RGB));
    // Fill takes a TColor with red in the low byte, while the braces of TRGB list blue, green,
    // red. So 0x00332211 reads back as {0x33, 0x22, 0x11}.
    EXPECT_EQ(B.GetPixels_ie24RGB(5, 3), (TRGB{0x33, 0x22, 0x11}));
    ASSERT_TRUE(B.HasAlphaChannel());
    EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(0, 0), 7);
    // One different dimension is enough to make this a new image, and the old alpha channel is
    // dropped with the old pixels.
    ASSERT_TRUE(B.Allocate(7, 4, ie24RGB));
    EXPECT_FALSE(B.HasAlphaChannel());
    EXPECT_EQ(B.Width(), 7);
}

TEST(Bitmap, AllocateRejectsBadArguments) {
    TIEBitmap B;
    EXPECT_FALSE(B.Allocate(0, 5, ie24RGB));
    EXPECT_FALSE(B.Allocate(5, -1, ie24RGB));
    EXPECT_FALSE(B.Allocate(5, 5, ienull));
    EXPECT_EQ(B.Width(), 0);
    EXPECT_TRUE(B.IsEmpty());
}

TEST(Bitmap, AllocateBeyondTheMemoryBudgetFailsAtOnce) {
    // The default budget is an eighth of the physical memory: a 65535 x 65535 24-bit image
    // (12 GiB) is beyond it on any machine with less than 96 GiB.
    TIEGlobalSettings& S = IEGlobalSettings();
    // The settings object is shared by the whole test program, so the old budget has to be put
    // back at the end. The checks in between are EXPECTs, which do not return early when they
    // fail.
    const std::int64_t Keep = S.MaxBitmapBytes;
    S.MaxBitmapBytes = std::int64_t(1) << 30;
    TIEBitmap B;
    EXPECT_FALSE(B.Allocate(65535, 65535, ie24RGB));
    EXPECT_TRUE(B.IsEmpty());
    EXPECT_TRUE(B.Allocate(1000, 1000, ie24RGB));
    S.MaxBitmapBytes = Keep;
}

TEST(Bitmap, AssignCopiesOrRemovesTheAlphaChannel) {
    TIEBitmap Src(3, 2, ie24RGB);
    Src.Fill(0x000000FF);
    Src.AlphaChannel()->Fill(9);
    Src.AlphaChannel()->SetPixels_ie8(2, 1, 200);
    TIEBitmap Copy;
    Copy.Assign(Src);
    ASSERT_TRUE(Copy.HasAlphaChannel());
    // The copy owns a separate alpha channel; sharing the pointer would let a change to one bitmap
    // show in the other.
    EXPECT_NE(Copy.AlphaChannelOpt(), Src.AlphaChannelOpt());
    EXPECT_EQ(Copy.AlphaChannelOpt()->GetPixels_ie8(2, 1), 200);
    EXPECT_EQ(Copy.AlphaChannelOpt()->Full(), Src.AlphaChannelOpt()->Full());
    EXPECT_EQ(Copy.GetPixels_ie24RGB(0, 0), (TRGB{0, 0, 255}));

    TIEBitmap NoAlpha(3, 2, ie24RGB);
    NoAlpha.Fill(0);
    // Copy still has its alpha channel from the first Assign, and a source without one takes it
    // away.
    Copy.Assign(NoAlpha);
    EXPECT_FALSE(Copy.HasAlphaChannel());
}

TEST(Bitmap, AssignImageKeepsOwnAlpha) {
    TIEBitmap Src(2, 2, ie24RGB);
    Src.Fill(0x00FFFFFF);
    TIEBitmap Dst(2, 2, ie24RGB);
    Dst.AlphaChannel()->Fill(17);
    Dst.AssignImage(Src);
    ASSERT_TRUE(Dst.HasAlphaChannel());
    EXPECT_EQ(Dst.AlphaChannelOpt()->GetPixels_ie8(1, 1), 17);
    EXPECT_EQ(Dst.GetPixels_ie24RGB(1, 1), (TRGB{255, 255, 255}));
    // All colour bytes are now 255 and Src was full, yet the flag is neither copied nor recomputed
    // here.
    EXPECT_FALSE(Dst.Full());
}

TEST(Bitmap, OneBitThroughRGBAndBackWithThreshold) {
    TIEBitmap B(9, 2, ie1g);
    B.Fill(0);
    B.SetPixels_ie1g(0, 0, true);
    B.SetPixels_ie1g(8, 1, true);
    B.SetPixelFormat(ie24RGB);
    EXPECT_EQ(B.GetPixels_ie24RGB(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(B.GetPixels_ie24RGB(1, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(B.GetPixels_ie24RGB(8, 1), (TRGB{255, 255, 255}));
    // Two white pixels of 18 give a mean of 510 / 18 = 28, so black falls below the threshold and
    // white above it.
    B.SetPixelFormat(ie1g);  // threshold above 0: the bits come back
    EXPECT_TRUE(B.GetPixels_ie1g(0, 0));
    EXPECT_FALSE(B.GetPixels_ie1g(1, 0));
    EXPECT_TRUE(B.GetPixels_ie1g(8, 1));
    EXPECT_FALSE(B.GetPixels_ie1g(7, 1));
}

TEST(Bitmap, ThresholdOfUniformImages) {
    // All black: threshold 0, every pixel >= 0, so it comes back all white.
    TIEBitmap Black(4, 4, ie24RGB);
    Black.Fill(0);
    Black.SetPixelFormat(ie1g);
    TIEBitmap White(4, 4, ie24RGB);
    White.Fill(0x00FFFFFF);
    // The mean is 255 and the comparison includes equality, so white stays white; both uniform
    // images end up with every bit set.
    White.SetPixelFormat(ie1g);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_TRUE(Black.GetPixels_ie1g(x, y));
            EXPECT_TRUE(White.GetPixels_ie1g(x, y));
        }
}

TEST(Bitmap, ConversionsToGrayAndFromPalette) {
    TIEBitmap B(2, 1, ie24RGB);
    B.SetPixels_ie24RGB(0, 0, CreateRGB(255, 0, 0));
    B.SetPixels_ie24RGB(1, 0, CreateRGB(10, 200, 90));
    B.SetPixelFormat(ie8g);
    EXPECT_EQ(B.GetPixels_ie8(0, 0), 53);                          // 21 * 255 / 100
    // The weights are 21, 71 and 8 percent for red, green and blue: (210 + 14200 + 720) / 100 =
    // 151, truncated.
    EXPECT_EQ(B.GetPixels_ie8(1, 0), (21 * 10 + 71 * 200 + 8 * 90) / 100);

    TIEBitmap P(2, 1, ie8p);
    P.SetPalette(0, CreateRGB(1, 2, 3));
    P.SetPalette(7, CreateRGB(9, 8, 7));
    // ScanLine8 gives the raw palette indices, so these lines choose entries 7 and 0 rather than
    // colours.
    P.ScanLine8(0)[0] = 7;
    P.ScanLine8(0)[1] = 0;
    P.SetPixelFormat(ie24RGB);
    EXPECT_EQ(P.GetPixels_ie24RGB(0, 0), CreateRGB(9, 8, 7));
    EXPECT_EQ(P.GetPixels_ie24RGB(1, 0), CreateRGB(1, 2, 3));
}

TEST(Bitmap, SetPixelFormatKeepsAlpha) {
    TIEBitmap B(3, 3, ie24RGB);
    B.Fill(0);
    B.AlphaChannel()->Fill(0);
    B.SetPixelFormat(ie1g);
    ASSERT_TRUE(B.HasAlphaChannel());
    EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(2, 2), 0);
}

TEST(Bitmap, RemoveAlphaChannelMergesTowardsTheBackground) {
    TIEBitmap B(2, 1, ie24RGB);
    B.SetPixels_ie24RGB(0, 0, CreateRGB(10, 20, 30));
    B.SetPixels_ie24RGB(1, 0, CreateRGB(10, 20, 30));
    B.AlphaChannel()->SetPixels_ie8(0, 0, 0);
    B.AlphaChannel()->SetPixels_ie8(1, 0, 128);
    // Alpha 0 gives pure background. Alpha 128 mixes: (10 * 128 + 255 * 127) / 255 = 132 for red,
    // and likewise 137 and 142 for green and blue.
    B.RemoveAlphaChannel(true, clWhite);
    EXPECT_FALSE(B.HasAlphaChannel());
    EXPECT_EQ(B.GetPixels_ie24RGB(0, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(B.GetPixels_ie24RGB(1, 0), CreateRGB(132, 137, 142));
}

TEST(Bitmap, FillPerFormat) {
    TIEBitmap C(3, 2, ie24RGB);
    C.Fill(0x00030201);  // TColor: red 1, green 2, blue 3
    EXPECT_EQ(C.GetPixels_ie24RGB(2, 1), CreateRGB(1, 2, 3));
    EXPECT_FALSE(C.Full());
    C.Fill(0x00FFFFFF);
    EXPECT_TRUE(C.Full());
    TIEBitmap M(10, 1, ie1g);
    // In a 1-bit image the nonzero value 5 sets every bit. Ten pixels need two bytes, but the row
    // is padded to four and all of them are written.
    M.Fill(5);
    EXPECT_EQ(M.ScanLine8(0)[0], 0xFF);
    EXPECT_EQ(M.ScanLine8(0)[3], 0xFF);  // padding too
    TIEBitmap G(2, 1, ie16g);
    G.Fill(65535);
    EXPECT_TRUE(G.Full());
}

TEST(Bitmap, PlatformBitmapAssignKeepsAlpha) {
    // A layer bitmap stored in a platform bitmap takes new colour pixels and keeps its alpha.
    TIEBitmap Layer;
    Layer.SetLocation(ieTBitmap);
    ASSERT_TRUE(Layer.Allocate(4, 3, ie24RGB));
    Layer.Fill(0);
    Layer.AlphaChannel()->Fill(77);

    TIEBitmap Other;
    Other.SetLocation(ieTBitmap);
    ASSERT_TRUE(Other.Allocate(4, 3, ie24RGB));
    Other.Fill(0x00FF0000);  // blue
    Other.AlphaChannel()->Fill(1);
    ASSERT_NE(Other.VclBitmap(), nullptr);
    EXPECT_EQ(Other.VclBitmap()->BitsPerPixel(), 24);

    // This overload takes the platform bitmap, which hands over colours alone. That is why Layer
    // keeps its 77 and does not pick up the 1 of Other's alpha channel.
    Layer.Assign(*Other.VclBitmap());
    EXPECT_EQ(Layer.GetPixels_ie24RGB(3, 2), CreateRGB(0, 0, 255));
    ASSERT_TRUE(Layer.HasAlphaChannel());
    EXPECT_EQ(Layer.AlphaChannelOpt()->GetPixels_ie8(3, 2), 77);

    // In memory the image is reserved anew and the alpha channel goes with it.
    TIEBitmap Plain(4, 3, ie24RGB);
    Plain.AlphaChannel()->Fill(5);
    Plain.Assign(*Other.VclBitmap());
    EXPECT_FALSE(Plain.HasAlphaChannel());
    EXPECT_EQ(Plain.GetPixels_ie24RGB(0, 0), CreateRGB(0, 0, 255));
}

TEST(Bitmap, PlatformLocationStoresSixteenBitGrayAsEightBit) {
    TIEBitmap B;
    B.SetLocation(ieTBitmap);
    EXPECT_EQ(B.PixelFormat(), ie24RGB);  // a new platform bitmap is 24-bit, 0 x 0
    ASSERT_TRUE(B.Allocate(2, 2, ie16g));
    // Allocate succeeds with a format other than the one asked for, so code that goes on to write
    // pixels has to read PixelFormat back. ie48RGB has no such substitute and is refused.
    EXPECT_EQ(B.PixelFormat(), ie8g);
    EXPECT_FALSE(B.Allocate(2, 2, ie48RGB));
}

TEST(Bitmap, ResizeAnchorsTopLeft) {
    TIEBitmap B(2, 2, ie24RGB);
    B.Fill(0x000000FF);
    B.AlphaChannel()->Fill(0);
    // The last two arguments fill the area gained, in colour and in alpha: the old 2 x 2 corner
    // stays red with alpha 0, and the new column and rows are blue with alpha 255.
    B.Resize(3, 4, 0x00FF0000, 255);
    EXPECT_EQ(B.Width(), 3);
    EXPECT_EQ(B.Height(), 4);
    EXPECT_EQ(B.GetPixels_ie24RGB(1, 1), CreateRGB(255, 0, 0));
    EXPECT_EQ(B.GetPixels_ie24RGB(2, 0), CreateRGB(0, 0, 255));
    EXPECT_EQ(B.GetPixels_ie24RGB(0, 3), CreateRGB(0, 0, 255));
    EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(1, 1), 0);
    EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(2, 0), 255);
}

TEST(Mask, FullAndEmptyFlags) {
    TIEMask M;
    M.AllocateBits(4, 2, 8);
    EXPECT_EQ(M.Rowlen, 4);
    M.Fill(255);
    EXPECT_TRUE(M.Full);
    // Full and IsEmpty are tracked apart. Fill(255) leaves the mask "empty", and so does storing a
    // 0; storing a nonzero value with SetPixel is what ends it and sets the bounds X1 to Y2.
    EXPECT_TRUE(M.IsEmpty());
    M.SetPixel(0, 0, 0);
    EXPECT_FALSE(M.Full);
    EXPECT_TRUE(M.IsEmpty());
    M.SetPixel(3, 1, 10);
    EXPECT_FALSE(M.IsEmpty());
    EXPECT_EQ(M.X1, 3);
    EXPECT_EQ(M.Y2, 1);
    M.SetPixel(9, 9, 10);  // ignored
    EXPECT_EQ(M.X2, 3);
}

TEST(Mask, AlphaChannelRoundTrip) {
    TIEBitmap B(5, 3, ie24RGB);
    TIEBitmap* A = B.AlphaChannel();
    A->Fill(255);
    A->SetPixels_ie8(4, 2, 0);
    TIEMask M;
    A->CopyToTIEMask(M);
    EXPECT_EQ(M.BitsPerPixel, 8);
    EXPECT_EQ(M.GetPixel(4, 2), 0);
    EXPECT_EQ(M.GetPixel(0, 0), 255);
    EXPECT_FALSE(M.Full);
    TIEBitmap Back;
    // Back starts without an image and takes its size and its ie8g format from the mask.
    Back.CopyFromTIEMask(&M);
    EXPECT_EQ(Back.PixelFormat(), ie8g);
    EXPECT_EQ(Back.GetPixels_ie8(4, 2), 0);
    EXPECT_EQ(Back.GetPixels_ie8(3, 2), 255);
}

}  // namespace

namespace {

// Everything Assign copies, as one comparable record.
std::vector<int> Contents(const TIEBitmap& B) {
    std::vector<int> Out = {B.Width(), B.Height(), int(B.PixelFormat()), int(B.RowLen()), B.Full(),
                            int(B.PaletteUsed()), B.HasAlphaChannel()};
    for (int y = 0; y < B.Height(); ++y) {
        const auto* Row = static_cast<const std::uint8_t*>(B.GetScanLine(y));
        // Whole rows are taken, padding included, so two bitmaps match only if their padding bytes
        // agree too.
        Out.insert(Out.end(), Row, Row + B.RowLen());
    }
    // Four entries suffice because the test below sets palette entries 0 to 3.
    if (B.PixelFormat() == ie8p)
        for (int i = 0; i < 4; ++i) Out.insert(Out.end(), {B.GetPalette(i).r, B.GetPalette(i).g, B.GetPalette(i).b});
    // AlphaChannelOpt is used because AlphaChannel would create a missing channel and so change
    // the bitmap being recorded.
    if (const TIEBitmap* A = B.AlphaChannelOpt()) {
        Out.push_back(A->Full());
        for (int y = 0; y < A->Height(); ++y)
            for (int x = 0; x < A->Width(); ++x) Out.push_back(A->GetPixels_ie8(x, y));
    }
    return Out;
}

TEST(Bitmap, MoveToGivesWhatAssignCopiesAndLeavesTheSourceEmpty) {
    for (const TIEPixelFormat F : {ie24RGB, ie8p, ie1g}) {
        for (const bool WithAlpha : {false, true}) {
            TIEBitmap Source(5, 3, F);
            // Each row gets its own byte, 3, 20 and 37, so rows that are swapped or lost show up
            // in the comparison.
            for (int y = 0; y < 3; ++y) std::memset(Source.GetScanLine(y), 17 * y + 3, std::size_t(Source.RowLen()));
            if (F == ie8p)
                for (int i = 0; i < 4; ++i) Source.SetPalette(i, CreateRGB(std::uint8_t(i), 9, std::uint8_t(200 - i)));
            if (WithAlpha) Source.AlphaChannel()->SetPixels_ie8(2, 1, 7);
            TIEBitmap Copy;
            Copy.SetLocation(ieMemory);
            // The copy has to be taken before the move, since MoveTo leaves Source with nothing to
            // compare against.
            Copy.Assign(Source);
            TIEBitmap Moved;
            Moved.SetLocation(ieMemory);
            TIEBitmap(2, 2, ie24RGB).MoveTo(Moved);  // what Moved held is replaced
            // Gives the target an alpha channel of its own, so the runs without alpha also prove
            // that the move removes it.
            Moved.AlphaChannel();
            Source.MoveTo(Moved);
            EXPECT_EQ(Contents(Moved), Contents(Copy)) << int(F) << WithAlpha;
            EXPECT_TRUE(Source.IsEmpty());
            EXPECT_FALSE(Source.HasAlphaChannel());
        }
    }
}

}  // namespace
