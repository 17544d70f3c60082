// --full-canvas: a GIF of one image written at its logical screen's size, the image at its
// offset and transparent elsewhere, as ImageMagick's coalesce gives it; animations unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/GifBuilder.h"
#include "support/PNGFile.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void WriteGif(const std::string& Path, const GifBuilder& B) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a program is started to read it.
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(B.Bytes().data()), std::streamsize(B.Bytes().size()));
}

// An 8 x 9 image at (3, 5) on a 20 x 20 screen, with a transparent index or without.
GifBuilder OneImage(int Transparent) {
    GifBuilder B;
    B.Screen(20, 20, {CreateRGB(10, 20, 30), CreateRGB(255, 255, 255), CreateRGB(200, 0, 0), CreateRGB(0, 0, 190)}, 1);
    std::vector<std::uint8_t> Px;
    // Indices run 0 to 3 over and over; since the width 8 is a multiple of 4, each row reads 0 1 2
    // 3 0 1 2 3. With index 2 transparent, columns 2 and 6 are see-through: 18 of the 72 pixels.
    for (int i = 0; i < 8 * 9; ++i) Px.push_back(std::uint8_t(i % 4));
    // A negative index leaves the control block out altogether, so the opaque case is an image
    // with no Gce call before it.
    if (Transparent >= 0) B.Gce(0, Transparent, 0);
    B.Image(3, 5, 8, 9, Px);
    B.Trailer();
    return B;
}

// Two RGBA pixels that look the same: equal, or both fully transparent whatever their colour.
bool SameLook(const std::uint8_t* A, const std::uint8_t* B) { return (A[3] == 0 && B[3] == 0) || std::equal(A, A + 4, B); }

struct TCanvasCase {
    const char* Name;
    int Transparent;
};

class FullCanvas : public ::testing::TestWithParam<TCanvasCase> {};

TEST_P(FullCanvas, ASingleImageIsWrittenOnItsScreenAsImageMagickCoalescesIt) {
    TTempDir T;
    WriteGif(T / "one.gif", OneImage(GetParam().Transparent));
    // The same GIF is split twice into separate folders, so the plain result can serve as the
    // reference for the pixels inside the full canvas.
    const TProgramRun Own = RunProgram({GIFSPLIT_EXE, "-q", "-o", T / "own", T / "one.gif"});
    const TProgramRun Full = RunProgram({GIFSPLIT_EXE, "-q", "--full-canvas", "-o", T / "full", T / "one.gif"});
    ASSERT_EQ(Own.ExitStatus, 0) << Own.Stderr;
    ASSERT_EQ(Full.ExitStatus, 0) << Full.Stderr;
    TRGBAPicture Small, Big;
    ASSERT_TRUE(ReadPNGFileRGBA(T / "own/one/0.png", Small));
    ASSERT_TRUE(ReadPNGFileRGBA(T / "full/one/0.png", Big));
    // Width and height are packed into one number: 8 * 100 + 9 = 809, and 20 by 20 gives 2020.
    EXPECT_EQ(Small.W * 100 + Small.H, 809);  // without the option: the image's own size
    // This has to stop the test on a mismatch, because the loops below read Big up to (19, 19).
    ASSERT_EQ(Big.W * 100 + Big.H, 2020);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // Half-open ranges: 3 + 8 = 11 and 5 + 9 = 14, so canvas pixel (3, 5) maps to (0, 0)
            // of the small picture and (10, 13) to (7, 8).
            const bool Inside = x >= 3 && x < 11 && y >= 5 && y < 14;
            const std::uint8_t* P = Big.At(x, y);
            if (!Inside) EXPECT_EQ(P[3], 0) << x << "," << y;
            else EXPECT_TRUE(SameLook(P, Small.At(x - 3, y - 5))) << x << "," << y;
        }
    // The skip comes after the checks that need no other tool, so a failure among those is still
    // reported on a machine without convert.
    if (RunProgram({"/bin/sh", "-c", "command -v convert"}).ExitStatus != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed: the comparison with it is left out";
    // The paths reach the script as $0 and $1, so the shell never parses them; the PNG32: prefix
    // makes convert write RGBA whatever the colours.
    const TProgramRun Im =
        RunProgram({"/bin/sh", "-c", "exec convert \"$0\" -coalesce \"$1\"", T / "one.gif", "PNG32:" + (T / "im.png")});
    ASSERT_EQ(Im.ExitStatus, 0) << Im.Stderr;
    TRGBAPicture Peer;
    ASSERT_TRUE(ReadPNGFileRGBA(T / "im.png", Peer));
    ASSERT_EQ(Peer.W * 100 + Peer.H, 2020);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            EXPECT_TRUE(SameLook(Big.At(x, y), Peer.At(x, y))) << x << "," << y;
        }
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, FullCanvas,
                         ::testing::Values(TCanvasCase{"Opaque", -1}, TCanvasCase{"WithTransparency", 2}),
                         [](const auto& I) { return std::string(I.param.Name); });

TEST(FullCanvasAnimation, AnAnimationIsTheSameWithOrWithoutIt) {
    TTempDir T;
    GifBuilder B;
    B.Screen(6, 4, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)});
    // Both images are smaller than the 6 x 4 screen and lie at different offsets, so padding
    // either to the canvas would change its file.
    B.Gce(1, -1, 5).Image(1, 1, 2, 2, {0, 1, 1, 0});
    B.Gce(1, -1, 5).Image(3, 0, 2, 2, {1, 1, 1, 0});
    WriteGif(T / "two.gif", B.Trailer());
    ASSERT_EQ(RunProgram({GIFSPLIT_EXE, "-q", "-o", T / "a", T / "two.gif"}).ExitStatus, 0);
    ASSERT_EQ(RunProgram({GIFSPLIT_EXE, "-q", "--full-canvas", "-o", T / "b", T / "two.gif"}).ExitStatus, 0);
    for (const char* F : {"0.png", "1.png"}) {
        // Whole files are compared, not decoded pixels, so a change in encoding or metadata fails
        // too.
        std::ifstream A(T.Path() / "a/two" / F, std::ios::binary), Bf(T.Path() / "b/two" / F, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(A), {}), std::string(std::istreambuf_iterator<char>(Bf), {}));
    }
}

}  // namespace
