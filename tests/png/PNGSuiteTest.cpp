/*
 * Reads the images of a PNG conformance suite with the PNG reader and compares each pixel with a
 * JSON array kept beside the images. File names split the suite in two: a name that starts with x
 * must make the reader abort, the others must decode. The last test goes a step further and writes
 * the truecolour images back, then lets libpng decode the result. The tests share only the suite's
 * path, and they skip when that directory does not exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "png/PNGTestUtil.h"

using namespace pngtest;
namespace fs = std::filesystem;

namespace {

const fs::path kSuite = fs::path(IE_SHARED_DIR) / "png-suite";

// A file that cannot be opened gives an empty vector, because the iterator is then at its end from
// the start.
TBytes Slurp(const fs::path& P) {
    std::ifstream In(P, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(In), {});
}

// The expected images are one flat JSON array of non-negative integers.
bool ParseIntArray(const std::string& Text, std::vector<int>& Out) {
    // Text before the bracket is skipped, and text after the closing one is not looked at.
    std::size_t i = Text.find('[');
    if (i == std::string::npos) return false;
    ++i;
    while (i < Text.size()) {
        const char c = Text[i];
        // Commas and blanks only separate, so "[12, 7]" and "[12 7]" both give 12 and 7. A minus
        // sign, a decimal point or a nested bracket ends in the failing branch below.
        if (c == ']') return true;
        if (c >= '0' && c <= '9') {
            long v = 0;
            while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9') v = v * 10 + (Text[i++] - '0');
            Out.push_back(int(v));
        } else if (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++i;
        } else {
            return false;
        }
    }
    // The text ended without a closing bracket: a cut file fails even though Out already holds the
    // numbers read so far.
    return false;
}

std::vector<std::string> SuiteNames(bool Damaged) {
    std::vector<std::string> Names;
    std::error_code Ec;
    // With the error code, a directory that cannot be opened gives an empty loop instead of an
    // exception; the callers' check on the number of names then fails the test.
    for (const auto& E : fs::directory_iterator(kSuite / "png", Ec)) {
        const std::string N = E.path().stem().string();
        // One comparison serves both groups: Damaged keeps the names that start with x, and its
        // opposite keeps the rest.
        if (E.path().extension() == ".png" && (N[0] == 'x') == Damaged) Names.push_back(N);
    }
    // Directory order is unspecified, so sorting keeps the order of failures the same between
    // runs.
    std::sort(Names.begin(), Names.end());
    return Names;
}

}  // namespace

TEST(PNGSuite, EveryImageReadsToTheExpectedPixels) {
    if (!fs::exists(kSuite)) GTEST_SKIP() << "no conformance suite at " << kSuite;
    const std::vector<std::string> Names = SuiteNames(false);
    // Without a lower bound, an empty or half-copied suite would pass with nothing tested.
    ASSERT_GT(Names.size(), 100u);
    for (const std::string& Name : Names) {
        SCOPED_TRACE(Name);
        std::ifstream Json(kSuite / "json" / (Name + ".json"));
        ASSERT_TRUE(Json) << "no expected pixels";
        std::stringstream Text;
        Text << Json.rdbuf();
        std::vector<int> Want;
        ASSERT_TRUE(ParseIntArray(Text.str(), Want));

        TIEBitmap B;
        TIOParamsVals P;
        ASSERT_FALSE(Read(Slurp(kSuite / "png" / (Name + ".png")), B, P).Aborting);
        ASSERT_EQ(Want.size(), std::size_t(B.Width()) * std::size_t(B.Height()) * 4);
        // 16-bit files keep their high byte.
        const int Shift = P.BitsPerSample == 16 ? 8 : 0;
        TIEBitmap* A = B.AlphaChannelOpt();
        // Differences are counted and only the first is described, so a wrong image gives one
        // message and not one per channel.
        int Mismatches = 0;
        std::string First;
        for (int y = 0; y < B.Height(); ++y)
            for (int x = 0; x < B.Width(); ++x) {
                int Got[4];
                if (B.PixelFormat() == ie1g) {
                    Got[0] = Got[1] = Got[2] = B.GetPixels_ie1g(x, y) ? 255 : 0;
                } else {
                    ASSERT_EQ(B.PixelFormat(), ie24RGB);
                    const TRGB C = B.ScanLineRGB(y)[x];
                    Got[0] = C.r, Got[1] = C.g, Got[2] = C.b;
                }
                Got[3] = A ? A->ScanLine8(y)[x] : 255;
                // Four values per pixel, rows top to bottom: in an image 32 wide, pixel (2, 1)
                // starts at 4 * (32 + 2) = 136.
                const std::size_t i = std::size_t(4 * (y * B.Width() + x));
                for (int c = 0; c < 4; ++c)
                    if (Got[c] != (Want[i + std::size_t(c)] >> Shift)) {
                        if (Mismatches++ == 0)
                            First = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                                    std::to_string(c) + ": got " + std::to_string(Got[c]) + ", want " +
                                    std::to_string(Want[i + std::size_t(c)] >> Shift);
                    }
            }
        EXPECT_EQ(Mismatches, 0) << First;
    }
}

TEST(PNGSuite, EveryDamagedFileAbortsCleanly) {
    if (!fs::exists(kSuite)) GTEST_SKIP() << "no conformance suite at " << kSuite;
    const std::vector<std::string> Names = SuiteNames(true);
    ASSERT_GT(Names.size(), 10u);
    for (const std::string& Name : Names) {
        const TBytes File = Slurp(kSuite / "png" / (Name + ".png"));
        TIEBitmap B;
        TIOParamsVals P;
        EXPECT_TRUE(Read(File, B, P).Aborting) << Name;
        // A preview stops before the image data, so damage there goes unseen; it must not crash.
        TIOParamsVals Q;
        Read(File, B, Q, true);
    }
}

// Every image of the suite, read and written back as the split writes frames (truecolour, with
// its alpha channel as the mask), at every level and compact: the file decodes to what was read.
TEST(PNGSuite, EveryImageWrittenBackAtEveryLevelKeepsItsPixels) {
    if (!fs::exists(kSuite)) GTEST_SKIP() << "no conformance suite at " << kSuite;
    const std::vector<std::string> Names = SuiteNames(false);
    ASSERT_GT(Names.size(), 100u);
    for (const std::string& Name : Names) {
        SCOPED_TRACE(Name);
        TIEBitmap B;
        TIOParamsVals P;
        ASSERT_FALSE(Read(Slurp(kSuite / "png" / (Name + ".png")), B, P).Aborting);
        if (B.PixelFormat() != ie24RGB) continue;  // black and white: written as 1-bit gray, not a frame
        const int W = B.Width(), H = B.Height();
        TIEMask M;
        TIEBitmap* A = B.AlphaChannelOpt();
        TBytes Want;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const TRGB C = B.ScanLineRGB(y)[x];
                // The reference is what our reader returned, not the JSON, so 16-bit images are
                // compared after their reduction to 8 bits.
                Want.insert(Want.end(), {C.r, C.g, C.b, A ? A->ScanLine8(y)[x] : std::uint8_t(255)});
            }
        if (A) {
            M.AllocateBits(W, H, 8);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) M.SetPixel(x, y, A->ScanLine8(y)[x]);
            M.SyncFull();
        }
        for (int Level = -1; Level <= 9; ++Level)
            for (bool Compact : {false, true}) {
                TIOParamsVals Q;
                Q.BitsPerSample = 4;  // what the split job asks for
                // Level -1 leaves both fields at their defaults. Otherwise both get the same
                // level, so it does not matter which of them the compact switch makes the writer
                // use.
                if (Level >= 0) Q.PNG_Compression = Q.PNG_CompactCompression = Level;
                Q.PNG_Compact = Compact;
                const TDecoded D = DecodeSimplified(Write(B, Q, A ? &M : nullptr).Bytes);
                ASSERT_TRUE(D.Ok) << "level " << Level << (Compact ? " compact" : "");
                EXPECT_TRUE(D.RGBA == Want) << "level " << Level << (Compact ? " compact" : "");
            }
    }
}
