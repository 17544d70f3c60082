/*
 * Writes small bitmaps to memory and checks the bytes at several depths: header fields and chunk
 * order, the inflated rows, and the pixels as decoded by libpng and by the project's own reader.
 * Parameterised suites cover truecolour, row filters, resolution and one-sample output; single
 * tests cover text, refused input, interrupted writes, progress and parallel use. The expected
 * pixels come from the source bitmap and mask, not from a stored file. The writer can change the
 * parameters it is given, so tests that compare requests give each its own set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "image/IEErrors.h"
#include "platform/Stream.h"
#include "png/PNGReader.h"
#include "png/PNGTestUtil.h"
#include "png/PNGWriter.h"
#include "support/AbortableProgress.h"

using namespace pngtest;

namespace {

// These must stay above the pictures further down that are built from them, since objects in one
// file are initialised from top to bottom.
const TRGB kRed = CreateRGB(255, 0, 0), kGreen = CreateRGB(0, 200, 0), kBlue = CreateRGB(10, 20, 250),
           kWhite = CreateRGB(255, 255, 255), kDarkRed = CreateRGB(128, 0, 0);

// The numbers come out in decimal: {9, 8, 7} gives "9 8 7 ". The cast to int is needed because a
// byte would be printed as a character.
std::string Hex(const TBytes& B) {
    std::ostringstream S;
    for (std::uint8_t b : B) S << int(b) << ' ';
    return S.str();
}

// The colours as libpng's own decoder sees them, as r, g, b, a per pixel.
TBytes ExpectedRGBA(TIEBitmap& B, TIEMask* Mask) {
    TBytes Out;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const TRGB C = B.ScanLineRGB(y)[x];
            Out.insert(Out.end(), {C.r, C.g, C.b, Mask ? Mask->GetPixel(x, y) : std::uint8_t(255)});
        }
    return Out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Truecolour output from ie24RGB: the path every frame file takes.

struct TrueColourCase {
    const char* Name;
    int SamplesPerPixel, BitsPerSample;
    std::vector<TAlphaPoint> Alpha;  // none: no mask at all
    // Kept apart from Alpha so that a mask with every byte 255 can be told from no mask.
    bool WithMask;
    int WantColorType;
};

class PNGWriterTrueColour : public ::testing::TestWithParam<TrueColourCase> {};

// Takes a 2 x 2 picture through the writer, then compares the header, libpng's decode and our
// reader's result with the source.
TEST_P(PNGWriterTrueColour, WritesHeaderAndPixelsAndReadsBack) {
    const TrueColourCase& C = GetParam();
    TIEBitmap B;
    FillRGB(B, {{kRed, kGreen}, {kBlue, kWhite}});
    TIEMask M;
    // Without a mask M is never allocated, so a null pointer goes to the writer and not an empty
    // mask.
    if (C.WithMask) MakeMask(M, 2, 2, C.Alpha);
    TIOParamsVals P;
    P.SamplesPerPixel = C.SamplesPerPixel;
    P.BitsPerSample = C.BitsPerSample;
    const TWriteResult W = Write(B, P, C.WithMask ? &M : nullptr);
    ASSERT_FALSE(W.Aborting);
    EXPECT_EQ(P.BitsPerSample, C.BitsPerSample) << "a truecolour write leaves the request alone";

    const TIHDR H = Header(W.Bytes);
    EXPECT_EQ(H.Width, 2u);
    EXPECT_EQ(H.Height, 2u);
    EXPECT_EQ(H.BitDepth, 8);
    EXPECT_EQ(H.ColorType, C.WantColorType);
    EXPECT_EQ(H.Interlace, 0);

    const TDecoded D = DecodeSimplified(W.Bytes);
    ASSERT_TRUE(D.Ok);
    EXPECT_EQ(Hex(D.RGBA), Hex(ExpectedRGBA(B, C.WithMask ? &M : nullptr)));

    // Our own reader gives back the bitmap, with an alpha channel exactly when alpha was written.
    TIEBitmap Back;
    TIOParamsVals Q;
    ASSERT_FALSE(Read(W.Bytes, Back, Q).Aborting);
    ASSERT_EQ(Back.PixelFormat(), ie24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(Back.ScanLineRGB(y)[x], B.ScanLineRGB(y)[x]) << x << "," << y;
    // Colour type 6 is truecolour with alpha and 2 is truecolour without.
    EXPECT_EQ(Back.HasAlphaChannel(), C.WantColorType == 6);
    if (C.WantColorType == 6) {
        EXPECT_FALSE(Back.AlphaChannel()->Full());
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(Back.AlphaChannel()->ScanLine8(y)[x], M.GetPixel(x, y));
    }
    EXPECT_EQ(Q.BitsPerSample, 8);
    EXPECT_EQ(Q.SamplesPerPixel, C.WantColorType == 6 ? 4 : 3);
}

// The second case has a mask that is opaque everywhere and expects type 2: alpha is written only
// when some pixel needs it. The fourth gives a red pixel alpha 0 and expects its red to survive,
// so colour under transparency must not be cleared.
INSTANTIATE_TEST_SUITE_P(
    Cases, PNGWriterTrueColour,
    ::testing::Values(TrueColourCase{"NoMask", 3, 4, {}, false, 2},
                      TrueColourCase{"FullMaskWritesNoAlpha", 3, 4, {}, true, 2},
                      TrueColourCase{"OneTransparentPixel", 3, 4, {{1, 0, 0}}, true, 6},
                      TrueColourCase{"HalfAlphaKeepsColourUnderIt", 3, 8, {{0, 0, 0}, {1, 1, 128}}, true, 6},
                      TrueColourCase{"FourSamplesEightBits", 4, 8, {{0, 1, 0}}, true, 6}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(PNGWriter, FourSamplesEightBitsWritesTheSameBytesAsThreeSamplesFourBits) {
    TIEBitmap B;
    FillGradient(B, 9, 5);
    TIEMask M;
    MakeMask(M, 9, 5, {{3, 2, 0}, {8, 4, 17}});
    TIOParamsVals A, C;
    A.SamplesPerPixel = 3;
    A.BitsPerSample = 4;
    C.SamplesPerPixel = 4;
    C.BitsPerSample = 8;
    // Both requests get the same resolution and text, so the whole files can be compared and not
    // only the image data. The comparison runs with a mask and without.
    for (TIOParamsVals* P : {&A, &C}) {
        P->SetDpiX(72);
        P->SetDpiY(96);
        P->PNG_TextKeys = {"Title"};
        P->PNG_TextValues = {"frame"};
    }
    EXPECT_EQ(Write(B, A, &M).Bytes, Write(B, C, &M).Bytes);
    EXPECT_EQ(Write(B, A).Bytes, Write(B, C).Bytes);
}

// ---------------------------------------------------------------------------------------------
// Chunks: order, contents and what an independent checker makes of them.

TEST(PNGWriter, ChunkOrderAndContentsPassPngcheck) {
    TIEBitmap B;
    FillGradient(B, 16, 8);
    TIOParamsVals P;
    // One metre is 1 / 0.0254 inches, so 300 dpi is 11811.02, written as 11811 (0x2E23), and 150
    // dpi is 5905.5, rounded up to 5906 (0x1712). The byte lists below spell out these numbers.
    P.SetDpiX(300);
    P.SetDpiY(150);
    P.PNG_TextKeys = {"Title", "Author"};
    P.PNG_TextValues = {"frame 0"};  // one value: the second key is left out
    const TWriteResult W = Write(B, P);
    ASSERT_FALSE(W.Aborting);

    const std::string Out = RunPngcheck(W.Bytes);
    ASSERT_NE(Out.find("No errors detected"), std::string::npos) << Out;
    std::vector<std::string> Order;
    std::istringstream Lines(Out);
    for (std::string L; std::getline(Lines, L);) {
        // Only lines with both "chunk " and " at offset" name a chunk. Adding 6 steps over "chunk
        // " to its four-letter type.
        const auto At = L.find("chunk ");
        if (At != std::string::npos && L.find(" at offset") != std::string::npos) Order.push_back(L.substr(At + 6, 4));
    }
    // One tEXt is expected for two keys, as Author has no value.
    const std::vector<std::string> Want = {"IHDR", "bKGD", "pHYs", "tEXt", "IDAT", "IEND"};
    EXPECT_EQ(Order, Want) << Out;
    EXPECT_NE(Out.find("24-bit RGB, non-interlaced"), std::string::npos) << Out;
    EXPECT_NE(Out.find("11811x5906 pixels/meter"), std::string::npos) << Out;
    EXPECT_NE(Out.find("keyword: Title"), std::string::npos) << Out;

    for (const TChunk& C : Chunks(W.Bytes)) {
        if (C.Type == "bKGD") { EXPECT_EQ(Hex(C.Data), Hex({0, 0, 0, 0, 0, 0})); }
        if (C.Type == "pHYs") { EXPECT_EQ(Hex(C.Data), Hex({0, 0, 0x2E, 0x23, 0, 0, 0x17, 0x12, 1})); }
        // The length is given because the text holds a zero byte: 5 for Title, 1 for the zero and
        // 7 for "frame 0" make 13.
        if (C.Type == "tEXt") { EXPECT_EQ(std::string(C.Data.begin(), C.Data.end()), std::string("Title\0frame 0", 13)); }
    }
    // Filter None on every row.
    const TBytes Raw = InflateIDAT(W.Bytes);
    // Each row is one filter byte and 16 pixels of 3 bytes, 49 in all, and 8 rows make 392.
    ASSERT_EQ(Raw.size(), 8u * (1 + 16 * 3));
    for (std::size_t y = 0; y < 8; ++y) EXPECT_EQ(Raw[y * (1 + 16 * 3)], 0) << y;
}

TEST(PNGWriter, CompressionLevelReachesZlib) {
    TIEBitmap B;
    FillGradient(B, 64, 64);
    // zlib's header names the level class: 0 for levels 0-1, 1 for 2-5, 2 for 6, 3 for 7-9.
    const std::pair<int, int> Cases[] = {{0, 0}, {1, 0}, {5, 1}, {6, 2}, {9, 3}};
    std::size_t Stored = 0, Best = 0;
    for (const auto& [Level, FLevel] : Cases) {
        TIOParamsVals P;
        P.PNG_Compression = Level;
        const TBytes File = Write(B, P).Bytes;
        for (const TChunk& C : Chunks(File))
            if (C.Type == "IDAT") {
                ASSERT_GE(C.Data.size(), 2u);
                EXPECT_EQ(C.Data[0] & 0x0F, 8) << "deflate";
                // The level class sits in the top two bits of the second header byte.
                EXPECT_EQ(C.Data[1] >> 6, FLevel) << "level " << Level;
                // Read as one big-endian number, the two header bytes must be a multiple of 31:
                // 0x789C is 30876, or 31 * 996.
                EXPECT_EQ(((C.Data[0] << 8) | C.Data[1]) % 31, 0) << "header check bits";
                // Only the first IDAT starts with the zlib header; a later one would continue the
                // stream.
                break;
            }
        if (Level == 0) Stored = File.size();
        if (Level == 9) Best = File.size();
        EXPECT_EQ(InflateIDAT(File).size(), 64u * (1 + 64 * 3));
    }
    // The 64 rows of 193 bytes, 12352 in all, are kept nearly as they are at level 0. Level 9 has
    // to bring the whole file below half of that one.
    EXPECT_LT(Best * 2, Stored);
}

TEST(PNGWriter, BackgroundColourGoesToBKGD) {
    TIEBitmap B;
    FillRGB(B, {{kRed}});
    TIOParamsVals P;
    P.PNG_Background = CreateRGB(1, 2, 3);
    bool Found = false;
    // The written file is a temporary that is gone before the loop body runs. The chunks hold
    // copies of their bytes, so they stay valid.
    for (const TChunk& C : Chunks(Write(B, P).Bytes))
        if (C.Type == "bKGD") {
            Found = true;
            // The background has 16 bits per sample even in an 8-bit file. The 8-bit value goes in
            // the low byte, so 1, 2, 3 becomes 0 1 0 2 0 3.
            EXPECT_EQ(Hex(C.Data), Hex({0, 1, 0, 2, 0, 3}));
        }
    EXPECT_TRUE(Found);
    TIEBitmap Back;
    TIOParamsVals Q;
    Read(Write(B, P).Bytes, Back, Q);
    EXPECT_EQ(Q.PNG_Background, CreateRGB(1, 2, 3));
}

struct FilterCase {
    const char* Name;
    TIOPNGFilter Filter;
    std::set<int> Allowed;  // filter types a row may carry
};

class PNGWriterFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PNGWriterFilter, EveryRowCarriesAnAllowedFilterType) {
    TIEBitmap B;
    FillGradient(B, 16, 12);
    TIOParamsVals P;
    P.PNG_Filter = GetParam().Filter;
    const TWriteResult W = Write(B, P);
    const TBytes Raw = InflateIDAT(W.Bytes);
    // The filter type is the first byte of each row, found at multiples of 49 for 16 pixels.
    const std::size_t Stride = 1 + 16 * 3;
    ASSERT_EQ(Raw.size(), Stride * 12);
    std::set<int> Seen;
    for (std::size_t y = 0; y < 12; ++y) {
        EXPECT_TRUE(GetParam().Allowed.count(Raw[y * Stride])) << "row " << y << " filter " << int(Raw[y * Stride]);
        Seen.insert(Raw[y * Stride]);
    }
    // A fixed filter must be the only one seen. Where several are allowed the choice is made row
    // by row, so membership is all that can be asked.
    if (GetParam().Allowed.size() == 1) { EXPECT_EQ(Seen, GetParam().Allowed); }
    const TDecoded D = DecodeSimplified(W.Bytes);
    ASSERT_TRUE(D.Ok);
    EXPECT_EQ(D.RGBA, ExpectedRGBA(B, nullptr));
}

// PNG numbers its filters 0 to 4: None, Sub, Up, Average, Paeth. The value 9 is outside the
// settings and must still give a valid file.
INSTANTIATE_TEST_SUITE_P(Cases, PNGWriterFilter,
                         ::testing::Values(FilterCase{"None", ioPNG_FILTER_NONE, {0}},
                                           FilterCase{"Sub", ioPNG_FILTER_SUB, {1}},
                                           FilterCase{"Up", ioPNG_FILTER_UP, {2}},
                                           FilterCase{"Average", ioPNG_FILTER_AVG, {3}},
                                           FilterCase{"Paeth", ioPNG_FILTER_PAETH, {4}},
                                           FilterCase{"All", ioPNG_FILTER_ALL, {0, 1, 2, 3, 4}},
                                           FilterCase{"OutOfRangeLeavesLibpngDefault", TIOPNGFilter(9), {0, 1, 2, 3, 4}}),
                         [](const auto& I) { return std::string(I.param.Name); });

struct WriteDpiCase {
    int DpiX, DpiY;
    std::uint32_t PpmX, PpmY;
};

class PNGWriterDpi : public ::testing::TestWithParam<WriteDpiCase> {};

// Both roundings have to cancel out: 72 dpi is 2834.6 pixels per metre, written as 2835, and 2835
// * 0.0254 = 72.009 reads back as 72.
TEST_P(PNGWriterDpi, WritesPixelsPerMetreAndReadsBackTheDpi) {
    TIEBitmap B;
    FillRGB(B, {{kRed}});
    TIOParamsVals P;
    P.SetDpiX(GetParam().DpiX);
    P.SetDpiY(GetParam().DpiY);
    const TBytes File = Write(B, P).Bytes;
    bool Found = false;
    for (const TChunk& C : Chunks(File))
        if (C.Type == "pHYs") {
            Found = true;
            ASSERT_EQ(C.Data.size(), 9u);
            EXPECT_EQ(BE32(&C.Data[0]), GetParam().PpmX);
            EXPECT_EQ(BE32(&C.Data[4]), GetParam().PpmY);
            EXPECT_EQ(C.Data[8], 1);
        }
    EXPECT_TRUE(Found);
    TIEBitmap Back;
    TIOParamsVals Q;
    Read(File, Back, Q);
    EXPECT_EQ(Q.DpiX(), GetParam().DpiX);
    EXPECT_EQ(Q.DpiY(), GetParam().DpiY);
}

INSTANTIATE_TEST_SUITE_P(Cases, PNGWriterDpi,
                         ::testing::Values(WriteDpiCase{300, 150, 11811, 5906}, WriteDpiCase{96, 96, 3780, 3780},
                                           WriteDpiCase{72, 72, 2835, 2835}, WriteDpiCase{150, 300, 5906, 11811}));

TEST(PNGWriter, TextPairsRoundTripAndUnusableKeywordsAreDropped) {
    TIEBitmap B;
    FillRGB(B, {{kRed}});
    TIOParamsVals P;
    // Four keys meet three values. The empty key is dropped together with "lost", and Extra has no
    // value, which leaves two pairs. Comment must keep "third", so dropping a pair may not shift
    // the values.
    P.PNG_TextKeys = {"Title", "", "Comment", "Extra"};
    P.PNG_TextValues = {"first", "lost", "third"};
    const TWriteResult W = Write(B, P);
    ASSERT_FALSE(W.Aborting);
    int TextChunks = 0;
    for (const TChunk& C : Chunks(W.Bytes)) TextChunks += C.Type == "tEXt";
    EXPECT_EQ(TextChunks, 2);
    TIEBitmap Back;
    TIOParamsVals Q;
    // The reader has to replace this list, not add to it.
    Q.PNG_TextKeys = {"stale"};
    ASSERT_FALSE(Read(W.Bytes, Back, Q).Aborting);
    EXPECT_EQ(Q.PNG_TextKeys, (std::vector<std::string>{"Title", "Comment"}));
    EXPECT_EQ(Q.PNG_TextValues, (std::vector<std::string>{"first", "third"}));
}

// ---------------------------------------------------------------------------------------------
// Failures.

// What libpng refuses is told with libpng's own reason, and is no memory failure.
TEST(PNGWriter, WhatLibpngRefusesRaisesErrorOnCreatingPNGWithItsReason) {
    struct TCase {
        const char* What;
        int Side, Samples, Compression;
    };
    // A side of 0 leaves the bitmap unallocated, and is tried with three samples and with one
    // because these take different output forms. Level 99 lies outside zlib's range of 0 to 9.
    for (const TCase& C : {TCase{"empty bitmap", 0, 3, 5}, TCase{"empty gray bitmap", 0, 1, 5},
                           TCase{"compression level 99", 4, 3, 99}}) {
        SCOPED_TRACE(C.What);
        TIEBitmap B;
        if (C.Side > 0) FillGradient(B, C.Side, C.Side);
        TIOParamsVals P;
        P.SamplesPerPixel = C.Samples;
        P.PNG_Compression = C.Compression;
        TMemoryStream S;
        TAbortableProgress Progress;
        try {
            WritePNGStream(S, B, P, Progress, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const EGraphicOutOfMemory& E) {
            // Memory failures have a handler of their own, ahead of the general one, so that they
            // fail the test and do not pass for a refusal.
            ADD_FAILURE() << "told as a memory failure: " << E.what();
        } catch (const EInvalidGraphic& E) {
            const std::string Text = E.what(), Head = "Error on creating PNG: ";
            // Searching backwards from position 0 can only match at the very start, so this asks
            // whether the text begins with Head.
            EXPECT_EQ(Text.rfind(Head, 0), 0u) << Text;
            EXPECT_GT(Text.size(), Head.size()) << "no reason";
        }
    }
}

TEST(PNGWriter, RefusedBytesAbortWithoutIEND) {
    TIEBitmap B;
    // 128 rows of 1 + 256 * 3 = 769 bytes make 98432 bytes of image data.
    FillGradient(B, 256, 128);
    TIOParamsVals P;
    // Stored: 96 KiB of image data, which zlib hands on in 32 KiB blocks.
    P.PNG_Compression = 0;
    const TBytes Whole = Write(B, P).Bytes;
    const std::int64_t Full = std::int64_t(Whole.size());
    // The search finds the chunk's type, which follows its four-byte length, so four less is where
    // the chunk begins. A limit of HeaderLen therefore takes everything ahead of the image data
    // and none of it.
    const std::int64_t HeaderLen = std::int64_t(std::string(Whole.begin(), Whole.end()).find("IDAT")) - 4;
    // Full - 12 refuses the whole IEND chunk; Full - 1 only its last CRC byte.
    for (std::int64_t Limit : {std::int64_t(0), std::int64_t(8), std::int64_t(40), HeaderLen, HeaderLen + 100,
                               std::int64_t(10000), Full - 12, Full - 1}) {
        // The limits fall at the first byte, after the signature (8), in the chunk that follows
        // IHDR (40, as IHDR ends at 33), around the start of the image data, inside it, and in the
        // last chunk.
        const TWriteResult W = Write(B, P, nullptr, Limit);
        EXPECT_TRUE(W.Aborting) << Limit;
        // The stream must hold exactly the bytes up to the limit: the part that fits is kept and
        // nothing is added after the refusal.
        EXPECT_EQ(W.Bytes.size(), std::size_t(Limit));
        const std::string Text(W.Bytes.begin(), W.Bytes.end());
        // With a limit of Full - 1 the letters IEND do go out, so that case is left out here.
        if (Limit <= Full - 12) { EXPECT_EQ(Text.find("IEND"), std::string::npos) << Limit; }
        // Rows are reported once their image data went out: none after a refused header, and
        // not every row when the image data is refused.
        if (Limit < HeaderLen) { EXPECT_EQ(W.Percents.size(), 0u) << Limit; }
        // The bitmap has 128 rows, so 128 reports would mean that each row counted as written.
        if (Limit > HeaderLen && Limit <= 10000) { EXPECT_LT(W.Percents.size(), 128u) << Limit; }
    }
}

TEST(PNGWriter, ProgressHookCanStopTheWrite) {
    TIEBitmap B;
    FillGradient(B, 8, 20);
    const TStoppedWrite W = WriteStoppedAtCall(B, 3);
    // The bitmap has 20 rows, so a count of 3 shows that no progress call follows the one that
    // raised the flag.
    EXPECT_EQ(W.Calls, 3);
    const std::string Text(W.Bytes.begin(), W.Bytes.end());
    EXPECT_EQ(Text.find("IEND"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Progress.

TEST(PNGWriter, ReportsEveryRowOfEveryPass) {
    for (bool Interlaced : {false, true}) {
        TIEBitmap B;
        FillGradient(B, 5, 9);
        TIOParamsVals P;
        P.PNG_Interlaced = Interlaced;
        const TWriteResult W = Write(B, P);
        // Adam7 has seven passes and each reports the full height, so 9 rows give 63 calls, even
        // though a pass holds only some of the rows.
        const int Passes = Interlaced ? 7 : 1;
        ASSERT_EQ(W.Percents.size(), std::size_t(9 * Passes));
        // Percentages are cut, not rounded: call 9 of 63 is 900 / 63 = 14.3, reported as 14, and
        // call 18 is 28.6, reported as 28.
        for (std::size_t i = 0; i < W.Percents.size(); ++i)
            EXPECT_EQ(W.Percents[i], int((i + 1) * 100 / std::size_t(9 * Passes))) << i;
        if (Interlaced) {
            EXPECT_EQ(W.Percents[8], 14) << "the first pass covers one seventh";
            EXPECT_EQ(W.Percents[17], 28);
        }
        EXPECT_EQ(Header(W.Bytes).Interlace, Interlaced ? 1 : 0);
        const TDecoded D = DecodeSimplified(W.Bytes);
        ASSERT_TRUE(D.Ok);
        EXPECT_EQ(D.RGBA, ExpectedRGBA(B, nullptr));
    }
}

TEST(PNGWriter, LastRowReportsAHundred) {
    TIEBitmap B;
    FillGradient(B, 1, 97);  // 100.0 / 97 * 97 is just below 100 in doubles
    TIOParamsVals P;
    const TWriteResult W = Write(B, P);
    ASSERT_EQ(W.Percents.size(), 97u);
    // A percentage summed in doubles and then cut to an integer would end at 99 here. The reader
    // is held to the same rule below.
    EXPECT_EQ(W.Percents.back(), 100);
    TIEBitmap Back;
    TIOParamsVals Q;
    const TReadResult R = Read(W.Bytes, Back, Q);
    EXPECT_EQ(R.Percents.back(), 100);
}

TEST(PNGWriter, InterlacedWithAlphaReadsBackThroughBothDecoders) {
    TIEBitmap B;
    FillGradient(B, 11, 13);
    TIEMask M;
    // The points are the first pixel, the last one and the centre, with alpha at 0, barely visible
    // and nearly opaque, so a pixel put in the wrong place by a pass would show.
    MakeMask(M, 11, 13, {{0, 0, 0}, {10, 12, 3}, {5, 6, 200}});
    TIOParamsVals P;
    P.PNG_Interlaced = true;
    const TWriteResult W = Write(B, P, &M);
    EXPECT_EQ(Header(W.Bytes).ColorType, 6);
    const TDecoded D = DecodeSimplified(W.Bytes);
    ASSERT_TRUE(D.Ok);
    EXPECT_EQ(D.RGBA, ExpectedRGBA(B, &M));
    TIEBitmap Back;
    TIOParamsVals Q;
    ASSERT_FALSE(Read(W.Bytes, Back, Q).Aborting);
    EXPECT_TRUE(Q.PNG_Interlaced);
    TIEMask BackMask;
    // The alpha channel is turned into a mask so that one function builds both sides of the
    // comparison.
    Back.AlphaChannel()->CopyToTIEMask(BackMask);
    EXPECT_EQ(ExpectedRGBA(Back, &BackMask), ExpectedRGBA(B, &M));
}

// ---------------------------------------------------------------------------------------------
// One sample per pixel: gray, indexed and 1-bit output.

struct OneSampleCase {
    const char* Name;
    std::vector<std::vector<TRGB>> Picture;
    int BitsPerSample;
    std::vector<TAlphaPoint> Alpha;  // empty: no mask
    int WantBitsPerSample;           // the parameters afterwards
    int WantColorType, WantBitDepth;
};

class PNGWriterOneSample : public ::testing::TestWithParam<OneSampleCase> {};

// The picture alone decides between gray and indexed output; the cases ask only for one sample per
// pixel and a depth.
TEST_P(PNGWriterOneSample, ChoosesTypeAndDepthAndKeepsTheColours) {
    const OneSampleCase& C = GetParam();
    TIEBitmap B;
    FillRGB(B, C.Picture);
    TIEMask M;
    if (!C.Alpha.empty()) MakeMask(M, B.Width(), B.Height(), C.Alpha);
    TIOParamsVals P;
    P.SamplesPerPixel = 1;
    P.BitsPerSample = C.BitsPerSample;
    const TWriteResult W = Write(B, P, C.Alpha.empty() ? nullptr : &M);
    ASSERT_FALSE(W.Aborting);
    // The writer changes the caller's parameters: a request for 4 bits comes back as 8. A request
    // for 16 stays 16 even when the indexed file itself has depth 8.
    EXPECT_EQ(P.BitsPerSample, C.WantBitsPerSample);
    const TIHDR H = Header(W.Bytes);
    EXPECT_EQ(H.ColorType, C.WantColorType);
    EXPECT_EQ(H.BitDepth, C.WantBitDepth);
    const std::string Check = RunPngcheck(W.Bytes);
    EXPECT_NE(Check.find("No errors detected"), std::string::npos) << Check;

    const TDecoded D = DecodeSimplified(W.Bytes);
    ASSERT_TRUE(D.Ok);
    if (C.WantBitDepth == 1) return;  // two-colour pictures are checked in their own test
    TBytes Want = ExpectedRGBA(B, C.Alpha.empty() ? nullptr : &M);
    // Index 3 is the alpha of the first pixel and the three places before it are its colour. In
    // the TransparentIndexed case the pixel with alpha 100 is expected as 0 0 0 0, like the one
    // with alpha 0.
    for (std::size_t i = 3; i < Want.size(); i += 4)
        if (Want[i] < 255) {
            // Indexed transparency is all or nothing: the background colour, fully transparent.
            Want[i] = 0;
            Want[i - 3] = Want[i - 2] = Want[i - 1] = 0;
        }
    EXPECT_EQ(Hex(D.RGBA), Hex(Want));
}

// Red, green and blue are equal in each pixel, which is what lets the output be gray. The levels
// include both ends of the range and their neighbours.
const std::vector<std::vector<TRGB>> kGrayPicture = {
    {CreateRGB(0, 0, 0), CreateRGB(17, 17, 17), CreateRGB(128, 128, 128)},
    {CreateRGB(254, 254, 254), CreateRGB(255, 255, 255), CreateRGB(1, 1, 1)}};
// Transparent gray output maps through a 255-entry ramp that has no 255 (see the quantizer tests).
const std::vector<std::vector<TRGB>> kGrayNoWhite = {
    {CreateRGB(0, 0, 0), CreateRGB(17, 17, 17), CreateRGB(128, 128, 128)},
    {CreateRGB(254, 254, 254), CreateRGB(200, 200, 200), CreateRGB(1, 1, 1)}};
// Five different colours, red twice, none of them gray except white.
const std::vector<std::vector<TRGB>> kColourPicture = {{kRed, kGreen, kBlue}, {kWhite, kRed, kDarkRed}};

// Colour type 0 is gray and 3 is indexed. PNG allows palette indices of at most 8 bits, so the
// indexed case that asks for 16 expects depth 8. A gray picture with a transparent pixel becomes
// indexed too, because the transparent pixel needs a palette entry of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, PNGWriterOneSample,
    ::testing::Values(OneSampleCase{"Gray8", kGrayPicture, 8, {}, 8, 0, 8},
                      OneSampleCase{"Gray16KeepsEightBits", kGrayPicture, 16, {}, 16, 0, 16},
                      OneSampleCase{"GrayFourBitsBecomesEight", kGrayPicture, 4, {}, 8, 0, 8},
                      OneSampleCase{"Indexed8", kColourPicture, 8, {}, 8, 3, 8},
                      OneSampleCase{"IndexedFourBitsBecomesEight", kColourPicture, 4, {}, 8, 3, 8},
                      OneSampleCase{"Indexed16IsWrittenWithByteIndices", kColourPicture, 16, {}, 16, 3, 8},
                      OneSampleCase{"TransparentIndexed", kColourPicture, 8, {{1, 0, 0}, {2, 1, 100}}, 8, 3, 8},
                      OneSampleCase{"TransparentGrayIsIndexed", kGrayNoWhite, 16, {{0, 1, 0}}, 16, 3, 8}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(PNGWriter, GrayRowsHoldTheGrayLevelsAndSixteenBitRowsALowZeroByte) {
    TIEBitmap B;
    FillRGB(B, kGrayPicture);
    for (int Bits : {8, 16}) {
        TIOParamsVals P;
        P.SamplesPerPixel = 1;
        P.BitsPerSample = Bits;
        const TBytes Raw = InflateIDAT(Write(B, P).Bytes);
        TBytes Want;
        for (const auto& Row : kGrayPicture) {
            Want.push_back(0);  // filter None
            for (const TRGB& C : Row) {
                // The level is the high byte and the low byte is zero: 17 becomes 17 0 at 16 bits,
                // not 17 17. A row of three pixels then takes 7 bytes with its filter byte,
                // against 4 at 8 bits.
                Want.push_back(C.r);
                if (Bits == 16) Want.push_back(0);
            }
        }
        EXPECT_EQ(Hex(Raw), Hex(Want)) << Bits;
    }
}

TEST(PNGWriter, TransparentIndexedPutsTheBackgroundFirstWithTRNS) {
    TIEBitmap B;
    FillRGB(B, kColourPicture);
    TIEMask M;
    MakeMask(M, 3, 2, {{0, 0, 0}});
    TIOParamsVals P;
    P.SamplesPerPixel = 1;
    P.BitsPerSample = 8;
    P.PNG_Background = CreateRGB(9, 8, 7);
    const TBytes File = Write(B, P, &M).Bytes;
    std::vector<std::string> Order;
    for (const TChunk& C : Chunks(File)) {
        Order.push_back(C.Type);
        if (C.Type == "PLTE") {
            // The palette is written with all 256 entries of 3 bytes, although the picture has
            // only five colours.
            ASSERT_EQ(C.Data.size(), 768u);
            EXPECT_EQ(Hex(TBytes(C.Data.begin(), C.Data.begin() + 3)), Hex({9, 8, 7}));
        }
        // One alpha value is enough: it makes entry 0 transparent, and PNG takes entries without a
        // value as opaque.
        if (C.Type == "tRNS") { EXPECT_EQ(Hex(C.Data), Hex({0})); }
        if (C.Type == "bKGD") { EXPECT_EQ(Hex(C.Data), Hex({0})); }
    }
    // PLTE has to come first, because tRNS and bKGD refer to its entries.
    EXPECT_EQ(Order, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "bKGD", "pHYs", "IDAT", "IEND"}));
    const TBytes Raw = InflateIDAT(File);
    // Each of the two rows is a filter byte and three indices, so offsets 0 and 4 are filter
    // bytes, 1 is the transparent pixel and the rest are opaque pixels. Those must keep away from
    // entry 0, or they would turn transparent.
    ASSERT_EQ(Raw.size(), 2u * 4);
    EXPECT_EQ(Raw[1], 0) << "a transparent pixel takes entry 0";
    for (std::size_t i : {2u, 3u, 5u, 6u, 7u}) EXPECT_GE(Raw[i], 1) << i;
}

TEST(PNGWriter, WhiteAndDarkRedGiveOneBitGray) {
    TIEBitmap B;
    // Nine pixels need a second byte per row, so the packing is tested across a byte border.
    FillRGB(B, {{kWhite, kDarkRed, kDarkRed, kWhite, kWhite, kDarkRed, kWhite, kDarkRed, kWhite},
                {kDarkRed, kDarkRed, kWhite, kWhite, kDarkRed, kWhite, kWhite, kWhite, kDarkRed}});
    for (int Samples : {1, 3}) {  // a 1-bit request is black and white whatever the sample count
        TIOParamsVals P;
        P.SamplesPerPixel = Samples;
        P.BitsPerSample = 1;
        const TBytes File = Write(B, P).Bytes;
        const TIHDR H = Header(File);
        EXPECT_EQ(H.ColorType, 0);
        EXPECT_EQ(H.BitDepth, 1);
        const TBytes Raw = InflateIDAT(File);
        ASSERT_EQ(Raw.size(), 2u * 3);
        // White is a set bit and the leftmost pixel is the highest bit. The first row starts
        // white, dark red, dark red, white, white, dark red, white, dark red, which gives
        // 10011010.
        EXPECT_EQ(Raw[1], 0b10011010) << Samples;
        // The ninth pixel is alone in the second byte. Only its bit is compared, since the other
        // seven are padding.
        EXPECT_EQ(Raw[2] & 0x80, 0x80);
        EXPECT_EQ(Raw[4], 0b00110111);
        EXPECT_EQ(Raw[5] & 0x80, 0x00);

        TIEBitmap Back;
        TIOParamsVals Q;
        ASSERT_FALSE(Read(File, Back, Q).Aborting);
        EXPECT_EQ(Back.PixelFormat(), ie1g);
        // Only full white may come back set; dark red has to become black.
        for (int x = 0; x < 9; ++x) EXPECT_EQ(Back.GetPixels_ie1g(x, 0), B.ScanLineRGB(0)[x] == kWhite) << x;
    }
}

TEST(PNGWriter, OneBitBitmapIsWrittenAsItIsOrAsBlackAndWhiteTruecolour) {
    TIEBitmap B(10, 3, ie1g);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) B.SetPixels_ie1g(x, y, (x + y) % 3 == 0);
    TIOParamsVals P1;
    P1.SamplesPerPixel = 1;
    P1.BitsPerSample = 1;
    TIOParamsVals P3;
    TIEMask M;
    MakeMask(M, 10, 3, {{1, 1, 0}});
    // P1 asks for one bit and gets 1-bit gray without alpha. P3 keeps the default parameters, so
    // the same bitmap is spread to truecolour and takes its alpha from the mask.
    for (TIOParamsVals* P : {&P1, &P3}) {
        const TBytes File = Write(B, *P, &M).Bytes;
        EXPECT_EQ(Header(File).ColorType, P == &P1 ? 0 : 6);
        const TDecoded D = DecodeSimplified(File);
        ASSERT_TRUE(D.Ok);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 10; ++x) {
                const std::uint8_t v = B.GetPixels_ie1g(x, y) ? 255 : 0;
                const std::size_t i = std::size_t(4 * (y * 10 + x));
                EXPECT_EQ(D.RGBA[i], v);
                EXPECT_EQ(D.RGBA[i + 2], v);
                EXPECT_EQ(D.RGBA[i + 3], P == &P1 ? 255 : M.GetPixel(x, y)) << "1-bit output ignores the mask";
            }
    }
}

TEST(PNGWriter, ManyColoursAreQuantizedToTheNearestOfTheirBoxes) {
    TIEBitmap B;
    // The picture has four times as many colours as a palette can hold, so colours must be merged.
    FillGradient(B, 32, 32);  // 1024 colours
    TIOParamsVals P;
    P.SamplesPerPixel = 1;
    P.BitsPerSample = 8;
    const TBytes File = Write(B, P).Bytes;
    EXPECT_EQ(Header(File).ColorType, 3);
    const TDecoded D = DecodeSimplified(File);
    ASSERT_TRUE(D.Ok);
    const TBytes Want = ExpectedRGBA(B, nullptr);
    int Worst = 0;
    std::set<std::uint32_t> Used;
    for (std::size_t i = 0; i < Want.size(); i += 4) {
        for (int c = 0; c < 3; ++c) Worst = std::max(Worst, std::abs(int(D.RGBA[i + c]) - int(Want[i + c])));
        Used.insert(std::uint32_t(D.RGBA[i]) << 16 | std::uint32_t(D.RGBA[i + 1]) << 8 | D.RGBA[i + 2]);
    }
    // Red and green rise in steps of 8, so no channel may be off by more than two steps.
    EXPECT_LE(Worst, 16);
    // A palette has at most 256 entries, so more than 200 different colours in the result means
    // that few were wasted.
    EXPECT_GT(Used.size(), 200u) << "the palette is put to use";
}

TEST(PNGWriter, BitmapsWiderThanAMillionPixelsAreWritten) {
    // One pixel more than libpng's default width limit of 1000000, so the write and the read
    // succeed only if that limit is not in force.
    TIEBitmap B(1000001, 1, ie24RGB);
    B.Fill(0);
    // The last pixel is the only one that is not black, so a row cut short would show.
    B.ScanLineRGB(0)[1000000] = kBlue;
    TIOParamsVals P;
    const TWriteResult W = Write(B, P);
    ASSERT_FALSE(W.Aborting);
    EXPECT_EQ(Header(W.Bytes).Width, 1000001u);
    TIEBitmap Back;
    TIOParamsVals Q;
    ASSERT_FALSE(Read(W.Bytes, Back, Q).Aborting);
    EXPECT_EQ(Back.ScanLineRGB(0)[1000000], kBlue);
}

// Each file is first written alone, then twenty times while seven other threads write too. State
// shared between writes would show as different bytes.
TEST(PNGWriter, SeveralThreadsWriteAtOnce) {
    constexpr int kThreads = 8;
    TIEBitmap Bitmaps[kThreads];
    TIEMask Masks[kThreads];
    TBytes Alone[kThreads], Together[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        FillGradient(Bitmaps[i], 40 + i, 30);
        MakeMask(Masks[i], 40 + i, 30, {{i, i, 0}});
        TIOParamsVals P;
        // The index varies the form: odd threads write interlaced, and threads 0, 3 and 6 write
        // one sample per pixel, so different paths run at the same time.
        P.PNG_Interlaced = i % 2;
        P.SamplesPerPixel = i % 3 == 0 ? 1 : 3;
        Alone[i] = Write(Bitmaps[i], P, &Masks[i]).Bytes;
    }
    std::vector<std::thread> Workers;
    for (int i = 0; i < kThreads; ++i)
        Workers.emplace_back([&, i] {
            for (int Round = 0; Round < 20; ++Round) {
                // Fresh parameters in each round, because a write may change them and the next one
                // would then start from a different request.
                TIOParamsVals P;
                P.PNG_Interlaced = i % 2;
                P.SamplesPerPixel = i % 3 == 0 ? 1 : 3;
                Together[i] = Write(Bitmaps[i], P, &Masks[i]).Bytes;
                // Stopping at the first difference keeps the deviating bytes in place for the
                // comparison after the join; another round would overwrite them.
                if (Together[i] != Alone[i]) return;
            }
        });
    // The results are read only after the joins, and each thread writes to its own slot, so no
    // lock is needed.
    for (std::thread& T : Workers) T.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(Together[i], Alone[i]) << i;
}
