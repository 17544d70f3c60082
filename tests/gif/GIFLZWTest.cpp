// The LZW decoder: pixels, interlacing, the stream position it leaves, and a comparison with a
// plain one-pixel-at-a-time decoder over many generated streams.
#include <gtest/gtest.h>

#include <random>

#include "GifTestUtil.h"

using namespace giftest;

namespace {

/// Image data from codes at the widths a decoder reads them with, plus a trailing byte that
/// must stay unread.
std::vector<std::uint8_t> Codes(int MinCodeSize, const std::vector<unsigned>& C) {
    std::vector<std::uint8_t> B = LzwImageData(MinCodeSize, PackCodesAuto(MinCodeSize, C));
    B.push_back(0x3B);
    return B;
}

struct LZWCase {
    const char* Name;
    std::vector<std::uint8_t> Data;  // ends with one byte after the image data
    int W, H;
    bool Interlaced;
    std::string WantPixels;
    bool WantRewound;  // failure: the stream is back on the code size byte
};

// m = 2 unless stated: clear 4, end 5, first free code 6; codes are 3 bits wide until the next
// free code reaches 8.
const std::vector<LZWCase> kCases = {
    {"OnePixel", Codes(2, {4, 1, 5}), 1, 1, false, "1", false},
    {"NoClearAtStart", Codes(2, {1, 2, 5}), 2, 1, false, "12", false},
    {"RepeatedClears", Codes(2, {4, 4, 4, 3, 4, 2, 5}), 2, 1, false, "32", false},
    // 6 = "21"; 8 is the next free code: "21" followed by its own first character.
    {"CodeEqualToNextFree", Codes(2, {4, 2, 1, 6, 8, 5}), 7, 1, false, "2121212", false},
    {"CodeEqualToNextFreeAfterOneRoot", Codes(2, {4, 3, 6, 5}), 3, 1, false, "333", false},
    // After a clear a code beyond the table stands for index 0.
    {"FirstCodeBeyondTableIsZero", Codes(2, {4, 7, 1, 5}), 2, 1, false, "01", false},
    {"CodeAboveNextFreeFails", Codes(2, {4, 1, 7, 5}), 3, 1, false, "1..", true},
    // Bytes after an end code, up to the terminator, are padding some encoders leave.
    {"EndRightAfterClearWithDataLeftIsPadding", Codes(2, {4, 5, 1, 1, 1, 5}), 3, 1, false, "...", false},
    {"EndRightAfterClearAtDataEnd", Codes(2, {4, 5}), 3, 1, false, "...", false},
    {"EndAsVeryFirstCodeWithDataLeftIsPadding", Codes(2, {5, 1, 1, 1, 5}), 3, 1, false, "...", false},
    {"DataEndsBeforeEndCode", Codes(2, {4, 1, 2, 3, 1}), 3, 2, false, "123|1..", false},
    // Without an end code, spare bits of the last byte that make whole codes are codes too:
    // 9 bits of codes leave 7, two more zero codes.
    {"SpareBitsOfLastByteMakeCodes", Codes(2, {4, 1, 2}), 5, 1, false, "1200.", false},
    {"NothingButTerminator", {2, 0, 0x3B}, 2, 2, false, "..|..", false},
    {"MinCodeSize1", {1, 2, 0x4C, 0x01, 0, 0x3B}, 2, 1, false, "..", true},
    {"MinCodeSize10", {10, 2, 0x4C, 0x01, 0, 0x3B}, 2, 1, false, "..", true},
    {"MinCodeSize0", {0, 2, 0x4C, 0x01, 0, 0x3B}, 2, 1, false, "..", true},
    {"MinCodeSize255", {255, 2, 0x4C, 0x01, 0, 0x3B}, 2, 1, false, "..", true},
    // Nine-bit roots: only the low 8 bits make the pixel.
    {"MinCodeSize9", Codes(9, {512, 3, 259, 511, 513}), 3, 1, false, "33?", false},
    // Surplus pixels of a plain image are dropped.
    {"SurplusDropped", Codes(3, {8, 1, 2, 3, 4, 5, 6, 9}), 2, 2, false, "12|34", false},
    {"EndCodeAfterImageIsFull", Codes(3, {8, 1, 2, 3, 4, 9, 5, 5, 5}), 2, 2, false, "12|34", false},
    // Interlaced surplus goes over the rows again from the top, one row after the other; after
    // that second sweep every further row lands on row 0.
    {"InterlacedSurplusFromTop", Codes(3, {8, 1, 2, 3, 4, 5, 6, 9}), 2, 2, true, "56|34", false},
    {"InterlacedSurplusSecondSweep", Codes(3, {8, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 9}), 2, 2, true, "23|71", false},
};

class GIFLZWDecompressTest : public ::testing::TestWithParam<LZWCase> {};

TEST_P(GIFLZWDecompressTest, DecodesIndicesAndLeavesStreamAsPromised) {
    const LZWCase& C = GetParam();
    const LzwRun R = RunLzw(C.Data, C.W, C.H, C.Interlaced);
    EXPECT_EQ(R.Pic, C.WantPixels);
    // Success stands on the byte after the terminator; failure back on the code size byte.
    EXPECT_EQ(R.Pos, C.WantRewound ? 0 : std::int64_t(C.Data.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, GIFLZWDecompressTest, ::testing::ValuesIn(kCases),
                         [](const auto& I) { return std::string(I.param.Name); });

TEST(GIFLZWDecompress, StreamAtItsEndIsLeftWhereItWas) {
    const std::vector<std::uint8_t> Empty;
    EXPECT_EQ(RunLzw(Empty, 1, 1).Pos, 0);
    const std::vector<std::uint8_t> Done{2, 0};
    EXPECT_EQ(RunLzw(Done, 1, 1, false, 2).Pos, 2);
}

TEST(GIFLZWDecompress, MissingTerminatorEndsAtStreamEnd) {
    std::vector<std::uint8_t> B = LzwImageData(2, PackCodesAuto(2, {4, 1, 2, 3, 5}));
    B.pop_back();  // the terminator
    const LzwRun R = RunLzw(B, 3, 1);
    EXPECT_EQ(R.Pic, "123");
    EXPECT_EQ(R.Pos, std::int64_t(B.size()));
    // Cut inside the sub-block: the codes that arrived are decoded.
    B.resize(B.size() - 1);
    EXPECT_EQ(RunLzw(B, 3, 1).Pos, std::int64_t(B.size()));
}

// How far the data went, for the reader's report of incomplete images.
TEST(GIFLZWDecompress, TellsHowFarItsDataWent) {
    const std::vector<std::uint8_t> Whole = LzwImageData(2, PackCodesAuto(2, {4, 1, 2, 3, 5}));
    std::vector<std::uint8_t> NoTerminator = Whole, CutInside = Whole;
    NoTerminator.pop_back();
    CutInside.resize(CutInside.size() - 2);  // the last data byte and the terminator
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Data;
        int W;
        std::uint64_t Pixels;
        bool CutShort;
    } Cases[] = {
        {"whole", Whole, 3, 3, false},
        {"end code after three of six pixels", Whole, 6, 3, false},
        {"no terminator", NoTerminator, 3, 3, true},
        {"cut inside the sub-block", CutInside, 3, 1, true},  // two codes in the byte left
    };
    for (const auto& C : Cases) {
        RunLzw(C.Data, C.W, 1);
        EXPECT_EQ(GIFLZWLastResult().Pixels, C.Pixels) << C.Name;
        EXPECT_EQ(GIFLZWLastResult().CutShort, C.CutShort) << C.Name;
    }
}

TEST(GIFLZWDecompress, StartsAtTheCurrentPosition) {
    std::vector<std::uint8_t> B{0xAA, 0xBB};
    const std::vector<std::uint8_t> D = Codes(2, {4, 2, 5});
    B.insert(B.end(), D.begin(), D.end());
    const LzwRun R = RunLzw(B, 1, 1, false, 2);
    EXPECT_EQ(R.Pic, "2");
    EXPECT_EQ(R.Pos, std::int64_t(B.size()) - 1);
    // A failure goes back to where the call started, not to the stream's start.
    B[2] = 11;
    EXPECT_EQ(RunLzw(B, 1, 1, false, 2).Pos, 2);
}

// A code that lies wholly in the last data byte is decoded: clear, 1, 2, 3 and 1 take 15 bits of
// two bytes, and the last of them starts after the first byte has been used up.
TEST(GIFLZWDecompress, DecodesCodesInTheLastDataByte) {
    const std::vector<std::uint8_t> Packed = PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 3}});
    ASSERT_EQ(Packed.size(), 2u);
    const LzwRun R = RunLzw(LzwImageData(2, Packed), 5, 1);
    EXPECT_EQ(R.Pic, "1231.");  // one bit is left over: too few for a code
    // Data spread over one-byte sub-blocks decodes the same.
    EXPECT_EQ(RunLzw(LzwImageData(2, Packed, 1), 5, 1).Pic, "1231.");
}

// With m = 8 the 255th code after a clear fills slot 511 and is still read with 9 bits; the
// code after it is the first one with 10 bits.
TEST(GIFLZWDecompress, CodeSizeGrowsWhenNextFreeCodeReaches512) {
    std::vector<LzwCode> C{{256, 9}};
    std::string Want;
    for (int k = 1; k <= 300; ++k) {
        const unsigned Root = unsigned(k % 7);
        C.push_back({Root, k <= 255 ? 9 : 10});
        Want += char('0' + Root);
    }
    C.push_back({257, 10});
    const LzwRun R = RunLzw(LzwImageData(8, PackCodes(C)), 300, 1);
    EXPECT_EQ(R.Pic, Want);
}

struct InterlaceCase {
    int H;
    std::string Want;  // row r shows the position at which its data arrived
};

class GIFLZWInterlaceTest : public ::testing::TestWithParam<InterlaceCase> {};

TEST_P(GIFLZWInterlaceTest, EveryRowOnceInPassOrder) {
    const auto& [H, Want] = GetParam();
    std::vector<std::uint8_t> Stored;  // the k-th stored row holds the value k
    for (int k = 0; k < H; ++k) Stored.insert(Stored.end(), {std::uint8_t(k), std::uint8_t(k)});
    const LzwRun R = RunLzw(LzwImageData(4, LzwEncode(Stored, 4)), 2, H, true);
    EXPECT_EQ(R.Pic, Want);
}

INSTANTIATE_TEST_SUITE_P(Heights, GIFLZWInterlaceTest,
                         ::testing::Values(InterlaceCase{1, "00"}, InterlaceCase{2, "00|11"},
                                           InterlaceCase{3, "00|22|11"}, InterlaceCase{4, "00|22|11|33"},
                                           InterlaceCase{5, "00|33|22|44|11"},
                                           InterlaceCase{9, "00|55|33|66|22|77|44|88|11"}),
                         [](const auto& I) { return "H" + std::to_string(I.param.H); });

TEST(GIFLZWDecompress, ShortInterlacedDataFillsTheFirstRowsOfThePasses) {
    // Three rows of data for nine: rows 0, 8 and 4, the last of them only half.
    const LzwRun R = RunLzw(LzwImageData(2, LzwEncode({1, 1, 2, 2, 3}, 2)), 2, 9, true);
    EXPECT_EQ(R.Pic, "11|..|..|..|3.|..|..|..|22");
}

// Long strings that run past the last pixel: the part inside lands, the rest is surplus.
TEST(GIFLZWDecompress, StringsCrossingTheEndOfTheImage) {
    const std::vector<std::uint8_t> Run(40, 3);
    EXPECT_EQ(RunLzw(LzwImageData(2, LzwEncode(Run, 2)), 3, 3).Pic, "333|333|333");
    std::vector<std::uint8_t> Mixed;
    for (int i = 0; i < 13; ++i) Mixed.push_back(std::uint8_t(i % 2 + (i >= 9 ? 2 : 0)));
    // Interlaced 3 x 3: rows arrive as 0, 2, 1; pixels 9 to 12 go over row 0 and then row 1.
    EXPECT_EQ(RunLzw(LzwImageData(2, LzwEncode(Mixed, 2)), 3, 3, true).Pic, "323|210|101");
}

TEST(GIFLZWDecompress, RoundTripsEncodedImages) {
    std::mt19937 Rng(7);
    struct Shape { int W, H, Colours; bool Interlaced; };
    for (const Shape S : {Shape{1, 1, 2, false}, Shape{17, 13, 4, true}, Shape{64, 64, 256, false},
                          Shape{300, 200, 256, true}, Shape{640, 480, 16, false}, Shape{33, 700, 2, true}}) {
        std::vector<std::uint8_t> Pixels(std::size_t(S.W) * S.H);
        // Runs of random length make long strings; random colours fill the table quickly.
        for (std::size_t i = 0; i < Pixels.size();) {
            const std::uint8_t V = std::uint8_t(Rng() % unsigned(S.Colours));
            for (std::size_t n = 1 + Rng() % 12; n-- && i < Pixels.size();) Pixels[i++] = V;
        }
        const int M = MinCodeSizeFor(S.Colours, Pixels);
        const auto Stored = S.Interlaced ? InterlaceRows(Pixels, S.W, S.H) : Pixels;
        for (bool ClearWhenFull : {true, false}) {
            LzwOptions O;
            O.ClearWhenFull = ClearWhenFull;
            const LzwRun R = RunLzw(LzwImageData(M, LzwEncode(Stored, M, O)), S.W, S.H, S.Interlaced);
            EXPECT_TRUE(R.Pixels == Pixels) << S.W << "x" << S.H << " clear when full: " << ClearWhenFull;
        }
    }
}

// A table that fills up and is never cleared keeps decoding from the frozen table at 12 bits;
// a clear code later starts afresh.
TEST(GIFLZWDecompress, FullTableWithoutClearKeepsDecoding) {
    std::mt19937 Rng(11);
    std::vector<std::uint8_t> Pixels(9000);
    for (auto& P : Pixels) P = std::uint8_t(Rng() % 256);
    LzwOptions O;
    O.ClearWhenFull = false;
    O.EndCode = false;
    std::vector<unsigned> C = LzwEncodeCodes(Pixels, 8, O);
    ASSERT_GT(C.size(), 4096u - 258u + 500u);  // hundreds of codes after the table filled
    // Then a clear code: the table starts again with 9-bit codes.
    const std::vector<unsigned> Fresh{256, 7, 258, 9, 257};  // 258 = "77"
    C.insert(C.end(), Fresh.begin(), Fresh.end());
    const std::vector<std::uint8_t> Data = LzwImageData(8, PackCodesAuto(8, C));

    std::vector<std::uint8_t> Want = Pixels;
    Want.insert(Want.end(), {7, 7, 7, 9});
    const LzwRun R = RunLzw(Data, int(Want.size()), 1);
    EXPECT_TRUE(R.Pixels == Want);
    EXPECT_EQ(R.Pos, std::int64_t(Data.size()));
}

TEST(GIFLZWDecompress, ShortReadsChangeNothing) {
    std::mt19937 Rng(3);
    std::vector<std::uint8_t> Pixels(50 * 40);
    for (auto& P : Pixels) P = std::uint8_t(Rng() % 5);
    const auto Data = LzwImageData(3, LzwEncode(Pixels, 3), 37);
    for (std::int64_t Chunk : {1, 2, 13, 787}) {
        const LzwRun R = RunLzw(Data, 50, 40, false, 0, Chunk);
        EXPECT_TRUE(R.Pixels == Pixels) << Chunk;
        EXPECT_EQ(R.Pos, std::int64_t(Data.size()));
    }
}

// ---------------------------------------------------------------------------------------------
// A plain decoder: the same rules, one bit and one pixel at a time, strings unwound through the
// table for every code. The decoder under test must agree with it on any input.

bool PlainDecode(const std::vector<std::uint8_t>& Bytes, int W, int H, bool Interlaced, std::uint8_t* Out,
                 std::int64_t& Pos) {
    std::size_t At = 0;
    auto Byte = [&](std::uint8_t& B) { return At < Bytes.size() ? (B = Bytes[At++], true) : false; };
    std::uint8_t M = 0;
    if (!Byte(M) || M < 2 || M > 9) return Pos = 0, false;
    std::vector<std::uint8_t> Data;
    for (std::uint8_t N = 0; Byte(N) && N != 0;)
        for (std::uint8_t B; N-- && Byte(B);) Data.push_back(B);
    Pos = std::int64_t(At);
    if (Data.empty()) return true;

    const unsigned Clear = 1u << M, End = Clear + 1;
    std::vector<unsigned> Prefix(4096), Suffix(4096);
    unsigned Size = 0, Next = 0, Limit = 0, Prev = 0;
    bool Full = false, First = true;
    auto Reset = [&] { Size = M + 1u; Next = End + 1; Limit = 1u << Size; Full = false; First = true; };
    Reset();
    std::uint64_t Bit = 0;
    const std::uint64_t Bits = Data.size() * 8;
    auto Read = [&] {
        unsigned C = 0;
        for (unsigned i = 0; i < Size; ++i, ++Bit) C |= unsigned((Data[Bit / 8] >> (Bit % 8)) & 1) << i;
        return C;
    };
    std::int64_t Row = 0, Col = 1, Step = 8;
    int Pass = 0;
    auto Put = [&](unsigned V) {
        if (Row < H) Out[Row * W + Col - 1] = std::uint8_t(V);
        if (++Col > W) {
            Col = 1;
            if (!Interlaced) {
                ++Row;
            } else {
                Row += Step;
                while (Row >= H) {
                    if (Pass > 0) Step /= 2;
                    ++Pass;
                    Row = Step / 2;
                }
            }
        }
    };
    auto String = [&](unsigned C) {
        std::vector<unsigned> S;
        for (; C >= Clear; C = Prefix[C]) S.push_back(Suffix[C]);
        S.push_back(C & 0xFF);
        return std::vector<unsigned>(S.rbegin(), S.rend());
    };
    auto Add = [&](unsigned Ch) {
        Prefix[Next] = Prev;
        Suffix[Next] = Ch;
        if (++Next == Limit) {
            if (Size < 12) Limit *= 2, ++Size;
            else Full = true;
        }
    };
    std::uint64_t Pixels = 0;  // keeps a runaway surplus in check; inputs here are small
    for (;;) {
        if (Bit + Size > Bits) return true;
        unsigned C = Read();
        if (C == Clear) {
            Reset();
            continue;
        }
        if (First) {
            if (C == End) return true;  // what follows up to the terminator is padding
            if (C >= Next) C = 0;
            Put(C & 0xFF);
            Prev = C;
            First = false;
            continue;
        }
        if (C == End) return true;
        std::vector<unsigned> S;
        if (C < Next) {
            S = String(C);
            if (!Full) Add(S[0]);
        } else if (C == Next) {
            S = String(Prev);
            S.push_back(S[0]);
            Add(S[0]);
        } else {
            return false;
        }
        for (unsigned V : S) Put(V);
        Pixels += S.size();
        if (Pixels > 50'000'000) ADD_FAILURE() << "runaway";
        Prev = C;
    }
}

TEST(GIFLZWDecompress, AgreesWithPlainDecoderOnGeneratedStreams) {
    std::mt19937 Rng(12345);
    auto Pick = [&](unsigned N) { return unsigned(Rng() % N); };
    int Failures = 0, Successes = 0;
    for (int Iter = 0; Iter < 4000; ++Iter) {
        const int M = 2 + int(Pick(8));
        const int W = 1 + int(Pick(Iter % 3 ? 24 : 90)), H = 1 + int(Pick(Iter % 3 ? 24 : 60));
        const bool Interlaced = Pick(2);
        const unsigned Colours = 1u << std::min(M, 8);
        std::vector<std::uint8_t> Pixels(std::size_t(W) * H * (Pick(4) ? 1 : 2) + Pick(30));
        for (std::size_t i = 0; i < Pixels.size();) {
            const std::uint8_t V = std::uint8_t(Pick(std::min(Colours, 1u + Pick(8))));
            for (unsigned n = 1 + Pick(20); n-- && i < Pixels.size();) Pixels[i++] = V;
        }
        LzwOptions O;
        O.ClearFirst = Pick(5) != 0;
        O.EndCode = Pick(4) != 0;
        O.ClearWhenFull = Pick(2);
        std::vector<std::uint8_t> Packed = M <= 8 ? LzwEncode(Pixels, M, O) : std::vector<std::uint8_t>{};
        if (M == 9 || Pick(3) == 0) {
            // Random codes, some beyond the table, clears and ends among them.
            std::vector<unsigned> C;
            for (unsigned n = Pick(400); n--;) C.push_back(Pick(6) ? Pick(1u << (M + 1 + Pick(3))) : (1u << M) + Pick(2));
            Packed = PackCodesAuto(M, C);
        }
        for (unsigned Flips = Pick(3) ? 0 : 1 + Pick(4); Flips-- && !Packed.empty();)
            Packed[Pick(unsigned(Packed.size()))] ^= std::uint8_t(1u << Pick(8));
        if (!Packed.empty() && Pick(4) == 0) Packed.resize(Pick(unsigned(Packed.size())));
        std::vector<std::uint8_t> Bytes = LzwImageData(Pick(50) ? M : int(Pick(12)), Packed, 1 + int(Pick(255)));
        if (Pick(8) == 0) Bytes.pop_back();

        std::vector<std::uint8_t> Want(std::size_t(W) * H, kSentinel);
        std::int64_t WantPos = 0;
        const bool Ok = PlainDecode(Bytes, W, H, Interlaced, Want.data(), WantPos);
        const LzwRun R = RunLzw(Bytes, W, H, Interlaced);
        ASSERT_EQ(R.Pic, Picture(Want.data(), W, H)) << "iteration " << Iter;
        ASSERT_EQ(R.Pos, Ok ? WantPos : 0) << "iteration " << Iter;
        (Ok ? Successes : Failures)++;
    }
    // Both outcomes are exercised, not just one.
    EXPECT_GT(Failures, 100);
    EXPECT_GT(Successes, 1000);
}

}  // namespace
