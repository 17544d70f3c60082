// Frame composition through the front door: what a viewer shows at each frame.
#include <gtest/gtest.h>

#include "io/ImageIO.h"
#include "support/GifBuilder.h"

namespace {

const TRGB Black = CreateRGB(0, 0, 0), White = CreateRGB(255, 255, 255), Red = CreateRGB(255, 0, 0),
           Green = CreateRGB(0, 255, 0), Blue = CreateRGB(0, 0, 255), Grey = CreateRGB(9, 9, 9);

// A 4 x 2 screen with background index 3 (grey) in a four-colour table.
GifBuilder Screen42() { return std::move(GifBuilder().Screen(4, 2, {Red, Green, Blue, Grey}, 3)); }

struct TLoaded {
    int Count = 0;
    bool Aborting = false;
    std::unique_ptr<TIEImageIO> IO;
    TIEBitmap& B() { return *IO->IEBitmap(); }
};

TLoaded Load(const std::vector<std::uint8_t>& Gif, int Index) {
    TLoaded L;
    L.IO = std::make_unique<TIEImageIO>();
    L.IO->Params().SetImageIndex(Index);
    TMemoryStream S(Gif);
    L.Count = L.IO->LoadFromStreamGIF(S);
    L.Aborting = L.IO->Aborting;
    return L;
}

// One character per pixel: r g b k w for the pure colours and black/white, '#' for grey,
// '?' otherwise; lower case when opaque, '.' when alpha is 0. Rows joined with '|'.
std::string Picture(TIEBitmap& B) {
    std::string S;
    TIEBitmap* A = B.AlphaChannelOpt();
    for (int y = 0; y < B.Height(); ++y) {
        if (y) S += '|';
        for (int x = 0; x < B.Width(); ++x) {
            if (A && A->GetPixels_ie8(x, y) == 0) {
                S += '.';
                continue;
            }
            TRGB C = B.PixelFormat() == ie1g ? (B.GetPixels_ie1g(x, y) ? White : Black) : B.GetPixels_ie24RGB(x, y);
            S += C == Red ? 'r' : C == Green ? 'g' : C == Blue ? 'b' : C == Black ? 'k' : C == White ? 'w'
               : C == Grey ? '#' : '?';
        }
    }
    return S;
}

TEST(Compose, PartialFirstFrameIsTransparentOutside) {
    const auto Gif = Screen42().Gce(1).Image(1, 0, 2, 1, {0, 1}).Gce(1).Image(0, 1, 1, 1, {2}).Trailer().Bytes();
    auto L = Load(Gif, 0);
    EXPECT_EQ(L.Count, 2);
    EXPECT_EQ(L.B().PixelFormat(), ie24RGB);
    EXPECT_EQ(Picture(L.B()), ".rg.|....");
    EXPECT_EQ(L.B().AlphaChannelOpt()->GetPixels_ie8(0, 0), 0);
    // Uncovered pixels carry the background colour under alpha 0.
    EXPECT_EQ(L.B().GetPixels_ie24RGB(0, 0), Grey);
    auto L1 = Load(Gif, 1);
    EXPECT_EQ(Picture(L1.B()), ".rg.|b...");
    // After a composed load the parameters describe the screen's top left.
    EXPECT_EQ(L1.IO->Params().GIF_Action, ioGIF_DrawBackground);
    EXPECT_EQ(L1.IO->Params().GIF_XPos, 0);
    EXPECT_EQ(L1.IO->Params().GIF_YPos, 0);
    EXPECT_EQ(L1.IO->Params().Width, 1);  // the last frame's own size
    EXPECT_EQ(L1.IO->Params().GIF_ImageIndex(), 1);
}

TEST(Compose, DisposalTable) {
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Gif;
        int Index;
        const char* Want;
    };
    // Frame 0 covers the screen in red; frame 1 puts green at (1, 0) with frame 0's disposal.
    const auto Two = [](int Disposal0) {
        return Screen42().Gce(Disposal0).Image(0, 0, 4, 2, std::vector<std::uint8_t>(8, 0))
            .Gce(1).Image(1, 0, 1, 1, {1}).Trailer().Bytes();
    };
    // Frame 0 red everywhere (keep), frames 1-3 each restore the previous picture.
    const auto Chain = Screen42().Gce(1).Image(0, 0, 4, 2, std::vector<std::uint8_t>(8, 0))
                           .Gce(3).Image(0, 0, 1, 1, {1}).Gce(3).Image(1, 0, 1, 1, {2})
                           .Gce(3).Image(2, 0, 1, 1, {1}).Trailer().Bytes();
    // Frame 1 clears itself to the background; frame 2 restores "previous" = the cleared state.
    const auto BgThenPrev = Screen42().Gce(1).Image(0, 0, 4, 2, std::vector<std::uint8_t>(8, 0))
                                .Gce(2).Image(0, 0, 2, 1, {1, 1}).Gce(3).Image(3, 1, 1, 1, {2})
                                .Gce(1).Image(3, 0, 1, 1, {2}).Trailer().Bytes();
    // Disposal values 4 to 7 do nothing.
    const auto Odd = Screen42().Gce(6).Image(0, 0, 2, 1, {1, 1}).Gce(1).Image(3, 1, 1, 1, {2}).Trailer().Bytes();
    // The first frame restores "previous": the empty, transparent canvas.
    const auto FirstPrev = Screen42().Gce(3).Image(0, 0, 2, 1, {1, 1}).Gce(1).Image(3, 1, 1, 1, {2}).Trailer().Bytes();
    const std::vector<Case> Cases = {
        {"none", Two(0), 1, "rgrr|rrrr"},
        {"keep", Two(1), 1, "rgrr|rrrr"},
        {"background", Two(2), 1, ".g..|...."},
        {"previous after keep", Chain, 3, "rrgr|rrrr"},
        {"previous after background", BgThenPrev, 3, "..rb|rrrr"},
        {"value 6", Odd, 1, "gg..|...b"},
        {"first frame previous", FirstPrev, 1, "....|...b"},
    };
    for (const Case& C : Cases) {
        auto L = Load(C.Gif, C.Index);
        EXPECT_FALSE(L.Aborting) << C.Name;
        EXPECT_EQ(Picture(L.B()), C.Want) << C.Name;
    }
}

TEST(Compose, TransparentPixelsLeaveTheCanvasAndOpaqueOnesLandExactly) {
    // White over black in a frame that has transparency: no darkening by one step.
    const auto Gif = GifBuilder().Screen(2, 1, {Black, White, Red, Green}).Gce(1).Image(0, 0, 2, 1, {0, 0})
                         .Gce(1, 2).Image(0, 0, 2, 1, {1, 2}).Trailer().Bytes();
    auto L = Load(Gif, 1);
    EXPECT_EQ(Picture(L.B()), "wk");
    EXPECT_EQ(L.B().GetPixels_ie24RGB(0, 0), White);
}

TEST(Compose, WholeScreenFramesReplaceTheCanvasOnlyWhereTheyCoverIt) {
    // A frame the screen's size drawn at an offset is clipped; one at the corner covers all,
    // and the frames after it, a restored canvas among them, draw on what it left.
    const auto Gif = Screen42().Gce(1).Image(0, 0, 4, 2, std::vector<std::uint8_t>(8, 0))
                         .Gce(1).Image(1, 1, 4, 2, std::vector<std::uint8_t>(8, 1))
                         .Gce(1).Image(0, 0, 4, 2, std::vector<std::uint8_t>(8, 2))
                         .Gce(3).Image(0, 0, 4, 2, {1, 2, 2, 2, 2, 2, 2, 1})
                         .Gce(1).Image(1, 0, 1, 1, {0})
                         .Gce(1, 0).Image(0, 0, 4, 2, {0, 1, 0, 1, 1, 0, 1, 0}).Trailer().Bytes();
    const char* Want[] = {"rrrr|rrrr", "rrrr|rggg", "bbbb|bbbb", "gbbb|bbbg", "brbb|bbbb", "bgbg|gbgb"};
    for (int i = 0; i < 6; ++i) {
        auto L = Load(Gif, i);
        EXPECT_EQ(Picture(L.B()), Want[i]) << "frame " << i;
    }
}

TEST(Compose, FrameWiderThanTheScreenEnlargesTheCanvas) {
    const auto Gif = Screen42().Gce(1).Image(0, 0, 1, 1, {0}).Gce(1).Image(0, 0, 6, 1, {1, 1, 1, 1, 1, 1})
                         .Gce(1).Image(5, 1, 1, 1, {2}).Trailer().Bytes();
    auto L1 = Load(Gif, 1);
    EXPECT_EQ(L1.B().Width(), 6);
    EXPECT_EQ(L1.B().Height(), 2);
    // The added strip is opaque background until a frame draws there.
    EXPECT_EQ(Picture(L1.B()), "gggggg|....##");
    auto L2 = Load(Gif, 2);
    EXPECT_EQ(Picture(L2.B()), "gggggg|....#b");
}

TEST(Compose, IndexBeyondTheCountDrawsEveryFrame) {
    const auto Gif = Screen42().Gce(1).Image(0, 0, 1, 1, {0}).Gce(1).Image(1, 0, 1, 1, {1})
                         .Gce(1).Image(2, 0, 1, 1, {2}).Trailer().Bytes();
    auto L = Load(Gif, 5);
    EXPECT_EQ(L.Count, 3);
    EXPECT_EQ(Picture(L.B()), "rgb.|....");
    EXPECT_EQ(L.IO->Params().GIF_ImageIndex(), 5);
}

TEST(Compose, BlackAndWhiteFrameOverColourStaysColour) {
    // Frame 1 has a local black-and-white table; the composite keeps frame 0's colours.
    const auto Gif = Screen42().Gce(1).Image(0, 0, 4, 2, std::vector<std::uint8_t>(8, 0))
                         .Gce(1).Image(0, 0, 2, 1, {0, 1}, {Black, White}).Trailer().Bytes();
    auto L = Load(Gif, 1);
    EXPECT_EQ(L.B().PixelFormat(), ie24RGB);
    EXPECT_EQ(Picture(L.B()), "kwrr|rrrr");
    // A file's single black-and-white image keeps its own format.
    const auto One = GifBuilder().Screen(4, 2, {Black, White}).Image(1, 0, 2, 1, {1, 0}).Trailer().Bytes();
    auto S = Load(One, 0);
    EXPECT_EQ(S.Count, 1);
    EXPECT_EQ(S.B().PixelFormat(), ie1g);
    EXPECT_EQ(S.B().Width(), 2);
    EXPECT_EQ(S.IO->Params().GIF_XPos, 1);
    EXPECT_FALSE(S.B().HasAlphaChannel());
}

TEST(Compose, SingleImageIsItselfWithAlphaOnlyWhenTransparent) {
    const auto Opaque = GifBuilder().Screen(4, 4, {Red, Green}).Image(1, 1, 2, 1, {0, 1}).Trailer().Bytes();
    auto A = Load(Opaque, 0);
    EXPECT_EQ(A.B().Width(), 2);
    EXPECT_EQ(A.B().Height(), 1);
    EXPECT_FALSE(A.B().HasAlphaChannel());
    EXPECT_EQ(A.IO->Params().GIF_XPos, 1);
    const auto Transparent = GifBuilder().Screen(4, 4, {Red, Green}).Gce(0, 1).Image(1, 1, 2, 1, {0, 1}).Trailer().Bytes();
    auto B = Load(Transparent, 0);
    EXPECT_EQ(Picture(B.B()), "r.");
}

TEST(Compose, DamagedFrameKeepsTheCompositeBeforeIt) {
    // Frame 1's data starts with a code beyond the table: the decoder fails.
    auto Gif = Screen42().Gce(1).Image(0, 0, 2, 1, {0, 1}).Gce(1).Descriptor(2, 0, 1, 1);
    Gif.Data(2, PackCodes({{4, 3}, {0, 3}, {7, 3}, {5, 3}})).Trailer();
    auto L = Load(Gif.Bytes(), 1);
    EXPECT_TRUE(L.Aborting);
    EXPECT_EQ(L.Count, 1);
    EXPECT_EQ(Picture(L.B()), "rg..|....");
}

TEST(Compose, NotAGifLeavesTheTarget) {
    TIEImageIO IO;
    IO.IEBitmap()->Allocate(2, 2, ie24RGB);
    IO.IEBitmap()->Fill(0);
    IO.IEBitmap()->AlphaChannel();
    const std::string Text = "PNG? no, just text";
    TMemoryStream S(Text.data(), std::int64_t(Text.size()));
    EXPECT_EQ(IO.LoadFromStreamGIF(S), 0);
    EXPECT_TRUE(IO.Aborting);
    EXPECT_EQ(IO.IEBitmap()->Width(), 2);
    EXPECT_FALSE(IO.IEBitmap()->HasAlphaChannel());
}

TEST(Compose, RawLoadReadsTheFrameAlone) {
    const auto Gif = Screen42().Gce(1).Image(0, 0, 4, 2, std::vector<std::uint8_t>(8, 0))
                         .Gce(1, 0).Image(1, 1, 2, 1, {0, 2}).Trailer().Bytes();
    TIEImageIO IO;
    IO.Params().GIF_RAWLoad = true;
    IO.Params().SetImageIndex(1);
    TMemoryStream S(Gif);
    EXPECT_EQ(IO.LoadFromStreamGIF(S), 2);
    EXPECT_EQ(Picture(*IO.IEBitmap()), ".b");
    EXPECT_EQ(IO.Params().GIF_XPos, 1);
}

TEST(Compose, CanvasBeyondTheMemoryBudgetAborts) {
    TIEGlobalSettings& G = IEGlobalSettings();
    const std::int64_t Keep = G.MaxBitmapBytes;
    G.MaxBitmapBytes = 1 << 20;
    // A 40-byte file asking for a 65535 x 65535 screen.
    const auto Gif = GifBuilder().Screen(65535, 65535, {Red, Green}).Image(0, 0, 1, 1, {0})
                         .Image(1, 0, 1, 1, {1}).Trailer().Bytes();
    auto L = Load(Gif, 1);
    G.MaxBitmapBytes = Keep;
    EXPECT_TRUE(L.Aborting);
    EXPECT_EQ(L.B().Width(), 0);
}

}  // namespace

namespace {

TEST(Compose, FramesReadInTheFilesOwnFormatComposeAsColourFrames) {
    // 300 x 3 frames read as ie8p when the parameters ask for the native format: the composite
    // is the one of the working format, a transparent second frame included.
    std::vector<std::uint8_t> First(900), Second(900);
    for (std::size_t i = 0; i < First.size(); ++i) {
        First[i] = std::uint8_t(i % 3);
        Second[i] = std::uint8_t(i % 7 == 0 ? 3 : (i + 1) % 3);
    }
    const auto Gif = Screen42().Gce(1).Image(0, 0, 300, 3, First).Gce(1, 3).Image(0, 0, 300, 3, Second).Trailer().Bytes();
    for (int Index : {0, 1}) {
        auto Working = Load(Gif, Index);
        TLoaded Native;
        Native.IO = std::make_unique<TIEImageIO>();
        Native.IO->SetNativePixelFormat(true);
        EXPECT_TRUE(Native.IO->Params().IsNativePixelFormat);  // the component's switch is the codecs'
        Native.IO->Params().SetImageIndex(Index);
        TMemoryStream S(Gif);
        Native.Count = Native.IO->LoadFromStreamGIF(S);
        EXPECT_EQ(Native.Count, 2);
        EXPECT_FALSE(Native.IO->Aborting);
        EXPECT_EQ(Native.B().PixelFormat(), ie24RGB);
        EXPECT_EQ(Picture(Native.B()), Picture(Working.B())) << "frame " << Index;
    }
}

}  // namespace
