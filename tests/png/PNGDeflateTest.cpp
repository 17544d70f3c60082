// The writer's own deflate: every level and form decodes to the picture, and a large image cut
// in pieces gives one stream whose bytes do not depend on how many threads made them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/HelperThreads.h"
#include "png/ImageDeflate.h"
#include "png/PNGTestUtil.h"
#include "png/PNGWriter.h"

using namespace pngtest;

namespace {

// Smooth areas broken by noise, so that every method finds matches and literals to code.
void FillMixed(TIEBitmap& B, int W, int H, int Colours = 0) {
    B.Allocate(W, H, ie24RGB);
    std::uint32_t Seed = 99;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Seed = Seed * 1664525u + 1013904223u;
            TRGB& P = B.ScanLineRGB(y)[x];
            if (Colours) {
                const int i = ((x / 7 + y / 5) + int(Seed >> 29)) % Colours;
                P = CreateRGB(std::uint8_t(i * 37), std::uint8_t(i * 11), std::uint8_t(i));
            } else {
                P = CreateRGB(std::uint8_t(x / 3), std::uint8_t(y / 2), std::uint8_t((Seed >> 24) & 0x0F));
            }
        }
}

// The RGBA the bitmap and mask stand for, as DecodeSimplified gives it.
TBytes Expected(TIEBitmap& B, TIEMask* Mask) {
    TBytes Out;
    Out.reserve(std::size_t(B.Width()) * std::size_t(B.Height()) * 4);
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const TRGB C = B.ScanLineRGB(y)[x];
            Out.insert(Out.end(), {C.r, C.g, C.b, Mask ? Mask->GetPixel(x, y) : std::uint8_t(255)});
        }
    return Out;
}

// Writes B at Level (-1: the default), compact or not, on this thread with Runner's threads (or
// none) for the pieces.
TBytes WriteWith(TIEBitmap& B, TIEMask* Mask, int Level, bool Compact, TTaskRunner* Runner) {
    TIOParamsVals P;
    P.BitsPerSample = 4;  // what the split job asks for
    if (Level >= 0) P.PNG_Compression = P.PNG_CompactCompression = Level;
    P.PNG_Compact = Compact;
    std::unique_ptr<THelperScope> Scope;
    if (Runner) Scope = std::make_unique<THelperScope>(*Runner);
    const TWriteResult W = Write(B, P, Mask);
    EXPECT_FALSE(W.Aborting);
    return W.Bytes;
}

void ExpectPixels(const TBytes& File, TIEBitmap& B, TIEMask* Mask, const std::string& What) {
    const TDecoded D = DecodeSimplified(File);
    ASSERT_TRUE(D.Ok) << What;
    EXPECT_TRUE(D.RGBA == Expected(B, Mask)) << What << ": other pixels";
    const std::string Check = RunPngcheck(File);
    EXPECT_NE(Check.find("No errors"), std::string::npos) << What << ": " << Check;
}

}  // namespace

TEST(PNGDeflate, EveryLevelAndFormKeepsThePixels) {
    struct TPicture {
        const char* Name;
        int W, H, Colours;
        bool Transparent;
    };
    // Truecolour with and without alpha, and pictures of few colours for every palette depth.
    const TPicture Pictures[] = {{"rgb", 61, 37, 0, false},   {"rgba", 61, 37, 0, true},  {"2 colours", 45, 20, 2, false},
                                 {"4 colours", 45, 20, 4, true}, {"16 colours", 45, 20, 16, false},
                                 {"200 colours", 120, 90, 200, true}};
    for (const TPicture& Pic : Pictures) {
        TIEBitmap B;
        FillMixed(B, Pic.W, Pic.H, Pic.Colours);
        TIEMask M;
        if (Pic.Transparent) MakeMask(M, Pic.W, Pic.H, {{0, 0, 0}, {3, 2, 128}, {Pic.W - 1, Pic.H - 1, 7}});
        TIEMask* Mask = Pic.Transparent ? &M : nullptr;
        for (int Level = -1; Level <= 9; ++Level)
            for (bool Compact : {false, true}) {
                const std::string What = std::string(Pic.Name) + " level " + std::to_string(Level) + (Compact ? " compact" : "");
                ExpectPixels(WriteWith(B, Mask, Level, Compact, nullptr), B, Mask, What);
            }
    }
}

// The rows are rebuilt in the file's byte order several pixels at a time: every width around
// those steps keeps every pixel, with alpha and without.
TEST(PNGDeflate, EveryRowWidthKeepsItsPixels) {
    for (int W = 1; W <= 21; ++W)
        for (bool Transparent : {false, true}) {
            TIEBitmap B;
            FillMixed(B, W, 3);
            TIEMask M;
            MakeMask(M, W, 3, {{W - 1, 2, 0}, {0, 1, 9}});
            ExpectPixels(WriteWith(B, Transparent ? &M : nullptr, -1, false, nullptr), B, Transparent ? &M : nullptr,
                         "width " + std::to_string(W) + (Transparent ? " with alpha" : ""));
        }
}

TEST(PNGDeflate, TheLevelsStillTradeBytesForTime) {
    TIEBitmap B;
    FillMixed(B, 200, 150);
    const std::size_t Stored = WriteWith(B, nullptr, 0, false, nullptr).size();
    const std::size_t Fastest = WriteWith(B, nullptr, 1, false, nullptr).size();
    const std::size_t Default = WriteWith(B, nullptr, -1, false, nullptr).size();
    const std::size_t Smallest = WriteWith(B, nullptr, 9, false, nullptr).size();
    EXPECT_GT(Stored, std::size_t(200 * 150 * 3));
    EXPECT_LT(Fastest, Stored);
    EXPECT_LE(Default, Fastest);
    EXPECT_LE(Smallest, Default);
}

// An image of more row data than one piece takes: every level's pieces join into one stream
// that inflates to the rows, with the same bytes made alone or with 1, 2 or 15 other threads.
TEST(PNGDeflate, PiecesOfALargeImageGiveTheSameBytesForAnyThreads) {
    const int W = 1500, H = 1500;  // 9 MB of RGBA rows: five pieces
    static_assert(std::size_t(W) * 4 * H > TPieceCut::kWholeBytes);
    TIEBitmap B;
    FillMixed(B, W, H);
    TIEMask M;
    MakeMask(M, W, H, {{5, 5, 0}, {W - 1, H - 1, 1}});
    ASSERT_GT(TPieceCut(H, std::size_t(W) * 4 + 1).Pieces(), 1);
    TTaskPool One(1), Two(2), Fifteen(15);
    for (int Level : {0, 2, -1}) {
        const std::string What = "level " + std::to_string(Level);
        const TBytes Alone = WriteWith(B, &M, Level, false, nullptr);
        ExpectPixels(Alone, B, &M, What);
        EXPECT_EQ(InflateIDAT(Alone).size(), std::size_t(H) * (1 + std::size_t(W) * 4)) << What;
        for (TTaskRunner* R : std::initializer_list<TTaskRunner*>{&One, &Two, &Fifteen})
            EXPECT_TRUE(WriteWith(B, &M, Level, false, R) == Alone) << What << " with " << R->Threads() << " threads";
    }
}

// Each method's pieces, made apart and joined, inflate to the data they were made of.
TEST(PNGDeflate, PiecesOfEveryMethodJoinIntoOneStream) {
    std::vector<std::uint8_t> Data(300000);
    std::uint32_t Seed = 7;
    for (std::size_t i = 0; i < Data.size(); ++i) {
        Seed = Seed * 1664525u + 1013904223u;
        Data[i] = i % 1000 < 600 ? std::uint8_t(i / 1000) : std::uint8_t(Seed >> 26);
    }
    std::vector<TDeflateMethod> Methods = {{idlStored, 0}, {idlZlib, 5}, {idlLibdeflate, 1}, {idlLibdeflate, 6},
                                           {idlLibdeflate, 12}};
    if (HasIgzip()) Methods.insert(Methods.end(), {{idlIgzip, 1}, {idlIgzip, 3}});
    for (const TDeflateMethod& M : Methods) {
        TDeflateBytes Stream;
        const std::size_t Cuts[] = {0, 1, 40000, 40001, 200000, Data.size()};
        for (std::size_t k = 0; k + 1 < std::size(Cuts); ++k) {
            const std::size_t From = Cuts[k], To = Cuts[k + 1];
            const std::size_t Dict = std::min<std::size_t>(From, 32768);
            DeflatePiece(M, Data.data() + From - Dict, Dict, Data.data() + From, To - From, To == Data.size(), Stream);
        }
        // A zlib wrapper around the raw stream, for InflateIDAT's inflate.
        std::vector<std::uint8_t> Z(2);
        ZlibHeader(5, Z.data());
        Z.insert(Z.end(), Stream.begin(), Stream.end());
        const std::uint32_t A = ImageAdler32(1, Data.data(), Data.size());
        EXPECT_EQ(A, CombineAdler32(ImageAdler32(1, Data.data(), 1000), ImageAdler32(1, Data.data() + 1000, Data.size() - 1000),
                                    Data.size() - 1000));
        Z.insert(Z.end(), {std::uint8_t(A >> 24), std::uint8_t(A >> 16), std::uint8_t(A >> 8), std::uint8_t(A)});
        EXPECT_TRUE(InflateZlib(Z) == Data) << "library " << M.Library << " level " << M.Level;
    }
}

TEST(PNGDeflate, AStopBetweenPiecesEndsTheWriteWithoutIEND) {
    const int W = 1500, H = 1500;
    TIEBitmap B;
    FillMixed(B, W, H);
    TTaskPool Pool(4);
    THelperScope Scope(Pool);
    const TStoppedWrite Stopped = WriteStoppedAtCall(B, 3);
    EXPECT_EQ(Stopped.Calls, 3);
    const std::string Text(Stopped.Bytes.begin(), Stopped.Bytes.end());
    EXPECT_NE(Text.find("IDAT"), std::string::npos);
    EXPECT_EQ(Text.find("IEND"), std::string::npos);
}
