// The GIF reader: which image is decoded, what lands in the parameters, the pixel formats and
// the mask, and how damaged or hostile files end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "GifTestUtil.h"
#include "image/IEGlobalSettings.h"
#include "support/AbortableProgress.h"

using namespace giftest;

namespace {

const TRGB Black = CreateRGB(0, 0, 0), White = CreateRGB(255, 255, 255), Red = CreateRGB(255, 0, 0),
           Green = CreateRGB(0, 255, 0), Blue = CreateRGB(0, 0, 255), Grey = CreateRGB(128, 128, 128);
// Expected colours follow from this order: index 0 is red, 1 green, 2 blue, 3 white. No entry is
// black, so a pixel that fell back to black for want of a colour cannot pass for one taken from
// this table.
const GifPalette Four{Red, Green, Blue, White};

/// Changes a global setting for the length of a test.
template <typename T>
class TSettingGuard {
public:
    // The old value is copied in the initialiser list, before the body overwrites the setting.
    // Taken any later, the destructor would put the test's own value back.
    TSettingGuard(T& Setting, T Value) : fSetting(Setting), fOld(Setting) { fSetting = Value; }
    // Runs on every way out of the scope, also when a failed ASSERT returns early, so a changed
    // global does not leak into the tests that follow.
    ~TSettingGuard() { fSetting = fOld; }

private:
    // A reference, not a copy: the setting has to outlive the guard, which holds for the global
    // settings used here.
    T& fSetting;
    T fOld;
};

// Flattens the colours to bytes in r, g, b order, the layout RGBOf is compared against.
// RGB({Blue}) gives 0, 0, 255.
std::vector<std::uint8_t> RGB(std::initializer_list<TRGB> Colours) {
    std::vector<std::uint8_t> Out;
    for (const TRGB& C : Colours) Out.insert(Out.end(), {C.r, C.g, C.b});
    return Out;
}

/// A bitmap the reader must not touch: 1 x 1 grey.
void Preset(TIEBitmap& B) {
    // A failed ASSERT returns from this helper only; the calling test goes on. ASSERT macros also
    // need a function that returns void, so Preset cannot hand back a result.
    ASSERT_TRUE(B.Allocate(1, 1, ie24RGB));
    B.SetPixels_ie24RGB(0, 0, Grey);
}
// Size and format alone would not tell a decoded 1 x 1 colour image from the preset one. The grey
// pixel does, because grey is not in the global table Four.
bool StillPreset(const TIEBitmap& B) {
    return B.Width() == 1 && B.Height() == 1 && B.PixelFormat() == ie24RGB && B.GetPixels_ie24RGB(0, 0) == Grey;
}

/// Two images of 2 x 1 each; the second one's data as given.
std::vector<std::uint8_t> TwoImages(const std::vector<std::uint8_t>& SecondData) {
    // The second image gets a bare descriptor, so SecondData must bring everything after it: the
    // minimum code size, the sub-blocks with their length bytes, and the closing zero.
    return GifBuilder().Screen(2, 1, Four).Image(0, 0, 2, 1, {0, 1}).Descriptor(0, 0, 2, 1).Raw(SecondData)
        .Trailer().Bytes();
}

TEST(ReadGIFStream, SingleImageAtItsOwnSizeWithFileParameters) {
    // The last two Screen arguments are the background index and the aspect byte: 2 comes back as
    // Blue, entry 2 of Four, and 49 as GIF_Ratio. The image is smaller than the 10 x 8 screen and
    // offset, so a bitmap made at screen size would fail the checks.
    const auto Bytes = GifBuilder().Screen(10, 8, Four, 2, 49).Image(3, 2, 4, 3, {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1})
                           .Trailer().Bytes();
    auto R = ReadGif(Bytes);
    const TIOParamsVals& P = *R->Params;
    EXPECT_FALSE(R->Aborting);
    EXPECT_EQ(R->Count, 1);
    EXPECT_EQ(P.GIF_ImageCount(), 1);
    // The read ends just behind the trailer, having consumed the whole stream and not only the
    // selected image.
    EXPECT_EQ(R->Pos, std::int64_t(Bytes.size()));
    // 0 comes before anything is read, 30 when the selected image has been reached but not
    // decoded, 70 when it is decoded but the bitmap is still untouched, 100 at the end. The other
    // tests use this list to tell how far a read got.
    EXPECT_EQ(R->Progress, (std::vector<int>{0, 30, 70, 100}));

    ASSERT_EQ(R->Bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(R->Bitmap.Width(), 4);
    EXPECT_EQ(R->Bitmap.Height(), 3);
    EXPECT_EQ(RGBOf(R->Bitmap), RGB({Red, Green, Blue, White, White, Blue, Green, Red, Red, Red, Green, Green}));
    EXPECT_EQ(R->Mask, nullptr);

    EXPECT_EQ(P.GIF_Version, "GIF89a");
    EXPECT_EQ(P.GIF_WinWidth, 10);
    EXPECT_EQ(P.GIF_WinHeight, 8);
    EXPECT_EQ(P.GIF_Ratio, 49);
    EXPECT_EQ(P.DpiX(), 300);
    EXPECT_EQ(P.DpiY(), 300);
    EXPECT_EQ(P.SamplesPerPixel, 1);
    EXPECT_EQ(P.GIF_Background, Blue);
    EXPECT_EQ(P.GIF_XPos, 3);
    EXPECT_EQ(P.GIF_YPos, 2);
    EXPECT_EQ(P.Width, 4);
    EXPECT_EQ(P.Height, 3);
    EXPECT_EQ(P.OriginalWidth, 4);
    EXPECT_EQ(P.OriginalHeight, 3);
    // Without a graphic control extension: no delay, no transparency, no disposal.
    EXPECT_EQ(P.GIF_DelayTime, 0);
    EXPECT_FALSE(P.GIF_FlagTranspColor);
    EXPECT_EQ(P.GIF_Action, ioGIF_None);
    // Red is entry 0 of the table: a colour is stored even though nothing is transparent.
    // GIF_FlagTranspColor has to be tested before this value means anything.
    EXPECT_EQ(P.GIF_TranspColor, Red);
    EXPECT_FALSE(P.GIF_Interlaced);
    // Two bits index four entries. The same rule gives 1 for a two-entry table and 3 for eight
    // entries in the tests below.
    EXPECT_EQ(P.BitsPerSample, 2);
    // Has to be an ASSERT: the comparison after it reads as many entries from ColorMap() as Four
    // has, whatever the map holds.
    ASSERT_EQ(P.ColorMapCount, 4);
    EXPECT_TRUE(std::equal(Four.begin(), Four.end(), P.ColorMap()));
}

// The first three letters decide whether a stream is a GIF; the rest of the version is stored as
// it stands, even "xyz".
TEST(ReadGIFStream, AnyVersionIsRead) {
    for (const char* V : {"GIF87a", "GIF89a", "GIFxyz"}) {
        auto R = ReadGif(GifBuilder().Header(V).Screen(1, 1, Four).Image(0, 0, 1, 1, {2}).Trailer().Bytes());
        EXPECT_FALSE(R->Aborting) << V;
        EXPECT_EQ(R->Params->GIF_Version, V);
        EXPECT_EQ(RGBOf(R->Bitmap), RGB({Blue})) << V;
    }
}

TEST(ReadGIFStream, NotAGifStoresNothing) {
    for (const std::vector<std::uint8_t>& Bytes :
         {GifBuilder().Header("GIX89a").Screen(1, 1, Four).Image(0, 0, 1, 1, {2}).Trailer().Bytes(),
          std::vector<std::uint8_t>{'G', 'I'}, std::vector<std::uint8_t>{}}) {
        // ReadInto works on an object prepared beforehand, which lets the test plant values and
        // see afterwards that a refused stream has overwritten none of them.
        auto R = std::make_unique<GifRead>();
        R->Params->GIF_Version = "keep";
        R->Params->SetImageCount(7);
        Preset(R->Bitmap);
        ReadInto(*R, Bytes);
        EXPECT_TRUE(R->Aborting);
        EXPECT_EQ(R->Count, 0);
        EXPECT_EQ(R->Params->GIF_Version, "keep");
        EXPECT_EQ(R->Params->GIF_ImageCount(), 7);
        // The start is reported before the signature is looked at, so even an empty stream gives a
        // 0. A failed read does not go on to 100.
        EXPECT_EQ(R->Progress, std::vector<int>{0});
        EXPECT_TRUE(StillPreset(R->Bitmap));
    }
}

// Five images; the graphic control extensions differ so that each one's origin shows.
std::vector<std::uint8_t> FiveImages() {
    // Gce takes the disposal, the transparent index (-1 for none) and the delay. The delays 10,
    // 20, 30 and 40 are all different, so a delay found in the parameters names the extension it
    // came from; images 1 and 2 have none and must show 0.
    GifBuilder B;
    B.Screen(2, 1, Four).Gce(1, 0, 10).Image(0, 0, 2, 1, {0, 0});
    B.Image(0, 0, 2, 1, {1, 1});
    B.Comment({"between"}).Image(0, 0, 2, 1, {2, 2});
    // Image 3 has two extensions with a comment between them, and its own table. Indices 3 and 1
    // are red and white there but white and green in Four, so using the wrong table shows in the
    // pixels.
    B.Gce(2, -1, 20).Comment({"skip me not"}).Gce(3, 1, 30).Image(1, 0, 2, 1, {3, 1}, {Black, White, Grey, Red});
    B.Gce(1, 0, 40).Image(0, 0, 2, 1, {0, 3});
    return B.Trailer().Bytes();
}

TEST(ReadGIFStream, SelectedImageOfFiveWithTheExtensionThatApplies) {
    GifReadOptions O;
    O.Index = 3;
    auto R = ReadGif(FiveImages(), O);
    const TIOParamsVals& P = *R->Params;
    EXPECT_FALSE(R->Aborting);
    // All five are counted although image 3 was selected: the scan goes on to the trailer after
    // the bitmap is made. That is also how comments behind the selected image are collected.
    EXPECT_EQ(R->Count, 5);
    EXPECT_EQ(P.GIF_ImageCount(), 5);
    EXPECT_EQ(RGBOf(R->Bitmap), RGB({Red, White}));
    // The last extension between images 2 and 3 applies.
    EXPECT_EQ(P.GIF_DelayTime, 30);
    EXPECT_EQ(P.GIF_Action, ioGIF_RestorePrev);
    EXPECT_TRUE(P.GIF_FlagTranspColor);
    EXPECT_EQ(P.GIF_TranspColor, White);  // from the image's own table
    EXPECT_EQ(P.GIF_XPos, 1);
    ASSERT_NE(R->Mask, nullptr);
    // In these pictures of a mask '#' is an opaque pixel, '.' a transparent one and '|' separates
    // rows. Index 3 is opaque here, index 1 is the transparent one.
    EXPECT_EQ(MaskPicture(*R->Mask), "#.");
    // Every comment of the file, those after the selected image included.
    EXPECT_EQ(P.GIF_Comments, (std::vector<std::string>{"between", "skip me not"}));

    // Image 2 has no extension of its own: those of images 0 and 3 do not reach it.
    O.Index = 2;
    R = ReadGif(FiveImages(), O);
    EXPECT_EQ(R->Params->GIF_DelayTime, 0);
    EXPECT_EQ(R->Params->GIF_Action, ioGIF_None);
    EXPECT_FALSE(R->Params->GIF_FlagTranspColor);
    EXPECT_EQ(RGBOf(R->Bitmap), RGB({Blue, Blue}));
}

TEST(ReadGIFStream, IndexBeyondTheImagesRenewsOnlyFileParameters) {
    auto R = std::make_unique<GifRead>();
    Preset(R->Bitmap);
    R->Params->GIF_XPos = 77;
    R->Params->GIF_DelayTime = 5;
    GifReadOptions O;
    // The images are numbered 0 to 4, so 5 is the first index with nothing behind it.
    O.Index = 5;
    ReadInto(*R, FiveImages(), O);
    EXPECT_FALSE(R->Aborting);
    EXPECT_EQ(R->Count, 5);
    EXPECT_EQ(R->Params->GIF_ImageCount(), 5);
    EXPECT_TRUE(StillPreset(R->Bitmap));
    // The planted 77 and 5 survive because position and delay belong to an image and none was
    // selected, while the screen width below is a property of the file and is stored anyway.
    EXPECT_EQ(R->Params->GIF_XPos, 77);
    EXPECT_EQ(R->Params->GIF_DelayTime, 5);
    EXPECT_EQ(R->Params->GIF_WinWidth, 2);
    // Neither 30 nor 70 appears, as both belong to a selected image. Running out of images is a
    // normal end, hence the 100 and no abort.
    EXPECT_EQ(R->Progress, (std::vector<int>{0, 100}));
}

struct MaskCase {
    const char* Name;
    int TransparentIndex;  // < 0: no graphic control extension
    bool NoMask;
    std::vector<std::uint8_t> Indices;
    std::string WantMask;  // empty: no mask
};

class ReadGIFMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ReadGIFMaskTest, MaskOnlyWhenSomePixelIsTransparent) {
    const MaskCase& C = GetParam();
    GifBuilder B;
    B.Screen(3, 2, Four);
    // A negative index leaves the extension out altogether. That differs from Gce with -1, which
    // writes an extension whose transparency is switched off.
    if (C.TransparentIndex >= 0) B.Gce(0, C.TransparentIndex);
    GifReadOptions O;
    O.NoMask = C.NoMask;
    auto R = ReadGif(B.Image(0, 0, 3, 2, C.Indices).Trailer().Bytes(), O);
    ASSERT_FALSE(R->Aborting);
    // No mask object at all is expected when every pixel is opaque, so callers have to allow for a
    // null mask even if the file declares a transparent colour.
    if (C.WantMask.empty()) {
        EXPECT_EQ(R->Mask, nullptr);
    } else {
        ASSERT_NE(R->Mask, nullptr);
        EXPECT_EQ(R->Mask->BitsPerPixel, 8);
        EXPECT_EQ(MaskPicture(*R->Mask), C.WantMask);
    }
    // The colours stay what the table says, transparent or not.
    std::vector<std::uint8_t> Want;
    for (std::uint8_t I : C.Indices) Want.insert(Want.end(), {Four[I].r, Four[I].g, Four[I].b});
    EXPECT_EQ(RGBOf(R->Bitmap), Want);
}

// With index 2 transparent, the rows 0 2 1 and 2 2 3 give "#.#" and "..#". In IndexNotUsed the
// transparent index is 3 but no pixel has it, so no mask is made. The lambda turns Name into part
// of the test's name, so names must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadGIFMaskTest,
    ::testing::Values(MaskCase{"TransparentPixels", 2, false, {0, 2, 1, 2, 2, 3}, "#.#|..#"},
                      MaskCase{"IndexNotUsed", 3, false, {0, 1, 2, 0, 1, 2}, ""},
                      MaskCase{"NoMaskWanted", 2, true, {0, 2, 1, 2, 2, 3}, ""},
                      MaskCase{"FlagOff", -1, false, {0, 2, 1, 2, 2, 3}, ""}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(ReadGIFStream, TransparencyIndexWithFlagOffGivesNoMask) {
    // Packed byte without the transparency bit, index 1 given all the same.
    auto Bytes = GifBuilder().Screen(2, 1, Four).Raw({0x21, 0xF9, 4, 0x08, 0, 0, 1, 0}).Image(0, 0, 2, 1, {1, 1})
                     .Trailer().Bytes();
    auto R = ReadGif(Bytes);
    EXPECT_FALSE(R->Params->GIF_FlagTranspColor);
    // The disposal sits above the two lowest bits of the packed byte: 0x08 shifted right by 2 is
    // 2, drawing the background. Bit 0, the transparency flag, is clear.
    EXPECT_EQ(R->Params->GIF_Action, ioGIF_DrawBackground);
    // The colour is still looked up for index 1, which is green in Four, although the flag is off.
    EXPECT_EQ(R->Params->GIF_TranspColor, Green);
    EXPECT_EQ(R->Mask, nullptr);
}

TEST(ReadGIFStream, DisposalBitsFourToSevenAreKept) {
    auto R = ReadGif(GifBuilder().Screen(1, 1, Four).Gce(7, -1, 300).Image(0, 0, 1, 1, {0}).Trailer().Bytes());
    // The disposal field has three bits, and 7 sets them all. The GIF standard gives no meaning to
    // 4 to 7, so the value is compared as a number rather than by an enumerator.
    EXPECT_EQ(int(R->Params->GIF_Action), 7);
    // 300 does not fit one byte: it is stored as 44 and 1 (44 + 256), so both bytes of the delay
    // have to be read, low byte first.
    EXPECT_EQ(R->Params->GIF_DelayTime, 300);
}

struct FormatCase {
    const char* Name;
    GifPalette Table;
    TIEPixelFormat Want;
};

class ReadGIFFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReadGIFFormatTest, BlackAndWhiteOnlyForTheExactTwoEntryTable) {
    const FormatCase& C = GetParam();
    // Nine pixels are one more than a byte holds in the 1-bit format, so the last one checks that
    // a row goes on into its second byte.
    const std::vector<std::uint8_t> Indices{1, 0, 1, 0, 1, 0, 1, 0, 1};
    auto R = ReadGif(GifBuilder().Screen(9, 1, C.Table).Image(0, 0, 9, 1, Indices).Trailer().Bytes());
    ASSERT_EQ(R->Bitmap.PixelFormat(), C.Want);
    std::vector<std::uint8_t> Want;
    for (std::uint8_t I : Indices) Want.insert(Want.end(), {C.Table[I].r, C.Table[I].g, C.Table[I].b});
    EXPECT_EQ(RGBOf(R->Bitmap), Want);
}

// The 1-bit format needs index 0 black and index 1 white and nothing else. WhiteBlack would come
// out inverted, BlackGrey has no pure white, and FourEntries starts with the right pair but has
// two more colours to keep.
INSTANTIATE_TEST_SUITE_P(Tables, ReadGIFFormatTest,
                         ::testing::Values(FormatCase{"BlackWhite", {Black, White}, ie1g},
                                           FormatCase{"WhiteBlack", {White, Black}, ie24RGB},
                                           FormatCase{"BlackGrey", {Black, Grey}, ie24RGB},
                                           FormatCase{"FourEntries", {Black, White, Red, Green}, ie24RGB}),
                         [](const auto& I) { return std::string(I.param.Name); });

TEST(ReadGIFStream, BlackAndWhiteRowsArePackedWhole) {
    // Width 9: the ninth pixel is the high bit of each row's second byte; the rest of it is 0.
    // Only an index's lowest bit counts: 3 is white, 2 black.
    auto R = ReadGif(GifBuilder().Screen(9, 2, {Black, White})
                         .Image(0, 0, 9, 2, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 3, 2}, {}, false, 2)
                         .Trailer().Bytes());
    ASSERT_EQ(R->Bitmap.PixelFormat(), ie1g);
    const std::uint8_t* Row0 = R->Bitmap.ScanLine8(0);
    const std::uint8_t* Row1 = R->Bitmap.ScanLine8(1);
    // The first pixel goes to the highest bit: 1 0 1 0 1 0 1 0 is 10101010, or 0xAA. The ninth
    // pixel, again 1, then gives 0x80 in the next byte.
    EXPECT_EQ(Row0[0], 0xAA);
    EXPECT_EQ(Row0[1], 0x80);
    // The second row starts 0 1 1 1 1 1 1 3; the lowest bit of 3 is 1, which makes 01111111. Its
    // ninth pixel is 2, whose lowest bit is 0, so the byte after it stays 0. Indices 2 and 3 are
    // possible because the last Image argument sets a minimum code size of 2.
    EXPECT_EQ(Row1[0], 0x7F);
    EXPECT_EQ(Row1[1], 0x00);
}

TEST(ReadGIFStream, NativePixelFormatGivesPalettedBitmap) {
    auto R = std::make_unique<GifRead>();
    // The format is an input here: it must be set before the read, which otherwise turns this
    // table into 24-bit colour.
    R->Params->IsNativePixelFormat = true;
    ReadInto(*R, GifBuilder().Screen(3, 1, {Red, Green, Blue}).Image(0, 0, 3, 1, {2, 0, 3}).Trailer().Bytes());
    ASSERT_EQ(R->Bitmap.PixelFormat(), ie8p);
    EXPECT_EQ(R->Bitmap.ScanLine8(0)[0], 2);
    EXPECT_EQ(R->Bitmap.ScanLine8(0)[2], 3);
    EXPECT_EQ(R->Bitmap.GetPalette(1), Green);
    // Only three colours were given, but a GIF table has a power of two entries, so the file
    // carries four. Index 3 is therefore valid and kept as it is.
    EXPECT_EQ(R->Bitmap.PaletteUsed(), 4u);
}

TEST(ReadGIFStream, LocalTableWinsOverGlobalTable) {
    // The tables differ in size and in every colour, so each check below tells which table was
    // used: transparent index 1 is black in the local table but green in the global one.
    auto R = ReadGif(GifBuilder().Screen(2, 1, Four).Gce(0, 1).Image(0, 0, 2, 1, {0, 1}, {Grey, Black}).Trailer().Bytes());
    EXPECT_EQ(RGBOf(R->Bitmap), RGB({Grey, Black}));
    EXPECT_EQ(R->Params->BitsPerSample, 1);
    EXPECT_EQ(R->Params->ColorMapCount, 2);
    EXPECT_EQ(R->Params->ColorMap()[0], Grey);
    EXPECT_EQ(R->Params->GIF_TranspColor, Black);
    EXPECT_EQ(R->Params->GIF_Background, Red);  // still from the global table
}

TEST(ReadGIFStream, RowsWithoutPaddingKeepEveryPixel) {
    // Four pixels of three bytes fill a row exactly: no pixel's write may reach the next row.
    for (int W : {1, 4, 5}) {
        // The value at x, y is (x + 3y) % 4, so the three rows start with 0, 3 and 2. Bytes
        // spilled over the end of a row would change the colour of the next row's first pixel.
        std::vector<std::uint8_t> Indices;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < W; ++x) Indices.push_back(std::uint8_t((x + 3 * y) % 4));
        auto R = ReadGif(GifBuilder().Screen(W, 3, Four).Image(0, 0, W, 3, Indices).Trailer().Bytes());
        std::vector<std::uint8_t> Want;
        for (std::uint8_t I : Indices) Want.insert(Want.end(), {Four[I].r, Four[I].g, Four[I].b});
        EXPECT_EQ(RGBOf(R->Bitmap), Want) << W;
    }
}

TEST(ReadGIFStream, MissingColoursAreBlack) {
    // An index beyond a two-entry table.
    auto R = ReadGif(GifBuilder().Screen(2, 1, {Red, Green}).Image(0, 0, 2, 1, {3, 1}, {}, false, 2).Trailer().Bytes());
    // Index 3 has no entry in the two-colour table and becomes black, while index 1 next to it
    // keeps its green.
    EXPECT_EQ(RGBOf(R->Bitmap), RGB({Black, Green}));

    // No table at all: a black map of the size the screen descriptor names; the background
    // keeps its old value.
    auto N = std::make_unique<GifRead>();
    // Grey is planted so that a background overwritten with black would be noticed; with no global
    // table there is nothing to look the background index up in.
    N->Params->GIF_Background = Grey;
    ReadInto(*N, GifBuilder().Screen(2, 1, {}, 1, 0, 2).Gce(0, 5).Image(0, 0, 2, 1, {5, 1}, {}, false, 3).Trailer().Bytes());
    EXPECT_FALSE(N->Aborting);
    EXPECT_EQ(RGBOf(N->Bitmap), RGB({Black, Black}));
    // The size field given to Screen is 2, and a table has 2 to the power of the field plus one
    // entries: 8, hence 3 bits per sample. The transparent index 5 falls inside this black map.
    EXPECT_EQ(N->Params->ColorMapCount, 8);
    EXPECT_EQ(N->Params->BitsPerSample, 3);
    EXPECT_EQ(N->Params->GIF_Background, Grey);
    EXPECT_EQ(N->Params->GIF_TranspColor, Black);

    // A background index beyond the global table.
    EXPECT_EQ(ReadGif(GifBuilder().Screen(1, 1, {Red, Green}, 9).Image(0, 0, 1, 1, {0}).Trailer().Bytes())
                  ->Params->GIF_Background,
              Black);
}

TEST(ReadGIFStream, InterlacedImageRowsInPlace) {
    std::vector<std::uint8_t> Indices;
    // Row y holds the indices y % 4 and 3 - y % 4, so neighbouring rows differ. Interlaced data
    // for six rows comes in the order 0, 4, 2, 1, 3, 5; both Indices and the expected colours are
    // in picture order.
    for (int y = 0; y < 6; ++y) Indices.insert(Indices.end(), {std::uint8_t(y % 4), std::uint8_t(3 - y % 4)});
    auto R = ReadGif(GifBuilder().Screen(2, 6, Four).Image(0, 0, 2, 6, Indices, {}, true).Trailer().Bytes());
    EXPECT_TRUE(R->Params->GIF_Interlaced);
    EXPECT_EQ(RGBOf(R->Bitmap), RGB({Red, White, Green, Blue, Blue, Green, White, Red, Red, White, Green, Blue}));
}

TEST(ReadGIFStream, CommentsOnePerNonEmptySubBlock) {
    // The strings with a zero byte are built with an explicit length, since a plain literal would
    // end at the zero and never put the rest into the file.
    auto R = ReadGif(GifBuilder().Screen(1, 1, Four).Comment({"first", "second"}).Image(0, 0, 1, 1, {0})
                         .Comment({std::string("cut\0here", 8), std::string("\0x", 2), "\xE9t\xE9"}).Trailer().Bytes());
    // A comment ends at its first zero byte, so "cut\0here" becomes "cut". The block that starts
    // with a zero would be empty and is dropped, while bytes above 127 pass through unchanged.
    EXPECT_EQ(R->Params->GIF_Comments, (std::vector<std::string>{"first", "second", "cut", "\xE9t\xE9"}));
}

// The stray bytes are none of 0x21, 0x2C and 0x3B, which open an extension, open an image and end
// the file. 0x2B and 0x3A lie just below two of these, so a comparison that is not exact would
// fail here.
TEST(ReadGIFStream, OtherExtensionsAndStrayBytesAreSkipped) {
    auto Bytes = GifBuilder().Screen(2, 1, Four).Raw({0x00, 0x99, 0xFF, 0x2B})
                     .Extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)})
                     .Extension(0x01, {std::string(12, 'p'), "text"}).Raw({0x3A})
                     .Image(0, 0, 2, 1, {3, 2}).Raw({0x07}).Image(0, 0, 1, 1, {1}).Trailer().Bytes();
    auto R = ReadGif(Bytes);
    EXPECT_FALSE(R->Aborting);
    EXPECT_EQ(R->Count, 2);
    EXPECT_EQ(RGBOf(R->Bitmap), RGB({White, Blue}));
}

TEST(ReadGIFStream, TruncatedFiles) {
    const auto Whole = GifBuilder().Screen(4, 1, Four).Image(0, 0, 4, 1, {1, 2, 3, 1}).Image(0, 0, 1, 1, {1})
                           .Trailer().Bytes();
    // No trailer: the end of the stream serves.
    auto NoTrailer = Whole;
    // Takes off the trailer and nothing else; the last image's data is still complete.
    NoTrailer.pop_back();
    auto R = ReadGif(NoTrailer);
    EXPECT_FALSE(R->Aborting);
    EXPECT_EQ(R->Count, 2);

    // The last byte introduces an image: read as the trailer.
    auto LastIsIntroducer = GifBuilder().Screen(4, 1, Four).Image(0, 0, 4, 1, {1, 2, 3, 1}).Raw({0x2C}).Bytes();
    R = ReadGif(LastIsIntroducer);
    EXPECT_FALSE(R->Aborting);
    EXPECT_EQ(R->Count, 1);

    // Data cut inside the raster: the pixels that arrived, index 0 for the rest.
    auto Cut = GifBuilder().Screen(4, 1, Four).Descriptor(0, 0, 4, 1)
                   .Raw({2, 255, std::uint8_t(PackCodesAuto(2, {4, 1, 2})[0])}).Bytes();
    R = ReadGif(Cut);
    EXPECT_FALSE(R->Aborting);
    EXPECT_EQ(R->Count, 1);
    // With a minimum code size of 2 each code has 3 bits, and the single byte that arrives holds
    // the clear code 4, the code 1 and only two bits of the next one. One pixel is decoded, green,
    // and the other three stay at index 0, red. The sub-block's promised 255 bytes do not matter.
    EXPECT_EQ(RGBOf(R->Bitmap), RGB({Green, Red, Red, Red}));

    // Nothing after the header and the global table.
    auto Bare = std::make_unique<GifRead>();
    Bare->Params->SetImageCount(7);
    ReadInto(*Bare, GifBuilder().Screen(4, 1, Four).Bytes());
    // Unlike a file that only lacks its trailer, a stream that ends before the first image is an
    // abort. The planted count of 7 is replaced by 0, and the screen size has already been stored.
    EXPECT_TRUE(Bare->Aborting);
    EXPECT_EQ(Bare->Params->GIF_ImageCount(), 0);
    EXPECT_EQ(Bare->Params->GIF_WinWidth, 4);
    EXPECT_EQ(Bare->Progress, std::vector<int>{0});

    // Every prefix of a file reads without harm.
    for (std::size_t N = 0; N <= Whole.size(); ++N)
        ReadGif(std::vector<std::uint8_t>(Whole.begin(), Whole.begin() + std::ptrdiff_t(N)));
}

TEST(ReadGIFStream, UndecodableImageAbortsAndCountsImagesBeforeIt) {
    auto R = std::make_unique<GifRead>();
    Preset(R->Bitmap);
    GifReadOptions O;
    O.Index = 1;
    // After the clear code 4 and the code 1, the next free table entry is 6. Code 7 points past
    // it, which no valid stream can do at this place.
    ReadInto(*R, TwoImages(LzwImageData(2, PackCodesAuto(2, {4, 1, 7, 5}))), O);
    EXPECT_TRUE(R->Aborting);
    // Only image 0 in front of the damaged one counts. The read stops between 30 and 70, so no
    // bitmap has been made.
    EXPECT_EQ(R->Count, 1);
    EXPECT_EQ(R->Params->GIF_ImageCount(), 1);
    EXPECT_EQ(R->Progress, (std::vector<int>{0, 30}));
    EXPECT_TRUE(StillPreset(R->Bitmap));
    // A minimum code size the decoder refuses, likewise.
    auto S = ReadGif(TwoImages({12, 1, 0, 0}), O);
    // The minimum code size here is 12. GIF codes have at most 12 bits and the first ones are one
    // bit wider than the minimum, so such data cannot be decoded.
    EXPECT_TRUE(S->Aborting);
    EXPECT_EQ(S->Count, 1);
}

void RecordingDecoder(TStream& Stream, int Height, int Width, bool Interlaced, std::uint8_t* FData);
// Each call replaces the contents, so this holds the last call only. Clear it before a read, or an
// earlier call looks like a new one.
std::vector<int> gDecoderCalls;
// Notes the arguments and hands the work to GIFLZWDecompress, so the image is still decoded and
// the read can be checked as usual.
void RecordingDecoder(TStream& Stream, int Height, int Width, bool Interlaced, std::uint8_t* FData) {
    gDecoderCalls = {Height, Width, Interlaced ? 1 : 0};
    GIFLZWDecompress(Stream, Height, Width, Interlaced, FData);
}

TEST(ReadGIFStream, DecoderHookFromParametersThenGlobalSetting) {
    const auto Bytes = GifBuilder().Screen(3, 2, Four).Image(0, 0, 3, 2, {0, 1, 2, 3, 2, 1}, {}, true).Trailer().Bytes();
    auto R = std::make_unique<GifRead>();
    // A decoder set in the parameters is used first. The block below sets it to null to show that
    // the global setting then takes its place, and the last one sets both to null.
    R->Params->GIF_LZWDecompFunc = RecordingDecoder;
    gDecoderCalls.clear();
    ReadInto(*R, Bytes);
    EXPECT_EQ(gDecoderCalls, (std::vector<int>{2, 3, 1}));  // height before width
    EXPECT_FALSE(R->Aborting);

    {
        TSettingGuard<TGIFLZWDecompFunc> G(IEGlobalSettings().DefGIF_LZWDECOMPFUNC, RecordingDecoder);
        auto Q = std::make_unique<GifRead>();
        Q->Params->GIF_LZWDecompFunc = nullptr;
        gDecoderCalls.clear();
        ReadInto(*Q, Bytes);
        EXPECT_EQ(gDecoderCalls.size(), 3u);
    }
    {
        TSettingGuard<TGIFLZWDecompFunc> G(IEGlobalSettings().DefGIF_LZWDECOMPFUNC, nullptr);
        auto Q = std::make_unique<GifRead>();
        Q->Params->GIF_LZWDecompFunc = nullptr;
        ReadInto(*Q, Bytes);
        EXPECT_TRUE(Q->Aborting);  // no decoder: the stream does not move
    }
}

TEST(ReadGIFStream, BufferThatCannotBeHadStopsQuietly) {
    // Over the storage limit.
    {
        const auto Bytes = GifBuilder().Screen(2, 1, Four).Image(0, 0, 2, 1, {0, 1}).Image(0, 0, 20, 10,
                               std::vector<std::uint8_t>(200, 1)).Image(0, 0, 1, 1, {0}).Trailer().Bytes();
        // The 20 x 10 image needs 200 bytes of indices, one more than the limit, while the first
        // image needs only 2.
        TSettingGuard<std::int64_t> G(IEGlobalSettings().MaxBitmapBytes, 199);
        auto R = std::make_unique<GifRead>();
        Preset(R->Bitmap);
        GifReadOptions O;
        O.Index = 1;
        ReadInto(*R, Bytes, O);
        // Not an abort: the read ends early but normally. Only image 0 is counted, since the scan
        // does not go on to the image behind, and progress jumps from 30 to 100 without the 70 of
        // a decoded image.
        EXPECT_FALSE(R->Aborting);
        EXPECT_EQ(R->Count, 1);
        EXPECT_EQ(R->Params->GIF_ImageCount(), 1);
        EXPECT_TRUE(StillPreset(R->Bitmap));
        EXPECT_EQ(R->Progress, (std::vector<int>{0, 30, 100}));
        EXPECT_EQ(R->Params->Width, 20);  // stored before the buffer was needed
    }
    // Of zero area.
    {
        const auto Bytes = GifBuilder().Screen(2, 1, Four).Image(0, 0, 2, 1, {0, 1}).Descriptor(0, 0, 0, 5)
                               .Data(2, LzwEncode({}, 2)).Image(0, 0, 1, 1, {0}).Trailer().Bytes();
        auto R = std::make_unique<GifRead>();
        Preset(R->Bitmap);
        GifReadOptions O;
        O.Index = 1;
        ReadInto(*R, Bytes, O);
        EXPECT_FALSE(R->Aborting);
        EXPECT_EQ(R->Count, 1);
        EXPECT_TRUE(StillPreset(R->Bitmap));
    }
}

TEST(ReadGIFStream, BitmapThatCannotBeHadAborts) {
    // The index buffer (100 bytes) fits the limit, the 24-bit bitmap does not.
    TSettingGuard<std::int64_t> G(IEGlobalSettings().MaxBitmapBytes, 150);
    auto R = ReadGif(GifBuilder().Screen(10, 10, Four).Image(0, 0, 10, 10, std::vector<std::uint8_t>(100, 2))
                         .Trailer().Bytes());
    // The bitmap needs at least 10 x 10 x 3 = 300 bytes against a limit of 150. Unlike an index
    // buffer that cannot be had, this is reported as an abort, and the image is not counted.
    EXPECT_TRUE(R->Aborting);
    EXPECT_EQ(R->Count, 0);
}

TEST(ReadGIFStream, SizeGuardForHugeColourImagesAtTheEnd) {
    const int W = 65001;
    const std::vector<std::uint8_t> Row(W, 1);
    // Colour, nothing much after it: refused.
    auto R = ReadGif(GifBuilder().Screen(1, 1, Four).Image(0, 0, W, 1, Row).Trailer().Bytes());
    // The same image is read further down when more bytes follow its data, so it is the distance
    // to the end of the file that refuses it here, not the storage limit.
    EXPECT_TRUE(R->Aborting);
    EXPECT_EQ(R->Count, 0);
    // Tall instead of wide: the same.
    R = ReadGif(GifBuilder().Screen(1, 1, Four).Image(0, 0, 1, W, Row).Trailer().Bytes());
    EXPECT_TRUE(R->Aborting);
    // 2000 bytes after the image data: read.
    R = ReadGif(GifBuilder().Screen(1, 1, Four).Image(0, 0, W, 1, Row).Comment({std::string(250, 'c'),
                    std::string(250, 'c'), std::string(250, 'c'), std::string(250, 'c'), std::string(250, 'c'),
                    std::string(250, 'c'), std::string(250, 'c'), std::string(250, 'c')}).Trailer().Bytes());
    // Eight comment blocks of 250 characters put 2000 bytes behind the image, and their length
    // bytes come on top.
    EXPECT_FALSE(R->Aborting);
    EXPECT_EQ(R->Bitmap.Width(), W);
    // Black and white: no guard.
    R = ReadGif(GifBuilder().Screen(1, 1, {Black, White}).Image(0, 0, W, 1, Row).Trailer().Bytes());
    EXPECT_FALSE(R->Aborting);
    EXPECT_EQ(R->Bitmap.PixelFormat(), ie1g);
}

TEST(ReadGIFStream, ProgressAndAbortChecks) {
    const auto Bytes = TwoImages(LzwImageData(2, LzwEncode({2, 3}, 2)));
    GifReadOptions O;
    O.Index = 1;
    struct Case {
        // The progress value at which the callback asks for an abort; -1 never matches, so that
        // case runs to the end.
        int AbortAt;
        std::vector<int> Want;
        int Count;
    };
    for (const Case& C : {Case{-1, {0, 30, 70, 100}, 2}, Case{0, {0}, 0}, Case{30, {0, 30}, 1},
                          Case{70, {0, 30, 70}, 1}, Case{100, {0, 30, 70, 100}, 2}}) {
        O.AbortAt = C.AbortAt;
        auto R = std::make_unique<GifRead>();
        Preset(R->Bitmap);
        R->Params->GIF_Version = "keep";
        ReadInto(*R, Bytes, O);
        EXPECT_EQ(R->Progress, C.Want) << C.AbortAt;
        // An abort at 30 or 70 comes before the selected image is finished, so only image 0
        // counts. At 100 everything is done already: both images count and the bitmap is there,
        // although the abort flag is set.
        EXPECT_EQ(R->Count, C.Count) << C.AbortAt;
        EXPECT_EQ(R->Aborting, C.AbortAt >= 0) << C.AbortAt;
        // Aborted at 0: nothing is read at all. At 30 or 70: no bitmap.
        EXPECT_EQ(R->Params->GIF_Version, C.AbortAt == 0 ? "keep" : "GIF89a");
        EXPECT_EQ(StillPreset(R->Bitmap), C.AbortAt >= 0 && C.AbortAt <= 70) << C.AbortAt;
    }
    // Already set on entry.
    auto R = std::make_unique<GifRead>();
    R->Aborting = true;
    R->Params->GIF_Version = "keep";
    ReadInto(*R, Bytes);
    // The flag is an input as well: a read that starts aborted returns before it stores anything.
    EXPECT_EQ(R->Count, 0);
    EXPECT_EQ(R->Params->GIF_Version, "keep");
}

TEST(ReadGIFStream, ParametersOnlyLeavesTheBitmap) {
    auto R = std::make_unique<GifRead>();
    Preset(R->Bitmap);
    GifReadOptions O;
    O.Preview = true;
    O.Index = 3;
    ReadInto(*R, FiveImages(), O);
    EXPECT_FALSE(R->Aborting);
    EXPECT_EQ(R->Count, 5);
    EXPECT_TRUE(StillPreset(R->Bitmap));
    EXPECT_EQ(R->Mask, nullptr);
    // 70 does not appear, because in preview the image is found and its parameters are stored but
    // its data is not decoded.
    EXPECT_EQ(R->Progress, (std::vector<int>{0, 30, 100}));
    EXPECT_EQ(R->Params->GIF_DelayTime, 30);
    EXPECT_EQ(R->Params->ColorMapCount, 4);
    // Red is entry 3 of image 3's own table and white in the global one, so the local table is
    // read even without a bitmap.
    EXPECT_EQ(R->Params->ColorMap()[3], Red);
}

TEST(ReadGIFStream, ShortReadsChangeNothing) {
    GifBuilder B;
    B.Screen(5, 4, Four).Comment({"c"}).Gce(2, 3, 7);
    std::vector<std::uint8_t> Idx(20);
    for (std::size_t i = 0; i < Idx.size(); ++i) Idx[i] = std::uint8_t(i * 7 % 4);
    const auto Bytes = B.Image(0, 0, 5, 4, Idx, {}, true).Image(1, 1, 2, 2, {1, 2, 3, 0}).Trailer().Bytes();
    for (int Index : {0, 1}) {
        GifReadOptions O;
        O.Index = Index;
        auto Want = ReadGif(Bytes, O);
        for (std::int64_t Chunk : {1, 2, 7}) {
            // Limits how many bytes one read of the stream returns. With 1, every field of several
            // bytes arrives in pieces, so a reader that takes a short read for the end of the file
            // would fail.
            O.MaxChunk = Chunk;
            auto R = ReadGif(Bytes, O);
            EXPECT_EQ(RGBOf(R->Bitmap), RGBOf(Want->Bitmap)) << Chunk;
            EXPECT_EQ(R->Count, 2);
            EXPECT_EQ(R->Params->GIF_Comments, Want->Params->GIF_Comments);
            EXPECT_EQ(R->Mask != nullptr, Want->Mask != nullptr);
            EXPECT_EQ(R->Pos, Want->Pos);
        }
    }
}

// Frame after frame in one pass gives what one ReadGIFStream per index gives.
TEST(ReadGIFNextImage, MatchesReadGIFStreamImageByImage) {
    GifBuilder B;
    B.Screen(6, 5, Four, 1).Gce(1, 2, 10).Image(0, 0, 6, 5, std::vector<std::uint8_t>(30, 2));
    B.Comment({"one"}).Image(1, 1, 3, 2, {0, 1, 2, 3, 2, 1}, {Grey, Black, White, Red}, true);
    B.Gce(2, 0, 20).Raw({0x00}).Image(2, 0, 2, 2, {0, 1, 1, 1}, {Black, White});
    B.Gce(3, 3, 30).Image(0, 2, 4, 3, {3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1});
    const auto Bytes = B.Trailer().Bytes();

    UseDefaultGIFDecoder();
    TMemoryStream S(Bytes);
    TIOParamsVals Params;
    TAbortableProgress P;
    TGIFScanState State;
    ASSERT_TRUE(ReadGIFHeader(S, Params, P, State));
    for (int j = 0; j < 4; ++j) {
        TIEBitmap Frame;
        std::unique_ptr<TIEMask> Mask;
        ASSERT_EQ(ReadGIFNextImage(S, Frame, Params, P, Mask, State, {}), gifImageRead) << j;
        EXPECT_EQ(State.ImageCounter, j + 1);

        GifReadOptions O;
        O.Index = j;
        auto Want = ReadGif(Bytes, O);
        EXPECT_EQ(Frame.PixelFormat(), Want->Bitmap.PixelFormat()) << j;
        EXPECT_EQ(RGBOf(Frame), RGBOf(Want->Bitmap)) << j;
        ASSERT_EQ(Mask != nullptr, Want->Mask != nullptr) << j;
        if (Mask) {
            EXPECT_EQ(MaskPicture(*Mask), MaskPicture(*Want->Mask)) << j;
        }
        const TIOParamsVals& W = *Want->Params;
        EXPECT_EQ(Params.GIF_XPos, W.GIF_XPos) << j;
        EXPECT_EQ(Params.GIF_YPos, W.GIF_YPos) << j;
        EXPECT_EQ(Params.Width, W.Width) << j;
        EXPECT_EQ(Params.Height, W.Height) << j;
        EXPECT_EQ(Params.GIF_DelayTime, W.GIF_DelayTime) << j;
        EXPECT_EQ(Params.GIF_Action, W.GIF_Action) << j;
        EXPECT_EQ(Params.GIF_FlagTranspColor, W.GIF_FlagTranspColor) << j;
        EXPECT_EQ(Params.GIF_TranspColor, W.GIF_TranspColor) << j;
        EXPECT_EQ(Params.GIF_Interlaced, W.GIF_Interlaced) << j;
        EXPECT_EQ(Params.GIF_Background, W.GIF_Background) << j;
        EXPECT_EQ(Params.BitsPerSample, W.BitsPerSample) << j;
        ASSERT_EQ(Params.ColorMapCount, W.ColorMapCount) << j;
        EXPECT_TRUE(std::equal(W.ColorMap(), W.ColorMap() + W.ColorMapCount, Params.ColorMap())) << j;
    }
    TIEBitmap Frame;
    std::unique_ptr<TIEMask> Mask;
    EXPECT_EQ(ReadGIFNextImage(S, Frame, Params, P, Mask, State, {}), gifNoImage);
    EXPECT_EQ(State.ImageCounter, 4);
    EXPECT_FALSE(*P.Aborting);
    EXPECT_EQ(Params.GIF_Comments, std::vector<std::string>{"one"});
}

// A graphic control extension whose block size says 3 is read as four bytes by a scan that
// takes it, which then swallows the next image's introducer; a scan that skips it does not.
// Which images a read sees depends on the index it selects, and reading image after image sees
// each of them as the read of that index does.
TEST(ReadGIFNextImage, DamagedControlExtensionSeenAsEachIndexSeesIt) {
    GifBuilder B;
    B.Screen(2, 1, Four).Image(0, 0, 2, 1, {0, 0}).Raw({0x21, 0xF9, 3, 0x04, 5, 0, 0});
    B.Image(0, 0, 2, 1, {1, 2}).Image(0, 0, 2, 1, {3, 3});
    const auto Bytes = B.Trailer().Bytes();
    const std::vector<std::vector<std::uint8_t>> Want{RGB({Red, Red}), RGB({White, White}), RGB({White, White})};
    for (int j = 0; j < 3; ++j) {
        GifReadOptions O;
        O.Index = j;
        auto R = ReadGif(Bytes, O);
        EXPECT_EQ(RGBOf(R->Bitmap), Want[std::size_t(j)]) << j;
        EXPECT_EQ(R->Count, j == 1 ? 2 : 3) << j;
    }

    UseDefaultGIFDecoder();
    TMemoryStream S(Bytes);
    TIOParamsVals Params;
    TAbortableProgress P;
    TGIFScanState State;
    ASSERT_TRUE(ReadGIFHeader(S, Params, P, State));
    for (int j = 0; j < 3; ++j) {
        TIEBitmap Frame;
        std::unique_ptr<TIEMask> Mask;
        ASSERT_EQ(ReadGIFNextImage(S, Frame, Params, P, Mask, State, {}), gifImageRead) << j;
        EXPECT_EQ(RGBOf(Frame), Want[std::size_t(j)]) << j;
        EXPECT_EQ(Params.GIF_DelayTime, j == 1 ? 5 : 0) << j;
    }
    TIEBitmap Frame;
    std::unique_ptr<TIEMask> Mask;
    EXPECT_EQ(ReadGIFNextImage(S, Frame, Params, P, Mask, State, {}), gifNoImage);
}

// A graphic control extension of block size 0 hides a trailer from a scan that skips it, while
// a scan that takes it reads the trailer as its terminator: only a read of image 0 gets past.
TEST(ReadGIFNextImage, TrailerHiddenByDamagedExtensionEndsTheImages) {
    const auto Bytes = GifBuilder().Screen(2, 1, Four).Raw({0x21, 0xF9, 0, 0, 0, 0, 0, 0x3B})
                           .Image(0, 0, 2, 1, {1, 1}).Image(0, 0, 2, 1, {2, 2}).Trailer().Bytes();
    auto First = ReadGif(Bytes);
    EXPECT_EQ(First->Count, 2);
    EXPECT_EQ(RGBOf(First->Bitmap), RGB({Green, Green}));
    GifReadOptions O;
    O.Index = 1;
    EXPECT_EQ(ReadGif(Bytes, O)->Count, 0);

    UseDefaultGIFDecoder();
    TMemoryStream S(Bytes);
    TIOParamsVals Params;
    TAbortableProgress P;
    TGIFScanState State;
    ASSERT_TRUE(ReadGIFHeader(S, Params, P, State));
    TIEBitmap Frame;
    std::unique_ptr<TIEMask> Mask;
    ASSERT_EQ(ReadGIFNextImage(S, Frame, Params, P, Mask, State, {}), gifImageRead);
    EXPECT_EQ(RGBOf(Frame), RGB({Green, Green}));
    EXPECT_EQ(ReadGIFNextImage(S, Frame, Params, P, Mask, State, {}), gifNoImage);
    EXPECT_EQ(ReadGIFNextImage(S, Frame, Params, P, Mask, State, {}), gifNoImage);
}


}  // namespace

namespace {

// Makes a sub-block of exactly three bytes. The braces build the string character by character, so
// zero bytes are kept where a literal would be cut.
std::string Bytes3(std::uint8_t A, std::uint8_t B, std::uint8_t C) { return std::string{char(A), char(B), char(C)}; }

}  // namespace

TEST(ReadGIFStream, LoopCountTransparentIndexAndLocalTableReachTheParameters) {
    struct TCase {
        std::vector<std::string> AppBlocks;  // the application extension's sub-blocks; empty: none
        // -1 means that the file gives no loop count. It must stay apart from 0, which is a count
        // a file can hold, as the third case shows.
        int Loop;
    };
    // The loop sub-block is a 1 followed by the count, low byte first: 0x10 and 0x27 make 0x2710,
    // which is 10000.
    const TCase Cases[] = {
        {{}, -1},
        {{"NETSCAPE2.0", Bytes3(1, 3, 0)}, 3},
        {{"NETSCAPE2.0", Bytes3(1, 0, 0)}, 0},
        {{"ANIMEXTS1.0", Bytes3(1, 0x10, 0x27)}, 10000},
        {{"NETSCAPE2.0", Bytes3(2, 5, 0)}, -1},    // a buffering sub-block, not a loop count
        {{"XMP DataXMP", Bytes3(1, 3, 0)}, -1},    // another application
        {{"NETSCAPE2.0", std::string(1, '\1')}, -1},  // too short to hold a count
    };
    for (const TCase& C : Cases) {
        GifBuilder B;
        B.Screen(4, 2, Four);
        if (!C.AppBlocks.empty()) B.Extension(0xFF, C.AppBlocks);
        // Index 2 lies beyond the two-colour local table, yet it is the index itself that is
        // reported, not one fitted to the table.
        B.Gce(0, 2, 5).Image(0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, {Red, Blue});
        // Has neither an extension nor a table of its own, so both flags must be false when this
        // image is selected.
        B.Image(1, 1, 2, 1, {0, 1});
        const auto Bytes = B.Trailer().Bytes();
        auto First = ReadGif(Bytes);
        EXPECT_EQ(First->Params->GIF_LoopCount, C.Loop);
        EXPECT_EQ(First->Params->GIF_TranspIndex, 2);
        EXPECT_TRUE(First->Params->GIF_FlagTranspColor);
        EXPECT_TRUE(First->Params->GIF_LocalColorMap);
        auto Second = ReadGif(Bytes, GifReadOptions{1});
        // The loop count belongs to the file: it stands before image 0 and is still reported when
        // image 1 is selected.
        EXPECT_EQ(Second->Params->GIF_LoopCount, C.Loop);
        EXPECT_FALSE(Second->Params->GIF_FlagTranspColor);
        EXPECT_FALSE(Second->Params->GIF_LocalColorMap);
        EXPECT_EQ(Second->Count, 2);  // the extension is skipped as any other
    }
}

// ---- the bytes after the last image -----------------------------------------------------------

namespace {

/// A GIF's bytes, then Fill bytes up to Size (the last one Last), none of them stored: a long
/// tail of bytes that introduce no block, as a GIF padded with zeros (or a sparse file) has.
/// Counts the reads made of it.
class TTailStream final : public TStream {
public:
    TTailStream(std::vector<std::uint8_t> Head, std::uint8_t Fill, std::uint8_t Last, std::int64_t Size)
        : fHead(std::move(Head)), fFill(Fill), fLast(Last), fSize(Size) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        ++fReads;
        auto* Out = static_cast<std::uint8_t*>(Buffer);
        const std::int64_t N = std::max<std::int64_t>(0, std::min(Count, fSize - fPos));
        for (std::int64_t Done = 0; Done < N;) {
            const std::int64_t At = fPos + Done;
            if (At < std::int64_t(fHead.size())) {
                const std::int64_t Take = std::min(N - Done, std::int64_t(fHead.size()) - At);
                std::memcpy(Out + Done, fHead.data() + At, std::size_t(Take));
                Done += Take;
            } else {
                const std::int64_t Take = std::min(N - Done, fSize - 1 - At);
                std::memset(Out + Done, fFill, std::size_t(Take));
                Done += Take;
                if (Done < N) Out[Done++] = fLast;
            }
        }
        fPos += N;
        return N;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        fPos = std::max<std::int64_t>(0, (Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : fSize) + Offset);
        return fPos;
    }
    std::int64_t Size() override { return fSize; }
    std::int64_t Reads() const { return fReads; }

private:
    std::vector<std::uint8_t> fHead;
    std::uint8_t fFill, fLast;
    std::int64_t fSize, fPos = 0, fReads = 0;
};

/// Two images and no trailer: what follows is the tail.
std::vector<std::uint8_t> TwoImagesNoTrailer() {
    return GifBuilder().Screen(2, 1, Four).Image(0, 0, 2, 1, {0, 1}).Image(0, 0, 2, 1, {1, 0}).Bytes();
}

}  // namespace

// A tail of 100 MiB that holds no block is passed over in large pieces: a few thousand reads,
// not one a byte (a hundred million of them, seconds of CPU). What the scan finds is the same:
// the images, and the trailer where the tail's last byte is one.
TEST(GIFTail, PassedOverInLargePieces) {
    struct TCase {
        std::uint8_t Fill, Last;
        bool MetTrailer;
    };
    const TCase Cases[] = {{0x00, 0x00, false}, {0xFF, 0x00, false}, {0x00, 0x3B, true}, {0x80, 0x3B, true}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(int(C.Fill));
        TTailStream S(TwoImagesNoTrailer(), C.Fill, C.Last, std::int64_t(100) << 20);
        bool MetTrailer = !C.MetTrailer;
        EXPECT_EQ(CountGIFImages(S, &MetTrailer), 2);
        EXPECT_EQ(MetTrailer, C.MetTrailer);
        EXPECT_LT(S.Reads(), 20000);
    }
}

// A stop while the scan passes over a tail of a terabyte ends it at once (passing over it whole
// would take minutes): the read is told it stopped, with Aborting set.
TEST(GIFTail, AStopEndsTheScanOfALongTail) {
    TTailStream S(TwoImagesNoTrailer(), 0x00, 0x00, std::int64_t(1) << 40);
    TIOParamsVals Params;
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    TStopToken Stop;
    TGIFScanState State;
    State.Stop = &Stop;
    ASSERT_TRUE(ReadGIFHeader(S, Params, Progress, State));
    EXPECT_EQ(State.Stop, &Stop) << "the header keeps the caller's stop";
    TIEBitmap None;
    std::unique_ptr<TIEMask> NoMask;
    ASSERT_EQ(ReadGIFNextImage(S, None, Params, Progress, NoMask, State, kGIFSkim), gifImageRead);
    std::thread Stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Stop.Stop();
    });
    const auto Start = std::chrono::steady_clock::now();
    TGIFNextImage Last = gifImageRead;
    while (Last == gifImageRead) Last = ReadGIFNextImage(S, None, Params, Progress, NoMask, State, kGIFSkim);
    const auto Took = std::chrono::steady_clock::now() - Start;
    Stopper.join();
    EXPECT_EQ(Last, gifStopped);
    EXPECT_TRUE(Aborting);
    EXPECT_LT(Took, std::chrono::seconds(20));
}
